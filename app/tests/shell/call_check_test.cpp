// The page's call check as a table: which calls run, which are refused, which name nothing.
#include "call_check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vostal::shell {
namespace {

// The process key that check_call is given as the expected one in every row; the "wrong key" and
// "key with a tail" rows differ from it only at the end, so they pass only if the whole string is
// compared.
constexpr std::string_view key = "00112233445566778899aabbccddeeff";

// The name lookup that check_call is handed. Only these four exact names count, so "View", dotted
// names and plugin names get their verdicts from check_call's own rules.
bool is_app_command(std::string_view name) {
  // The std::less<> comparator lets contains take the string_view without building a std::string,
  // and the static set is built once on first use.
  static const std::set<std::string, std::less<>> commands = {"view", "settings", "sign_in", "set_rules"};
  return commands.contains(name);
}

// A row of the table. `what` labels a failure through SCOPED_TRACE, and `text` is the expected
// verdict_text for the call's command, which is empty when the call is Allowed.
struct Case {
  const char* what;
  PageCall call;
  CallVerdict verdict;
  const char* text;
};

// The rows fix the order of the checks. An unknown name from the app's page with the right key is
// NotFound, but the same name from a web page is Refused. Facility and plugin names are Refused
// even from the app's page, so those names are refused before any lookup.
TEST(CallCheck, DecidesEachCallByPageWindowKeyAndName) {
  const Case cases[] = {
      {"app command from the app's page", {"view", "main", "vostal://app/index.html", key}, CallVerdict::Allowed, ""},
      {"app command, page at a deeper path",
       {"set_rules", "main", "vostal://app/settings", key},
       CallVerdict::Allowed,
       ""},
      {"name in another case", {"View", "main", "vostal://app/", key}, CallVerdict::NotFound, "command View not found"},
      {"unknown name", {"nope", "main", "vostal://app/", key}, CallVerdict::NotFound, "command nope not found"},
      {"empty name", {"", "main", "vostal://app/", key}, CallVerdict::NotFound, "command  not found"},
      {"start-at-login facility",
       {"autostart.is_enabled", "main", "vostal://app/", key},
       CallVerdict::Refused,
       "command autostart.is_enabled refused"},
      {"window facility",
       {"window.show", "main", "vostal://app/", key},
       CallVerdict::Refused,
       "command window.show refused"},
      {"plugin namespace",
       {"plugin:dialog|open", "main", "vostal://app/", key},
       CallVerdict::Refused,
       "command plugin:dialog|open refused"},
      {"no key", {"view", "main", "vostal://app/", ""}, CallVerdict::Refused, "command view refused"},
      {"wrong key",
       {"view", "main", "vostal://app/", "00112233445566778899aabbccddeefe"},
       CallVerdict::Refused,
       "command view refused"},
      {"key with a tail",
       {"view", "main", "vostal://app/", "00112233445566778899aabbccddeeff0"},
       CallVerdict::Refused,
       "command view refused"},
      {"another window", {"view", "second", "vostal://app/", key}, CallVerdict::Refused, "command view refused"},
      {"page from the web",
       {"view", "main", "https://evil.example/", key},
       CallVerdict::Refused,
       "command view refused"},
      {"local file", {"view", "main", "file:///tmp/index.html", key}, CallVerdict::Refused, "command view refused"},
      {"another host of the scheme",
       {"view", "main", "vostal://app.evil/", key},
       CallVerdict::Refused,
       "command view refused"},
      {"scheme without the host's slash",
       {"view", "main", "vostal://app", key},
       CallVerdict::Refused,
       "command view refused"},
      {"no page", {"view", "main", "", key}, CallVerdict::Refused, "command view refused"},
      {"unknown name from outside",
       {"nope", "main", "https://evil.example/", key},
       CallVerdict::Refused,
       "command nope refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same key is both the call's key (in most rows) and the expected key, so only the rows
    // that change the call's key test the key comparison.
    CallVerdict verdict = check_call(c.call, key, is_app_command);
    EXPECT_EQ(verdict, c.verdict);
    // The text comes from the verdict and the command name alone. An empty name gives "command
    // not found", with two spaces.
    EXPECT_EQ(verdict_text(verdict, c.call.command), c.text);
  }
}

// The process key and the call's key are equal here, since both are empty, and the call is still
// refused.
TEST(CallCheck, AnEmptyProcessKeyLetsNothingThrough) {
  PageCall call{"view", "main", "vostal://app/", ""};
  EXPECT_EQ(check_call(call, "", is_app_command), CallVerdict::Refused);
}

}  // namespace
}  // namespace vostal::shell
