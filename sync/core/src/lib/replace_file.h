// Replacing a small file whole, so that readers and crashes see the old bytes or the new, never half.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/error.h"

namespace vostal {

// Writes the bytes to "<target>.tmp" in the same folder, flushes them to the disk and renames the
// temporary file over the target. The new file takes `mode` when given, else the mode of the file
// it replaces, or `fresh_mode` less the umask when there was none. A temporary file left by a crash is replaced. On
// failure the target is left as it was and the temporary file is removed. Calls within one process are serialized,
// since they share the temporary name.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                          std::optional<mode_t> mode = std::nullopt, mode_t fresh_mode = 0666);

}  // namespace vostal
