// The hashing thread of downloads: the digest is that of every byte in order, however
// the bytes are cut, and a feed ended without its digest ends its thread.
#include "lib/sha256_feed.h"

#include <gtest/gtest.h>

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

TEST(Sha256Feed, AFeedEndedWithoutItsDigestEndsItsThread) {
  const std::string bytes = pattern(Sha256Feed::block_size * Sha256Feed::block_count * 2);
  for (int i = 0; i < 20; ++i) {
    Sha256Feed feed{Sha256Stream{}};
    feed.add(bytes);
  }  // each destructor returns: its thread is joined, whatever was still queued
  SUCCEED();
}

}  // namespace
}  // namespace vostal
