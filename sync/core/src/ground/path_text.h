// Paths compared as text, name by name, without asking the disk.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace vostal {

// True when `path` is `folder` or lies below it, decided on the text alone:
// - only '/' separates; empty and "." names do not count, so "a/b/", "a//b" and "a/./b" are "a/b";
// - ".." takes back the name before it (at the root it stays there): "a/x/../b" is "a/b";
// - names compare exactly: "a/bc" does not lie in "a/b", "A" is not "a";
// - an absolute path never lies in a relative folder, nor the other way round;
// - a path that climbs out with a leading ".." does not lie in the folder it leaves ("../x" is not in ".");
// - the empty text names nothing: nothing lies in it, and it lies in nothing.
bool path_lies_in(const std::filesystem::path& path, const std::filesystem::path& folder);

// The same rule for the drive's paths ("Photos/2024"). They are text in the settings, the
// listing and the plan, and are checked for every entry of a turn: this form takes them as
// they are, without building a path.
bool drive_path_lies_in(std::string_view path, std::string_view folder);

// The names `drive_path_lies_in` compares: "/" first for an absolute path, then each name but
// empty ones and ".", once each ".." has taken back the name before it (a leading ".." stays).
// For texts that are not empty, `path` lies in `folder` exactly when the texts are equal, or the
// folder's names lead the path's names and the path's next name is neither ".." nor "/".
// Views into the text, or static ones for "/" and "..".
std::vector<std::string_view> drive_path_names(std::string_view path);

// The same folder written two ways ("a/b/", "a/./b", "a/x/../b"): equal name by name.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vostal
