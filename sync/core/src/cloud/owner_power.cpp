// The owner's helper: a process made once with clone(CLONE_NEWUSER) (its own copy of memory,
// not a thread), asked over a SOCK_SEQPACKET pair. One message is one call and one answer is one
// message, each with at most one descriptor beside it; an answer carries its call's number.
#include "cloud/owner_power.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/threads.h"

namespace vostal::cloud::owner {

namespace {

enum Op : std::uint32_t { kProbe = 1, kOpen = 2, kSetAttribute = 3, kRemoveAttribute = 4, kGetAttribute = 5 };

// A call. The path, the name and the value follow it, the first two ending with a NUL. A path
// below the descriptor that comes with the call is "/proc/self/fd/<that descriptor>" + path.
struct Ask {
  std::uint64_t sequence = 0;  // echoed by the answer
  std::uint32_t op = 0;
  std::int32_t flags = 0;
  std::uint32_t path_size = 0;
  std::uint32_t name_size = 0;
  std::uint32_t value_size = 0;  // for kGetAttribute: the room the caller has for the value
  std::uint32_t path_below_fd = 0;
  // kOpen: the file the caller means; anything else at the name is not opened.
  std::uint32_t dev_major = 0;
  std::uint32_t dev_minor = 0;
  std::uint64_t ino = 0;
};

// An answer; the value read follows it.
struct Answer {
  std::uint64_t sequence = 0;
  std::int64_t result = -1;
  std::int32_t error = 0;
  std::uint32_t value_size = 0;
};

// An attribute larger than this goes the other way (a grant), as does a longer path.
constexpr std::size_t kMaxValue = 64 * 1024;
constexpr std::size_t kMaxPath = 4096 + 64;
constexpr std::size_t kMaxAsk = sizeof(Ask) + kMaxPath + 256 + kMaxValue;

// Sends iov as one message, with `fd` beside it when it is not -1. Both ends use it: it makes
// only the system call, so that the helper runs nothing of this process's but system calls.
__attribute__((no_sanitize("address", "undefined"))) long send_message(int socket, iovec* iov, int count, int fd) {
  msghdr message{};
  message.msg_iov = iov;
  message.msg_iovlen = static_cast<std::size_t>(count);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  long sent;
  do {
    sent = syscall(SYS_sendmsg, socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

// Receives one message into iov; the descriptor that came with it (close-on-exec) in *fd, or -1.
// 0 when the other end is gone.
__attribute__((no_sanitize("address", "undefined"))) long receive_message(int socket, iovec* iov, int count, int* fd) {
  msghdr message{};
  message.msg_iov = iov;
  message.msg_iovlen = static_cast<std::size_t>(count);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  long received;
  do {
    received = syscall(SYS_recvmsg, socket, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  *fd = -1;
  if (received < 0) return received;
  // The control room holds a single header; the first is looked at alone, with macros only: the
  // helper calls no library function it has not bound yet, its copy of the loader's tables let go.
  if (cmsghdr* header = CMSG_FIRSTHDR(&message);
      header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
    const std::size_t count_of_fds = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count_of_fds; ++i) {
      int got = -1;
      std::memcpy(&got, CMSG_DATA(header) + i * sizeof(int), sizeof got);
      if (*fd < 0)
        *fd = got;
      else
        syscall(SYS_close, got);  // never more than one is sent
    }
  }
  if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
    if (*fd >= 0) syscall(SYS_close, *fd);
    *fd = -1;
    errno = EMSGSIZE;
    return -1;
  }
  return received;
}

// ---- The helper's side: system calls only, on its own copy of this process's memory. ----

char g_ask[kMaxAsk];
char g_value[kMaxValue];
// For tests: helpers made while it is set give up their capabilities before they answer.
std::atomic<bool> g_without_capabilities{false};

__attribute__((no_sanitize("address", "undefined"))) std::size_t text_length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

__attribute__((no_sanitize("address", "undefined"))) int put(const char* path, const char* text) {
  const long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  const std::size_t length = text_length(text);
  const bool written = syscall(SYS_write, fd, text, length) == static_cast<long>(length);
  syscall(SYS_close, fd);
  return written ? 0 : -1;
}

// "/proc/self/fd/<fd>" followed by `rest`, into out (of kMaxPath + 32 bytes).
__attribute__((no_sanitize("address", "undefined"))) void path_below(char* out, int fd, const char* rest) {
  const char* prefix = "/proc/self/fd/";
  std::size_t at = 0;
  while (prefix[at] != '\0') {
    out[at] = prefix[at];
    ++at;
  }
  char digits[16];
  int count = 0;
  unsigned value = static_cast<unsigned>(fd);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) out[at++] = digits[--count];
  for (std::size_t i = 0; rest[i] != '\0'; ++i) out[at++] = rest[i];
  out[at] = '\0';
}

__attribute__((no_sanitize("address", "undefined"))) void answer(int socket, Answer& a, const char* value, int fd) {
  iovec iov[2] = {{&a, sizeof a}, {const_cast<char*>(value), a.value_size}};
  send_message(socket, iov, a.value_size > 0 ? 2 : 1, fd);
}

// Opens the file the call means, and only that: never blocking on what the name leads to now (a
// FIFO, a device), never following a link there, and only a regular file of the device and inode
// asked for; anything else fails with ESTALE, as a name that leads to another file does. The
// caller's descriptor itself (`the_passed_one`) is no name, and is reopened as it is.
__attribute__((no_sanitize("address", "undefined"))) long open_expected(const Ask& ask, const char* where,
                                                                        bool the_passed_one) {
  const int flags = ask.flags | O_NONBLOCK | O_CLOEXEC | (the_passed_one ? 0 : O_NOFOLLOW);
  const long fd = syscall(SYS_openat, AT_FDCWD, where, flags, 0);
  if (fd < 0) return fd;
  struct statx seen {};
  int error = 0;
  if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &seen) != 0) {
    error = errno;
  } else if (!S_ISREG(seen.stx_mode) || seen.stx_ino != ask.ino || seen.stx_dev_major != ask.dev_major ||
             seen.stx_dev_minor != ask.dev_minor) {
    error = ESTALE;
  } else if ((ask.flags & O_NONBLOCK) == 0 && syscall(SYS_fcntl, fd, F_SETFL, ask.flags & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error == 0) return fd;
  syscall(SYS_close, fd);
  errno = error;
  return -1;
}

// Whether the owner's power passes the permission bits here: the probe's file of the owner's,
// without any bits, opens. A security module's policy may give a user namespace no
// capabilities, which only trying tells.
__attribute__((no_sanitize("address", "undefined"))) long passes_bits_of(int probe) {
  if (probe < 0) {
    errno = EINVAL;
    return -1;
  }
  char path[kMaxPath + 32];
  path_below(path, probe, "");
  const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return fd;
  syscall(SYS_close, fd);
  return 0;
}

__attribute__((no_sanitize("address", "undefined"))) void give_up_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  syscall(SYS_capset, &header, none);
}

// Serves calls until this process's end of the socket closes.
__attribute__((no_sanitize("address", "undefined"), noreturn)) void serve(int socket) {
  char path[kMaxPath + 32];
  for (;;) {
    int passed = -1;
    iovec iov{g_ask, sizeof g_ask};
    const long n = receive_message(socket, &iov, 1, &passed);
    if (n == 0 || (n < 0 && errno != EMSGSIZE)) syscall(SYS_exit_group, 0);
    Answer a;
    Ask ask;
    std::memcpy(&ask, g_ask, sizeof ask);
    a.sequence = ask.sequence;
    const char* asked_path = g_ask + sizeof ask;
    const char* name = asked_path + ask.path_size;
    const char* value = name + ask.name_size;
    const bool fits = n >= static_cast<long>(sizeof ask) && ask.path_size <= kMaxPath && ask.name_size <= 256 &&
                      ask.value_size <= kMaxValue &&
                      static_cast<std::size_t>(n) ==
                          sizeof ask + ask.path_size + ask.name_size + (ask.op == kGetAttribute ? 0 : ask.value_size) &&
                      (ask.path_size == 0 || asked_path[ask.path_size - 1] == '\0') &&
                      (ask.name_size == 0 || name[ask.name_size - 1] == '\0');
    int opened = -1;
    if (!fits) {
      a.error = EINVAL;
    } else {
      const char* where = asked_path;
      if (ask.path_below_fd) {
        path_below(path, passed, asked_path);
        where = path;
      }
      switch (ask.op) {
        case kOpen:
          a.result = open_expected(ask, where, ask.path_below_fd && asked_path[0] == '\0');
          if (a.result >= 0) opened = static_cast<int>(a.result);
          break;
        case kProbe:
          a.result = passes_bits_of(passed);
          break;
        case kSetAttribute:
          a.result = syscall(SYS_fsetxattr, passed, name, value, ask.value_size, 0);
          break;
        case kRemoveAttribute:
          a.result = syscall(SYS_fremovexattr, passed, name);
          break;
        case kGetAttribute:
          a.result = syscall(SYS_lgetxattr, where, name, g_value, ask.value_size);
          if (a.result > 0) a.value_size = static_cast<std::uint32_t>(a.result);
          break;
        default:
          a.error = EINVAL;
      }
      if (a.result < 0 && a.error == 0) a.error = errno;
    }
    answer(socket, a, g_value, opened);
    if (opened >= 0) syscall(SYS_close, opened);
    if (passed >= 0) syscall(SYS_close, passed);
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define VOSTAL_HELPER_KEEPS_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOSTAL_HELPER_KEEPS_MEMORY 1
#endif
#endif

#ifndef VOSTAL_HELPER_KEEPS_MEMORY
// One line of /proc/self/maps: a private writable mapping of no file (the heap, thread stacks,
// allocations) that holds none of `keep` is dropped. Its pages are this process's copy of the
// parent's, which it never touches: kept, each page the parent writes later would stay here as a
// copy of its own.
__attribute__((no_sanitize("address", "undefined"))) void drop_if_unused(const char* line, std::size_t length,
                                                                         const std::uintptr_t* keep, int kept) {
  std::size_t at = 0;
  const auto hex = [&] {
    std::uintptr_t value = 0;
    for (; at < length; ++at) {
      const char c = line[at];
      if (c >= '0' && c <= '9')
        value = value * 16 + static_cast<std::uintptr_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
      else
        break;
    }
    return value;
  };
  const std::uintptr_t start = hex();
  if (at >= length || line[at] != '-') return;
  ++at;
  const std::uintptr_t end = hex();
  if (at + 5 > length || line[at + 1] != 'r' || line[at + 2] != 'w' || line[at + 4] != 'p') return;
  // Then offset, device, inode and the name: a mapping of a file has an inode; of the named ones
  // only the heap and named allocations go.
  int field = 0;
  at += 5;
  while (at < length && field < 3) {
    while (at < length && line[at] == ' ') ++at;
    const std::size_t from = at;
    while (at < length && line[at] != ' ') ++at;
    ++field;
    if (field == 3 && !(at - from == 1 && line[from] == '0')) return;
  }
  while (at < length && line[at] == ' ') ++at;
  if (at < length) {
    const char* name = line + at;
    const std::size_t name_length = length - at;
    const bool heap = name_length == 6 && name[0] == '[' && name[1] == 'h' && name[2] == 'e' && name[5] == ']';
    const bool allocation = name_length > 6 && name[0] == '[' && name[1] == 'a' && name[2] == 'n' && name[3] == 'o';
    if (!heap && !allocation) return;
  }
  for (int i = 0; i < kept; ++i) {
    if (keep[i] >= start && keep[i] < end) return;
  }
  syscall(SYS_madvise, start, end - start, MADV_DONTNEED);
}
#endif

// Drops the memory the helper does not use (see drop_if_unused). It keeps its stack, its
// thread's own block (errno), and the buffers it serves with.
__attribute__((no_sanitize("address", "undefined"))) void drop_unused_memory() {
#ifndef VOSTAL_HELPER_KEEPS_MEMORY
  char here = 0;
  const std::uintptr_t keep[] = {reinterpret_cast<std::uintptr_t>(&here),
                                 reinterpret_cast<std::uintptr_t>(&errno),
                                 reinterpret_cast<std::uintptr_t>(g_ask),
                                 reinterpret_cast<std::uintptr_t>(g_value),
                                 reinterpret_cast<std::uintptr_t>(g_ask + sizeof g_ask - 1),
                                 reinterpret_cast<std::uintptr_t>(g_value + sizeof g_value - 1)};
  const long maps = syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC, 0);
  if (maps < 0) return;
  char chunk[4096];
  char line[1024];
  std::size_t used = 0;
  bool too_long = false;
  for (;;) {
    const long n = syscall(SYS_read, maps, chunk, sizeof chunk);
    if (n <= 0) break;
    for (long i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        if (!too_long) drop_if_unused(line, used, keep, static_cast<int>(sizeof keep / sizeof keep[0]));
        used = 0;
        too_long = false;
      } else if (used < sizeof line) {
        line[used++] = chunk[i];
      } else {
        too_long = true;
      }
    }
  }
  syscall(SYS_close, maps);
#endif
}

// The helper's first steps: its own ids mapped (or it ends, telling why), every descriptor but
// its socket closed, the memory it does not use let go, then serving.
__attribute__((no_sanitize("address", "undefined"), noreturn)) void helper_main(int socket, const char* uid_map,
                                                                                const char* gid_map) {
  const long closed_below = socket > 0 ? syscall(SYS_close_range, 0, socket - 1, 0) : 0;
  const long closed_above = syscall(SYS_close_range, socket + 1, ~0U, 0);
  if (closed_below != 0 || closed_above != 0) {
    for (int fd = 0; fd < 65536; ++fd) {
      if (fd != socket) syscall(SYS_close, fd);
    }
  }
  Answer ready;
  ready.result = 0;
  if (put("/proc/self/setgroups", "deny") != 0 || put("/proc/self/uid_map", uid_map) != 0 ||
      put("/proc/self/gid_map", gid_map) != 0) {
    ready.result = -1;
    ready.error = errno;
    answer(socket, ready, nullptr, -1);
    syscall(SYS_exit_group, 1);
  }
  if (g_without_capabilities.load()) give_up_capabilities();
  drop_unused_memory();
  answer(socket, ready, nullptr, -1);
  serve(socket);
}

// ---- This process's side. ----

struct Helper {
  pid_t pid = 0;
  int socket = -1;
  bool busy = false;
  std::uint64_t next_sequence = 1;
};

// Helpers serve one call at a time each; callers at once take further ones, up to a few.
constexpr std::size_t kMaxHelpers = 4;

// A healthy helper answers in microseconds; one that has not answered by then is stuck on what
// it was asked to reach (a file system that does not answer), and is ended.
constexpr auto kAnswerLimit = std::chrono::seconds(10);

struct Pool {
  std::mutex mu;
  std::condition_variable freed;
  // Handed out by address: each has a place of its own, which a slot that goes leaves alone.
  std::vector<std::unique_ptr<Helper>> helpers;
  bool unavailable = false;  // this system gives no user namespace, or no mapping or power in one
};

std::atomic<Pool*> g_pool{nullptr};

// For tests (see owner_power.h).
std::mutex g_seams_mu;
std::function<bool()> g_creation_check;                   // guarded by g_seams_mu
std::chrono::milliseconds g_answer_limit = kAnswerLimit;  // guarded by g_seams_mu

bool creation_allowed() {
  std::function<bool()> check;
  {
    std::lock_guard lock(g_seams_mu);
    check = g_creation_check;
  }
  return !check || check();
}

std::chrono::milliseconds answer_limit() {
  std::lock_guard lock(g_seams_mu);
  return g_answer_limit;
}

// A child made by fork makes helpers of its own; the parent's stay the parent's.
void after_fork_in_child() {
  Pool* inherited = g_pool.exchange(nullptr);
  if (!inherited) return;
  auto* fresh = new Pool;
  fresh->unavailable = inherited->unavailable;
  for (const auto& h : inherited->helpers) {
    if (h->socket >= 0) close(h->socket);
  }
  // The inherited pool's lock may have been held by a thread that does not exist here.
  g_pool.store(fresh);
}

Pool& pool() {
  Pool* p = g_pool.load();
  if (p) return *p;
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &after_fork_in_child); });
  auto* made = new Pool;  // helpers may be asked after static destruction
  Pool* expected = nullptr;
  if (!g_pool.compare_exchange_strong(expected, made)) {
    delete made;
    return *expected;
  }
  return *made;
}

