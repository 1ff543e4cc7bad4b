// Whether this process offers sync roots (files on demand) at all: asked by the scan, the
// engine and the run loop, answered once from the placeholder layer's switch.
#pragma once

namespace vostal {

// Asked once per process; every later call gives the same answer. On Linux the
// placeholder layer is our own and ordinary programs cannot trigger it, so the answer
// is false unless a test switched the layer on first.
bool sync_roots_supported();

// Switches the files-on-demand layer on for this process. Only effective before the
// first sync_roots_supported(); gives whether sync roots are now supported.
bool enable_sync_roots_for_tests();

}  // namespace vostal
