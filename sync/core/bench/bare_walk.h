// The least a walk of a folder tree can do, as the yardstick of the scan: readdir and
// one fstatat per entry, recursing into folders, nothing kept.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace bench {

// Regular files below the folder `name` (relative to `at_fd`, or absolute).
inline long bare_walk(int at_fd, const char* name) {
  const int fd = openat(at_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return 0;
  }
  long files = 0;
  while (const struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      files += bare_walk(fd, e->d_name);
    } else if (S_ISREG(st.st_mode)) {
      ++files;
    }
  }
  closedir(dir);
  return files;
}

}  // namespace bench