// Ends the helper and reaps it. One whose socket is gone is on its way out already; one that is
// stuck may not end at once (a call the kernel cannot break off), and is reaped by a thread of
// its own, so that nobody waits for it.
void end_helper(Helper& h, bool stuck = false) {
  if (h.socket >= 0) close(h.socket);
  h.socket = -1;
  if (h.pid > 0) {
    kill(h.pid, SIGKILL);
    int reaped;
    do {
      reaped = waitpid(h.pid, nullptr, __WALL | (stuck ? WNOHANG : 0));
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) {
      spawn_detached([pid = h.pid] {
        while (waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
        }
      });
    }
  }
  h.pid = 0;
}

enum class Exchanged { Answered, Gone, Stuck, OutOfStep };

// One exchange with a helper. Its answer must come within the limit and carry the number of this
// call: any other is not this call's.
Exchanged exchange(Helper& h, Ask& ask, const std::string& path, const char* name, std::string_view value, int fd,
                   Answer& a, std::string* read_value, int* got_fd) {
  ask.sequence = h.next_sequence++;
  iovec out[4] = {{&ask, sizeof ask},
                  {const_cast<char*>(path.c_str()), ask.path_size},
                  {const_cast<char*>(name ? name : ""), ask.name_size},
                  {const_cast<char*>(value.data()), ask.op == kGetAttribute ? 0 : ask.value_size}};
  if (send_message(h.socket, out, 4, fd) < 0) return Exchanged::Gone;
  const auto deadline = std::chrono::steady_clock::now() + answer_limit();
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{h.socket, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (polled > 0) break;
    if (polled == 0) return Exchanged::Stuck;
    if (errno != EINTR) return Exchanged::Gone;
  }
  iovec in[2] = {{&a, sizeof a}, {read_value ? read_value->data() : nullptr, read_value ? read_value->size() : 0}};
  const long n = receive_message(h.socket, in, read_value ? 2 : 1, got_fd);
  if (n < static_cast<long>(sizeof a)) return Exchanged::Gone;
  if (a.sequence != ask.sequence) {
    if (*got_fd >= 0) close(*got_fd);
    *got_fd = -1;
    return Exchanged::OutOfStep;
  }
  return Exchanged::Answered;
}

