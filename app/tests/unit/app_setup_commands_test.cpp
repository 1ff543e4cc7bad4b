// The set-up group through the page's handler: argument errors, and the JSON each
// command answers, inline or from its own thread.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_table.h"
#include "support/app_fixture.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppFixture;

using testing::answered;
using testing::rejected;

// Arguments are checked before anything is written. A missing folder is named in the rejection. A
// lang given as a number fails the call. After both failures neither the config file nor the
// folder exists.
TEST(SetupCommands, SetupReadsFolderThenLangBeforeItActs) {
  AppFixture fx;
  const std::string folder = (fx.temp / "sync").string();
  EXPECT_EQ(fx.call("setup", {{"lang", "en"}}),
            rejected("invalid argument folder of command setup: the key is required"));
  EXPECT_EQ(fx.call("setup", {{"folder", folder}, {"lang", 5}}).value().ok, false);
  EXPECT_FALSE(fs::exists(fx.config_file()));
  EXPECT_FALSE(fs::exists(folder));

  // A relative folder is rejected. A valid setup answers null. A second setup with another folder
  // is then refused with "already".
  EXPECT_EQ(fx.call("setup", {{"folder", "relative"}, {"lang", "en"}}), rejected("folder"));
  EXPECT_EQ(fx.call("setup", {{"folder", folder}, {"lang", "en"}}), answered("null"));
  EXPECT_EQ(fx.call("setup", {{"folder", folder + "-other"}, {"lang", "en"}}), rejected("already"));
}

TEST(SetupCommands, TheBackgroundCommandsAnswerTheirJson) {
  AppFixture fx;
  // Before setup, first_plan and sign_in are refused with the same not-set-up text.
  EXPECT_EQ(fx.call("first_plan"), rejected("This app is not set up yet. Run: vostal-sync setup --folder <path>"));
  EXPECT_EQ(fx.call("sign_in"), rejected("This app is not set up yet. Run: vostal-sync setup --folder <path>"));
  // With no answer from the picker, choose_folder answers null. Once the picker returns a path,
  // the answer is that path as a JSON string, with its quotes escaped.
  EXPECT_EQ(fx.call("choose_folder"), answered("null"));
  fx.shell.picker->answer(std::optional<fs::path>("/data/My \"Files\""));
  EXPECT_EQ(fx.call("choose_folder"), answered(R"("/data/My \"Files\"")"));
  EXPECT_EQ(fx.call("move_to_apps"), answered("null"));
  EXPECT_EQ(fx.call("sign_out"), answered("null"));
  // An empty picker answer leaves move_folder answering null.
  fx.shell.picker->answer(std::optional<fs::path>());
  EXPECT_EQ(fx.call("move_folder"), answered("null"));
}

}  // namespace
}  // namespace vostal
