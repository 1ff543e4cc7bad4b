// The answer to the kernel's first request on a FUSE connection (INIT), where it says what the
// file system takes on. libfuse 3.14 keeps a file system's wish that lookups and listings of one
// folder may run at once in `want`, yet never puts it in that answer, so the kernel serves the
// lookups of one folder one at a time: programs opening different files of one folder each wait
// for the others' lookups. The mount's own writes add it.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vostal::cloud {

// The number the kernel gave a request, when the request read is its INIT; its answer carries
// the same number. Anything else gives none.
std::optional<std::uint64_t> init_request_number(const void* request, std::size_t size);

// Whether the message, as libfuse writes it (the header, then the answer), answers the request
// numbered `number`; a notice to the kernel answers none.
bool answers_request(const iovec* message, int parts, std::uint64_t number);

// When the message is the successful answer to the INIT request numbered `init_number`, as
// libfuse writes it (the header, then the answer), marks in it that lookups and listings of one
// folder may run at once. Whether it was marked; any other message (a notice to the kernel, the
// answer to another request) is left as it is.
bool allow_parallel_dirops(iovec* message, int parts, std::uint64_t init_number);

}  // namespace vostal::cloud
