// The extended attributes through the mount: programs' own, read and written on the very file,
// and the pin and content attributes of the layer, which stand for its record.
#define FUSE_USE_VERSION 312

#include "cloud/extended_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/inode_table.h"
#include "cloud/placeholder_handle.h"
#include "cloud/placeholder_mode.h"
#include "cloud/placeholder_record.h"
#include "cloud/record_store.h"

namespace vostal::cloud {

namespace fs = std::filesystem;

namespace {

// The pin and content attributes, and the record that programs never see or write.
std::optional<std::string> own_attribute(RootMount::State& s, Inode& node, std::string_view name, int& err) {
  const std::string path = s.place(node).path;
  struct stat st {};
  if (int e = stat_node(s, node, st); e) {
    err = e;
    return std::nullopt;
  }
  // A /proc link leads to the file itself.
  Result<std::optional<PlaceholderRecord>> read =
      S_ISLNK(st.st_mode) ? std::optional<PlaceholderRecord>{} : read_record(fs::path(path), true);
  if (!read) {
    err = error_code(read.error());
    return std::nullopt;
  }
  const std::optional<PlaceholderRecord>& record = *read;
  if (name == kContentAttribute) {
    if (!S_ISREG(st.st_mode)) {
      err = ENODATA;
      return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!record || record->fully_on_disk(size)) return std::string("whole");
    return std::string(record->on_disk.empty() ? "none" : "partial");
  }
  if (name == kPinAttribute) {
    if (!record) {
      err = ENODATA;
      return std::nullopt;
    }
    switch (record->pin) {
      case PinState::Pinned:
        return std::string("pinned");
      case PinState::Unpinned:
        return std::string("unpinned");
      case PinState::Unspecified:
        return std::string("unspecified");
    }
  }
  err = ENODATA;
  return std::nullopt;
}

bool is_own_name(std::string_view name) {
  return name == kPinAttribute || name == kContentAttribute || name == kRecordAttribute || name == kModeAttribute;
}

void reply_value(fuse_req_t req, std::string_view value, std::size_t size) {
  if (size == 0)
    fuse_reply_xattr(req, value.size());
  else if (size < value.size())
    fuse_reply_err(req, ERANGE);
  else
    fuse_reply_buf(req, value.data(), value.size());
}

// The extended attributes of programs are read and written through a descriptor of the very
// file (see hold_file); on a link they are the link's own, as with the l* calls.
struct HeldFile {
  int err = 0;
  UniqueFd fd;
  bool link = false;
  std::string path() const { return proc_path(fd.get()); }
};

HeldFile held_file(RootMount::State& s, Inode& node) {
  HeldFile held;
  held.err = hold_file(s, node, -1, held.fd);
  struct stat st {};
  if (!held.err && fstat(held.fd.get(), &st) != 0) held.err = errno;
  held.link = !held.err && S_ISLNK(st.st_mode);
  return held;
}

}  // namespace

void op_getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size) {
  RootMount::State& s = state_of(req);
  Inode& node = s.inode(ino);
  if (is_own_name(name)) {
    int err = 0;
    auto value = name == std::string_view(kRecordAttribute) ? std::nullopt : own_attribute(s, node, name, err);
    if (!value)
      fuse_reply_err(req, err ? err : ENODATA);
    else
      reply_value(req, *value, size);
    return;
  }
  const HeldFile held = held_file(s, node);
  if (held.err) {
    fuse_reply_err(req, held.err);
    return;
  }
  std::vector<char> buf(size);
  ssize_t n = getxattr(held.path().c_str(), name, size ? buf.data() : nullptr, size);
  if (n < 0)
    fuse_reply_err(req, errno);
  else if (size == 0)
    fuse_reply_xattr(req, static_cast<std::size_t>(n));
  else
    fuse_reply_buf(req, buf.data(), static_cast<std::size_t>(n));
}

namespace {

std::optional<PinState> pin_named(std::string_view value) {
  if (value == "pinned") return PinState::Pinned;
  if (value == "unpinned") return PinState::Unpinned;
  if (value == "unspecified") return PinState::Unspecified;
  return std::nullopt;
}

int set_pin(RootMount::State& s, Inode& node, PinState pin) {
  const HeldFile held = held_file(s, node);
  if (held.err) return held.err;
  if (held.link) return EPERM;  // a link is no placeholder; Linux refuses user attributes on one
  auto handle = PlaceholderHandle::open(held.path(), HandleAccess::Exclusive);
  if (!handle) return handle.error().os_code > 0 ? handle.error().os_code : EBUSY;
  if (auto done = set_pin_state(*handle, pin); !done) return ENOTSUP;
  if (s.pin_set) s.pin_set();
  return 0;
}

// Answers a change of one of the layer's own attributes: the pin goes to the file's record (`pin`
// is its new state, none where the value names no state), the others are refused. False for any
// other attribute: the file underneath keeps those.
bool answered_own_change(fuse_req_t req, RootMount::State& s, Inode& node, std::string_view name,
                         std::optional<PinState> pin) {
  if (name == kPinAttribute) {
    fuse_reply_err(req, pin ? set_pin(s, node, *pin) : EINVAL);
    return true;
  }
  if (!is_own_name(name)) return false;
  fuse_reply_err(req, EPERM);
  return true;
}

}  // namespace

void op_setxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, std::size_t size, int flags) {
  RootMount::State& s = state_of(req);
  Inode& node = s.inode(ino);
  if (answered_own_change(req, s, node, name, pin_named(std::string_view(value, size)))) return;
  const HeldFile held = held_file(s, node);
  if (held.err) {
    fuse_reply_err(req, held.err);
    return;
  }
  fuse_reply_err(req, setxattr(held.path().c_str(), name, value, size, flags) == 0 ? 0 : errno);
}

void op_listxattr(fuse_req_t req, fuse_ino_t ino, std::size_t size) {
  RootMount::State& s = state_of(req);
  Inode& node = s.inode(ino);
  const HeldFile held = held_file(s, node);
  if (held.err) {
    fuse_reply_err(req, held.err);
    return;
  }
  const std::string path = held.path();
  std::string names;
  ssize_t n = listxattr(path.c_str(), nullptr, 0);
  if (n > 0) {
    names.resize(static_cast<std::size_t>(n));
    n = listxattr(path.c_str(), names.data(), names.size());
    names.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  std::string shown;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string_view one(names.data() + at, (end == std::string::npos ? names.size() : end) - at);
    if (!one.empty() && !is_own_name(one)) shown.append(one).push_back('\0');
    at = end == std::string::npos ? names.size() : end + 1;
  }
  for (const char* own : {kContentAttribute, kPinAttribute}) {
    int err = 0;
    if (own_attribute(s, node, own, err)) shown.append(own).push_back('\0');
  }
  reply_value(req, shown, size);
}

void op_removexattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
  RootMount::State& s = state_of(req);
  Inode& node = s.inode(ino);
  if (answered_own_change(req, s, node, name, PinState::Unspecified)) return;
  const HeldFile held = held_file(s, node);
  if (held.err) {
    fuse_reply_err(req, held.err);
    return;
  }
  fuse_reply_err(req, removexattr(held.path().c_str(), name) == 0 ? 0 : errno);
}

}  // namespace vostal::cloud
