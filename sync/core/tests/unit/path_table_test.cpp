// The compact tables under the scan and the plan: paths found again after the table grew
// past its first size while their hashes collide, texts that outlive the arena's blocks,
// and content hashes that compare exactly as their texts do.
#include "lib/path_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/plan_sides.h"
#include "engine/resident_rows.h"
#include "lib/text_arena.h"

namespace vostal {
namespace {

std::uint32_t few_hashes(std::string_view path) { return static_cast<std::uint32_t>(path.size() % 3); }

TEST(PathTable, FindsEveryPathAfterGrowingWithCollidingHashes) {
  PathTable table(few_hashes);
  table.reserve(4);
  std::vector<std::string> paths;
  for (int i = 0; i < 2000; ++i) paths.push_back("folder-" + std::to_string(i % 17) + "/file " + std::to_string(i));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto [index, added] = table.add(paths[i]);
    EXPECT_TRUE(added);
    EXPECT_EQ(index, i);
  }
  ASSERT_EQ(table.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(table.find(paths[i]), i) << paths[i];
    EXPECT_EQ(table.path(static_cast<PathTable::Index>(i)), paths[i]);
    // A second add finds the first.
    EXPECT_EQ(table.add(paths[i]), std::make_pair(static_cast<PathTable::Index>(i), false));
  }
  EXPECT_EQ(table.size(), paths.size());
  EXPECT_EQ(table.find("folder-1/file 20000"), PathTable::kNone);
  EXPECT_EQ(table.find(""), PathTable::kNone);
  EXPECT_EQ(PathTable().find("anything"), PathTable::kNone);
}

// Paths numbered without a lookup (as a scan records them) are found before the lookup
// takes them in, after, and by an add that looks up: with colliding hashes, with the
// table sized beforehand or growing, and with lookups made ahead by hash.
TEST(PathTable, PathsAddedWithoutALookupAreFoundAtEveryStep) {
  for (const bool sized : {false, true}) {
    SCOPED_TRACE(sized ? "sized beforehand" : "growing");
    PathTable table(few_hashes);
    if (sized) table.reserve(600);
    std::vector<std::string> paths;
    for (int i = 0; i < 600; ++i) paths.push_back("folder-" + std::to_string(i % 7) + "/file " + std::to_string(i));
    for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(table.add_new(paths[i]), i);
    // Not yet taken in: found one by one.
    EXPECT_EQ(table.find(paths[10]), 10u);
    EXPECT_EQ(table.find(paths[299]), 299u);
    EXPECT_EQ(table.find(paths[300]), PathTable::kNone);
    // An add that looks up takes them in first, so it finds them rather than adding twice.
    EXPECT_EQ(table.add(paths[5]), std::make_pair(PathTable::Index{5}, false));
    for (std::size_t i = 300; i < 500; ++i) EXPECT_EQ(table.add_new(paths[i]), i);
    table.index_pending();
    for (std::size_t i = 500; i < paths.size(); ++i) {
      const std::uint32_t hash = table.hash_of(paths[i]);
      table.prefetch(hash);
      EXPECT_EQ(table.add(paths[i], hash), std::make_pair(static_cast<PathTable::Index>(i), true));
    }
    ASSERT_EQ(table.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(table.find(paths[i]), i) << paths[i];
      EXPECT_EQ(table.find(paths[i], table.hash_of(paths[i])), i) << paths[i];
    }
    EXPECT_EQ(table.find("folder-1/file 9999"), PathTable::kNone);
  }
}

TEST(PathTable, TextsStayInPlaceAcrossBlocksAndMoves) {
  TextArena arena;
  std::vector<std::string_view> kept;
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back(std::string(static_cast<std::size_t>(i % 700), 'a' + i % 26));
  texts.push_back(std::string(3 << 20, 'z'));  // larger than any block
  for (const auto& t : texts) kept.push_back(arena.keep(t));
  TextArena moved = std::move(arena);
  kept.push_back(moved.keep("after the move"));
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(kept[i], texts[i]) << i;
  EXPECT_EQ(kept.back(), "after the move");
}

TEST(PlanSha, ComparesAsItsText) {
  TextArena arena;
  const std::string hash(64, 'a');
  const std::string other = std::string(63, 'a') + "b";
  const std::string upper(64, 'A');
  const PlanSha h = PlanSha::of(hash, arena);
  EXPECT_TRUE(h.present());
  EXPECT_EQ(h.text(), hash);
  EXPECT_TRUE(h.matches(hash));
  EXPECT_FALSE(h.matches(other));
  EXPECT_FALSE(h.matches(upper));  // the same bytes in capitals are another text
  EXPECT_FALSE(h.matches(""));
  EXPECT_TRUE(h == PlanSha::of(hash, arena));
  EXPECT_FALSE(h == PlanSha::of(other, arena));

  // Texts that are no usual SHA-256 are kept as they are.
  for (const std::string& odd : {upper, std::string(), std::string("not a hash"), hash + "0"}) {
    const PlanSha o = PlanSha::of(odd, arena);
    EXPECT_TRUE(o.present());
    EXPECT_EQ(o.text(), odd);
    EXPECT_TRUE(o.matches(odd));
    EXPECT_FALSE(o.matches(hash));
    EXPECT_FALSE(o == h);
    EXPECT_TRUE(o == PlanSha::of(odd, arena));
  }
  EXPECT_FALSE(PlanSha().present());
  EXPECT_FALSE(PlanSha().matches(""));
  EXPECT_EQ(PlanSha().text(), "");

  // A copy in another arena is the same hash, and outlives the first arena.
  PlanSha copies[2];
  {
    TextArena first;
    const PlanSha kept[2] = {PlanSha::of(hash, first), PlanSha::of(std::string(300, 'x'), first)};
    for (int i = 0; i < 2; ++i) copies[i] = kept[i].copy_to(arena);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(copies[i] == kept[i]);
  }
  EXPECT_EQ(copies[0].text(), hash);
  EXPECT_EQ(copies[1].text(), std::string(300, 'x'));
}

// Texts behind their lengths: the lengths that take one, two and three bytes, and texts
// longer than the stretch put together without the heap.
TEST(KeptText, GivesBackEveryTextWhateverItsLength) {
  TextArena arena(4096);
  std::vector<std::string> texts;
  for (std::size_t length : {0, 1, 127, 128, 255, 256, 16383, 16384, 100000}) {
    std::string text(length, 'a');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    texts.push_back(text);
  }
  std::vector<KeptText> kept;
  for (const std::string& text : texts) kept.push_back(KeptText::of(text, arena));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(kept[i].view(), texts[i]) << texts[i].size();
    EXPECT_GE(kept[i].kept_bytes(), texts[i].size());
    EXPECT_LE(kept[i].kept_bytes(), texts[i].size() + 3);
  }
}

}  // namespace
}  // namespace vostal
