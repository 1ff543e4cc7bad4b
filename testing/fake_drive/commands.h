// The executable's command channel: a test that runs vostal-fake-drive as a separate process
// seeds and reads the drive through it, one JSON object per line in, one per line out.
#pragma once

#include <iosfwd>
#include <string>

#include "fake_drive/fake_drive.h"

namespace vostal::fake {

// Runs one command and answers it; every answer has "ok", a refused one also "error".
//   {"op":"put","path":P,"text":T}     a file with those bytes, changed as by another computer
//   {"op":"remove","path":P}           the file removed, as by another computer
//   {"op":"files"}                     "files": [{"path","size","sha"}], ordered by path
//   {"op":"text","path":P}             "text": the file's bytes (invalid UTF-8 replaced)
//   {"op":"requests"}                  "total" and "routes" (route → count) since the last clear
//   {"op":"clear_log"}                 the request log emptied
std::string run_command(FakeDrive& drive, const std::string& line);

// Runs the commands of `in` until it ends, each answer a line of `out`, flushed.
void serve_commands(FakeDrive& drive, std::istream& in, std::ostream& out);

}  // namespace vostal::fake
