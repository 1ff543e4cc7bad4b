// The set-up group through the page's handler: argument errors, and the JSON each
// command answers, inline or from its own thread.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_table.h"
#include "support/command_fixture.h"
#include "support/scoped_env.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandFixture;

CommandReply ok(std::string body) { return {true, std::move(body)}; }
CommandReply rejected(std::string text) { return {false, std::move(text)}; }

TEST(SetupCommands, SetupReadsFolderThenLangBeforeItActs) {
  CommandFixture fx;
  testing::ScopedEnv home("HOME", (fx.temp / "home").string());
  const std::string folder = (fx.temp / "sync").string();
  EXPECT_EQ(fx.call("setup", {{"lang", "en"}}),
            rejected("invalid argument folder of command setup: the key is required"));
  EXPECT_EQ(fx.call("setup", {{"folder", folder}, {"lang", 5}}).value().ok, false);
  EXPECT_FALSE(fs::exists(fx.config_file()));
  EXPECT_FALSE(fs::exists(folder));

  EXPECT_EQ(fx.call("setup", {{"folder", "relative"}, {"lang", "en"}}), rejected("folder"));
  EXPECT_EQ(fx.call("setup", {{"folder", folder}, {"lang", "en"}}), ok("null"));
  EXPECT_EQ(fx.call("setup", {{"folder", folder + "-other"}, {"lang", "en"}}), rejected("already"));
}

TEST(SetupCommands, TheBackgroundCommandsAnswerTheirJson) {
  CommandFixture fx;
  EXPECT_EQ(fx.call("first_plan"), rejected("This app is not set up yet. Run: vostal-sync setup --folder <path>"));
  EXPECT_EQ(fx.call("sign_in"), rejected("This app is not set up yet. Run: vostal-sync setup --folder <path>"));
  EXPECT_EQ(fx.call("choose_folder"), ok("null"));
  fx.shell.picker->answer(std::optional<fs::path>("/data/My \"Files\""));
  EXPECT_EQ(fx.call("choose_folder"), ok(R"("/data/My \"Files\"")"));
  EXPECT_EQ(fx.call("move_to_apps"), ok("null"));
  EXPECT_EQ(fx.call("sign_out"), ok("null"));
  fx.shell.picker->answer(std::optional<fs::path>());
  EXPECT_EQ(fx.call("move_folder"), ok("null"));
}

}  // namespace
}  // namespace vostal
