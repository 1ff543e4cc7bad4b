// A drive's file made up for the placeholder layer's tests, providers that hand it over, and a
// root connected to one of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "cloud/cloud_fetch.h"
#include "support/cloud_root.h"

namespace vostal::testing {

inline constexpr std::size_t kProviderBlock = 4096;

// Bytes that differ from block to block, so a piece put at the wrong place shows.
inline std::string drive_bytes(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / kProviderBlock) % 26);
  return s;
}

// The provider: every fetch gets the blocks of the drive's file (the callback's context) it asks
// for, and no more.
inline void serve_blocks_asked(const cloud::FetchCallbackInfo& info) {
  const auto& content = *static_cast<const std::string*>(info.context);
  const auto from = static_cast<std::size_t>(info.required_offset) / kProviderBlock * kProviderBlock;
  const auto end = std::min(
      content.size(), (static_cast<std::size_t>(info.required_offset + info.required_length) + kProviderBlock - 1) /
                          kProviderBlock * kProviderBlock);
  (void)cloud::transfer({info.connection_key, info.transfer_key, info.request_key, cloud::TransferStatus::Success,
                         std::span<const char>(content.data() + from, end - from), static_cast<std::int64_t>(from)});
}

// A registered root connected to a provider that serves `content`, three blocks and a bit, so
// that the drive's end lies inside a block.
class ServedCloudRootTest : public CloudRootTest {
 protected:
  explicit ServedCloudRootTest(cloud::FetchCallback provider = serve_blocks_asked) : provider_(std::move(provider)) {}
  void SetUp() override {
    CloudRootTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto key = cloud::connect_root(root, provider_, &content);
    ASSERT_TRUE(key);
    key_ = *key;
  }
  void TearDown() override {
    if (key_) {
      EXPECT_TRUE(cloud::disconnect_root(key_));
    }
  }

  std::string content = drive_bytes(3 * kProviderBlock + 123);

 private:
  cloud::FetchCallback provider_;
  cloud::ConnectionKey key_ = 0;
};

}  // namespace vostal::testing
