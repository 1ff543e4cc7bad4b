// Opening addresses and folders: what xdg-open is handed, and a real spawn of a fake xdg-open.
#include "platform/url_opener.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;

TEST(UrlOpenerArgument, WebAddressesAndExistingFoldersOnly) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directory(root / "-rf");
  fs::create_directory(root / "a b%#?\u00e9");
  testing::write_file(root / "file.txt", "x");

  struct Case {
    std::string text;
    std::optional<std::string> argument;
  } cases[] = {
      {"https://vostal.example/account", "https://vostal.example/account"},
      {"http://127.0.0.1:8080/x?a=b c", "http://127.0.0.1:8080/x?a=b c"},
      {"HTTPS://vostal.example", "HTTPS://vostal.example"},
      {(root / "-rf").string(), "file://" + root.string() + "/-rf"},
      {(root / "a b%#?\u00e9").string(), "file://" + root.string() + "/a%20b%25%23%3F%C3%A9"},
      {(root / "." / "-rf" / "").string(), "file://" + root.string() + "/-rf"},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"ftp://vostal.example", std::nullopt},
      {"--help", std::nullopt},
      {"https:", std::nullopt},
      {"", std::nullopt},
      {(root / "file.txt").string(), std::nullopt},  // a regular file is not opened
      {(root / "missing").string(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_opener_argument(c.text), c.argument) << c.text;
}

// Puts a fake xdg-open first on PATH that records its arguments, one per line, after their count.
class FakeXdgOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path bin = dir_ / "bin";
    fs::create_directory(bin);
    testing::write_file(bin / "xdg-open",
                        "#!/bin/sh\n"
                        "log=\"$(dirname \"$0\")/../calls\"\n"
                        "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } >> \"$log.tmp\"\n"
                        "mv \"$log.tmp\" \"$log\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", bin.string() + ":" + (path ? path : ""));
  }
  void TearDown() override { path_.reset(); }

  // The recorded calls once the fake has run, or empty after a generous wait.
  std::string recorded_calls() {
    for (int i = 0; i < 500 && !fs::exists(dir_ / "calls"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(dir_ / "calls") ? testing::read_file(dir_ / "calls") : std::string();
  }

  testing::TempDir dir_;
  std::optional<testing::ScopedEnv> path_;
};

// True once this process has no child left, not even a zombie (nothing is reaped here).
bool no_child_left() {
  for (int i = 0; i < 500; ++i) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(FakeXdgOpen, HandsOverExactlyOneArgument) {
  open_url("https://vostal.example/a b; rm -rf ~");
  EXPECT_EQ(recorded_calls(), "1\nhttps://vostal.example/a b; rm -rf ~\n");
  EXPECT_TRUE(no_child_left());
}

TEST_F(FakeXdgOpen, FolderGoesAsFileUri) {
  const fs::path folder = fs::canonical(dir_.path()) / "-n";
  fs::create_directory(folder);
  open_url(folder.string());
  EXPECT_EQ(recorded_calls(), "1\nfile://" + folder.string() + "\n");
}

TEST_F(FakeXdgOpen, RefusedTextsStartNothing) {
  testing::write_file(dir_ / "plain.txt", "x");
  open_url("javascript:alert(1)");
  open_url((dir_ / "plain.txt").string());
  // The accepted call last: it must be the only one recorded.
  open_url("http://vostal.example/");
  EXPECT_EQ(recorded_calls(), "1\nhttp://vostal.example/\n");
}

TEST(OpenUrl, MissingOpenerStaysSilent) {
  testing::TempDir empty;
  testing::ScopedEnv path("PATH", empty.path().string());
  ::testing::internal::CaptureStderr();
  open_url("https://vostal.example/");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Nothing was started, or what was started is gone without a zombie.
  EXPECT_TRUE(no_child_left());
}

// An xdg-open that ends as its script says, on PATH alone.
class ScriptedXdgOpen {
 public:
  explicit ScriptedXdgOpen(const std::string& body) {
    testing::write_file(dir_ / "xdg-open", "#!/bin/sh\n" + body + "\n");
    fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
    path_.emplace("PATH", dir_.path().string() + ":/usr/bin:/bin");
  }

 private:
  testing::TempDir dir_;
  std::optional<testing::ScopedEnv> path_;
};

// Whether `failed` was called for one opening, once the opener has been reaped. The reaper calls
// right after it reaps: an expected call is waited for as long as a busy machine may need, and
// where none is expected, a call that was coming has come after a moment.
bool failure_heard(std::string_view text, bool expected) {
  auto heard = std::make_shared<std::atomic<int>>(0);
  open_url_noting_failure(text, [heard] { heard->fetch_add(1); });
  EXPECT_TRUE(no_child_left());
  const auto limit = std::chrono::steady_clock::now() + (expected ? std::chrono::seconds(60) : std::chrono::seconds(1));
  while (heard->load() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(heard->load(), 1);
  return heard->load() == 1;
}

TEST(OpenUrl, TellsOfAnOpenerThatFailed) {
  struct Case {
    const char* name;
    const char* script;
    bool failed;
  } cases[] = {
      {"handed over", "exit 0", false},
      {"no browser to hand it to", "exit 3", true},
      {"the action failed", "exit 4", true},
      {"ended by a signal", "kill -TERM $$", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedXdgOpen opener(c.script);
    EXPECT_EQ(failure_heard("https://vostal.example/", c.failed), c.failed);
  }
  {
    SCOPED_TRACE("a text that is not opened");
    ScriptedXdgOpen opener("exit 0");
    EXPECT_TRUE(failure_heard("javascript:alert(1)", true));
  }
  {
    SCOPED_TRACE("no xdg-open at all");
    testing::TempDir empty;
    testing::ScopedEnv path("PATH", empty.path().string());
    EXPECT_TRUE(failure_heard("https://vostal.example/", true));
  }
}

}  // namespace
}  // namespace vostal
