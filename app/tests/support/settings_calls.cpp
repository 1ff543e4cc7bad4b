// Page calls and state-folder fixtures for the settings tests.
#include "support/settings_calls.h"

#include <gtest/gtest.h>

#include <optional>

#include "commands/command_table.h"
#include "lib/state_db.h"
#include "support/temp_dir.h"

namespace vostal::testing {

// call_command's empty result is mapped to the {false, "unhandled"} reply.
CommandReply page_call(App& app, std::string_view name, const nlohmann::json& args) {
  return call_command(app, name, args).value_or(CommandReply{false, "unhandled"});
}

std::string config_bytes(const std::filesystem::path& state_folder) {
  std::error_code ec;
  if (!std::filesystem::exists(state_folder / "config.json", ec)) return "<none>";
  return read_file(state_folder / "config.json");
}

// The ASSERTs make this function return early on failure. The names are stored as a JSON array in
// text form.
void write_computers(const std::filesystem::path& state_folder, const std::vector<std::string>& names) {
  auto db = open_state_db(state_folder);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->meta_set("computers", nlohmann::json(names).dump()));
}

}  // namespace vostal::testing
