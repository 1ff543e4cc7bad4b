// The file system of the real disk: lstat, open, rename, unlink, mkdir, rmdir and fsync.
#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/regular_file.h"
#include "platform/rename.h"
#include "platform/underneath_path.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Classifies an lstat mode; FIFOs, sockets and devices all fall to Special.
EntryKind kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Special;
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<FolderListing>> open(const fs::path& folder) override {
    return system_folder_lister().open(folder);
  }

  // Size is filled only for plain files, so a folder or link reports 0 as EntryFacts promises;
  // mtime goes through unix_mtime_nanos, so a time before 1970 reads as 0.
  Result<EntryFacts> entry_at(const fs::path& path) override {
    struct stat st {};
    // A folder reached underneath its mount is the one entry whose link is followed.
    const int looked = cloud::is_underneath_root(path) ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (looked != 0) return fail(last_os_error());
    EntryFacts facts;
    facts.kind = kind_of(st);
    if (facts.kind == EntryKind::File) facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.mtime = unix_mtime_nanos(st);
    return facts;
  }

  Result<UniqueFd> open_regular(const fs::path& path, int flags, mode_t mode) override {
    return vostal::open_regular(path, flags, mode);
  }

  Result<OpenedFile> open_regular_status(const fs::path& path, int flags) override {
    return vostal::open_regular_status(path, flags);
  }

  Result<std::string> read_small(const fs::path& path, std::size_t cap) override {
    return read_regular_file(path, cap, Links::NotFollowed);
  }

  Result<void> rename_no_replace(const fs::path& from, const fs::path& to) override {
    return vostal::rename_no_replace(from, to);
  }

  Result<void> rename_replace(const fs::path& from, const fs::path& to) override {
    return vostal::rename_replace(from, to);
  }

  bool same_file(const fs::path& a, const fs::path& b) override { return vostal::same_file(a, b); }

  // unlink refuses a folder, so remove never takes one; a link at the path is removed itself, not
  // its target.
  Result<void> remove(const fs::path& path) override {
    if (::unlink(path.c_str()) != 0) return fail(last_os_error());
    return {};
  }

  // std::filesystem treats a folder already present as no error, so only a real failure, such as a
  // plain file in the way, becomes an Io error carrying its errno.
  Result<void> make_folders(const fs::path& path) override {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(SyncError::io(ec.value()));
    return {};
  }

  // rmdir fails (ENOTEMPTY or EEXIST) while anything remains inside, which is what makes this
  // remove only an empty folder.
  Result<void> remove_if_empty(const fs::path& folder) override {
    if (::rmdir(folder.c_str()) != 0) return fail(last_os_error());
    return {};
  }

  Result<void> sync_folder(const fs::path& folder) override { return vostal::sync_folder(folder); }
};

}  // namespace

// Used by file systems that do not read the status themselves: the fstat runs on the descriptor
// just opened, so the status is of that very file even if the path changes meanwhile; a failed
// fstat fails the whole call.
Result<OpenedFile> FileSystem::open_regular_status(const fs::path& path, int flags) {
  auto fd = open_regular(path, flags);
  if (!fd) return fail(std::move(fd.error()));
  OpenedFile opened;
  opened.fd = std::move(*fd);
  if (::fstat(opened.fd.get(), &opened.status) != 0) return fail(last_os_error());
  return opened;
}

// One instance for the whole process, built on first use; a function-local static is constructed
// once even when threads reach it together.
FileSystem& system_file_system() {
  static PosixFileSystem disk;
  return disk;
}

}  // namespace vostal
