// Making, copying and writing statuses.
#include "run/status.h"

namespace vostal {

// The wait and the report are left empty, so the JSON form writes null for both.
Status new_status(StatusState state, std::string_view note) {
  Status status;
  status.state = state;
  status.note = std::string(note);
  return status;
}

// A plain copy, report and wait included.
Status clone_status(const Status& status) { return status; }

std::string_view status_state_name(StatusState state) {
  switch (state) {
    case StatusState::Syncing:
      return "Syncing";
    case StatusState::UpToDate:
      return "UpToDate";
    case StatusState::Offline:
      return "Offline";
    case StatusState::Paused:
      return "Paused";
    case StatusState::SignedOut:
      return "SignedOut";
    case StatusState::Attention:
      return "Attention";
    case StatusState::Waiting:
      return "Waiting";
  }
  // Reached only by a value outside the seven enumerators, such as a number read back from a
  // stored status; it is named as Attention rather than left without a name.
  return "Attention";
}

namespace {

nlohmann::ordered_json wait_json(const StatusWait& wait) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["why"] = wait.why;
  // The manual and power waits carry no time, so "at" is written as null for them.
  out["at"] = wait.at ? nlohmann::ordered_json(*wait.at) : nlohmann::ordered_json(nullptr);
  out["from"] = wait.from;
  out["to"] = wait.to;
  return out;
}

}  // namespace

nlohmann::ordered_json status_json(const Status& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = std::string(status_state_name(status.state));
  out["note"] = status.note;
  // Every key is written each time; an absent report or wait becomes null rather than a missing
  // key.
  out["report"] = status.report ? report_json(*status.report) : nlohmann::ordered_json(nullptr);
  out["wait"] = status.wait ? wait_json(*status.wait) : nlohmann::ordered_json(nullptr);
  return out;
}

// dump(-1) writes compact JSON with no newlines, and the replace handler puts U+FFFD where the
// bytes are not valid UTF-8.
std::string write_status_json(const Status& status) {
  // Notes may carry file names that are not UTF-8; replace rather than throw.
  return status_json(status).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vostal
