// The comparison of one path: base, drive and disk decide the path's item, count or note.
#pragma once

#include <string>

#include "engine/plan_work.h"

namespace vostal {

// The work lists of files on demand, made before anything moves.
void plan_on_demand_lists(PlanWork& work);

// A path in step on all three sides with nothing in its way counts as the same, and its
// comparison could end no other way: counts it and gives true. Such a path changes
// nothing but the count, so it may be met in any order. False for every other path, and
// for all while placeholders are marked (which takes files in path order).
bool count_if_in_step(PlanWork& work, PlanWork::Index index);

// Compares one path of the union of the three sides, given by its number; the first
// test that applies decides.
void compare_path(PlanWork& work, PlanWork::Index index);

}  // namespace vostal
