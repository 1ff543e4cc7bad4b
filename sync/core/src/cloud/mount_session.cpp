// Mounting a sync root's folder and taking the mount away again: the session's options, the
// mount helper, the probe of whether mounts work here, and mounts that a process left behind.
#define FUSE_USE_VERSION 312

#include "cloud/mount_session.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/mount_table.h"
#include "cloud/root_mount.h"
#include "platform/program_spawn.h"
#include "platform/unique_fd.h"

namespace vostal::cloud {

namespace fs = std::filesystem;

namespace {

// Whether root may be let in: fusermount3 allows it to an ordinary user only where the
// system's FUSE settings say user_allow_other.
bool may_serve_root() {
  if (geteuid() == 0) return true;
  std::ifstream conf("/etc/fuse.conf");
  std::string line;
  while (std::getline(conf, line)) {
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t\r");
    if (first != std::string::npos && line.substr(first, last - first + 1) == "user_allow_other") return true;
  }
  return false;
}

}  // namespace

// libfuse reads its options like a command line. Root is let in where it may be, so that it
// reads the drive's bytes through the mount like the user (a backup run as root), rather
// than being refused the whole folder; every other user stays out: the kernel lets every user
// in (allow_other, see mount_options) and libfuse turns away all but the owner and root.
fuse_session* new_session(const fuse_lowlevel_ops& ops, void* userdata) {
  static const std::string options =
      std::string("default_permissions,fsname=vostal,subtype=vostal") + (may_serve_root() ? ",allow_root" : "");
  const char* argv[] = {"vostal", "-o", options.c_str(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, userdata);
  fuse_opt_free_args(&args);
  return se;
}

namespace {

bool unmount_lazily(const fs::path& folder);

// The kernel's options of the mount, as libfuse would give them for the session's options.
const std::string& mount_options() {
  static const std::string options = std::string("rw,nosuid,nodev,default_permissions,fsname=vostal,subtype=vostal") +
                                     (may_serve_root() ? ",allow_other" : "");
  return options;
}

// The descriptor the mount helper hands over: one byte with the descriptor beside it.
UniqueFd receive_descriptor(int socket) {
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = -1;
  do {
    n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return UniqueFd();
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
      header->cmsg_len != CMSG_LEN(sizeof(int)))
    return UniqueFd();
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return UniqueFd(fd);
}

int run_program(const std::vector<std::string>& args, const SpawnExtras& extras = {}) {
  auto pid = spawn_program(args, extras);
  if (!pid) return -1;
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Mounts the folder through the system's mount helper, started as every program vostal starts
// is (spawn_program: with the descriptor limit vostal was started with), which hands the
// connection's descriptor back over a socket. libfuse would start the helper itself, with
// this process's limit as it is by then.
UniqueFd mount_connection(const fs::path& folder) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return UniqueFd();
  UniqueFd ours(pair[0]);
  UniqueFd helpers(pair[1]);
  auto pid = spawn_program({"fusermount3", "-o", mount_options(), "--", folder.string()},
                           {{"_FUSE_COMMFD=" + std::to_string(helpers.get())}, helpers.get()});
  if (!pid) return UniqueFd();
  helpers = UniqueFd();
  UniqueFd connection = receive_descriptor(ours.get());
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  return connection;
}

// Serves the session on a connection mounted at the folder; libfuse takes the descriptor and
// leaves the unmount to us (see unmount_lazily). Where the helper could not mount it from here
// (not on PATH), libfuse mounts it in its own way, and unmounts it likewise.
MountedBy mount_session(fuse_session* se, const fs::path& folder) {
  UniqueFd connection = mount_connection(folder);
  if (!connection) return fuse_session_mount(se, folder.c_str()) == 0 ? MountedBy::Libfuse : MountedBy::None;
  if (fuse_session_mount(se, ("/dev/fd/" + std::to_string(connection.get())).c_str()) != 0) {
    (void)unmount_lazily(folder);
    return MountedBy::None;
  }
  (void)connection.release();
  return MountedBy::Us;
}

void unmount_session(fuse_session* se, MountedBy by, const fs::path& folder) {
  if (by == MountedBy::Us) (void)unmount_lazily(folder);
  if (by == MountedBy::Libfuse) fuse_session_unmount(se);
}

namespace {

// What a mount left at a folder does when asked.
enum class LeftMount { Dead, HeldOpen, Answers };

// Asked from a process of its own, which gives up after a while: a connection that its process
// still holds open without serving it would keep the asker waiting, and this process never goes
// through a mount of its own. A stat may still be answered from the kernel's cache; statfs
// always asks.
LeftMount look_from_aside(const fs::path& folder) {
  constexpr auto kLongest = std::chrono::seconds(2);
  const pid_t child = fork();
  if (child == 0) {
    struct statfs st {};
    _exit(::statfs(folder.c_str(), &st) == 0 ? 0 : errno == ENOTCONN ? 1 : 2);
  }
  if (child < 0) return LeftMount::Answers;
  const auto until = std::chrono::steady_clock::now() + kLongest;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      // Its request was not taken by anyone, so the kill ends it.
      ::kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return LeftMount::HeldOpen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? LeftMount::Dead : LeftMount::Answers;
}

bool is_dead_mount(const fs::path& folder) { return look_from_aside(folder) == LeftMount::Dead; }

// Lazily, so that a program still holding something there does not keep the folder hidden.
bool unmount_lazily(const fs::path& folder) {
  if (run_program({"fusermount3", "-u", "-z", "-q", folder.string()}) == 0) return true;
  return umount2(folder.c_str(), MNT_DETACH) == 0;
}

std::string control_folder(dev_t dev) { return "/sys/fs/fuse/connections/" + std::to_string(minor(dev)); }

}  // namespace

// A connection that still serves after its unmount (a program holds a file open there) is
// aborted, so that the serving threads end. Its owner may, where the system's FUSE control
// files are mounted.
bool abort_connection(dev_t dev) {
  UniqueFd fd(open((control_folder(dev) + "/abort").c_str(), O_WRONLY | O_CLOEXEC));
  return fd && write(fd.get(), "1", 1) == 1;
}

namespace {

// The folders mounted by this process now, for a process that ends without unwinding.
std::mutex g_live_mu;
std::vector<fs::path> g_live_mounts;  // guarded by g_live_mu

}  // namespace

void note_live(const fs::path& folder, bool live) {
  std::lock_guard lock(g_live_mu);
  std::erase(g_live_mounts, folder);
  if (live) g_live_mounts.push_back(folder);
}

namespace {

// The probe's mount lives for a moment in the temporary folder, under a name of this start.
constexpr std::string_view kProbePrefix = "vostal-mount-probe-";

// A start killed while it probed leaves its probe mounted there, dead, for good: the next probe
// takes away its user's (a probe of another start at this moment is not dead).
void clear_left_probes(const fs::path& temp) {
  std::error_code error;
  const fs::path folder = fs::canonical(temp, error);
  if (error) return;
  for (const MountEntry& mount : mount_table()) {
    if (!mount.type.starts_with("fuse") || mount.point.parent_path() != folder ||
        !mount.point.filename().native().starts_with(kProbePrefix) || mount_owner(mount) != getuid())
      continue;
    if (is_dead_mount(mount.point) && unmount_lazily(mount.point)) (void)rmdir(mount.point.c_str());
  }
}

}  // namespace

bool root_mounts_work() {
  static const bool works = [] {
    clear_left_probes(fs::temp_directory_path());
    std::string dir = (fs::temp_directory_path() / (std::string(kProbePrefix) + "XXXXXX")).string();
    if (!mkdtemp(dir.data())) return false;
    static const fuse_lowlevel_ops ops{};
    fuse_session* se = new_session(ops, nullptr);
    bool mounted = false;
    if (se) {
      const MountedBy by = mount_session(se, dir);
      mounted = by != MountedBy::None;
      unmount_session(se, by, dir);
      fuse_session_destroy(se);
    }
    rmdir(dir.c_str());
    return mounted;
  }();
  return works;
}

namespace {

// The FUSE mount on top at the folder, from the table of mounts.
std::optional<MountEntry> fuse_mount_at(const fs::path& folder) {
  std::error_code error;
  const fs::path parent = fs::canonical(folder.parent_path(), error);
  if (error) return std::nullopt;
  std::optional<MountEntry> top;
  for (MountEntry& mount : mount_table()) {
    if (mount.point == parent / folder.filename()) top = std::move(mount);
  }
  if (top && !top->type.starts_with("fuse")) return std::nullopt;
  return top;
}

bool served_here(const fs::path& folder) {
  std::lock_guard lock(g_live_mu);
  return std::ranges::find(g_live_mounts, folder) != g_live_mounts.end();
}

// Programs that used the folder may still wait on a connection that could not be ended from
// here: the way to end it, for the log.
void tell_how_to_end(const fs::path& folder, dev_t dev) {
  std::error_code error;
  const bool controls = fs::exists("/sys/fs/fuse/connections/" + std::to_string(minor(dev)), error);
  const std::string line =
      "vostal: " + folder.string() + " was still mounted by a vostal that did not end; programs that used the " +
      "folder may wait until its connection ends. To end it, run as root: " +
      (controls ? std::string() : std::string("mount -t fusectl none /sys/fs/fuse/connections; ")) + "echo 1 > " +
      control_folder(dev) + "/abort\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

Result<void> clear_dead_mount(const fs::path& given) {
  fs::path folder = given.lexically_normal();
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  // Mounts left one over another go one at a time, down to the folder itself or to one that
  // answers.
  for (int left_over = 0; left_over < 16; ++left_over) {
    const auto left = fuse_mount_at(folder);
    if (!left || served_here(folder)) return {};
    const LeftMount state = look_from_aside(folder);
    if (state == LeftMount::Answers) return {};
    const bool ours = left->type == kMountType;
    if (state == LeftMount::HeldOpen && !ours) return {};
    // Held open by a process of ours that never ended (a thread of it caught in the kernel): the
    // programs waiting on it get an error, where its owner may end its connection.
    const bool ended = state == LeftMount::HeldOpen && abort_connection(left->dev);
    if (!unmount_lazily(folder)) return fail(SyncError::io_text("a mount left at the folder could not be taken away"));
    if (state == LeftMount::HeldOpen && !ended) tell_how_to_end(folder, left->dev);
  }
  return fail(SyncError::io_text("a mount left at the folder could not be taken away"));
}

void detach_mounts() {
  std::lock_guard lock(g_live_mu);
  for (const fs::path& folder : g_live_mounts) (void)unmount_lazily(folder);
  g_live_mounts.clear();
}

}  // namespace vostal::cloud
