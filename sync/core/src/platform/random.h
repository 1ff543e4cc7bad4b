// The system's random numbers, for the whole program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vostal {

// n bytes from getrandom(2). When the system gives none, the process ends with
// "the system gave no random numbers" and the error code on standard error: nothing may go on
// without them.
std::vector<std::uint8_t> random_bytes(std::size_t n);

// The same over another source with getrandom's shape; tests use it to stand in for a
// system without random numbers.
using RandomSource = long (*)(void* buffer, std::size_t length, unsigned flags);
std::vector<std::uint8_t> random_bytes(std::size_t n, RandomSource source);

}  // namespace vostal
