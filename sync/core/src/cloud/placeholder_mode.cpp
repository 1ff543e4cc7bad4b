// Permission bits of placeholders whose content is missing, and the layer's way past them.
#include "cloud/placeholder_mode.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "cloud/crash_points.h"
#include "cloud/owner_power.h"
#include "cloud/placeholder_facts.h"

namespace vostal::cloud {

namespace {

constexpr mode_t kPermissionBits = 07777;

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool missing_content(const struct stat& st, const PlaceholderRecord* record) {
  return record && !record->fully_on_disk(static_cast<std::uint64_t>(st.st_size));
}

// The owner's bits an open needs, and no more: a kill while they are on never leaves a file
// with holes readable when only writing was asked for.
mode_t bits_for(int flags) {
  switch (flags & O_ACCMODE) {
    case O_WRONLY:
      return S_IWUSR;
    case O_RDWR:
      return S_IRUSR | S_IWUSR;
    default:
      return S_IRUSR;
  }
}

// Opens the file of the owner's with that status with the owner's power (owner_power.h): the
// descriptor, or -1 and errno; nothing where that power cannot be had here.
std::optional<int> open_as_owner(const std::string& path, int flags, const struct stat& st) {
  auto opened = owner::open(path, flags, st.st_dev, st.st_ino);
  if (!opened) return std::nullopt;
  errno = opened->error;
  return static_cast<int>(opened->result);
}

// For the scope, the owner holds the bits asked for on a file of theirs that lacks them, and
// afterwards the file has exactly its bits from before. Made only with the records' lock held,
// as every other change of a placeholder's bits is, so that none falls between.
class Grant {
 public:
  Grant(std::string path, const struct stat& st, mode_t bits) : path_(std::move(path)) {
    const mode_t now = st.st_mode & kPermissionBits;
    if ((now & bits) == bits || st.st_uid != geteuid()) return;
    if (chmod(path_.c_str(), now | bits) == 0) restore_ = now;
    crash_point(bits & S_IRUSR ? "grant.read" : "grant.write");
  }
  Grant(const Grant&) = delete;
  Grant& operator=(const Grant&) = delete;
  ~Grant() {
    if (restore_) (void)chmod(path_.c_str(), *restore_);
  }

