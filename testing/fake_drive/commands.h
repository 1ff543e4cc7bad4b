// The executable's command channel: a test that runs vostal-fake-drive as a separate process
// seeds and reads the drive through it, one JSON object per line in, one per line out.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "fake_drive/fake_drive.h"

namespace vostal::fake {

// Runs one command and answers it; every answer has "ok", a refused one also "error". The
// commands are those of commands_help().
std::string run_command(FakeDrive& drive, const std::string& line);

// The commands, one a line, for --help.
std::string_view commands_help();

// Runs the commands of `in` until it ends, each answer a line of `out`, flushed.
void serve_commands(FakeDrive& drive, std::istream& in, std::ostream& out);

}  // namespace vostal::fake
