// A file or folder opened for one placeholder call, shared or exclusive, and the operations
// that read and change placeholders through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/open_registry.h"
#include "cloud/placeholder_record.h"
#include "ground/error.h"
#include "platform/unique_fd.h"

namespace vostal::cloud {

enum class HandleAccess {
  // Reading; other opens stay possible.
  Shared,
  // Changing; fails while any other open of the file exists, and keeps others out.
  Exclusive,
};

class PlaceholderHandle {
 public:
  // Follows links; opens files and folders only.
  static Result<PlaceholderHandle> open(const std::filesystem::path& path, HandleAccess access);

  PlaceholderHandle(PlaceholderHandle&& other) noexcept = default;
  PlaceholderHandle& operator=(PlaceholderHandle&&) = delete;
  PlaceholderHandle(const PlaceholderHandle&) = delete;
  PlaceholderHandle& operator=(const PlaceholderHandle&) = delete;

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  bool exclusive() const { return access_ == HandleAccess::Exclusive; }

 private:
  PlaceholderHandle(UniqueFd fd, std::filesystem::path path, HandleAccess access, FileOpen open)
      : path_(std::move(path)), access_(access), open_(std::move(open)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  HandleAccess access_;
  FileOpen open_;
  // Last, so that the descriptor closes before the open is given up.
  UniqueFd fd_;
};

struct PlaceholderInfo {
  bool in_sync = false;
  PinState pin = PinState::Unspecified;
  std::string identity;
  // See PlaceholderRecord::keep_as_copy.
  bool keep_as_copy = false;
};

// Fails for a file or folder that is no placeholder.
Result<PlaceholderInfo> get_info(const PlaceholderHandle& handle);

// Makes a plain file (all its content on the disk) or folder a placeholder. Only below a
// registered sync root; an existing placeholder is refused.
Result<void> convert(PlaceholderHandle& handle, std::string_view identity, bool mark_in_sync);

struct PlaceholderMetadata {
  std::int64_t mtime_ns = 0;
  std::int64_t atime_ns = 0;
  std::uint64_t size = 0;
};

struct UpdateFlags {
  bool mark_in_sync = false;
  bool dehydrate = false;
};

// Changes a placeholder's times and size (a new size only together with dehydrating), its
// identity, its in-sync mark, and frees its content. Dehydrating refuses a file that is not
// in sync, so a changed file never becomes holes.
Result<void> update(PlaceholderHandle& handle, const std::optional<PlaceholderMetadata>& metadata,
                    std::optional<std::string_view> identity, UpdateFlags flags);

struct NewPlaceholder {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t atime_ns = 0;
  std::string identity;
  bool mark_in_sync = false;
};

// Creates placeholder files in a folder below a registered sync root: sparse at full size,
// no content on the disk, times set. One result per entry; the call itself fails only when
// the folder cannot be used.
Result<std::vector<Result<void>>> create_placeholders(const std::filesystem::path& folder,
                                                      std::span<const NewPlaceholder> entries);

// Frees a file's content; refused when it is not in sync.
Result<void> dehydrate(PlaceholderHandle& handle);

Result<void> set_pin_state(PlaceholderHandle& handle, PinState pin);

// Takes the in-sync mark away; the content stays as it is.
Result<void> clear_in_sync(PlaceholderHandle& handle);

// Turns a placeholder back into a plain file or folder; a file must have all its content on
// the disk first, so it never becomes a zero-filled plain file.
Result<void> revert(PlaceholderHandle& handle);

}  // namespace vostal::cloud
