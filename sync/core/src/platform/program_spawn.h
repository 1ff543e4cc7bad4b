// Programs started with an argument vector, never through a shell, and the limit of open
// descriptors they start with: the one this process was started with, not its raised one.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ground/error.h"

namespace vostal {

// Raises this process's soft limit of open descriptors to its hard limit, remembering the
// limit it was started with for the programs it starts.
void raise_descriptor_limit();

// What a program is started with besides its arguments.
struct SpawnExtras {
  std::vector<std::string> environment;  // NAME=value, in place of this process's value of NAME
  int passed_fd = -1;                    // a descriptor of ours the program keeps, by its number
};

// Gives every process this one started and that still runs, started by a library's own means
// as well (a web engine's helper processes), the soft limit of open descriptors this process
// was started with, where it was raised since. For processes started with spawn_program it is
// theirs already.
void give_started_limit_to_children();

// Starts the program argv[0] (looked up on PATH unless it holds a '/') with the arguments, the
// environment of this process and the soft limit of open descriptors it was started with.
// The child's process id; the caller waits for it.
Result<pid_t> spawn_program(const std::vector<std::string>& argv, const SpawnExtras& extras = {});

}  // namespace vostal
