// Permission bits of placeholders whose content is missing, and the layer's way past them.
#include "platform/placeholder_mode.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace vostal::cloud {

namespace {

constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

// Names the file behind the descriptor, so the path-based calls below act on the file that is
// already open.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Without a record the file is no placeholder and never counts as missing content.
bool missing_content(const struct stat& st, const PlaceholderRecord* record) {
  return record && !record->fully_on_disk(static_cast<std::uint64_t>(st.st_size));
}

// Up to six octal digits; empty text or any other character gives nothing, and bits above 07777
// are dropped: "100644" gives 0644.
std::optional<mode_t> parse_mode(const std::string& text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  mode_t mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<mode_t>(c - '0');
  }
  return mode & kPermissionBits;
}

// Always four digits, for bits 07777: 0644 gives "0644", 04755 gives "4755".
std::string mode_text(mode_t mode) {
  std::string out;
  for (int shift = 9; shift >= 0; shift -= 3) out.push_back(static_cast<char>('0' + ((mode >> shift) & 7)));
  return out;
}

std::optional<mode_t> saved_mode(const std::string& path) {
  std::string value;
  if (read_layer_attribute(path, kModeAttribute, value) < 0) return std::nullopt;
  return parse_mode(value);
}

// What the layer read of a file with no permission bits, keyed by the file and valid for as
// long as its change time stays (any write, chmod or attribute change moves it).
struct Remembered {
  timespec changed{};
  ssize_t size = -1;  // -1: the attribute was not there
  std::string value;
};
using RememberKey = std::tuple<dev_t, ino_t, std::string>;

std::mutex g_remember_mu;
std::map<RememberKey, Remembered> g_remembered;  // guarded by g_remember_mu

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Only the caller's own regular files whose rwx bits are all clear; root is left out, as the
// permission bits do not stop it.
bool needs_owner_access(const struct stat& st) {
  const uid_t me = geteuid();
  return me != 0 && st.st_uid == me && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0;
}

ssize_t read_value(const std::string& path, const char* name, std::string& value) {
  // A value larger than 64 KiB makes getxattr fail with ERANGE.
  std::string buf(64 * 1024, '\0');
  const ssize_t n = getxattr(path.c_str(), name, buf.data(), buf.size());
  if (n >= 0) value.assign(buf.data(), static_cast<std::size_t>(n));
  return n;
}

}  // namespace

Result<void> keep_modes_in_step_below(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    // is_regular_file follows links, so links are skipped separately.
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    const int fd = open_for_layer(it->path().string(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;  // gone meanwhile, or not ours to open
    auto record = read_record(fd);
    // Failures on one file are dropped; only a failing walk is reported.
    if (record && *record) (void)keep_mode_in_step(fd, &**record);
    close(fd);
  }
  if (error) return fail(SyncError::io(error.value()));
  return {};
}

OwnerAccess::OwnerAccess(std::string path) : path_(std::move(path)) {
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0 || !needs_owner_access(st)) return;
  // Set-id and sticky bits stay. restore_ is set only when this chmod worked, so the destructor
  // undoes nothing it did not change.
  if (chmod(path_.c_str(), (st.st_mode & 07000) | kOwnerReadWrite) == 0) restore_ = st.st_mode & kPermissionBits;
}

OwnerAccess::~OwnerAccess() {
  if (restore_) (void)chmod(path_.c_str(), *restore_);
}

int open_for_layer(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  OwnerAccess access(path);
  return open(path.c_str(), flags | O_CLOEXEC);
}

ssize_t read_layer_attribute(const std::string& path, const char* name, std::string& value) {
  const ssize_t n = read_value(path, name, value);
  if (n >= 0 || errno != EACCES) return n;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !needs_owner_access(st)) {
    errno = EACCES;
    return -1;
  }
  // The attribute name is part of the key, so each attribute of a file is cached on its own.
  const RememberKey key{st.st_dev, st.st_ino, name};
  {
    std::lock_guard lock(g_remember_mu);
    auto it = g_remembered.find(key);
    // A hit counts only while the change time is unchanged; a size of -1 stands for an absent
    // attribute and sets ENODATA.
    if (it != g_remembered.end() && same_time(it->second.changed, st.st_ctim)) {
      value = it->second.value;
      if (it->second.size < 0) errno = ENODATA;
      return it->second.size;
    }
  }
  ssize_t got = 0;
  int err = 0;
  {
    // The scope ends before the second stat, so the recorded change time already includes the
    // chmod that puts the bits back, which is the time later lookups will find.
    OwnerAccess access(path);
    got = read_value(path, name, value);
    // Kept before the OwnerAccess destructor's chmod can overwrite errno.
    err = errno;
  }
  // Only a value or an absent attribute is cached; other failures are tried again next time.
  if (got >= 0 || err == ENODATA) {
    struct stat after {};
    if (stat(path.c_str(), &after) == 0) {
      std::lock_guard lock(g_remember_mu);
      g_remembered[key] = Remembered{after.st_ctim, got, got >= 0 ? value : std::string()};
    }
  }
  errno = err;
  return got;
}

Result<void> keep_mode_in_step(int fd, const PlaceholderRecord* record) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return {};
  const std::string path = fd_path(fd);
  const mode_t bits = st.st_mode & kPermissionBits;
  if (missing_content(st, record)) {
    // Bits already clear: the mode was saved when they were cleared.
    if ((bits & 0777) == 0) return {};
    // Saved before the bits go, so that a failure leaves the file as it was.
    if (bits != (bits | kOwnerReadWrite) && chmod(path.c_str(), bits | kOwnerReadWrite) != 0)
      return fail(last_os_error());
    const std::string text = mode_text(bits);
    if (setxattr(path.c_str(), kModeAttribute, text.data(), text.size(), 0) != 0) {
      const auto error = last_os_error();
      (void)chmod(path.c_str(), bits);
      return fail(error);
    }
    // Cleared only once the mode is safely in the attribute.
    if (chmod(path.c_str(), 0) != 0) return fail(last_os_error());
    return {};
  }
  if ((bits & 0777) != 0) return {};
  std::optional<mode_t> own;
  {
    OwnerAccess access(path);
    own = saved_mode(path);
    // The attribute can be removed only while the owner bits are granted; ENODATA means it was
    // already gone.
    if (own && removexattr(path.c_str(), kModeAttribute) != 0 && errno != ENODATA) return fail(last_os_error());
  }
  // Runs after OwnerAccess has put the bits back to 0; inside the scope its destructor would clear
  // the saved mode again.
  if (own && chmod(path.c_str(), *own) != 0) return fail(last_os_error());
  return {};
}

mode_t shown_mode(const std::string& path, const struct stat& st) {
  // Returns the stat mode unchanged unless the file is regular with every rwx bit clear.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0777) != 0) return st.st_mode;
  auto own = saved_mode(path);
  // Example: st_mode 0100000 with a saved "0644" shows as 0100644.
  return own ? (st.st_mode & ~kPermissionBits) | *own : st.st_mode;
}

Result<void> change_mode(const std::string& path, mode_t mode) {
  auto lock = lock_records();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return fail(last_os_error());
  // A file held at 0 with a saved mode takes the new mode into the attribute and stays at 0: mode
  // 0600 writes "0600".
  if (S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0 && saved_mode(path)) {
    const std::string text = mode_text(mode & kPermissionBits);
    OwnerAccess access(path);
    if (setxattr(path.c_str(), kModeAttribute, text.data(), text.size(), 0) != 0) return fail(last_os_error());
    return {};
  }
  if (chmod(path.c_str(), mode) != 0) return fail(last_os_error());
  return {};
}

}  // namespace vostal::cloud
