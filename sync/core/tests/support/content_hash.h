// The SHA-256 of bytes in memory, as the drive and the scan write it, for expected values.
#pragma once

#include <string>
#include <string_view>

namespace vostal::testing {

// 64 lower-case hex digits.
std::string sha_of(std::string_view bytes);

}  // namespace vostal::testing