 private:
  std::string path_;
  std::optional<mode_t> restore_;
};

// Writes (or, with no value, removes) one of the layer's attributes of a file, which writing
// may need the owner's write bit for.
Result<void> change_layer_attribute(int fd, const char* name, std::optional<std::string_view> value) {
  const auto change = [&] {
    if (value) return fsetxattr(fd, name, value->data(), value->size(), 0);
    return fremovexattr(fd, name) == 0 || errno == ENODATA ? 0 : -1;
  };
  if (change() == 0) return {};
  if (errno != EACCES) return fail(last_os_error());
  const auto as_owner = value ? owner::set_attribute(fd, name, *value) : owner::remove_attribute(fd, name);
  if (as_owner) {
    if (as_owner->result == 0 || (!value && as_owner->error == ENODATA)) return {};
    if (as_owner->error != EACCES) return fail(SyncError::io(as_owner->error));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(last_os_error());
  Grant grant(fd_path(fd), st, S_IWUSR);
  if (change() != 0) return fail(last_os_error());
  return {};
}

// The mode saved on a file, readable while the file has bits.
std::optional<SavedMode> saved_on_file(int fd) {
  char value[64] = {};
  const ssize_t n = fgetxattr(fd, kModeAttribute, value, sizeof value - 1);
  if (n <= 0) return std::nullopt;
  return parse_saved_mode(std::string_view(value, static_cast<std::size_t>(n)));
}

// Content went missing: the file's own mode is saved on it with a new token, the new record, the
// mode and the token go to the facts, the bits go, and only then does the record on the file say
// so. Until the bits go, the file reads as the whole file it still is; from then on, the facts
// say what is missing.
Result<void> take_bits_away(int fd, const struct stat& st, const PlaceholderRecord& record) {
  // A saved mode on a file that has bits while its content is missing: a grant that a kill cut
  // short, or the owner forcing it open while vostal was stopped. The saved one stays its own.
  const auto saved = saved_on_file(fd);
  const mode_t own = saved ? saved->mode : st.st_mode & kPermissionBits;
  const std::string token = new_token();
  if (auto kept = change_layer_attribute(fd, kModeAttribute, saved_mode_text(own, token)); !kept) return kept;
  crash_point("missing.mode_saved");
  // From the moment the bits go, the facts are read from the table: it has them first.
  if (auto kept = keep_facts(facts_file_at(fd_path(fd), st), {record, own, token}); !kept) return kept;
  crash_point("missing.facts");
  if (fchmod(fd, 0) != 0) return fail(last_os_error());
  crash_point("missing.no_bits");
  return change_layer_attribute(fd, kRecordAttribute, encode_record(record));
}

// Content is whole again (or the file is going back to a plain file): the file takes the owner's
// write bit alone (a fetch gave it that already, see open_to_fill), so that its record and mode
// attributes are written as the owner's own change, with no call of the owner's power, while no
// program can read it yet; then its own mode comes back. The facts say the bits are coming back
// before anything else changes: from then on they are the file's only while it has the write bit
// alone (see facts_of), so that a row a stop leaves behind never brings the mode back over bits
// its owner gave it later. A stop before the bits come back leaves it unreadable, its facts kept,
// and the next fetch takes it up.
Result<void> give_bits_back(int fd, const struct stat& st, const PlaceholderRecord* record) {
  const FactsFile file = facts_file_at(fd_path(fd), st);
  auto kept = facts_of(file);
  if (!kept) return fail(kept.error());
  if (!*kept || !(*kept)->own_mode) return {};  // made so by its owner
  if ((st.st_mode & kPermissionBits) != S_IWUSR && fchmod(fd, S_IWUSR) != 0) return fail(last_os_error());
  crash_point("whole.writable");
  LayerFacts coming_back = std::move(**kept);
  coming_back.bits_coming_back = true;
  if (auto marked = keep_facts(file, coming_back); !marked) return marked;
  crash_point("whole.facts");
  if (record) {
    if (auto written = change_layer_attribute(fd, kRecordAttribute, encode_record(*record)); !written) return written;
  }
  crash_point("whole.recorded");
  if (auto removed = change_layer_attribute(fd, kModeAttribute, std::nullopt); !removed) return removed;
  crash_point("whole.mode_cleared");
  if (fchmod(fd, *coming_back.own_mode) != 0) return fail(last_os_error());
  crash_point("whole.bits_back");
  return forget_facts(st);
}

// A whole file that still has a saved mode had the bits of a grant that a kill cut short: its own
// mode comes back.
Result<void> keep_own_mode(int fd, const struct stat& st) {
  const auto own = saved_on_file(fd);
  if (!own) return {};
  if ((st.st_mode & kPermissionBits) != own->mode && fchmod(fd, own->mode) != 0) return fail(last_os_error());
  return change_layer_attribute(fd, kModeAttribute, std::nullopt);
}

// The layer's two attributes of a file, read even while it has no bits: with the owner's power,
// or, where there is none, the owner's read bit for that moment (with the file's records held).
struct OnFile {
  ssize_t record_size = -1;
  int record_error = 0;
  std::string record;
  ssize_t mode_size = -1;
  std::string mode;
};

OnFile attributes_on(const std::string& path, const struct stat& st) {
  OnFile found;
  int& record_error = found.record_error;
  // Followed: a descriptor's name is a link to its file.
  const auto read_both = [&] {
    found.record.assign(64 * 1024, '\0');
    found.mode.assign(63, '\0');
    found.record_size = getxattr(path.c_str(), kRecordAttribute, found.record.data(), found.record.size());
    record_error = found.record_size < 0 ? errno : 0;
    found.mode_size = getxattr(path.c_str(), kModeAttribute, found.mode.data(), found.mode.size());
  };
  const auto read_both_as_owner = [&] {
    // The helper reads a name as it stands, and a descriptor's name is a link of its own there.
    if (names_a_descriptor(path)) return false;
    found.record.assign(64 * 1024, '\0');
    found.mode.assign(63, '\0');
    auto record = owner::get_attribute(path, kRecordAttribute, found.record);
    if (!record) return false;
    found.record_size = static_cast<ssize_t>(record->result);
    record_error = record->error;
    auto mode = owner::get_attribute(path, kModeAttribute, found.mode);
    if (!mode) return false;
    found.mode_size = static_cast<ssize_t>(mode->result);
    return true;
  };
  read_both();
  if (record_error == EACCES && (!read_both_as_owner() || record_error == EACCES)) {
    Grant grant(path, st, S_IRUSR);
    read_both();
  }
  return found;
}

// A file without the layer's saved mode had its bits taken by its owner: its record as it stands,
// kept nowhere. One with it is taken up under a new token, which ties it to its row from now on.
Result<std::optional<LayerFacts>> adopt_with_records_held(const std::string& path, const struct stat& st) {
  const FactsFile file = facts_file_at(path, st);
  // Another thread may have taken it up meanwhile.
  auto kept = facts_of(file);
  if (!kept || *kept) return kept;
  const OnFile found = attributes_on(path, st);
  if (found.record_size < 0) {
    if (found.record_error == ENODATA || found.record_error == ENOTSUP) return std::optional<LayerFacts>{};
    return fail(SyncError::io_text("the file has no permission bits and its record cannot be read"));
  }
  auto record = decode_record(std::string_view(found.record.data(), static_cast<std::size_t>(found.record_size)));
  if (!record) return fail(record.error());
  const auto saved =
      found.mode_size > 0
          ? parse_saved_mode(std::string_view(found.mode.data(), static_cast<std::size_t>(found.mode_size)))
          : std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (!saved) {
    // Its owner took the bits of a placeholder: the layer keeps no facts of it.
    if (!record->fully_on_disk(size)) record->on_disk.clear();
    return std::optional<LayerFacts>(LayerFacts{std::move(*record), std::nullopt, {}});
  }
  // Nothing tells which of its content is the drive's: all of it is fetched again.
  record->on_disk.clear();
  std::string token = saved->token;
  const int fd = open_for_layer(path, O_WRONLY | O_NONBLOCK);
  if (fd >= 0) {
    const std::string fresh = new_token();
    if (change_layer_attribute(fd, kModeAttribute, saved_mode_text(saved->mode, fresh))) token = fresh;
    close(fd);
  }
  LayerFacts facts{std::move(*record), saved->mode, std::move(token)};
  if (auto kept_now = keep_facts(file, facts); !kept_now) return fail(kept_now.error());
  return std::optional<LayerFacts>(std::move(facts));
}

}  // namespace

std::string mode_text(mode_t mode) {
  std::string out;
  for (int shift = 9; shift >= 0; shift -= 3) out.push_back(static_cast<char>('0' + ((mode >> shift) & 7)));
  return out;
}

// No read bit: the layer's own state (none, or the write bit of a grant that a kill cut short).
bool has_no_bits(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 0444) == 0; }

int open_for_layer(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  if (!has_no_bits(st)) return open(path.c_str(), flags | O_CLOEXEC);
  // No bit changes, so no other change of the file's bits needs to wait for it.
  if (auto owned = open_as_owner(path, flags, st); owned && (*owned >= 0 || errno != EACCES)) {
    if (*owned >= 0) crash_point("owner.opened");
    return *owned;
  }
  auto lock = lock_record_of(st.st_dev, st.st_ino);
  if (stat(path.c_str(), &st) != 0) return -1;
  // Its bits may have come back meanwhile (its content became whole): then it opens as it is.
  if (!has_no_bits(st)) return open(path.c_str(), flags | O_CLOEXEC);
  Grant grant(path, st, bits_for(flags));
  return open(path.c_str(), flags | O_CLOEXEC);
}

int open_to_fill(const std::string& path, const struct stat& st) {
  // The very file that was asked for, held without any access while its bits change.
  const int held = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (held >= 0) {
    struct stat now {};
    const std::string at = fd_path(held);
    int fd = -1;
    const bool seen = fstat(held, &now) == 0;
    if (!seen || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      // Another file holds the name now (ESTALE): nothing of this fetch goes into it, and its
      // lock is not the one the caller holds.
      const int error = seen ? ESTALE : errno;
      close(held);
      errno = error;
      return -1;
    }
    if (S_ISREG(now.st_mode) && (now.st_mode & kPermissionBits) == 0 && now.st_uid == geteuid()) {
      // Only a file whose bits the layer took: one its owner made so keeps none.
      auto kept = facts_of(facts_file_at(at, now));
      if (kept && *kept && (*kept)->own_mode && chmod(at.c_str(), S_IWUSR) == 0) {
        crash_point("fill.writable");
        fd = open(at.c_str(), O_WRONLY | O_CLOEXEC);
      }
    }
    if (fd < 0) fd = open_for_layer(at, O_WRONLY);
    const int error = errno;
    close(held);
    errno = error;
    return fd;
  }
  return -1;
}

bool passes_bits_as_owner() { return owner::available(); }

Result<std::optional<LayerFacts>> adopt_facts(const std::string& path, const struct stat& st) {
  if (records_hold() != 0) {
    // A thread that holds another file's records may take no other's.
    if (!records_hold_covers(st.st_dev, st.st_ino))
      return fail(SyncError::io_text("the file has no permission bits and the layer keeps no facts for it"));
    return adopt_with_records_held(path, st);
  }
  auto lock = lock_record_of(st.st_dev, st.st_ino);
  struct stat now {};
  if (stat(path.c_str(), &now) != 0) return fail(last_os_error());
  // Another file at the name now: its lock is not the one held.
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return fail(SyncError::io(ESTALE));
  return adopt_with_records_held(path, now);
}

Result<void> keep_mode_in_step(int fd, const PlaceholderRecord* record) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(last_os_error());
  return keep_mode_in_step(fd, st, record);
}

