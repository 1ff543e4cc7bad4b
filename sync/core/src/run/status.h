// What the sync worker tells the application (Status) and what it is told
// (WorkerCommand), and the JSON form the application hands to its page.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/report.h"

namespace vostal {

// The numbers travel between threads and into stored statuses; keep them.
enum class StatusState : std::uint8_t {
  Syncing = 0,
  UpToDate = 1,
  Offline = 2,
  Paused = 3,
  SignedOut = 4,
  Attention = 5,
  Waiting = 6,
};

// Every why a wait may give: the schedule's three and the two of power.
inline constexpr std::array<std::string_view, 5> wait_whys{"every", "hours", "manual", "battery", "lowpower"};

// Why and until when the worker waits.
struct StatusWait {
  std::string why;                  // one of wait_whys
  std::optional<std::uint64_t> at;  // Unix seconds of the next planned sync
  std::uint32_t from = 0;           // the schedule's hours as stored
  std::uint32_t to = 0;

  bool operator==(const StatusWait&) const = default;
};

struct Status {
  std::optional<StatusWait> wait;
  std::string note;
  std::optional<Report> report;
  StatusState state = StatusState::Syncing;

  bool operator==(const Status&) const = default;
};

enum class WorkerCommand : std::uint8_t {
  LocalChange = 0,
  Reload = 1,
  SyncNow = 2,
  Pause = 3,
  Resume = 4,
  Stop = 5,
};

// Called on the worker thread with every status; the callee copies what it keeps.
using StatusSink = std::function<void(const Status&)>;

Status new_status(StatusState state, std::string_view note);
Status clone_status(const Status& status);

// "Syncing", "UpToDate", ... as the JSON form names the states.
std::string_view status_state_name(StatusState state);

nlohmann::ordered_json status_json(const Status& status);
// {"state":…,"note":…,"report":…|null,"wait":{"why","at","from","to"}|null}, compact.
std::string write_status_json(const Status& status);

}  // namespace vostal
