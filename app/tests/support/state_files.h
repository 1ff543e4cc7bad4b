// Reading and writing the state folder's files the way the settings tests look at them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vostal::testing {

// config.json as bytes: equal bytes before and after show that nothing was written.
std::string config_bytes(const std::filesystem::path& state_folder);

// Caches the computers list (the meta key "computers") in the state folder's state.db.
void write_computers(const std::filesystem::path& state_folder, const std::vector<std::string>& names);

}  // namespace vostal::testing
