// The answer to the kernel's INIT gets the mark that lookups of one folder may run at once; every
// other message written to the kernel stays as it is.
#include "cloud/init_answer.h"

#include <gtest/gtest.h>
#include <linux/fuse.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vostal::cloud {
namespace {

// The number the kernel gave its INIT request in these tests.
constexpr std::uint64_t kInitNumber = 2;

// A message as libfuse writes it: the header, then the answer.
struct Message {
  fuse_out_header header{};
  std::vector<char> answer;
  iovec parts[2]{};

  Message(std::int32_t error, std::vector<char> body, std::uint64_t unique = kInitNumber) : answer(std::move(body)) {
    header.len = static_cast<std::uint32_t>(sizeof header + answer.size());
    header.error = error;
    header.unique = unique;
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
    std::uint64_t unique;
    bool marked;
  };
  // A notice to the kernel (number 0, its code where an answer has its error) may be written
  // between INIT and its answer; so may the answer to a request read after it.
  const std::vector<Case> cases = {
      {"libfuse 3.14's answer (7.31)", 0, init_answer(7, 31), kInitNumber, true},
      {"a protocol from before the mark (7.24)", 0, init_answer(7, 24), kInitNumber, false},
      {"the answer that asks the kernel for version 7 first", 0, init_answer(8, 0), kInitNumber, false},
      {"an answer cut to an old kernel's size", 0, init_answer(7, 31, 24), kInitNumber, true},
      {"an answer too short to hold the flags", 0, init_answer(7, 31, 12), kInitNumber, false},
      {"an error", -EPROTO, init_answer(7, 31), kInitNumber, false},
      {"a notice of a name gone, of INIT's length", FUSE_NOTIFY_INVAL_ENTRY, init_answer(7, 31), 0, false},
      {"a notice with no error field set", 0, init_answer(7, 31), 0, false},
      {"the answer to another request, of INIT's shape", 0, init_answer(7, 31), kInitNumber + 2, false},
  };
  for (const Case& c : cases) {
    Message m(c.error, c.answer, c.unique);
    const std::uint32_t before = flags_of(m);
    EXPECT_EQ(answers_request(m.parts, 2, kInitNumber), c.unique == kInitNumber) << c.what;
    EXPECT_EQ(allow_parallel_dirops(m.parts, 2, kInitNumber), c.marked) << c.what;
    if (m.answer.size() < 16) continue;
    EXPECT_EQ(flags_of(m), c.marked ? (before | FUSE_PARALLEL_DIROPS) : before) << c.what;
    EXPECT_EQ(flags_of(m) & ~FUSE_PARALLEL_DIROPS, before & ~FUSE_PARALLEL_DIROPS) << c.what;
  }
}

TEST(InitAnswer, MessagesOfAnotherShapeAreLeftAlone) {
  Message m(0, init_answer(7, 31));
  const std::uint32_t before = flags_of(m);
  EXPECT_FALSE(allow_parallel_dirops(m.parts, 1, kInitNumber)) << "a header alone";
  iovec three[3] = {m.parts[0], m.parts[1], m.parts[1]};
  EXPECT_FALSE(allow_parallel_dirops(three, 3, kInitNumber)) << "an answer in three parts";
  EXPECT_FALSE(allow_parallel_dirops(m.parts, 2, 0)) << "while the INIT request's number is not known";
  m.header.len += 8;
  EXPECT_FALSE(allow_parallel_dirops(m.parts, 2, kInitNumber)) << "a header whose length is not the message's";
  EXPECT_EQ(flags_of(m), before);
}

// The mark goes only into the answer to the request that was INIT: its number is taken from it.
TEST(InitAnswer, TheInitRequestGivesItsNumber) {
  const auto request = [](std::uint32_t opcode, std::uint64_t unique, std::size_t size) {
    fuse_in_header header{};
    header.len = static_cast<std::uint32_t>(size);
    header.opcode = opcode;
    header.unique = unique;
    std::vector<char> bytes(std::max(size, sizeof header));
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.resize(size);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<char> bytes;
    std::optional<std::uint64_t> number;
  };
  const std::vector<Case> cases = {
      {"INIT", request(FUSE_INIT, 2, sizeof(fuse_in_header) + sizeof(fuse_init_in)), 2},
      {"a lookup", request(FUSE_LOOKUP, 4, sizeof(fuse_in_header) + 8), std::nullopt},
      {"INIT numbered 0", request(FUSE_INIT, 0, sizeof(fuse_in_header) + sizeof(fuse_init_in)), std::nullopt},
      {"a header cut short", request(FUSE_INIT, 2, sizeof(fuse_in_header) - 1), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(init_request_number(c.bytes.data(), c.bytes.size()), c.number) << c.what;
}

}  // namespace
}  // namespace vostal::cloud
