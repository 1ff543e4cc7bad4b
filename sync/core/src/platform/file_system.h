// The local disk as the engine and the scan use it: one narrow interface, so that a
// turn can run on a file system that folds letter case or fails at any step.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ground/error.h"
#include "platform/folder_listing.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace vostal {

// What an entry is, seen without following a link.
enum class EntryKind : std::uint8_t {
  File,     // a plain file
  Folder,   // a real folder
  Link,     // a symbolic link, whatever it points at
  Special,  // a FIFO, socket or device
};

// The facts of one entry, as lstat gives them.
struct EntryFacts {
  EntryKind kind = EntryKind::File;
  std::uint64_t size = 0;   // bytes of a plain file; 0 for every other kind
  std::uint64_t mtime = 0;  // last-write time, Unix nanoseconds; 0 before 1970
};

// Every operation the engine and the scan perform on the disk. A link at the path itself
// is never followed unless said so (the engine checks the folders on the way itself).
// The folder listing (FolderLister::open) is the list operation: it follows a link only
// for the folder it is given, never below it. A turn's transfer threads use the same
// object at once, so every implementation is safe across threads.
class FileSystem : public FolderLister {
 public:
  // The entry at the path itself. Fails (ENOENT, ENOTDIR, ...) when nothing can be found there.
  virtual Result<EntryFacts> entry_at(const std::filesystem::path& path) = 0;

  // Opens with `flags` plus O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC and refuses anything but a
  // regular file (Io) before a byte is read or written.
  virtual Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0) = 0;

  // The same, with the file's status read right after the open. By default open_regular and
  // an fstat; the real disk keeps the status its own type check read.
  virtual Result<OpenedFile> open_regular_status(const std::filesystem::path& path, int flags);

  // The whole content of a regular file of at most `cap` bytes (EFBIG beyond). A link, FIFO,
  // device or folder in its place is refused without waiting on it.
  virtual Result<std::string> read_small(const std::filesystem::path& path, std::size_t cap) = 0;

  // Moves `from` to `to` only when nothing is at `to`; otherwise fails with EEXIST and both stay.
  virtual Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Moves `from` to `to`, replacing a file there. Only where a replace is meant.
  virtual Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // True when both paths name the same file (links not followed); false when either is missing.
  virtual bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) = 0;

  // Removes a file, link or special file; never a folder.
  virtual Result<void> remove(const std::filesystem::path& path) = 0;

  // Makes the folder and every missing folder above it; a folder already there is no error.
  virtual Result<void> make_folders(const std::filesystem::path& path) = 0;

  // Removes the folder only when it holds nothing (ENOTEMPTY otherwise).
  virtual Result<void> remove_if_empty(const std::filesystem::path& folder) = 0;

  // Writes a folder's entries to the disk, so that a rename into it survives a power cut.
  virtual Result<void> sync_folder(const std::filesystem::path& folder) = 0;

  // Whether anything at all (a file, folder, link or special file) is at the path.
  bool something_at(const std::filesystem::path& path) { return entry_at(path).has_value(); }
};

// The real disk, through the POSIX calls.
FileSystem& system_file_system();

}  // namespace vostal
