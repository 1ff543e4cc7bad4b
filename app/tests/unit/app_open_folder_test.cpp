// "open_folder" through the real opener, with a recording xdg-open first on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "linux/system_url_opener.h"
#include "support/app_fixture.h"
#include "support/scoped_env.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;

// Appends its argument count and each argument, one a line, to `log` on every run.
void install_fake_xdg_open(const fs::path& bin, const fs::path& log) {
  fs::create_directories(bin);
  testing::write_file(bin / "xdg-open",
                      "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } >> '" + log.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
}

std::string wait_for_lines(const fs::path& log, std::size_t lines) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(log)) {
      std::string text = testing::read_file(log);
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(log) ? testing::read_file(log) : "";
}

TEST(OpenFolder, HandsTheOpenerOneFileUriAndNothingForAFileInTheFoldersPlace) {
  testing::AppFixture fx({.urls = std::make_shared<SystemUrlOpener>()});
  const fs::path bin = fx.temp / "bin";
  const fs::path log = fx.temp / "xdg-open.log";
  install_fake_xdg_open(bin, log);
  testing::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  auto app = fx.app;

  // Before set-up nothing opens.
  ASSERT_EQ(fx.call(*app, "open_folder"), (CommandReply{true, "null"}));

  Config config = fx.set_up();
  // A file where the sync folder should be: never handed to the opener.
  const fs::path impostor = fx.temp / "-x $(y)";
  testing::write_file(impostor, "#!/bin/sh\n");
  config.root = impostor;
  ASSERT_TRUE(save_config(config));
  ASSERT_EQ(fx.call(*app, "open_folder"), (CommandReply{true, "null"}));

  fs::remove(impostor);
  fs::create_directories(impostor);
  ASSERT_EQ(fx.call(*app, "open_folder"), (CommandReply{true, "null"}));
  const std::string uri = "file://" + fs::canonical(fx.temp.path()).string() + "/-x%20%24%28y%29";
  EXPECT_EQ(wait_for_lines(log, 2), "1\n" + uri + "\n");
}

}  // namespace
}  // namespace vostal
