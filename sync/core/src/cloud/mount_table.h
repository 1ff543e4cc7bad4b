// The system's table of mounts as this process sees it (/proc/self/mountinfo), read without
// going near the mounts themselves: a mount whose server hangs is found all the same.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vostal::cloud {

struct MountEntry {
  dev_t dev = 0;                // the device number its files show; a FUSE connection's number is its minor
  std::filesystem::path point;  // where it is mounted
  std::string type;             // "fuse.vostal", "ext4" …
  std::string options;          // the file system's own, "rw,user_id=1000,…"
};

std::vector<MountEntry> mount_table();

// The mount on top at `point` of the given type, if any.
std::optional<MountEntry> mount_at(const std::filesystem::path& point, const std::string& type);

// The user the FUSE mount belongs to (its "user_id" option), if it says.
std::optional<uid_t> mount_owner(const MountEntry& mount);

}  // namespace vostal::cloud
