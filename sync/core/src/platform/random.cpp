// Random bytes from getrandom(2), looping over short reads and interruptions.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vostal {

namespace {

long system_source(void* buffer, std::size_t length, unsigned flags) { return getrandom(buffer, length, flags); }

[[noreturn]] void end_without_random_numbers(int error) {
  // The code tells a missing system call from a blocked one.
  std::fprintf(stderr, "the system gave no random numbers (error %d)\n", error);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

std::vector<std::uint8_t> random_bytes(std::size_t n) { return random_bytes(n, system_source); }

std::vector<std::uint8_t> random_bytes(std::size_t n, RandomSource source) {
  std::vector<std::uint8_t> bytes(n);
  std::size_t filled = 0;
  while (filled < n) {
    long got = source(bytes.data() + filled, n - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) end_without_random_numbers(got < 0 ? errno : 0);
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace vostal
