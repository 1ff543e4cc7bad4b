// Folder listings as the scan reads them: one entry at a time, with the size, the
// last-write time and the attribute word taken from the listing, never by opening a file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ground/error.h"
#include "platform/file_attributes.h"

namespace vostal {

struct ListedEntry {
  std::string name;              // the name's bytes exactly as the folder holds them
  std::uint64_t size = 0;        // bytes; 0 for folders
  std::uint64_t mtime = 0;       // last-write time, Unix nanoseconds; 0 before 1970
  std::uint64_t ctime = 0;       // last status change, Unix nanoseconds; 0 where not known
  std::uint32_t attributes = 0;  // attr:: bits
  std::uint32_t reparse_tag = 0;

  bool is_dir() const { return (attributes & attr::kDirectory) != 0; }
  bool is_name_surrogate() const {
    return (attributes & attr::kReparsePoint) != 0 && attr::is_name_surrogate(reparse_tag);
  }
};

// Size, time and attributes of an lstat result: links and special files become
// name-surrogate reparse points, folders get the directory bit.
ListedEntry entry_facts(const struct stat& st);

// A time of the system's clock in Unix nanoseconds, 0 before 1970.
std::uint64_t unix_nanos(const timespec& t);
// Last-write time of an lstat result in Unix nanoseconds, 0 before 1970.
std::uint64_t unix_mtime_nanos(const struct stat& st);
// Last status change of an lstat result in Unix nanoseconds, 0 before 1970: the system
// stamps it at every write, and no program can set it back.
std::uint64_t unix_ctime_nanos(const struct stat& st);

// One open folder listing.
class FolderListing {
 public:
  virtual ~FolderListing() = default;
  // The listed folder as found on the disk.
  virtual const std::filesystem::path& folder() const = 0;
  // Fills the next entry and gives true; false at the end; an error when the listing
  // fails in the middle (the caller may go on asking; a listing whose stream broke
  // ends after that one error). "." and ".." never appear.
  virtual Result<bool> next(ListedEntry& entry) = 0;
  // Opens the listing of a subfolder of this one, without following a link.
  virtual Result<std::unique_ptr<FolderListing>> open_subfolder(const std::string& name) = 0;
  // Whether the entries carry placeholder and pin bits (listings of a folder with files on
  // demand); elsewhere such bits mean nothing and the scan ignores them.
  virtual bool reports_placeholders() const { return false; }
};

// Opens listings of folders given by path.
class FolderLister {
 public:
  virtual ~FolderLister() = default;
  virtual Result<std::unique_ptr<FolderListing>> open(const std::filesystem::path& folder) = 0;
};

// Adds the attribute bits the file system does not keep on its own (placeholder and
// pin state, kept by the files-on-demand layer in extended attributes). Called for
// each plain file and folder of a listing, never for links or special files.
class AttributeSource {
 public:
  virtual ~AttributeSource() = default;
  virtual void complete(int folder_fd, const std::filesystem::path& folder, ListedEntry& entry) const = 0;
};

// The lister of the real file system (readdir plus one lstat per entry), plain facts only.
FolderLister& system_folder_lister();

// A lister of the real file system that asks the source for the extra bits of each entry;
// its listings report placeholders.
std::unique_ptr<FolderLister> make_folder_lister(std::shared_ptr<const AttributeSource> source);

}  // namespace vostal
