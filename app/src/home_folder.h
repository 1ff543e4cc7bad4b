// The user's home folder, by one rule for the whole application.
#pragma once

#include <filesystem>

namespace vostal {

// HOME when it is an absolute path, else the password database's entry for this user; empty
// when neither is known.
std::filesystem::path user_home_folder();

}  // namespace vostal
