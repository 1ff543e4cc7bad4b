// The update-check thread and its attempts.
#include "update/update_checker.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "build_settings.h"
#include "lib/config.h"
#include "platform/threads.h"
#include "tray/tray.h"

namespace vostal {

namespace {

constexpr std::chrono::seconds kBetweenAttempts{86'400};

std::string update_payload(const std::optional<std::string>& value) {
  nlohmann::json payload = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Stores the new value; true when it differs from the one it replaced.
bool store_update(App& app, const std::optional<std::string>& value) {
  auto stored = app.shared.update.lock();
  if (*stored == value) return false;
  *stored = value;
  return true;
}

}  // namespace

std::string update_site(App& app) {
  Result<Config> config = read_settings(app);
  if (config) return config->account;
  return std::string(web_address());
}

bool update_attempt(App& app, std::string_view own_commit, std::string_view own_built,
                    const NoticeFetchLimits& limits) {
  auto body = fetch_notice_body(version_notice_address(update_site(app)), limits);
  if (!body) return false;
  auto notice = read_version_notice(*body);
  if (!notice) return false;
  std::optional<std::string> value = newer_build(*notice, own_commit, own_built);
  if (!store_update(app, value)) return false;
  // The menu gains or loses its item on the main thread; the page learns it from the event.
  post_tray_rebuild(app);
  if (app.ports.events) (void)app.ports.events->emit("update", update_payload(value));
  return true;
}

void update_checker(std::shared_ptr<App> app, std::string own_commit, std::string own_built, Clock& clock) {
  for (;;) {
    (void)update_attempt(*app, own_commit, own_built);
    clock.sleep_for(kBetweenAttempts);
  }
}

void start_update_checker(std::shared_ptr<App> app) {
  // A day is a day of real time, whatever clock the application's own waits run on.
  spawn_detached([app = std::move(app)]() mutable {
    update_checker(std::move(app), std::string(build_commit()), std::string(build_time()), system_clock());
  });
}

}  // namespace vostal
