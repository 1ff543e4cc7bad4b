// The drive place proposed for a new folder pair: this computer's folder, then the local
// folder's name, numbered when another pair's place is near it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/config.h"

namespace vostal {

// The local folder's last name cleaned for the drive: NFC, separators and control characters
// made blanks, trimmed, leading dots gone, trimmed again; "Folder" when nothing is left.
std::string pair_folder_name(const std::filesystem::path& local);

// own + "/" + the folder's name, or the first of its numbered forms (" 2" to " 99") that is
// neither equal to, inside nor around another pair's place; the plain form when all are taken.
// Forms that are no valid drive path are passed over, as "add_folder" would refuse them (the
// first valid one stands for the plain form); a name with no valid form counts as no name.
std::string suggest_place(std::string_view own, const std::filesystem::path& local, const std::vector<Pair>& pairs);

}  // namespace vostal
