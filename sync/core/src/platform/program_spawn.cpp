// Starting programs with an argument vector and this process's original descriptor limit.
#include "platform/program_spawn.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/unique_fd.h"

extern char** environ;

namespace vostal {

namespace {

std::mutex g_limit_mu;
std::optional<rlimit> g_started_limit;  // guarded by g_limit_mu: set once it was raised

std::optional<rlimit> started_limit() {
  std::lock_guard lock(g_limit_mu);
  return g_started_limit;
}

bool is_program(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Where the program is, as execvp would find it; found before the fork, so that the child
// only sets its limit and replaces itself.
std::optional<std::string> program_path(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  const char* search = std::getenv("PATH");
  const std::string folders = search && *search ? search : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > at ? folders.substr(at, end - at) : ".";
    if (std::string candidate = folder + "/" + program; is_program(candidate)) return candidate;
    at = end + 1;
  }
  return std::nullopt;
}

// This process's environment with the extras' entries in place of its own of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& extras) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('=') + 1);
    const bool replaced = std::any_of(extras.begin(), extras.end(), [&](const std::string& extra) {
      return extra.starts_with(name.empty() ? text : name);
    });
    if (!replaced) out.emplace_back(text);
  }
  out.insert(out.end(), extras.begin(), extras.end());
  return out;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The parent's process id from /proc/<pid>/stat, 0 where it cannot be read.
pid_t parent_of(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return 0;
  // "pid (name) state ppid ...": the name may hold anything, ")" among it.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream rest(line.substr(name_end + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return rest ? parent : 0;
}

// Whether the process the pidfd holds has not been reaped: until then its id names it alone.
bool still_unreaped(int pidfd) { return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

// The process with this id, held by a pidfd, while it is a child of this process's; nothing
// otherwise. The id was read earlier: that child may have been reaped since and its id taken by
// a process of somebody else's. The pidfd holds one process; its /proc entry is read after the
// pidfd was opened, and that process is seen not reaped after the read, so the entry was its.
UniqueFd child_held(pid_t pid) {
  UniqueFd held(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!held) return {};
  if (parent_of(pid) != getpid()) return {};
  if (!still_unreaped(held.get())) return {};
  return held;
}

// Gives the child held by the pidfd the limit. prlimit takes an id, not a pidfd: the child is
// seen not reaped (so still holding its id) once more just before the change.
void give_limit(pid_t child, int held, const rlimit& limit) {
  rlimit now{};
  if (prlimit(child, RLIMIT_NOFILE, nullptr, &now) != 0 || now.rlim_cur == limit.rlim_cur) return;
  if (!still_unreaped(held)) return;
  // Its own hard limit stays; only the soft one goes back.
  now.rlim_cur = std::min(limit.rlim_cur, now.rlim_max);
  (void)prlimit(child, RLIMIT_NOFILE, &now, nullptr);
}

}  // namespace

void raise_descriptor_limit() {
  std::lock_guard lock(g_limit_mu);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlimit started = limit;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0 && !g_started_limit) g_started_limit = started;
}

void give_started_limit_to_children() {
  const std::optional<rlimit> limit = started_limit();
  if (!limit) return;
  namespace fs = std::filesystem;
  std::error_code error;
  // Each thread lists the children it started.
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) {
      if (UniqueFd held = child_held(child)) give_limit(child, held.get(), *limit);
    }
  }
}

Result<pid_t> spawn_program(const std::vector<std::string>& argv, const SpawnExtras& extras) {
  if (argv.empty()) return fail(SyncError::io(EINVAL));
  const auto path = program_path(argv[0]);
  if (!path) return fail(SyncError::io(ENOENT));
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers = pointers_to(args);
  std::vector<std::string> environment = environment_with(extras.environment);
  std::vector<char*> environment_pointers = pointers_to(environment);
  const std::optional<rlimit> limit = started_limit();
  const int passed = extras.passed_fd;
  // Everything the child needs is made before the fork: it only makes system calls.
  const pid_t pid = fork();
  if (pid == 0) {
    if (limit) (void)setrlimit(RLIMIT_NOFILE, &*limit);
    // Ours are closed on exec; the one passed stays open in the program.
    if (passed >= 0 && fcntl(passed, F_SETFD, 0) != 0) _exit(127);
    execve(path->c_str(), arg_pointers.data(), environment_pointers.data());
    _exit(127);
  }
  if (pid < 0) return fail(last_os_error());
  return pid;
}

}  // namespace vostal
