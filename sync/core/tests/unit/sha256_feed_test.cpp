// The hashing thread of downloads: the digest is that of every byte in order, however
// the bytes are cut; the step before hashing sees every block in order before it is
// hashed, and a refusal there stops both; a feed ended without its digest ends its threads.
#include "lib/sha256_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace vostal {
namespace {

std::string pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
  return bytes;
}

std::string direct_hex(std::string_view bytes) {
  Sha256Stream hash;
  hash.add(bytes);
  return hash.hex().value();
}

// Finishing the stream itself gives the digest hex() gives of a copy (the empty content's
// known one too); it takes nothing more until restarted, and is whole again after.
TEST(Sha256Stream, FinishingInPlaceGivesTheSameDigestAndWantsARestart) {
  Sha256Stream empty;
  EXPECT_EQ(empty.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string bytes = pattern(100000);
  Sha256Stream hash;
  hash.add(bytes);
  const auto copy = hash.hex();
  ASSERT_TRUE(copy);
  EXPECT_EQ(hash.finish_hex(), copy);
  EXPECT_EQ(hash.finish_hex(), std::nullopt);
  hash.restart();
  hash.add(bytes);
  EXPECT_EQ(hash.finish_hex(), copy);
}

TEST(Sha256Feed, TheDigestCoversEveryByteInOrderFromWhereTheStreamWas) {
  // Past every block at once, so that adding waits for blocks to come free.
  const std::size_t total = Sha256Feed::block_size * Sha256Feed::block_count * 3 + 12345;
  const std::string bytes = pattern(total);
  const std::string expected = direct_hex(bytes);
  for (std::size_t piece :
       {std::size_t{1000}, Sha256Feed::block_size, Sha256Feed::block_size + 1, std::size_t{65536}, total}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Sha256Stream start;
    start.add(std::string_view(bytes).substr(0, 100));  // hashed before the thread
    Sha256Feed feed(std::move(start));
    for (std::size_t at = 100; at < total; at += piece) feed.add(std::string_view(bytes).substr(at, piece));
    Sha256Stream done = feed.finish();
    EXPECT_EQ(done.length(), total);
    EXPECT_EQ(done.hex(), expected);
  }
  Sha256Feed nothing{Sha256Stream{}};
  EXPECT_EQ(nothing.finish().hex(), direct_hex(""));
}

TEST(Sha256Feed, EveryBlockPassesTheStepInOrderBeforeItIsHashed) {
  const std::size_t total = Sha256Feed::block_size * Sha256Feed::block_count * 2 + 777;
  const std::string bytes = pattern(total);
  std::string stepped;  // the step thread's own until finish() has joined it
  Sha256Feed feed(Sha256Stream{}, [&](std::string_view block) {
    stepped.append(block);
    return true;
  });
  for (std::size_t at = 0; at < total; at += 16384) feed.add(std::string_view(bytes).substr(at, 16384));
  Sha256Stream done = feed.finish();
  EXPECT_FALSE(feed.refused());
  EXPECT_EQ(stepped, bytes);
  EXPECT_EQ(done.length(), total);
  EXPECT_EQ(done.hex(), direct_hex(bytes));
}

// A step that fails (a write to a full disk) refuses its block and every later one: none
// of them is hashed, and adding goes on without waiting for blocks that never come back.
TEST(Sha256Feed, ARefusedBlockEndsTheStepAndTheHashBeforeIt) {
  const std::string bytes = pattern(Sha256Feed::block_size * Sha256Feed::block_count * 3);
  std::atomic<int> steps = 0;
  Sha256Feed feed(Sha256Stream{}, [&](std::string_view) { return ++steps < 3; });
  feed.add(bytes);
  Sha256Stream done = feed.finish();
  EXPECT_TRUE(feed.refused());
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(done.length(), 2 * Sha256Feed::block_size);
  EXPECT_EQ(done.hex(), direct_hex(std::string_view(bytes).substr(0, 2 * Sha256Feed::block_size)));
}

TEST(Sha256Feed, AFeedEndedWithoutItsDigestEndsItsThread) {
  const std::string bytes = pattern(Sha256Feed::block_size * Sha256Feed::block_count * 2);
  for (int i = 0; i < 20; ++i) {
    Sha256Feed feed{Sha256Stream{}};
    feed.add(bytes);
    Sha256Feed stepped{Sha256Stream{}, [](std::string_view) { return true; }};
    stepped.add(bytes);
  }  // each destructor returns: its threads are joined, whatever was still queued
  SUCCEED();
}

}  // namespace
}  // namespace vostal
