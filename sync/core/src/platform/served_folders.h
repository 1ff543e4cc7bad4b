// The folders this process serves through mounts of its own, and the same places reached
// underneath them. A thread of the process that serves a mount never goes through it: one that
// waits in a request to its own mount when the process is killed keeps the connection open, and
// every program that uses the folder waits with it.
#pragma once

#include <filesystem>
#include <optional>

namespace vostal {

// Noted by a mount once it serves the folder: the folder as it was given, its canonical path (as
// the table of mounts names it) and "/proc/self/fd/N" of the folder opened before mounting.
void note_served_folder(const std::filesystem::path& folder, const std::filesystem::path& canonical,
                        const std::filesystem::path& underneath);
// Forgets the folder noted with this path underneath, once its mount stops.
void forget_served_folder(const std::filesystem::path& underneath);

// The same place reached underneath, where the path lies in a folder this process serves (the
// folder itself or any depth below it, by either of its names); none otherwise. Decided on the
// text alone: a relative path is taken from the working folder.
std::optional<std::filesystem::path> served_underneath(const std::filesystem::path& path);

// served_underneath, or the path as given where no mount of this process holds it.
std::filesystem::path past_own_mounts(const std::filesystem::path& path);

// The same place named from the served folder's canonical path, the rest taken as written
// (links below the folder are not followed: that would go through the mount); none where no
// mount of this process holds the path.
std::optional<std::filesystem::path> served_canonical(const std::filesystem::path& path);

}  // namespace vostal
