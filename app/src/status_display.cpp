// The status display: the tray's status line, alerts, notifications and the page's "status" event.
#include "status_display.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace vostal {

namespace {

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
      return "wait";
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
      if (status.report->full) return {AlertChange::Set, "full"};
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
