// Showing a status: the tray's status line and tooltip, the stored status, the alert
// and its notification, the page's "status" event.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app.h"
#include "lib/config.h"
#include "run/status.h"
#include "text_catalog.h"

namespace vostal {

// The key of `tr` that names the state in the tray ("syncing", "up", ...).
std::string_view state_text_key(StatusState state);

// A copy of `Shared`'s language.
std::string current_lang(App& app);

// What a status does to the recorded alert key.
enum class AlertChange { Keep, Clear, Set };
struct AlertRule {
  AlertChange change = AlertChange::Keep;
  std::string_view key;  // with Set: "a_out", "a_stop", "a_held", "full" or "a_files", keys of `tr`
};
AlertRule alert_rule(const Status& status);

// Shows the status everywhere; every failure on the way is ignored. Callable from any
// thread, the main thread included.
void apply_status(App& app, Status status);

// The rules object {"types":[…],"names":[…],"max_mb":n}, keys in this order.
nlohmann::ordered_json rules_json(const Rules& rules);
// rules_json as compact text; invalid UTF-8 is replaced, never thrown on.
std::string write_rules_json(const Rules& rules);

}  // namespace vostal
