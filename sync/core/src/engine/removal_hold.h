// The removal hold: a removal large enough to look like an accident waits for the
// user's answer ("remove" or "restore") instead of being carried over.
#pragma once

#include <cstddef>

#include "engine/plan_work.h"

namespace vostal {

inline constexpr std::string_view answer_key = "answer";
inline constexpr std::string_view answer_restore = "restore";

// More than 50 removals, or at least 10 that are more than a quarter of the synced files.
bool is_massive(std::size_t removals, std::size_t base_rows);

// Turns gone_here and gone_there into items or held paths. Gives whether the stored
// answer has gone stale (nothing is massive any more) and is to be removed.
bool apply_removal_hold(PlanWork& work);

}  // namespace vostal
