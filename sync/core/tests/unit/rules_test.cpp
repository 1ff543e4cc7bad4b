// Skip rules, rule input conversions, computer folder names and the cached computer list.
#include "lib/rules.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/computers.h"
#include "lib/state_db.h"
#include "lib/text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;

// The sync folder's settings on the computer "Desk", with a pair and three computer folders.
Config sync_folder_config() {
  Config config;
  // The blanks around the name are kept here; the cases below expect "Desk/a.txt" to count as this
  // computer's own folder, so is_skipped compares against the cleaned form "Desk".
  config.device = " Desk ";
  config.skip = {"Photos"};
  config.folders = {Pair{"p1", "/home/u/Work", "Laptop/Work", false}};
  config.computers = {"Desk", "Laptop", "Tablet"};
  return config;
}

// Every case runs is_skipped on one of four configs built from the same settings, so a changed
// result comes only from the one field that differs.
TEST(IsSkipped, SkipListThenPairsThenOtherComputersFolders) {
  Config sync = sync_folder_config();
  Config kept = sync;
  // Keeping "Laptop" frees that computer's folder, but "Laptop/Work" stays skipped as the pair's
  // drive folder.
  kept.keep = {"Laptop"};
  Config pair = sync;
  // With a pair set and its skip list emptied, nothing at all is skipped: neither the pair's drive
  // folder nor another computer's folder.
  pair.pair = sync.folders[0];
  pair.skip = {};
  Config unknown_computers = sync;
  // When no computers are known, no folder counts as another computer's, so "Laptop/a.txt" goes
  // through.
  unknown_computers.computers = {};

  struct Case {
    const Config& config;
    const char* name;
    std::string path;
    bool skipped;
  } cases[] = {
      {sync, "sync", "Photos", true},
      {sync, "sync", "Photos/2020/x.jpg", true},
      {sync, "sync", "Photos2/x.jpg", false},
      {sync, "sync", "Laptop/Work/a.txt", true},   // the pair's drive folder
      {pair, "pair", "Laptop/Work/a.txt", false},  // a pair applies only its skip list
      {pair, "pair", "Tablet/a.txt", false},
      {sync, "sync", "Laptop/a.txt", true},  // another computer's folder
      {sync, "sync", "Laptop", true},
      {sync, "sync", "Tablet/deep/er/a.txt", true},
      {sync, "sync", "Desk/a.txt", false},        // this computer's own folder, clean form of " Desk "
      {sync, "sync", "Other/a.txt", false},       // not a computer folder
      {sync, "sync", "laptop/a.txt", false},      // exact comparison
      {kept, "kept", "Laptop/a.txt", false},      // kept by the user
      {kept, "kept", "Laptop/Work/a.txt", true},  // still the pair's folder
      {kept, "kept", "Tablet/a.txt", true},
      {unknown_computers, "no computers", "Laptop/a.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_skipped(c.config, c.path), c.skipped) << c.name << ": " << c.path;
}

// A skip entry is applied before the own-folder and kept-folder rules, so it leaves out paths that
// those rules would let through.
TEST(IsSkipped, SkipEntryWinsOverOwnAndKeptFolders) {
  Config config = sync_folder_config();
  config.keep = {"Laptop"};
  config.skip = {"Desk/Old", "Laptop"};
  EXPECT_TRUE(is_skipped(config, "Desk/Old/a"));
  // Only "Desk/Old" and what lies under it match; a sibling under the own folder is not affected.
  EXPECT_FALSE(is_skipped(config, "Desk/New/a"));
  EXPECT_TRUE(is_skipped(config, "Laptop/a"));
}

// Names match any component of the path, whatever its case. Types are checked only against the
// last component, and only when that component is a file.
TEST(RulesMatchPath, NamesAnyComponentTypesOnlyTheFilesOwnName) {
  Rules names{{}, {"node_modules", "\u0130NDEX"}, 0};
  // "JPG" stays as written, while file names are lowered before the comparison, so that type never
  // matches anything.
  Rules types{{"log", "tar.gz", "JPG"}, {}, 0};
  // Empty rules match no path, the empty path included.
  Rules none{};
  struct Case {
    const Rules& rules;
    const char* name;
    std::string path;
    bool is_file, matches;
  } cases[] = {
      {names, "names", "src/Node_Modules/x.js", true, true},
      {names, "names", "src/Node_Modules/x.js", false, true},
      {names, "names", "NODE_MODULES", false, true},
      {names, "names", "src/node_modules2/x.js", true, false},
      {names, "names", "i\u0307ndex/a", true, true},  // full mapping on both sides
      {types, "types", "logs/app.log", true, true},
      {types, "types", "app.log", false, false},        // a type never leaves out a folder
      {types, "types", "app.log/readme", true, false},  // nor a folder on the way
      {types, "types", "photo.JPG", true, false},       // a stored type with capitals never matches
      {types, "types", "a.tar.gz", true, true},
      {types, "types", "log", true, false},  // a type only after a dot
      {types, "types", "catalog", true, false},
      {types, "types", "App.LOG", true, true},
      {types, "types", ".log", true, true},
      {none, "none", "node_modules/a.log", true, false},
      {none, "none", "", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules_match_path(c.rules, c.path, c.is_file), c.matches) << c.name << ": " << c.path;
  }
}

// The last argument decides whether types are tried at all; names are tried either way and without
// regard to case.
TEST(RuleMatchesName, TypesOnlyWhenAskedAndStoredLowerCase) {
  Rules rules{{"jpg"}, {"Thumbs.db"}, 0};
  EXPECT_TRUE(rule_matches_name(rules, "photo.JPG", true));
  EXPECT_FALSE(rule_matches_name(rules, "photo.JPG", false));
  EXPECT_TRUE(rule_matches_name(rules, "THUMBS.DB", false));
  // A type needs a dot before it, so a file named just "jpg" does not match.
  EXPECT_FALSE(rule_matches_name(rules, "jpg", true));
}

// Types lose their leading stars and dots and are lowered with the full mapping, as in "*.JPG"
// giving "jpg". Names lose only their leading and trailing slashes: inner slashes and blanks stay.
TEST(RuleInput, StoredFormsOfTypesAndNames) {
  struct Case {
    std::string in, out;
  } types[] =
      {
          {"*.JPG", "jpg"},
          {".Tar.GZ", "tar.gz"},
          {"*", ""},
          {"**..log", "log"},
          {".*log", "*log"},  // stars only before the dots
          {"\u0130MG", "i\u0307mg"},
          {"", ""},
      },
    names[] = {
        {"/Old/", "Old"}, {"///", ""}, {"a/b", "a/b"}, {"//a//b//", "a//b"}, {"", ""}, {" x ", " x "},
    };
  for (const auto& c : types) EXPECT_EQ(normalize_rule_type(c.in), c.out) << c.in;
  for (const auto& c : names) EXPECT_EQ(to_owned_text(c.in), c.out) << c.in;
}

// The name is trimmed, composed, and has slashes, backslashes and control characters turned into
// blanks. Leading dots are dropped once, and the name is trimmed again. An empty result becomes
// "This computer".
TEST(CleanFolderName, ComposedBlanksForUnfitCharactersNoLeadingDots) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Desk  ", "Desk"},
      {"a/b\\c", "a b c"},
      {"..hidden", "hidden"},
      {". ", "This computer"},
      {"...", "This computer"},
      {"", "This computer"},
      {"\u00a0\u3000", "This computer"},
      {"Cafe\u0301", "Caf\u00e9"},
      {"tab\there\x01", "tab here"},
      {"\n. .Desk", ".Desk"},    // dots go once, between the two trims
      {"Desk:1*?", "Desk:1*?"},  // other characters stay, even ones some systems forbid
      {"\u200bDesk", "\u200bDesk"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_folder_name(c.in), c.out) << c.in;
}

// COMPUTERNAME is returned exactly as set, even when it is blank or empty. When it is unset or not
// valid UTF-8, the trimmed host name is used, or "This computer" if that is empty.
TEST(DeviceName, ComputerNameExactlyAsSetElseTheHostName) {
  testing::ScopedEnv restore("COMPUTERNAME");
  setenv("COMPUTERNAME", "  Desk ", 1);
  EXPECT_EQ(device_name(), "  Desk ");
  setenv("COMPUTERNAME", "", 1);
  EXPECT_EQ(device_name(), "");

  unsetenv("COMPUTERNAME");
  char host[HOST_NAME_MAX + 1] = {};
  // The last byte of the zeroed buffer is never written, so the name stays terminated even when
  // gethostname cuts it short.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string trimmed = trim_white_space(host);
  EXPECT_EQ(device_name(), trimmed.empty() ? "This computer" : trimmed);

  setenv("COMPUTERNAME", "bad\xff", 1);  // not valid Unicode: the host name serves
  EXPECT_EQ(device_name(), trimmed.empty() ? "This computer" : trimmed);
}

// A state database in the folder, holding "computers" when given.
void write_state_db(const fs::path& folder, const std::optional<std::string>& computers) {
  // Opening creates the database. When no value is given, the "computers" key is never written,
  // which is the absent case.
  auto db = open_state_db(folder);
  ASSERT_TRUE(db.has_value());
  if (computers) {
    ASSERT_TRUE(db->meta_set("computers", *computers).has_value());
  }
}

TEST(ComputersList, ReadsTheCachedNames) {
  testing::TempDir dir;
  write_state_db(dir.path(), R"(["Desk", "Laptop", "Caf\u00e9"] )");
  EXPECT_EQ(computers_list(dir.path()), (std::vector<std::string>{"Desk", "Laptop", "Caf\u00e9"}));
}

TEST(ComputersList, AnythingButATextArrayGivesTheEmptyList) {
  // The values are, in order: the absent key, empty text, text that is not JSON, an object, an
  // array with a number in it, an array followed by more text, an unclosed array and a lone
  // string. None of them is a text array.
  const std::optional<std::string> values[] = {
      std::nullopt, "", "not json", R"({"a": 1})", R"(["Desk", 1])", R"(["Desk"] x)", R"(["Desk")", R"("Desk")", "null",
  };
  for (const auto& value : values) {
    testing::TempDir dir;
    write_state_db(dir.path(), value);
    EXPECT_TRUE(computers_list(dir.path()).empty()) << value.value_or("<absent>");
  }
  testing::TempDir dir;
  write_state_db(dir.path(), "[]");
  EXPECT_TRUE(computers_list(dir.path()).empty());
}

TEST(ComputersList, MissingOrBrokenDatabaseGivesTheEmptyListAndCreatesNothing) {
  testing::TempDir dir;
  // A missing folder is not created just to look for the list.
  EXPECT_TRUE(computers_list(dir / "absent").empty());
  EXPECT_FALSE(fs::exists(dir / "absent"));

  EXPECT_TRUE(computers_list(dir.path()).empty());
  // A folder that has no database is left without one.
  EXPECT_FALSE(fs::exists(dir / "state.db"));

  testing::TempDir broken;
  testing::write_file(broken / "state.db", "this is not a database");
  EXPECT_TRUE(computers_list(broken.path()).empty());
  // A file that is not a database is left exactly as it was.
  EXPECT_EQ(testing::read_file(broken / "state.db"), "this is not a database");

  testing::TempDir no_table;
  sqlite3* db = nullptr;
  // sqlite3_open creates an empty database file, one with no tables, and that too gives the empty
  // list.
  ASSERT_EQ(sqlite3_open((no_table / "state.db").c_str(), &db), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_TRUE(computers_list(no_table.path()).empty());
}

}  // namespace
}  // namespace vostal