// A file of the owner's without any permission bits, which only the owner's power opens; -1 and
// errno where none can be made.
int probe_file() {
  const int probe = memfd_create("vostal-owner-probe", MFD_CLOEXEC);
  if (probe < 0) return -1;
  if (fchmod(probe, 0) != 0) {
    const int error = errno;
    close(probe);
    errno = error;
    return -1;
  }
  return probe;
}

// Asks a new helper whether its power passes the permission bits. errno and false where it does
// not.
bool passes_bits(Helper& h) {
  const int probe = probe_file();
  if (probe < 0) return false;
  Ask ask;
  ask.op = kProbe;
  Answer a;
  int got = -1;
  const Exchanged exchanged = exchange(h, ask, std::string(), nullptr, {}, probe, a, nullptr, &got);
  close(probe);
  if (got >= 0) close(got);
  if (exchanged != Exchanged::Answered) {
    errno = EPERM;
    return false;
  }
  errno = a.error;
  return a.result == 0;
}

// Makes a helper; errno and false where none can be had.
bool make_helper(Helper& h) {
  if (!creation_allowed()) {
    errno = EAGAIN;
    return false;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  char uid_map[32];
  char gid_map[32];
  std::snprintf(uid_map, sizeof uid_map, "0 %u 1", static_cast<unsigned>(geteuid()));
  std::snprintf(gid_map, sizeof gid_map, "0 %u 1", static_cast<unsigned>(getegid()));
  // The helper runs with every signal blocked: no handler of this process ever runs in it.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  // Like fork, on a copy of this process's memory, in a user namespace of its own; no signal
  // tells this process of its end, so no reaper of other children takes it.
  const long pid = syscall(SYS_clone, static_cast<unsigned long>(CLONE_NEWUSER), nullptr, nullptr, nullptr, 0);
  if (pid == 0) helper_main(ends[1], uid_map, gid_map);
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    errno = clone_error;
    return false;
  }
  h.pid = static_cast<pid_t>(pid);
  h.socket = ends[0];
  Answer ready;
  iovec iov{&ready, sizeof ready};
  int no_fd = -1;
  const long n = receive_message(h.socket, &iov, 1, &no_fd);
  if (no_fd >= 0) close(no_fd);
  if (n != static_cast<long>(sizeof ready) || ready.result != 0) {
    end_helper(h);
    errno = n == static_cast<long>(sizeof ready) ? ready.error : EPERM;
    return false;
  }
  if (!passes_bits(h)) {
    const int error = errno;
    end_helper(h, true);  // it may not have answered at all
    errno = error;
    return false;
  }
  return true;
}

