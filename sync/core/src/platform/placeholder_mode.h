// While a file's content is not all on the disk, the file underneath has no permission bits,
// so that no program reads its holes as zeros while nothing is there to serve them (vostal
// stopped, killed or not started). Its own mode waits in an extended attribute and comes
// back once the content is whole or the file is a plain file again.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ground/error.h"
#include "platform/placeholder_record.h"

namespace vostal::cloud {

inline constexpr const char* kModeAttribute = "user.vostal.mode";

// Brings a regular file's permission bits in step with its record (null: the record is going):
// none while content is missing, its own mode saved first; its own again once whole. A file
// with no permission bits and no saved mode was made so by its owner and stays so.
Result<void> keep_mode_in_step(int fd, const PlaceholderRecord* record);

// Brings every placeholder below the folder in step as above: for files whose content went
// missing before their permission bits were kept so.
Result<void> keep_modes_in_step_below(const std::filesystem::path& folder);

// The permission bits to show for a file: its own saved ones while it has none underneath.
mode_t shown_mode(const std::string& path, const struct stat& st);

// A program's chmod: a file whose content is missing keeps no permission bits and takes the
// new ones as its saved mode.
Result<void> change_mode(const std::string& path, mode_t mode);

// The layer's own access to a file its owner cannot open or read the attributes of, because
// the file has no permission bits while its content is missing: for the scope, the owner may
// read and write it; afterwards it has none again. Root, and any other file, pass untouched.
class OwnerAccess {
 public:
  explicit OwnerAccess(std::string path);
  OwnerAccess(const OwnerAccess&) = delete;
  OwnerAccess& operator=(const OwnerAccess&) = delete;
  ~OwnerAccess();

 private:
  std::string path_;
  std::optional<mode_t> restore_;
};

// Opens a file for the layer, even while it has no permission bits; -1 and errno on failure.
int open_for_layer(const std::string& path, int flags);

// Reads one of the layer's attributes of a file (-1 and errno like getxattr), even while the file
// has no permission bits. Values read that way are kept for as long as the file stays unchanged,
// so that reading them again does not touch the file each time.
ssize_t read_layer_attribute(const std::string& path, const char* name, std::string& value);

}  // namespace vostal::cloud
