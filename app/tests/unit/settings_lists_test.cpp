// Typed rule lists, the switched-off drive folders with other computers' folders, and the
// drive place proposed for a new folder pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lib/paths.h"
#include "lib/rules.h"
#include "settings/suggest_there.h"
#include "settings/text_lists.h"

namespace vostal {
namespace {

using List = std::vector<std::string>;

TEST(SplitRuleList, CutsTrimsNormalisesSortsAndDropsRepeats) {
  struct Case {
    std::string text;
    RuleListKind kind;
    List stored;
  } cases[] = {
      {"*.JPG; *.jpg,,png\r\n .Mp4", RuleListKind::Types, {"jpg", "mp4", "png"}},
      {"**..Tar.GZ", RuleListKind::Types, {"tar.gz"}},
      // Stars go before dots only: "*.*" keeps its second star.
      {"*.*", RuleListKind::Types, {"*"}},
      // Pieces of only stars, dots or blanks go; so does a no-break space on its own.
      {"*, ., **.., \t,\xC2\xA0", RuleListKind::Types, {}},
      // Capitals beyond ASCII are lower-cased too; the Unicode blanks around go.
      {"\xE3\x80\x80*.\xC3\x89T\xC3\x89\xE2\x80\x83", RuleListKind::Types, {"\xC3\xA9t\xC3\xA9"}},
      // Only ',', ';' and line feeds cut: a blank inside a piece stays.
      {"a b|c", RuleListKind::Types, {"a b|c"}},
      {"/node_modules/, .git ,Cache", RuleListKind::Names, {".git", "Cache", "node_modules"}},
      {"/build/;a/b;//;;", RuleListKind::Names, {"a/b", "build"}},
      // A name keeps its dots and stars; a text sorts before a longer one it begins.
      {"*.tmp\nab\na", RuleListKind::Names, {"*.tmp", "a", "ab"}},
      {"", RuleListKind::Names, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_rule_list(c.text, c.kind), c.stored) << c.text;
}

TEST(CleanSkipList, TrimsSlashesDropsEmptiesRepeatsAndEntriesInsideOthers) {
  struct Case {
    List sent, stored;
  } cases[] = {
      {{"a/", "/a/b", "c", "c/", ""}, {"a", "c"}},
      {{"ab", "a", "a b", "a/b/c"}, {"a", "a b", "ab"}},
      {{"x/y/z", "x/y", "//"}, {"x/y"}},
      {{"Z", "a"}, {"Z", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_skip_list(c.sent), c.stored);
}

// The list as it was cleaned when every entry was compared with every other one: the
// reference for the cleaning that looks entries up instead.
List clean_by_comparing_all(const List& sent) {
  List cleaned;
  for (const auto& entry : sent) {
    std::string trimmed = to_owned_text(entry);
    if (!trimmed.empty()) cleaned.push_back(std::move(trimmed));
  }
  sort_unique_bytes(cleaned);
  List inside;
  std::size_t position = 0;
  while (auto found = first_inside(cleaned, position, cleaned)) inside.push_back(std::move(*found));
  std::erase_if(cleaned, [&](const std::string& entry) {
    return std::find(inside.begin(), inside.end(), entry) != inside.end();
  });
  return cleaned;
}

TEST(CleanSkipList, KeepsWhatComparingEveryPairKept) {
  const List cases[] = {
      {"a", "a/b", "a//b/c", "a/./b", "ab", "a b"},
      // The same folder written two ways: neither lies below the other.
      {"a/b", "a//b", "a/./b/", "x/y/../y"},
      // ".." takes back the name before it; a leading one climbs out of everything.
      {"a/b/..", "a/c", "b/../a/d", "../a", "../a/b", "..", "../.."},
      // A folder with no names left holds every entry that does not climb out.
      {".", "x", "y/z", "../w"},
      {"a/..", "b", "../../c"},
      {"Z", "z/y", "Caf\xC3\xA9/a", "Caf\xC3\xA9", "\xC3\xA9"},
      {"a\tb", "a", "a\tb/c", " /x", " "},
  };
  for (const auto& sent : cases)
    EXPECT_EQ(clean_skip_list(sent), clean_by_comparing_all(sent)) << ::testing::PrintToString(sent);

  // Lists drawn from a few awkward names, repeatable from the seed.
  const char* names[] = {"a", "b", "ab", "..", ".", "", "A"};
  std::mt19937 draw(31);
  for (int round = 0; round < 2000; ++round) {
    List sent(draw() % 12);
    for (auto& entry : sent) {
      const int depth = 1 + static_cast<int>(draw() % 4);
      for (int i = 0; i < depth; ++i) entry += (i ? "/" : "") + std::string(names[draw() % std::size(names)]);
    }
    ASSERT_EQ(clean_skip_list(sent), clean_by_comparing_all(sent)) << ::testing::PrintToString(sent);
  }
}

// The computers ['Laptop', 'Desk'] seen from 'Desk'.
TEST(ChooseFolders, OtherComputersFoldersLiveInKeepOwnFolderIsLeftAlone) {
  const List computers = {"Laptop", "Desk"};
  struct Case {
    const char* name;
    List skip, keep;
    List stored_skip, stored_keep;
  } cases[] = {
      {"switched off", {"Laptop"}, {"Laptop", "Laptop"}, {}, {}},
      {"left on", {}, {}, {}, {"Laptop"}},
      {"left on, kept once", {}, {"Laptop", "Old"}, {}, {"Laptop", "Old"}},
      {"a folder inside it off", {"Laptop/Pictures"}, {}, {"Laptop/Pictures"}, {"Laptop"}},
      {"own folder off", {"Desk", "/Desk/"}, {}, {"Desk"}, {"Laptop"}},
      {"own folder never kept", {}, {"Desk"}, {}, {"Desk", "Laptop"}},
      {"keep sorted, repeats of others stay", {}, {"b", "a", "a"}, {}, {"Laptop", "a", "a", "b"}},
  };
  for (const auto& c : cases) {
    FolderChoice choice = choose_folders(c.skip, c.keep, computers, "Desk");
    EXPECT_EQ(choice.skip, c.stored_skip) << c.name;
    EXPECT_EQ(choice.keep, c.stored_keep) << c.name;
  }
}

TEST(SuggestPlace, OwnFolderThenNameNumberedPastNearbyPlaces) {
  auto pair_at = [](std::string there) { return Pair{"id", "/x", std::move(there), false}; };
  struct Case {
    std::string local;
    std::vector<Pair> pairs;
    std::string place;
  } cases[] = {
      {"/home/u/Documents", {}, "Desk/Documents"},
      {"/home/u/Documents/", {pair_at("Desk/Music")}, "Desk/Documents"},
      {"/home/u/Documents", {pair_at("Desk/Documents")}, "Desk/Documents 2"},
      {"/home/u/Documents", {pair_at("Desk/Documents/Old"), pair_at("Desk/Documents 2")}, "Desk/Documents 3"},
      // Every candidate lies inside the pair's place: the plain form comes back.
      {"/home/u/Documents", {pair_at("Desk")}, "Desk/Documents"},
      // Place comparison is exact: another case is another place.
      {"/home/u/Documents", {pair_at("desk/Documents")}, "Desk/Documents"},
      {"/", {}, "Desk/Folder"},
      {"/home/u/.config", {}, "Desk/config"},
      {"/home/u/ ..", {}, "Desk/Folder"},
      {"/home/u/a\tb\\c", {}, "Desk/a b c"},
      // NFC: "e" with a combining acute becomes one character.
      {"/home/u/Cafe\xCC\x81", {}, "Desk/Caf\xC3\xA9"},
      // Names the drive does not hold: the next form that it does, else no name at all.
      {"/home/u/Thumbs.db", {}, "Desk/Thumbs.db 2"},
      {"/home/u/Thumbs.db", {pair_at("Desk/Thumbs.db 2")}, "Desk/Thumbs.db 3"},
      {"/home/u/Thumbs.db", {pair_at("Desk")}, "Desk/Thumbs.db 2"},
      {"/home/u/~$draft", {}, "Desk/Folder"},
      {"/home/u/~$draft", {pair_at("Desk/Folder")}, "Desk/Folder 2"},
      {"/home/u/~$draft", {pair_at("Desk")}, "Desk/Folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest_place("Desk", c.local, c.pairs), c.place) << c.local;
}

}  // namespace
}  // namespace vostal