// A helper for the caller alone until given back; null where none can be had.
Helper* take_helper(Pool& p) {
  std::unique_lock lock(p.mu);
  for (;;) {
    if (p.unavailable) return nullptr;
    for (const auto& h : p.helpers) {
      if (!h->busy) {
        h->busy = true;
        return h.get();
      }
    }
    if (p.helpers.size() < kMaxHelpers) {
      Helper& h = *p.helpers.emplace_back(std::make_unique<Helper>());
      h.busy = true;
      lock.unlock();
      const bool made = make_helper(h);
      lock.lock();
      if (!made) {
        // Its own slot goes, never another caller's.
        std::erase_if(p.helpers, [&](const std::unique_ptr<Helper>& slot) { return slot.get() == &h; });
        p.freed.notify_all();
        // The first: no user namespace here, no mapping of the owner's ids in one, or no power
        // in it, which will not change. A further one (the system's limit of processes, say):
        // the others serve.
        if (p.helpers.empty()) {
          p.unavailable = true;
          return nullptr;
        }
        p.freed.wait(lock);
        continue;
      }
      return &h;
    }
    p.freed.wait(lock);
  }
}

void give_back(Pool& p, Helper& h) {
  std::lock_guard lock(p.mu);
  h.busy = false;
  p.freed.notify_one();
}

