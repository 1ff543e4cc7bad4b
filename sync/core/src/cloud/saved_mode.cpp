// The file's own mode and its token, as the layer keeps them on the file.
#include "cloud/saved_mode.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "cloud/owner_power.h"
#include "platform/random.h"

namespace vostal::cloud {

namespace {

constexpr std::size_t kTokenDigits = 32;
constexpr std::size_t kLongestText = 64;

bool is_token(std::string_view text) {
  if (text.size() != kTokenDigits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<mode_t> parse_mode(std::string_view text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  mode_t mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<mode_t>(c - '0');
  }
  return mode & 07777;
}

}  // namespace

std::string new_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t b : random_bytes(kTokenDigits / 2)) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

std::string saved_mode_text(mode_t mode, std::string_view token) {
  std::string out;
  for (int shift = 9; shift >= 0; shift -= 3) out.push_back(static_cast<char>('0' + ((mode >> shift) & 7)));
  if (!token.empty()) {
    out.push_back(' ');
    out += token;
  }
  return out;
}

std::optional<SavedMode> parse_saved_mode(std::string_view text) {
  const auto blank = text.find(' ');
  const auto mode = parse_mode(text.substr(0, blank));
  if (!mode) return std::nullopt;
  if (blank == std::string_view::npos) return SavedMode{*mode, {}};
  const std::string_view token = text.substr(blank + 1);
  if (!is_token(token)) return std::nullopt;
  return SavedMode{*mode, std::string(token)};
}

bool names_a_descriptor(std::string_view path) {
  constexpr std::string_view kFds = "/proc/self/fd/";
  return path.starts_with(kFds) && path.find('/', kFds.size()) == std::string_view::npos;
}

Result<std::optional<SavedMode>> read_saved_mode(const std::string& path) {
  std::string value(kLongestText, '\0');
  // Followed: a descriptor's name is a link to its file.
  ssize_t n = getxattr(path.c_str(), kModeAttribute, value.data(), value.size());
  int error = n < 0 ? errno : 0;
  // The helper reads a name as it stands, and a descriptor's name is a link of its own there.
  if (n < 0 && error == EACCES && !names_a_descriptor(path)) {
    if (auto as_owner = owner::get_attribute(path, kModeAttribute, value)) {
      n = static_cast<ssize_t>(as_owner->result);
      error = as_owner->error;
    }
  }
  if (n < 0) {
    if (error == ENODATA || error == ENOTSUP) return std::optional<SavedMode>{};
    return fail(SyncError::io(error));
  }
  // A value the layer did not write is no mode of its: the file is not one it holds.
  return parse_saved_mode(std::string_view(value.data(), std::min(value.size(), static_cast<std::size_t>(n))));
}

}  // namespace vostal::cloud
