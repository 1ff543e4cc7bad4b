// write_all: every byte arrives, however the reader takes them, and a failing write is an
// error with its cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace vostal {
namespace {

TEST(WriteAll, EveryByteArrivesThroughAPipeThatTakesThemInParts) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // More than a pipe holds, so the writer sees short writes and waits for the reader.
  std::string bytes;
  for (int i = 0; i < 300'000; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  auto written = write_all(write_end.get(), bytes);
  write_end.reset();
  reader.join();
  ASSERT_TRUE(written);
  EXPECT_EQ(received, bytes);
}

TEST(WriteAll, AFullDiskIsAnIoErrorWithItsCause) {
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full) GTEST_SKIP() << "no /dev/full here";
  auto written = write_all(full.get(), "some bytes");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(ErrorKind::Io));
  EXPECT_EQ(written.error().os_code, ENOSPC);
}

}  // namespace
}  // namespace vostal
