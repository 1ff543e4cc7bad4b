// What the benchmarks of whole turns share: ending on a failure, times long past so that
// files count as settled, a Session on the fake drive, and the report of a turn with
// nothing to do.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/report.h"
#include "engine/session.h"
#include "fake_drive/fake_drive.h"

namespace bench {

// Long past: every file and folder given it is settled.
inline constexpr std::int64_t settled_time = 1'690'000'000;

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

inline void set_settled(const std::string& path) {
  const timespec times[2] = {{settled_time, 0}, {settled_time, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) die("utimensat " + path);
}

// A Session of the folder `root` against the fake drive, its state kept in `state`.
inline vostal::Session open_session_on(const vostal::fake::FakeDrive& drive, const std::filesystem::path& root,
                                       const std::filesystem::path& state, const std::string& device) {
  vostal::Config config;
  config.root = root;
  config.server = drive.tokenless_url();
  config.account = drive.account_url();
  config.device = device;
  config.lang = "en";
  config.system_trash = false;
  config.on_demand = false;
  config.state_folder = state;
  auto session = vostal::open_session(config, vostal::system_file_system(), vostal::system_clock());
  if (!session) die("open " + device + ": " + vostal::sync_error_text(session.error()));
  return std::move(*session);
}

inline bool quiet(const vostal::Report& r) {
  return r.sent == 0 && r.fetched == 0 && r.moved == 0 && r.kept_both == 0 && r.removed_here == 0 &&
         r.removed_there == 0 && r.cleared == 0 && r.problems.empty() && !r.again && !r.full;
}

}  // namespace bench