Result<void> keep_mode_in_step(int fd, const struct stat& st, const PlaceholderRecord* record) {
  if (!S_ISREG(st.st_mode)) return {};
  if (missing_content(st, record)) {
    if (!has_no_bits(st)) return take_bits_away(fd, st, *record);
    const FactsFile file = facts_file_at(fd_path(fd), st);
    auto kept = facts_of(file);
    if (!kept) return fail(kept.error());
    if (!*kept) return {};
    return keep_facts(file, {*record, (*kept)->own_mode, (*kept)->token});
  }
  if (!has_no_bits(st)) return keep_own_mode(fd, st);
  return give_bits_back(fd, st, record);
}

Result<void> save_own_mode(const std::string& path, const FactsFile& file, PlaceholderRecord record, mode_t mode,
                           const std::string& token) {
  const int fd = open_for_layer(path, O_WRONLY | O_NONBLOCK);
  if (fd < 0) return fail(last_os_error());
  auto saved = change_layer_attribute(fd, kModeAttribute, saved_mode_text(mode & kPermissionBits, token));
  close(fd);
  if (!saved) return saved;
  return keep_facts(file, {std::move(record), mode & kPermissionBits, token});
}

mode_t shown_mode(const std::string& path, const struct stat& st) {
  if (!has_no_bits(st)) return st.st_mode;
  // A file without a row shows the bits it has until a read takes it up (adopt_facts): a status
  // alone never changes a file.
  auto kept = facts_of(facts_file_at(path, st));
  if (!kept || !*kept || !(*kept)->own_mode) return st.st_mode;
  return (st.st_mode & ~kPermissionBits) | *(*kept)->own_mode;
}

}  // namespace vostal::cloud
