// The first settings of a new sync folder, written by the set-up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/config.h"

namespace vostal {

// The language the set-up stores: "en", "ko" or "es" exactly as given, "en" for any other.
std::string setup_lang(std::string_view lang);

// The value of an environment variable when it is set and valid UTF-8 (an empty value
// counts), else the fallback.
std::string env_or(const char* name, std::string_view fallback);

// The sync folder's own first configuration: `root` as chosen (not made canonical), the
// addresses from VOSTAL_SERVER and VOSTAL_ACCOUNT or the built-in defaults, this
// computer's name and every other setting at its first value.
Config initial_config(const std::filesystem::path& state_folder, const std::filesystem::path& root,
                      std::string_view lang);

}  // namespace vostal
