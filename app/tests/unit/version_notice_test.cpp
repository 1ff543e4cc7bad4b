// Whether the service's version notice names a newer build than this one.
#include "update/version_notice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vostal {
namespace {

// A full 40-character commit and build time stand in for this build.
constexpr const char* kOwnCommit = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kOwnBuilt = "2026-11-21T06:45:04Z";

// A notice is read only when both "built" and "commit" are strings. Extra keys such as "notes" are
// ignored, while a number, a missing key, null, an array, HTML or an empty body all give nothing.
TEST(VersionNotice, ReadOnlyWhenBuiltAndCommitAreTexts) {
  struct Case {
    std::string body;
    std::optional<std::string> built;
  } cases[] = {
      {R"({"built":"2027-01-01T00:00:00Z","commit":"abc","notes":[1]})", "2027-01-01T00:00:00Z"},
      {R"({"built":20270101,"commit":"abc"})", std::nullopt},
      {R"({"built":"2027-01-01T00:00:00Z"})", std::nullopt},
      {R"({"built":"2027-01-01T00:00:00Z","commit":null})", std::nullopt},
      {R"(["2027-01-01T00:00:00Z","abc"])", std::nullopt},
      {"<html>Not found</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto notice = read_version_notice(c.body);
    // Only the built time of a notice is compared.
    EXPECT_EQ(notice ? std::optional(notice->built) : std::nullopt, c.built) << c.body;
  }
}

// A short commit that is a prefix of the own commit counts as the same build, but a longer one
// that merely starts with it counts as different. Times compare as text, so a longer time with
// equal leading characters sorts after.
TEST(VersionNotice, NewerOnlyForAnotherCommitBuiltLater) {
  struct Case {
    const char* what;
    VersionNotice notice;
    std::optional<std::string> newer;
  } cases[] = {
      {"own commit", {"2027-01-01T00:00:00Z", kOwnCommit}, std::nullopt},
      {"own commit's first seven", {"2027-01-01T00:00:00Z", "0123456"}, std::nullopt},
      {"empty commit", {"2027-01-01T00:00:00Z", ""}, std::nullopt},
      {"equal time", {kOwnBuilt, "fedcba9"}, std::nullopt},
      {"older time", {"2026-11-21T06:45:03Z", "fedcba9"}, std::nullopt},
      {"newer time", {"2026-11-21T06:45:05Z", "fedcba9"}, "2026-11-21T06:45:05Z"},
      {"own commit and more", {"2027-01-01T00:00:00Z", std::string(kOwnCommit) + "0"}, "2027-01-01T00:00:00Z"},
      {"differs within", {"2027-01-01T00:00:00Z", "0123457"}, "2027-01-01T00:00:00Z"},
      {"longer time sorts after", {std::string(kOwnBuilt) + "x", "fedcba9"}, std::string(kOwnBuilt) + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(newer_build(c.notice, kOwnCommit, kOwnBuilt), c.newer) << c.what;
}

// All trailing slashes are dropped before "/download/version.json" is appended.
TEST(VersionNotice, AddressDropsTrailingSlashes) {
  EXPECT_EQ(version_notice_address("https://vostal.example"), "https://vostal.example/download/version.json");
  EXPECT_EQ(version_notice_address("https://vostal.example///"), "https://vostal.example/download/version.json");
}

}  // namespace
}  // namespace vostal
