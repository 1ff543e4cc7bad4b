// Changes made underneath, not through the mount (by the engine, or by a fetch): what the
// kernel keeps of the names and attributes concerned is dropped, and so are a freed file's pages.
#pragma once

#include <sys/types.h>

#include <vector>

#include "cloud/folder_change_feed.h"
#include "cloud/root_mount_state.h"

namespace vostal::cloud {

// A batch of the feed's changes, or every change lost (`overflowed`): the kernel is told what to
// drop from the notice thread.
void on_changes_underneath(RootMount::State& s, const std::vector<FolderChange>& batch, bool overflowed);

// The content of the file with this device and number was freed underneath.
void drop_freed_pages(RootMount::State& s, dev_t dev, ino_t ino);

}  // namespace vostal::cloud