// A call as the owner: through a helper, made again once if the one at hand died. A helper that
// does not answer in time, or answers out of step, is ended, and the call fails.
std::optional<Outcome> call(Ask ask, const std::string& path, const char* name, std::string_view value, int fd,
                            std::string* read_value, int* got_fd) {
  if (ask.path_size > kMaxPath || ask.value_size > kMaxValue) return std::nullopt;
  Pool& p = pool();
  Helper* h = take_helper(p);
  if (!h) return std::nullopt;
  Answer a;
  std::optional<Outcome> outcome;
  for (int attempt = 0; attempt < 2 && !outcome; ++attempt) {
    if (h->socket < 0 && !make_helper(*h)) break;
    const Exchanged exchanged = exchange(*h, ask, path, name, value, fd, a, read_value, got_fd);
    if (exchanged == Exchanged::Answered) {
      outcome = Outcome{static_cast<long>(a.result), a.error};
      break;
    }
    end_helper(*h, exchanged == Exchanged::Stuck);
    if (exchanged == Exchanged::Stuck) outcome = Outcome{-1, ETIMEDOUT};
    if (exchanged == Exchanged::OutOfStep) outcome = Outcome{-1, EIO};
  }
  give_back(p, *h);
  return outcome;
}

// The path as the helper reaches it: below a descriptor of this process's that goes with the
// call (its /proc/self is its own), or the descriptor of this process's working folder.
struct Reach {
  std::string path;
  int fd = -1;
  bool own_fd = false;
  ~Reach() {
    if (own_fd) close(fd);
  }
};

