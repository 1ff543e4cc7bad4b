// A drive's file made up for the placeholder layer's tests, and providers that hand it over.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cloud/cloud_fetch.h"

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

}  // namespace vostal::testing
