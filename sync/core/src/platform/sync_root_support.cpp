// The sync-root support answer.
#include "platform/sync_root_support.h"

#include "platform/root_mount.h"

namespace vostal {

bool sync_roots_supported() { return cloud::root_mounts_work(); }

}  // namespace vostal