bool reach(const std::string& path, Reach& r) {
  constexpr std::string_view kFds = "/proc/self/fd/";
  if (path.starts_with(kFds)) {
    std::size_t at = kFds.size();
    int fd = 0;
    while (at < path.size() && path[at] >= '0' && path[at] <= '9' && fd < (1 << 24)) fd = fd * 10 + (path[at++] - '0');
    if (at > kFds.size() && (at == path.size() || path[at] == '/')) {
      r.fd = fd;
      r.path = path.substr(at);
      return true;
    }
  }
  if (!path.starts_with("/")) {
    r.fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (r.fd < 0) return false;
    r.own_fd = true;
    r.path = "/" + path;
    return true;
  }
  r.path = path;
  return true;
}

Ask ask_for(Op op, const Reach& r, const char* name, std::size_t value_size) {
  Ask ask;
  ask.op = op;
  ask.path_size = static_cast<std::uint32_t>(r.path.size() + 1);
  ask.name_size = name ? static_cast<std::uint32_t>(std::strlen(name) + 1) : 0;
  ask.value_size = static_cast<std::uint32_t>(std::min(value_size, kMaxValue + 1));
  ask.path_below_fd = r.fd >= 0 ? 1 : 0;
  return ask;
}

}  // namespace

std::optional<Outcome> open(const std::string& path, int flags, dev_t dev, ino_t ino) {
  Reach r;
  if (!reach(path, r)) return std::nullopt;
  Ask ask = ask_for(kOpen, r, nullptr, 0);
  ask.flags = flags;
  ask.dev_major = major(dev);
  ask.dev_minor = minor(dev);
  ask.ino = ino;
  int got = -1;
  auto outcome = call(ask, r.path, nullptr, {}, r.fd, nullptr, &got);
  if (!outcome) {
    if (got >= 0) close(got);
    return std::nullopt;
  }
  if (outcome->result >= 0) {
    if (got < 0) return Outcome{-1, EIO};
    outcome->result = got;
  } else if (got >= 0) {
    close(got);
  }
  return outcome;
}

