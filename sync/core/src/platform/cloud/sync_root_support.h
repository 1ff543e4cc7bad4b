// Whether this system offers sync roots (files on demand) at all: asked where the run loop
// picks a folder's files on demand and where the settings offer the switch.
#pragma once

namespace vostal {

// Programs reach placeholders through a FUSE mount over the sync folder, so the answer is
// whether such a mount works here; found out once per process.
bool sync_roots_supported();

}  // namespace vostal
