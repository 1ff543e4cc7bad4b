// Paths underneath a mount, and the folder paths they stand for.
#include "platform/underneath_path.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace vostal::cloud {

namespace fs = std::filesystem;

// Checks the prefix only; the number and anything after it are not examined.
bool is_underneath_path(const fs::path& path) { return path.native().starts_with("/proc/self/fd/"); }

bool is_underneath_root(const fs::path& path) {
  if (!is_underneath_path(path)) return false;
  // A root is digits only after the prefix: "/proc/self/fd/7" is one, "/proc/self/fd/" and
  // "/proc/self/fd/7/a" are not.
  const std::string_view number = std::string_view(path.native()).substr(std::strlen("/proc/self/fd/"));
  return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

fs::path folder_path_of(const fs::path& path) {
  if (!is_underneath_path(path)) return path;
  const std::string& text = path.native();
  // For "/proc/self/fd/7/docs/a" the link is "/proc/self/fd/7", and "/docs/a" goes after its
  // target.
  const std::size_t number_end = text.find('/', std::strlen("/proc/self/fd/"));
  const std::string link = text.substr(0, number_end);
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  // readlink adds no terminator, and a target that fills the buffer may be cut off, so either way
  // the path stays as given.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return path;
  std::string folder(buf, static_cast<std::size_t>(n));
  if (number_end != std::string::npos) folder += text.substr(number_end);
  return folder;
}

}  // namespace vostal::cloud
