// The comparison of one path: base, drive and disk decide the path's item, count or note.
#pragma once

#include <string>

#include "engine/plan_work.h"

namespace vostal {

// The work lists of files on demand, made before anything moves.
void plan_on_demand_lists(PlanWork& work);

// Compares one path of the union of the three sides, given by its number; the first
// test that applies decides.
void compare_path(PlanWork& work, PlanWork::Index index);

}  // namespace vostal
