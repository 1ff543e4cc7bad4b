// Counting the first plan of the sync folder.
#include "setup/first_plan.h"

#include <algorithm>

#include "engine/session.h"
#include "lib/config.h"

namespace vostal {

namespace {

// Counts the plan items whose kind field matches, and widens the count to an unsigned 64-bit
// number because std::ranges::count gives a signed difference type.
std::uint64_t count_kind(const Plan& plan, PlanKind kind) {
  return static_cast<std::uint64_t>(std::ranges::count(plan.items, kind, &PlanItem::kind));
}

}  // namespace

FirstPlanSummary summarize_plan(const Plan& plan) {
  FirstPlanSummary summary;
  summary.send = count_kind(plan, PlanKind::Send);
  summary.fetch = count_kind(plan, PlanKind::Fetch);
  summary.both = count_kind(plan, PlanKind::KeepBoth);
  // Sums the plan's own same count, every record, and the RecordBase and UpdateBase items: for
  // example, same 3, two records, one RecordBase and no UpdateBase give 6.
  summary.same =
      plan.same + plan.records.size() + count_kind(plan, PlanKind::RecordBase) + count_kind(plan, PlanKind::UpdateBase);
  summary.odd = plan.odd;
  return summary;
}

nlohmann::ordered_json first_plan_json(const FirstPlanSummary& summary) {
  nlohmann::ordered_json odd = nlohmann::ordered_json::array();
  // Each odd entry becomes a two-element array [path, reason], and the plan order is kept.
  for (const auto& [path, reason] : summary.odd) odd.push_back({path, reason});
  nlohmann::ordered_json out;
  // ordered_json keeps insertion order, so these assignments fix the key order of the output.
  out["send"] = summary.send;
  out["fetch"] = summary.fetch;
  out["same"] = summary.same;
  out["both"] = summary.both;
  out["odd"] = std::move(odd);
  return out;
}

Result<FirstPlanSummary> first_plan_job(const std::filesystem::path& state_folder, Clock& clock) {
  auto config = load_config(state_folder);
  // A config or session failure returns early with its own error, and no plan is made.
  if (!config) return fail(config.error());
  auto session = open_session(std::move(*config), system_file_system(), clock);
  if (!session) return fail(session.error());
  auto plan = make_plan(*session);
  // The lock goes with the Session before the answer is handed back.
  drop_session(std::move(*session));
  // The plan's error is checked only after the session is dropped, so a failed plan also gives the
  // session back.
  if (!plan) return fail(plan.error());
  return summarize_plan(*plan);
}

}  // namespace vostal
