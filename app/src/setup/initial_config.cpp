// Building the first configuration of the sync folder.
#include "setup/initial_config.h"

#include <cstdlib>

#include "build_settings.h"
#include "lib/computers.h"
#include "lib/text.h"

namespace vostal {

// Only an exact match is kept, so "EN" or "es-MX" is stored as "en".
std::string setup_lang(std::string_view lang) {
  if (lang == "en" || lang == "ko" || lang == "es") return std::string(lang);
  return "en";
}

// An unset variable, or a set value that is not valid UTF-8, gives the fallback; a set empty value
// is returned as it is.
std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::string(fallback);
  return value;
}

Config initial_config(const std::filesystem::path& state_folder, const std::filesystem::path& root,
                      std::string_view lang) {
  Config config;
  config.root = root;
  config.state_folder = state_folder;
  config.server = env_or("VOSTAL_SERVER", VOSTAL_DEFAULT_SERVER);
  config.account = env_or("VOSTAL_ACCOUNT", default_account_address());
  config.device = device_name();
  // The language is stored as given, without setup_lang's check.
  config.lang = std::string(lang);
  config.system_trash = true;
  config.up_kbps = 0;
  config.down_kbps = 0;
  config.rules = Rules{};
  config.when = default_when();
  config.battery = false;
  config.alerts = true;
  config.on_demand = true;
  return config;
}

}  // namespace vostal
