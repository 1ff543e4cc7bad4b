// The answer to the kernel's first request on a FUSE connection (INIT), where it says what the
// file system takes on. libfuse 3.14 keeps a file system's wish that lookups and listings of one
// folder may run at once in `want`, yet never puts it in that answer, so the kernel serves the
// lookups of one folder one at a time: programs opening different files of one folder each wait
// for the others' lookups. The mount's own writes add it.
#pragma once

#include <sys/uio.h>

namespace vostal::cloud {

// When the message is a successful answer to INIT, as libfuse writes it (the header, then the
// answer), marks in it that lookups and listings of one folder may run at once. Whether it was
// marked; any other message is left as it is.
bool allow_parallel_dirops(iovec* message, int parts);

}  // namespace vostal::cloud
