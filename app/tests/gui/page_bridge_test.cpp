// The bridge on a test page served from the scheme: calls and their answers, refusals, events
// with hostile payloads, the page's policy and the navigation rules.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "app_context.h"
#include "gui_support.h"
#include "main_window.h"

namespace vostal::shell {
namespace {

using testing::run_for;
using testing::run_script;
using testing::run_until;

// This key is handed to the bridge. The key test later checks that it never appears in the page's
// markup.
constexpr const char* key = "0123456789abcdef0123456789abcdef";

class PageBridgeTest : public ::testing::Test {
 protected:
  // GTK is initialised once per suite, before SetUp builds any window.
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void SetUp() override {
    context_ = build_app_context({test_page_files(), embedded_policy()});
    // The set uses std::less<> so contains can search with a string_view directly. Being static,
    // it is built once for all tests. Names outside it never reach answer, as the refusal cases
    // below show.
    BridgeRules rules{key, "main", [](std::string_view name) {
                        static const std::set<std::string, std::less<>> names = {"view", "later", "fail"};
                        return names.contains(name);
                      }};
    // queue_ serves as the window's main thread, and every call that passes the bridge goes to
    // answer.
    window_ = std::make_unique<MainWindow>(context_, queue_, std::move(rules),
                                           [this](std::string command, std::string args, PageReply reply) {
                                             answer(std::move(command), std::move(args), std::move(reply));
                                           });
    // An ASSERT in SetUp ends the test before its body runs if the page never loads.
    ASSERT_TRUE(testing::wait_for_load(window_->view()));
  }

  void TearDown() override {
    // Each thread started by "later" is joined here, before the fixture is destroyed, since
    // destroying a still-joinable std::thread terminates the program.
    for (auto& thread : threads_) thread.join();
  }

  // Every call that reaches the handler is recorded as "command args" before it is answered. A
  // command other than the three handled gets neither an answer nor a rejection.
  void answer(std::string command, std::string args, PageReply reply) {
    calls_.push_back(command + " " + args);
    if (command == "view") {
      reply.answer(R"({"screen":"folder","n":1})");
    } else if (command == "later") {
      // The reply is moved into the thread and answered off the main thread, which checks that a
      // PageReply can complete from another thread. mutable makes the lambda's captured reply
      // non-const.
      threads_.emplace_back([reply = std::move(reply)]() mutable { reply.answer(R"("from a task")"); });
    } else if (command == "fail") {
      reply.reject("folder");
    }
  }

  // run_script wraps the result as {"ok":value} or {"err":text}, and the expectations below
  // compare against that JSON text.
  std::string script(const std::string& body) { return run_script(window_->view(), body); }

  GlibMainThread queue_;
  AppContext context_;
  std::unique_ptr<MainWindow> window_;
  std::vector<std::string> calls_;
  std::vector<std::thread> threads_;
};

TEST_F(PageBridgeTest, CallsAreAnsweredRejectedAndRefused) {
  // The args object reaches the handler as compact JSON text. When args are left out, "{}" is sent
  // instead, as calls_[1] shows.
  EXPECT_EQ(script("return await window.vostal.invoke('view', {a: 1})"), R"({"ok":{"screen":"folder","n":1}})");
  EXPECT_EQ(script("return await window.vostal.invoke('view')"), R"({"ok":{"screen":"folder","n":1}})");
  ASSERT_EQ(calls_.size(), 2U);
  EXPECT_EQ(calls_[0], R"(view {"a":1})");
  EXPECT_EQ(calls_[1], "view {}");

  EXPECT_EQ(script("return await window.vostal.invoke('later', {})"), R"({"ok":"from a task"})");

  // Rejections are plain strings, never Error objects.
  EXPECT_EQ(script("return await window.vostal.invoke('fail', {})"), R"({"err":"folder"})");
  // Each case pairs a refused name with the exact rejection text the page gets. "View" shows that
  // name matching is case-sensitive.
  struct Case {
    const char* name;
    const char* rejection;
  } refused[] = {
      {"nope", "command nope not found"},
      {"View", "command View not found"},
      {"autostart.is_enabled", "command autostart.is_enabled refused"},
      {"window.show", "command window.show refused"},
  };
  for (const auto& c : refused) {
    // SCOPED_TRACE tags any failure with the name being tried.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(script(std::string("return await window.vostal.invoke('") + c.name + "', {})"),
              std::string(R"({"err":")") + c.rejection + "\"}");
  }
  EXPECT_EQ(calls_.size(), 4U);  // view, view, later, fail: nothing refused reached the handler
}

TEST_F(PageBridgeTest, ACallWithoutTheKeyIsRefused) {
  // Posting straight to the message handler bypasses window.vostal. The first post carries no key
  // and the second a wrong one.
  std::string sent = script(
      "const channel = window.webkit.messageHandlers.vostal;"
      "const plain = await channel.postMessage({command: 'view', args: '{}'});"
      "const guessed = await channel.postMessage({command: 'view', args: '{}', key: 'ffff'});"
      "return [plain, guessed];");
  // The refusal comes back as JSON text inside the reply, so its quotes are escaped within the
  // outer result.
  EXPECT_EQ(sent, R"({"ok":["{\"err\":\"command view refused\"}","{\"err\":\"command view refused\"}"]})");
  EXPECT_TRUE(calls_.empty());
  // The page cannot find the key: it is in no global and window.vostal cannot be replaced.
  EXPECT_EQ(script("return Object.keys(window.vostal).join(',') + ' ' + Object.isFrozen(window.vostal)"),
            R"({"ok":"invoke,listen true"})");
  // Assigning null has no effect, so window.vostal and its invoke survive the page's own scripts.
  EXPECT_EQ(script("window.vostal = null; return typeof window.vostal.invoke"), R"({"ok":"function"})");
  EXPECT_EQ(script(std::string("return document.documentElement.outerHTML.includes('") + key + "')"),
            R"({"ok":false})");
}

