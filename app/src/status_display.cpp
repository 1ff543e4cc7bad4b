// The status display: tray texts, alerts, notifications and the page's "status" event.
#include "status_display.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace vostal {

namespace {

struct TrText {
  std::string_view key;
  std::string_view en;
  std::string_view ko;
  std::string_view es;
};

// The tray and notification texts. "a_out" in English is the sync side's own
// signed-out text; "pause" and "pause_for" say the same.
constexpr std::array<TrText, 25> tr_table{{
    {"up", "Up to date", "최신 상태", "Al día"},
    {"web", "Open vostal on the web", "웹에서 vostal 열기", "Abrir vostal en la web"},
    {"now", "Sync now", "지금 동기화", "Sincronizar ahora"},
    {"open", "Open vostal folder", "vostal 폴더 열기", "Abrir la carpeta vostal"},
    {"quit", "Quit vostal", "vostal 종료", "Salir de vostal"},
    {"pause", "Pause", "일시 중지", "Pausar"},
    {"a_out", "This computer is signed out of vostal. Sign in again.",
     "이 컴퓨터가 vostal에서 로그아웃되었습니다. 다시 로그인하세요.",
     "Este ordenador cerró sesión en vostal. Inicia sesión otra vez."},
    {"resume", "Resume", "다시 시작", "Reanudar"},
    {"paused", "Paused", "일시 중지됨", "En pausa"},
    {"update", "A new version is ready\u2026", "새 버전 받기\u2026", "Hay una versión nueva\u2026"},
    {"a_held", "Files were removed. vostal is waiting for your answer.",
     "삭제된 파일이 있습니다. vostal에서 답을 기다립니다.", "Se quitaron archivos. vostal espera tu respuesta."},
    {"a_full", "Your vostal is full. Some files were not sent.",
     "vostal가 가득 찼습니다. 일부 파일을 보내지 못했습니다.",
     "Tu vostal está lleno. Algunos archivos no se enviaron."},
    {"a_stop", "Syncing has stopped. Open vostal to see why.", "동기화가 멈췄습니다. vostal를 열어 확인하세요.",
     "La sincronización se detuvo. Abre vostal para ver por qué."},
    {"syncing", "Syncing\u2026", "동기화 중\u2026", "Sincronizando\u2026"},
    {"offline", "No connection", "연결 없음", "Sin conexión"},
    {"waiting", "Waiting", "대기 중", "En espera"},
    {"a_files", "Some files can't be synced. Open vostal to see which.",
     "동기화하지 못한 파일이 있습니다. vostal를 열어 확인하세요.",
     "Algunos archivos no se pueden sincronizar. Abre vostal para ver cuáles."},
    {"settings", "Settings\u2026", "설정\u2026", "Ajustes\u2026"},
    {"starting", "Starting", "시작하는 중", "Iniciando"},
    {"attention", "Needs your attention", "확인이 필요합니다", "Necesita tu atención"},
    {"signedout", "Signed out", "로그아웃됨", "Sesión cerrada"},
    {"pause_for", "Pause", "일시 중지", "Pausar"},
    {"pause_hour", "For 1 hour", "1시간 동안", "Durante 1 hora"},
    {"pause_always", "Until I resume", "다시 시작할 때까지", "Hasta que la reanude"},
    {"pause_tomorrow", "Until tomorrow morning", "내일 아침까지", "Hasta mañana por la mañana"},
}};

constexpr std::string_view notification_title = "vostal";
constexpr std::string_view tooltip_prefix = "vostal: ";

// Writes the status line and the tooltip, on the main thread, and waits for it.
void show_in_tray(App& app, const std::string& text) {
  if (!app.ports.tray || !app.ports.main_thread) return;
  const bool has_status_line = app.shared.status_item.get().has_value();
  TrayPort& tray = *app.ports.tray;
  app.ports.main_thread->run_and_wait([&tray, &text, has_status_line] {
    if (has_status_line) (void)tray.set_status_text(text);
    // Fails quietly while there is no icon yet.
    (void)tray.set_tooltip(std::string(tooltip_prefix) + text);
  });
}

// Alerts are on unless config.json says they are off; an unreadable file counts as on.
bool alerts_on(App& app) {
  auto config = load_config(app.state_folder());
  return !config || config->alerts;
}

// Records the alert key of the status and notifies when a new alert arises.
void raise_alert(App& app, const AlertRule& rule) {
  if (rule.change == AlertChange::Keep) return;
  const std::string key(rule.change == AlertChange::Set ? rule.key : std::string_view{});
  const std::string old_key = app.shared.alert.exchange(key);
  if (key.empty() || key == old_key) return;
  if (!alerts_on(app) || !app.ports.notifier) return;
  (void)app.ports.notifier->notify(notification_title, tr(current_lang(app), key));
}

}  // namespace

std::string_view tr(std::string_view lang, std::string_view key) {
  for (const TrText& entry : tr_table) {
    if (entry.key != key) continue;
    if (lang == "ko") return entry.ko;
    if (lang == "es") return entry.es;
    return entry.en;
  }
  return {};
}

std::string_view state_text_key(StatusState state) {
  switch (state) {
    case StatusState::Syncing:
      return "syncing";
    case StatusState::UpToDate:
      return "up";
    case StatusState::Offline:
      return "offline";
    case StatusState::Paused:
      return "paused";
    case StatusState::SignedOut:
      return "signedout";
    case StatusState::Attention:
      return "attention";
    case StatusState::Waiting:
      return "waiting";
  }
  return "attention";
}

std::string current_lang(App& app) { return app.shared.lang.get(); }

AlertRule alert_rule(const Status& status) {
  switch (status.state) {
    // Every pass begins with a Syncing status and reports its progress in more of them;
    // they leave the key alone, so a problem that lasts from pass to pass alerts once.
    case StatusState::Syncing:
      return {AlertChange::Keep, {}};
    case StatusState::UpToDate:
      return {AlertChange::Clear, {}};
    case StatusState::SignedOut:
      return {AlertChange::Set, "a_out"};
    case StatusState::Attention:
      if (!status.report) return {AlertChange::Set, "a_stop"};
      if (status.report->held != 0 || status.report->held_in != 0) return {AlertChange::Set, "a_held"};
      if (status.report->full) return {AlertChange::Set, "a_full"};
      return {AlertChange::Set, "a_files"};
    case StatusState::Offline:
    case StatusState::Paused:
    case StatusState::Waiting:
      return {AlertChange::Keep, {}};
  }
  return {AlertChange::Keep, {}};
}

void apply_status(App& app, Status status) {
  const std::string text(tr(current_lang(app), state_text_key(status.state)));
  if (app.shared.tray_text.exchange(text) != text) show_in_tray(app, text);
  // Worked out before the status is handed over to `Shared`.
  const AlertRule rule = alert_rule(status);
  const std::string payload = write_status_json(status);
  app.shared.status.set(std::move(status));
  raise_alert(app, rule);
  if (app.ports.events) (void)app.ports.events->emit("status", payload);
}

nlohmann::ordered_json rules_json(const Rules& rules) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["types"] = rules.types;
  out["names"] = rules.names;
  out["max_mb"] = rules.max_mb;
  return out;
}

std::string write_rules_json(const Rules& rules) {
  return rules_json(rules).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vostal
