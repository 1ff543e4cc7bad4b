// The user's settings (config.json) and the records inside them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ground/error.h"

namespace vostal {

// A further folder pair: a local folder kept in step with a drive folder.
struct Pair {
  std::string id;
  std::filesystem::path local;
  std::string there;
  bool backup = false;

  bool operator==(const Pair&) const = default;
};

// What is not synced, by file type, name and size.
struct Rules {
  std::vector<std::string> types;
  std::vector<std::string> names;
  std::uint64_t max_mb = 0;

  bool operator==(const Rules&) const = default;
};

// The schedule: "now", "every", "hours" or "manual".
struct When {
  std::string mode;
  std::uint32_t every = 60;
  std::uint32_t from = 1;
  std::uint32_t to = 6;

  bool operator==(const When&) const = default;
};

struct Config {
  // The sixteen keys of config.json, in the file's order.
  std::filesystem::path root;
  std::string server;
  std::string account;
  std::string device;
  std::string lang;
  bool system_trash = true;
  std::vector<std::string> skip;
  std::uint64_t up_kbps = 0;
  std::uint64_t down_kbps = 0;
  std::vector<Pair> folders;
  Rules rules;
  When when{"now", 60, 1, 6};
  bool battery = false;
  bool alerts = true;
  std::vector<std::string> keep;
  bool on_demand = true;

  // Run-time fields, never in the file.
  std::filesystem::path state_folder;  // holds state.db and the lock; config.json for the main Config
  std::filesystem::path home;          // the application's state folder for a pair; empty otherwise
  std::vector<std::string> computers;  // computer folder names at the top of the drive
  std::optional<Pair> pair;            // the pair this Config belongs to

  bool operator==(const Config&) const = default;

  // The folder holding the application's config.json and tokens.json.
  const std::filesystem::path& app_folder() const { return home.empty() ? state_folder : home; }
};

When default_when();
Pair clone_pair(const Pair& pair);

// Reads config.json from the folder.
Result<Config> load_config(const std::filesystem::path& folder);
// Writes config.json into the Config's state folder.
Result<void> save_config(const Config& config);
// The Config of a further folder pair, derived from the main one.
Config pair_config(const Config& main, const Pair& pair);

}  // namespace vostal
