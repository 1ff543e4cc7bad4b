// The state folder's files as the settings tests read and write them.
#include "support/state_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/state_db.h"
#include "support/temp_dir.h"

namespace vostal::testing {

std::string config_bytes(const std::filesystem::path& state_folder) {
  std::error_code ec;
  if (!std::filesystem::exists(state_folder / "config.json", ec)) return "<none>";
  return read_file(state_folder / "config.json");
}

void write_computers(const std::filesystem::path& state_folder, const std::vector<std::string>& names) {
  auto db = open_state_db(state_folder);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->meta_set("computers", nlohmann::json(names).dump()));
}

}  // namespace vostal::testing
