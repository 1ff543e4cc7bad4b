// The home folder from the environment or the password database.
#include "home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vostal {

namespace fs = std::filesystem;

namespace {

fs::path home_from_password_database() {
  // sysconf can return -1 when there is no fixed limit; the buffer then falls back to 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // Any failure of the lookup, no entry, or no home field gives an empty path.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return {};
  fs::path home(found->pw_dir);
  // A relative home from the database is refused, so callers see only an absolute path or an empty
  // one.
  return home.is_absolute() ? home : fs::path();
}

}  // namespace

fs::path user_home_folder() {
  const char* home = std::getenv("HOME");
  // An unset, empty or relative HOME is skipped for the password database.
  if (home != nullptr && fs::path(home).is_absolute()) return home;
  return home_from_password_database();
}

}  // namespace vostal
