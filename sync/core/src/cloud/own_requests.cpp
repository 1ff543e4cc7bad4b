// The count of requests a mount got from its own process, and what the debug lines tell of each.
#include "cloud/own_requests.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/unique_fd.h"

namespace vostal::cloud {

namespace {

std::atomic<std::uint64_t> g_own_requests{0};

// Threads of other processes seen lately, so that a program's requests cost one look at /proc
// for each of its threads rather than one each. A slot holds one thread's number; a number used
// again by a thread of this process before its slot is taken by another is missed, which needs
// the system to go through every thread number meanwhile.
std::array<std::atomic<std::uint32_t>, 64> g_other_threads{};

// The caller's number is a thread's, in the kernel's words its pid; the process is ours when
// /proc/self/task has it.
bool is_own_thread(std::uint32_t tid) {
  static const pid_t own = getpid();
  if (static_cast<pid_t>(tid) == own) return true;
  std::atomic<std::uint32_t>& slot = g_other_threads[tid % g_other_threads.size()];
  if (slot.load(std::memory_order_relaxed) == tid) return false;
  static const UniqueFd tasks(open("/proc/self/task", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!tasks) return false;
  const bool own_thread = faccessat(tasks.get(), std::to_string(tid).c_str(), F_OK, 0) == 0;
  if (!own_thread) slot.store(tid, std::memory_order_relaxed);
  return own_thread;
}

// The debug lines of files on demand say which thread asked, and in which system call it waits.
void tell_own_request(const fuse_in_header& header) {
  if (std::getenv("VOSTAL_OD_DEBUG") == nullptr) return;
  const std::string task = "/proc/self/task/" + std::to_string(header.pid);
  std::string name, call;
  std::getline(std::ifstream(task + "/comm"), name);
  std::getline(std::ifstream(task + "/syscall"), call);
  const std::string line = "   [ondemand] request " + std::to_string(header.opcode) + " on node " +
                           std::to_string(header.nodeid) + " from this process's own thread " +
                           std::to_string(header.pid) + " (" + name + "), in system call " + call + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void note_request_caller(const void* request, std::size_t size) {
  if (size < sizeof(fuse_in_header)) return;
  fuse_in_header header;
  std::memcpy(&header, request, sizeof header);
  // Requests of the kernel's own (forgetting, interrupts) have no caller.
  if (header.pid == 0 || !is_own_thread(header.pid)) return;
  g_own_requests.fetch_add(1, std::memory_order_relaxed);
  tell_own_request(header);
}

std::uint64_t requests_from_own_process() { return g_own_requests.load(std::memory_order_relaxed); }

}  // namespace vostal::cloud
