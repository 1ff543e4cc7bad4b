// The answer to the kernel's INIT gets the mark that lookups of one folder may run at once; every
// other message written to the kernel stays as it is.
#include "platform/cloud/init_answer.h"

#include <gtest/gtest.h>
#include <linux/fuse.h>

#include <cstring>
#include <string>
#include <vector>

namespace vostal::cloud {
namespace {

// A message as libfuse writes it: the header, then the answer.
struct Message {
  fuse_out_header header{};
  std::vector<char> answer;
  iovec parts[2]{};

  Message(std::int32_t error, std::vector<char> body) : answer(std::move(body)) {
    header.len = static_cast<std::uint32_t>(sizeof header + answer.size());
    header.error = error;
    header.unique = 2;
    parts[0] = {&header, sizeof header};
    parts[1] = {answer.data(), answer.size()};
  }
};

std::vector<char> init_answer(std::uint32_t major, std::uint32_t minor, std::size_t size = sizeof(fuse_init_out)) {
  fuse_init_out out{};
  out.major = major;
  out.minor = minor;
  out.max_readahead = 0x20000;
  out.flags = FUSE_ASYNC_READ | FUSE_BIG_WRITES;
  std::vector<char> bytes(sizeof out);
  std::memcpy(bytes.data(), &out, sizeof out);
  bytes.resize(size);
  return bytes;
}

std::uint32_t flags_of(const Message& m) {
  fuse_init_out out{};
  std::memcpy(&out, m.answer.data(), std::min(m.answer.size(), sizeof out));
  return out.flags;
}

TEST(InitAnswer, OnlyASuccessfulAnswerToInitGetsTheMark) {
  struct Case {
    const char* what;
    std::int32_t error;
    std::vector<char> answer;
    bool marked;
  };
  const std::vector<Case> cases = {
      {"libfuse 3.14's answer (7.31)", 0, init_answer(7, 31), true},
      {"a protocol from before the mark (7.24)", 0, init_answer(7, 24), false},
      {"the answer that asks the kernel for version 7 first", 0, init_answer(8, 0), false},
      {"an answer cut to an old kernel's size", 0, init_answer(7, 31, 24), true},
      {"an answer too short to hold the flags", 0, init_answer(7, 31, 12), false},
      {"an error", -EPROTO, init_answer(7, 31), false},
  };
  for (const Case& c : cases) {
    Message m(c.error, c.answer);
    const std::uint32_t before = flags_of(m);
    EXPECT_EQ(allow_parallel_dirops(m.parts, 2), c.marked) << c.what;
    if (m.answer.size() < 16) continue;
    EXPECT_EQ(flags_of(m), c.marked ? (before | FUSE_PARALLEL_DIROPS) : before) << c.what;
    EXPECT_EQ(flags_of(m) & ~FUSE_PARALLEL_DIROPS, before & ~FUSE_PARALLEL_DIROPS) << c.what;
  }
}

TEST(InitAnswer, MessagesOfAnotherShapeAreLeftAlone) {
  Message m(0, init_answer(7, 31));
  const std::uint32_t before = flags_of(m);
  EXPECT_FALSE(allow_parallel_dirops(m.parts, 1)) << "a header alone";
  iovec three[3] = {m.parts[0], m.parts[1], m.parts[1]};
  EXPECT_FALSE(allow_parallel_dirops(three, 3)) << "an answer in three parts";
  m.header.len += 8;
  EXPECT_FALSE(allow_parallel_dirops(m.parts, 2)) << "a header whose length is not the message's";
  EXPECT_EQ(flags_of(m), before);
}

}  // namespace
}  // namespace vostal::cloud
