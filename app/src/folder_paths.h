// Where a folder really lies: the one home of the application's canonical paths. A path in a
// folder that this process serves through its own mount is never resolved through the mount: it
// is named from the folder's canonical path, the links below the folder left as written, and
// looked at underneath.
#pragma once

#include <filesystem>
#include <optional>

namespace vostal {

// The path with every link, "." and ".." resolved; none when it does not exist or cannot be read.
std::optional<std::filesystem::path> canonical_folder(const std::filesystem::path& path);

// canonical_folder, or the path as given when it cannot be resolved.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

// The path made absolute and normalised, with every link resolved for the part that
// exists: "..", "." and symbolic links cannot make a folder look like another one.
std::filesystem::path resolved_path(const std::filesystem::path& path);

}  // namespace vostal
