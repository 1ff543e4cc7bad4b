// Requests that reach a mount from the very process that serves it. There must be none: a
// thread of the process that waits inside one when the process is killed keeps the process
// from ending, and so its connection open, and every program that uses the folder waits with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vostal::cloud {

// Looks at a request as the kernel wrote it (its header first) and counts it where the thread
// that made it is one of this process's own.
void note_request_caller(const void* request, std::size_t size);

// The requests counted so far, over every mount of this process.
std::uint64_t requests_from_own_process();

}  // namespace vostal::cloud
