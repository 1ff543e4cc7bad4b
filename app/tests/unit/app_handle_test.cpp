// The application handle: its defaults, the per-process command key, the build settings.
#include <gtest/gtest.h>

#include <algorithm>

#include "app.h"
#include "build_settings.h"
#include "support/recording_ports.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

// Only lowercase hex passes; 'A' to 'F' fail, and an empty text passes since all_of over nothing
// is true.
bool all_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(AppHandle, DefaultsOfANewHandle) {
  testing::TempDir state;
  // Empty ports: the clock below is the process-wide system clock, compared by address.
  auto app = make_app(state.path(), "es", AppPorts{});
  EXPECT_EQ(app->state_folder(), state.path());
  EXPECT_EQ(app->shared.lang.get(), "es");
  EXPECT_EQ(&app->clock(), &system_clock());
  EXPECT_FALSE(app->shared.paused.get());
  EXPECT_FALSE(app->shared.worker.lock()->sender);
  EXPECT_TRUE(app->shared.tray_text.get().empty());
  EXPECT_TRUE(app->worker_body);
}

TEST(AppHandle, OneCommandKeyPerProcess) {
  testing::TempDir state;
  auto first = make_app(state.path(), "en", AppPorts{});
  // A second handle in the same process gets the same key, since the key is made once per process.
  auto second = make_app(state.path(), "en", AppPorts{});
  EXPECT_EQ(first->command_key.size(), 32u);
  EXPECT_TRUE(all_hex(first->command_key));
  EXPECT_EQ(first->command_key, second->command_key);
  EXPECT_TRUE(command_key_matches(*first, second->command_key));
  std::string other = first->command_key;
  // Swaps the last character between '0' and '1', so the copy differs in exactly one place
  // whatever that character was.
  other.back() = other.back() == '0' ? '1' : '0';
  // One character changed, one short, empty and one too long: each must be refused.
  for (const std::string& wrong : {other, first->command_key.substr(1), std::string(), first->command_key + "0"})
    EXPECT_FALSE(command_key_matches(*first, wrong)) << wrong;
}

TEST(BuildSettings, CompiledIn) {
  EXPECT_TRUE(default_server_address().starts_with("https://"));
  EXPECT_TRUE(default_account_address().starts_with("https://"));
  EXPECT_TRUE(web_address().starts_with("https://"));
  EXPECT_FALSE(web_address().ends_with("/"));
  // A 40-character lowercase hex commit.
  EXPECT_EQ(build_commit().size(), 40u);
  EXPECT_TRUE(all_hex(build_commit()));
  // ASSERT rather than EXPECT so back() is never read from an empty text.
  ASSERT_EQ(build_time().size(), 20u);
  EXPECT_EQ(build_time().back(), 'Z');
  EXPECT_FALSE(app_version().empty());
}

}  // namespace
}  // namespace vostal
