// The attribute word a folder listing reports for each entry. It keeps the bit values
// the engine's decisions are written in, so the scan reads the same on every platform.
#pragma once

#include <cstdint>

namespace vostal::attr {

inline constexpr std::uint32_t kDirectory = 0x10;
inline constexpr std::uint32_t kReparsePoint = 0x400;
inline constexpr std::uint32_t kOffline = 0x1000;
inline constexpr std::uint32_t kRecallOnOpen = 0x40000;
inline constexpr std::uint32_t kPinned = 0x80000;
inline constexpr std::uint32_t kUnpinned = 0x100000;
inline constexpr std::uint32_t kRecallOnDataAccess = 0x400000;
// Content not on the disk.
inline constexpr std::uint32_t kNotHydratedMask = kOffline | kRecallOnOpen | kRecallOnDataAccess;

// Reparse tags: links are name surrogates; placeholders carry the cloud tag.
inline constexpr std::uint32_t kTagNameSurrogateBit = 0x20000000;
inline constexpr std::uint32_t kTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kTagCloud = 0x9000001A;
// FIFOs, sockets and devices carry a name-surrogate tag of our own: whatever skips links
// skips them too, and nothing ever opens them as files.
inline constexpr std::uint32_t kTagSpecialFile = 0xA0000024;

inline constexpr bool is_name_surrogate(std::uint32_t tag) { return (tag & kTagNameSurrogateBit) != 0; }

}  // namespace vostal::attr
