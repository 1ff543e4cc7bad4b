// The first plan: what the first sync would do, counted for the set-up screen before
// anything is carried out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "engine/plan.h"
#include "ground/error.h"
#include "platform/clock.h"

namespace vostal {

struct FirstPlanSummary {
  std::uint64_t send = 0;
  std::uint64_t fetch = 0;
  // Already the same on both sides, whether or not the plan records them.
  std::uint64_t same = 0;
  // Edited on both sides: both copies stay.
  std::uint64_t both = 0;
  std::vector<std::pair<std::string, std::string>> odd;  // (path, reason), in plan order

  bool operator==(const FirstPlanSummary&) const = default;
};

// The counts of a plan; removals, moves and the other kinds count nowhere.
FirstPlanSummary summarize_plan(const Plan& plan);

// {"send","fetch","same","both","odd":[[path, reason], ...]}, in this order.
nlohmann::ordered_json first_plan_json(const FirstPlanSummary& summary);

// Reads config.json, opens the sync folder's Session on the application's clock, makes its
// plan without carrying it out and closes the Session again. Long: it lists the drive and
// hashes the folder.
Result<FirstPlanSummary> first_plan_job(const std::filesystem::path& state_folder, Clock& clock);

}  // namespace vostal