std::optional<Outcome> set_attribute(int fd, const char* name, std::string_view value) {
  Reach none;
  Ask ask = ask_for(kSetAttribute, none, name, value.size());
  ask.path_size = 0;
  int got = -1;
  auto outcome = call(ask, none.path, name, value, fd, nullptr, &got);
  if (got >= 0) close(got);
  return outcome;
}

std::optional<Outcome> remove_attribute(int fd, const char* name) {
  Reach none;
  Ask ask = ask_for(kRemoveAttribute, none, name, 0);
  ask.path_size = 0;
  int got = -1;
  auto outcome = call(ask, none.path, name, {}, fd, nullptr, &got);
  if (got >= 0) close(got);
  return outcome;
}

std::optional<Outcome> get_attribute(const std::string& path, const char* name, std::string& value) {
  Reach r;
  if (!reach(path, r)) return std::nullopt;
  value.resize(std::min(value.size(), kMaxValue));
  Ask ask = ask_for(kGetAttribute, r, name, value.size());
  int got = -1;
  auto outcome = call(ask, r.path, name, {}, r.fd, &value, &got);
  if (got >= 0) close(got);
  if (!outcome) return std::nullopt;
  value.resize(outcome->result > 0 ? static_cast<std::size_t>(outcome->result) : 0);
  return outcome;
}

bool available() {
  const int probe = probe_file();
  if (probe < 0) return false;
  Reach none;
  Ask ask = ask_for(kProbe, none, nullptr, 0);
  ask.path_size = 0;
  int got = -1;
  auto outcome = call(ask, none.path, nullptr, {}, probe, nullptr, &got);
  close(probe);
  if (got >= 0) close(got);
  return outcome && outcome->result == 0;
}

pid_t helper_pid() {
  Pool* p = g_pool.load();
  if (!p) return 0;
  std::lock_guard lock(p->mu);
  return p->helpers.empty() ? 0 : p->helpers.front()->pid;
}

void check_helper_creation_for_tests(std::function<bool()> check) {
  std::lock_guard lock(g_seams_mu);
  g_creation_check = std::move(check);
}

void make_helpers_without_capabilities_for_tests(bool without) { g_without_capabilities.store(without); }

void set_answer_limit_for_tests(std::chrono::milliseconds limit) {
  std::lock_guard lock(g_seams_mu);
  g_answer_limit = limit;
}

}  // namespace vostal::cloud::owner
