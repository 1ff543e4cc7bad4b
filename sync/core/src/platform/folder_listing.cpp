// Folder listings from readdir plus fstatat(AT_SYMLINK_NOFOLLOW) per entry.
#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vostal {

namespace fs = std::filesystem;

// Turns one lstat result into the attribute word of file_attributes.h: a folder gets kDirectory
// and size 0, a plain file its size, a link the symlink tag, and a FIFO, socket or device the
// special-file tag, so code that skips name surrogates skips both of the last.
ListedEntry entry_facts(const struct stat& st) {
  ListedEntry e;
  e.mtime = unix_mtime_nanos(st);
  e.ctime = unix_ctime_nanos(st);
  if (S_ISDIR(st.st_mode)) {
    e.attributes = attr::kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    e.size = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISLNK(st.st_mode)) {
    e.attributes = attr::kReparsePoint;
    e.reparse_tag = attr::kTagSymlink;
  } else {
    e.attributes = attr::kReparsePoint;
    e.reparse_tag = attr::kTagSpecialFile;
  }
  return e;
}

// Seconds before 1970 give 0 rather than a wrapped huge value; tv_sec 1 with tv_nsec 500000000
// gives 1500000000.
std::uint64_t unix_nanos(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(t.tv_nsec);
}

std::uint64_t unix_mtime_nanos(const struct stat& st) { return unix_nanos(st.st_mtim); }

std::uint64_t unix_ctime_nanos(const struct stat& st) { return unix_nanos(st.st_ctim); }

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

class PosixListing final : public FolderListing {
 public:
  PosixListing(fs::path folder, std::unique_ptr<DIR, DirCloser> dir, std::shared_ptr<const AttributeSource> source)
      : folder_(std::move(folder)), dir_(std::move(dir)), source_(std::move(source)) {}

  const fs::path& folder() const override { return folder_; }

  // Returns true with entry filled, false at the end, or an error; errno is cleared first because
  // readdir returns nullptr both at the end and on failure, and only errno tells them apart.
  Result<bool> next(ListedEntry& entry) override {
    if (stream_failed_) return false;
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(dir_.get());
      if (d == nullptr) {
        if (errno == 0) return false;
        // A failed readdir may fail the same way forever: report it once, then end.
        stream_failed_ = true;
        return fail(last_os_error());
      }
      const char* name = d->d_name;
      // The entries for the folder itself and its parent are never reported.
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      struct stat st;
      // The lookup is relative to the open folder's descriptor, not its path, so a rename of the
      // folder during the listing does not redirect it; links are not followed.
      if (::fstatat(::dirfd(dir_.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Removed between readdir and lstat: it is simply not there any more.
        if (errno == ENOENT) continue;
        return fail(last_os_error());
      }
      fill(entry, name, st);
      return true;
    }
  }

  // O_NOFOLLOW makes a link standing where the subfolder was listed fail to open instead of being
  // followed, keeping the walk inside the folder first given to open.
  Result<std::unique_ptr<FolderListing>> open_subfolder(const std::string& name) override {
    return open_listing(::dirfd(dir_.get()), name.c_str(), O_NOFOLLOW, folder_ / name, source_);
  }

  // Only a lister made with an attribute source completes placeholder attributes.
  bool reports_placeholders() const override { return source_ != nullptr; }

  static Result<std::unique_ptr<FolderListing>> open_listing(int at_fd, const char* name, int extra_flags,
                                                             fs::path folder,
                                                             std::shared_ptr<const AttributeSource> source) {
    // O_DIRECTORY refuses anything but a folder before fdopendir takes the descriptor.
    int fd = ::openat(at_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
    if (fd < 0) return fail(last_os_error());
    DIR* dir = ::fdopendir(fd);
    // fdopendir did not take the descriptor, so it is closed here; the error is read first so that
    // the close cannot change errno.
    if (dir == nullptr) {
      SyncError e = last_os_error();
      ::close(fd);
      return fail(std::move(e));
    }
    return std::make_unique<PosixListing>(std::move(folder), std::unique_ptr<DIR, DirCloser>(dir), std::move(source));
  }

 private:
  // Assigns field by field instead of replacing entry, so the name's storage from the previous
  // call is reused; only files and folders reach the attribute source, never links or special
  // files.
  void fill(ListedEntry& entry, const char* name, const struct stat& st) const {
    ListedEntry facts = entry_facts(st);
    entry.name.assign(name);  // reuses the caller's buffer
    entry.size = facts.size;
    entry.mtime = facts.mtime;
    entry.ctime = facts.ctime;
    entry.attributes = facts.attributes;
    entry.reparse_tag = facts.reparse_tag;
    if (source_ && (entry.attributes & attr::kReparsePoint) == 0) {
      source_->complete(::dirfd(dir_.get()), folder_, entry);
    }
  }

  fs::path folder_;
  std::unique_ptr<DIR, DirCloser> dir_;
  std::shared_ptr<const AttributeSource> source_;
  bool stream_failed_ = false;
};

class PosixLister final : public FolderLister {
 public:
  explicit PosixLister(std::shared_ptr<const AttributeSource> source) : source_(std::move(source)) {}

  Result<std::unique_ptr<FolderListing>> open(const fs::path& folder) override {
    // The folder given by path may itself be reached through a link (a sync folder the
    // user placed behind one); links below it are never followed.
    return PosixListing::open_listing(AT_FDCWD, folder.c_str(), 0, folder, source_);
  }

 private:
  std::shared_ptr<const AttributeSource> source_;
};

}  // namespace

FolderLister& system_folder_lister() {
  // The shared lister has no attribute source, so its listings never report placeholders.
  static PosixLister lister(nullptr);
  return lister;
}

// A new lister for each call, sharing ownership of the source with every listing it opens and with
// their subfolders.
std::unique_ptr<FolderLister> make_folder_lister(std::shared_ptr<const AttributeSource> source) {
  return std::make_unique<PosixLister>(std::move(source));
}

}  // namespace vostal
