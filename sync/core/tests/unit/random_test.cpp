// The system's random numbers, and the end of the process when there are none.
#include "platform/random.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vostal {
namespace {

TEST(RandomBytes, GivesTheCountAskedForAndDiffersBetweenCalls) {
  EXPECT_TRUE(random_bytes(0).empty());
  std::vector<std::uint8_t> a = random_bytes(32), b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(random_bytes(1 << 20).size(), 1u << 20);
}

// Gives at most three bytes per call and is interrupted every other call.
long stingy_source(void* buffer, std::size_t length, unsigned) {
  static int calls = 0;
  if (++calls % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  std::size_t n = length < 3 ? length : 3;
  std::memset(buffer, 0x5A, n);
  return static_cast<long>(n);
}

TEST(RandomBytes, LoopsOverShortReadsAndInterruptions) {
  EXPECT_EQ(random_bytes(10, stingy_source), std::vector<std::uint8_t>(10, 0x5A));
}

long no_source(void*, std::size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}

TEST(RandomBytesDeathTest, NoRandomNumbersEndsTheProcess) {
  EXPECT_EXIT(random_bytes(16, no_source), ::testing::ExitedWithCode(1),
              "the system gave no random numbers \\(error " + std::to_string(ENOSYS) + "\\)");
}

}  // namespace
}  // namespace vostal
