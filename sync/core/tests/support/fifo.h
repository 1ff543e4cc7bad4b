// FIFOs put where the program expects a regular file, and a guard against a read that waits on one.
#pragma once

#include <filesystem>
#include <functional>

namespace vostal::testing {

// Makes a FIFO at the path (nothing may be there yet).
void make_fifo(const std::filesystem::path& path);

// Runs `call` on a thread of its own. True when it returns by itself; false when it was still
// waiting after a generous grace, in which case a writer opens the FIFO and closes it again, so
// that the waiting read ends and the test fails instead of hanging.
bool returns_on_its_own(const std::filesystem::path& fifo, const std::function<void()>& call);

}  // namespace vostal::testing
