// This computer's name and the names of the computers' folders at the top of the drive.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vostal {

// This computer's name: COMPUTERNAME when set (exactly as set), else the host name
// trimmed, else "This computer".
std::string device_name();

// The name of a computer's folder at the top of the drive, made from the computer's name.
// Never empty.
std::string clean_folder_name(std::string_view name);

// The computer folder names cached in the state database of the state folder; the empty
// list when there is no database or no readable list. Never creates anything.
std::vector<std::string> computers_list(const std::filesystem::path& state_folder);

class StateDb;
// The same list read through a state database already open.
std::vector<std::string> computers_list(StateDb& db);

}  // namespace vostal
