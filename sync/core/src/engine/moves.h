// Move detection: a file moved on one side becomes one move on the other side
// instead of a removal and a new transfer.
#pragma once

#include "engine/plan_work.h"

namespace vostal {

// Files the drive moved (same id, new path) become MoveHere items. Never in a backup pair.
void plan_drive_moves(PlanWork& work);

// Files gone here that stand, their content not on the disk, at a new local path: the id they
// carry names the drive file, which becomes a MoveThere item wherever the drive keeps it now
// and whatever its content is now. The content is not here to be matched, and reading it
// would fetch it.
void plan_identity_moves(PlanWork& work);

// Files gone here whose content turned up at a new local path become MoveThere items.
void plan_local_moves(PlanWork& work);

}  // namespace vostal
