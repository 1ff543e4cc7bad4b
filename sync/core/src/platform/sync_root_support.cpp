// The sync-root support answer.
#include "platform/sync_root_support.h"

namespace vostal {

bool sync_roots_supported() { return false; }

}  // namespace vostal