TEST_F(PageBridgeTest, EventPayloadsArriveIntactAndNeverRunAsScript) {
  // The payload mixes quotes, a backslash, a closing script tag, U+2028 and Korean text. Each of
  // these breaks a payload that is pasted into script or markup instead of passed as data.
  std::string hostile = "\"quoted\" back\\slash </script><script>window.pwned=1</script> \u2028line 한국어 이름.txt";
  nlohmann::json payload = {{"state", "Syncing"}, {"note", hostile}};
  window_->emit("status", payload.dump());
  // window.events is expected to hold only the status event, so the length check of 1 also shows
  // that "other" was not recorded.
  window_->emit("other", R"({"x":1})");
  ASSERT_TRUE(run_until([&] { return script("return window.events.length") == R"({"ok":1})"; }));
  std::string got = script("return window.events[0]");
  auto parsed = nlohmann::json::parse(got);
  EXPECT_EQ(parsed["ok"]["event"], "status");
  EXPECT_EQ(parsed["ok"]["payload"]["note"], hostile);
  // window.pwned staying undefined shows the embedded script tag was never parsed as markup.
  EXPECT_EQ(script("return typeof window.pwned"), R"({"ok":"undefined"})");
}

// The status event goes out many times a minute while syncing: what each one allocated for its
// delivery must go once it is delivered, or the program grows by every payload it ever sent.
TEST_F(PageBridgeTest, DeliveredEventsLeaveNothingBehind) {
  // The note is 1 << 20 = 1,048,576 characters, so each payload is at least 1 MiB.
  const std::string payload = nlohmann::json({{"note", std::string(std::size_t{1} << 20, 'x')}}).dump();
  auto in_use = [] {
    // glibc's uordblks counts heap bytes in use, and hblkhd counts large blocks served by mmap.
    // Together they cover the 1 MiB buffers.
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<long long>(heap.uordblks + heap.hblkhd);
  };
  auto delivered = [&](int count) {
    return run_until(
        [&] { return script("return window.events.length") == R"({"ok":)" + std::to_string(count) + "}"; });
  };
  // One first, so that what the engine sets up once is not counted.
  window_->emit("status", payload);
  ASSERT_TRUE(delivered(1));
  const long long before = in_use();
  constexpr int events = 16;
  for (int i = 0; i < events; ++i) window_->emit("status", payload);
  ASSERT_TRUE(delivered(1 + events));
  // Each payload is 1 MiB: had every one stayed, the growth would be at least 16 MiB.
  EXPECT_LT(in_use() - before, 6LL << 20);
}

TEST_F(PageBridgeTest, ThePolicyBlocksInlineScriptAndStyleButLoadsTheFiles) {
  EXPECT_EQ(script("return window.appJsRan === true"), R"({"ok":true})");
  // The 123px width comes from the page's own stylesheet file, which proves the file loaded under
  // the policy.
  EXPECT_EQ(script("return getComputedStyle(document.getElementById('marker')).width"), R"({"ok":"123px"})");
  EXPECT_EQ(script("return typeof window.inlineRan"), R"({"ok":"undefined"})");
  // The inline style would set rgb(1, 2, 3), so any other colour shows the inline style was
  // blocked.
  EXPECT_NE(script("return getComputedStyle(document.getElementById('styled')).color"), R"x({"ok":"rgb(1, 2, 3)"})x");
  // A data: picture is allowed.
  EXPECT_TRUE(run_until([&] { return script("return document.getElementById('dot').naturalWidth") == R"({"ok":1})"; }));
  // No connection leaves the page.
  EXPECT_EQ(script("try { await fetch('vostal://app/app.js'); return 'fetched'; } catch (e) { return 'blocked'; }"),
            R"({"ok":"blocked"})");
}

TEST_F(PageBridgeTest, NavigationStaysInsideTheAppScheme) {
  for (const char* target : {"file:///", "https://example.com/", "about:blank"}) {
    SCOPED_TRACE(target);
    // Each target is assigned from inside the page, the way page script could navigate away.
    script(std::string("location.href = '") + target + "'; return 0;");
    // 300 ms gives a navigation that was not blocked time to take effect before the address is
    // checked.
    run_for(std::chrono::milliseconds(300));
    EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "vostal://app/index.html");
    // The bridge still answers, so the original page and its bridge are the ones still running.
    EXPECT_EQ(script("return await window.vostal.invoke('view', {})"), R"({"ok":{"screen":"folder","n":1}})");
  }
  // New windows are not opened.
  EXPECT_EQ(script("return window.open('vostal://app/index.html') === null"), R"({"ok":true})");
}

TEST_F(PageBridgeTest, TheSchemeAnswersEveryPathWithTheDocumentOrItsFile) {
  // A path with no file behind it is still served the index document, with its script, as the
  // title and appJsRan checks show.
  webkit_web_view_load_uri(window_->view(), "vostal://app/settings");
  ASSERT_TRUE(testing::wait_for_load(window_->view()));
  EXPECT_EQ(script("return document.title"), R"({"ok":"bridge test page"})");
  EXPECT_EQ(script("return window.appJsRan === true"), R"({"ok":true})");
}

}  // namespace
}  // namespace vostal::shell
