// The sync-root support answer.
#include "platform/cloud/sync_root_support.h"

#include "platform/cloud/root_mount.h"

namespace vostal {

bool sync_roots_supported() { return cloud::root_mounts_work(); }

}  // namespace vostal
