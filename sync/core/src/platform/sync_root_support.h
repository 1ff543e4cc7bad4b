// Whether this system offers sync roots (files on demand) at all: asked where the run loop
// picks a folder's files on demand and where the settings offer the switch.
#pragma once

namespace vostal {

// On Linux the placeholder layer is our own and ordinary programs cannot trigger it, so the
// answer is no; a test that wants files on demand hands the run loop the layer itself.
bool sync_roots_supported();

}  // namespace vostal
