// Trying a folder for the sync folder by making a file in it.
#include "setup/folder_probe.h"

#include <fcntl.h>

#include <cerrno>

#include "ground/hex.h"
#include "platform/random.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// A name nothing else uses, so that the probe never meets a file of the user's.
fs::path probe_path(const fs::path& folder) { return folder / (".vostal-probe-" + hex_lower(random_bytes(8))); }

bool missing(const SyncError& error) { return error.is(ErrorKind::Io) && error.os_code == ENOENT; }

}  // namespace

Result<void> probe_file_creation(FileSystem& disk, const fs::path& folder) {
  const fs::path probe = probe_path(folder);
  auto made = disk.open_regular(probe, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!made) return fail(made.error());
  made->reset();
  return disk.remove(probe);
}

Result<void> check_folder_usable(FileSystem& disk, const fs::path& folder) {
  fs::path place = folder;
  for (;;) {
    auto probed = probe_file_creation(disk, place);
    // ENOENT: this folder is not there yet; the first one above it that is must take it.
    if (probed || !missing(probed.error()) || !place.has_relative_path() || place == place.parent_path()) return probed;
    place = place.parent_path();
  }
}

}  // namespace vostal
