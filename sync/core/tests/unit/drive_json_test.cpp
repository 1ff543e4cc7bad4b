// Drive paths of a synced folder and the reading of drive entries and change events.
#include <gtest/gtest.h>

#include "api/drive.h"

namespace vostal {
namespace {

using nlohmann::json;

// Sixty-four lowercase hex digits, the one form the sha reader accepts (see the test at 68), so
// entries and events built with it keep their sha.
const std::string sha_a(64, 'a');

// A drive path maps to a local one only when it lies strictly below the folder, compared
// case-sensitively and by whole components: "Laptop/Photos2" shares the text prefix
// "Laptop/Photos" but is refused. The folder itself, with or without a trailing slash, and any
// parent also give nullopt. An empty folder stands for the whole drive, so every path, even the
// empty one, maps to itself.
TEST(DrivePaths, LocalPathOf) {
  struct Case {
    const char* folder;
    const char* drive_path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Laptop/Photos", "Laptop/Photos/2024/a.jpg", "2024/a.jpg"},
      {"Laptop/Photos", "Laptop/Photos/a.jpg", "a.jpg"},
      {"Laptop/Photos", "Laptop/Photos", std::nullopt},
      {"Laptop/Photos", "Laptop/Photos/", std::nullopt},
      {"Laptop/Photos", "Laptop/Photos2/b.jpg", std::nullopt},
      {"Laptop/Photos", "Laptop/photos/b.jpg", std::nullopt},
      {"Laptop/Photos", "Laptop", std::nullopt},
      {"Laptop/Photos", "Elsewhere/c.jpg", std::nullopt},
      {"", "any/path", "any/path"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The streamed folder and path name the row that failed.
    EXPECT_EQ(local_path_of(c.folder, c.drive_path), c.expected) << c.folder << " | " << c.drive_path;
  }
}

// A default client has an empty `there` and passes paths through unchanged; a pair prefixes its
// own folder and a slash, so "x/y" becomes "P/x/y".
TEST(DrivePaths, RemotePathOfSyncFolderAndPair) {
  ApiClient sync_folder;
  EXPECT_EQ(remote_path(sync_folder, "x/y"), "x/y");
  ApiClient pair;
  pair.there = "P";
  EXPECT_EQ(remote_path(pair, "x/y"), "P/x/y");
  pair.there = "Laptop/Photos";
  // Round trip: "2024/a.jpg" becomes "Laptop/Photos/2024/a.jpg" and local_path_of strips it back
  // to "2024/a.jpg".
  EXPECT_EQ(local_path_of(pair.there, remote_path(pair, "2024/a.jpg")), "2024/a.jpg");
}

TEST(DriveJson, RemoteEntryFromJson) {
  auto full =
      remote_entry_from_json(json{{"id", "f1"}, {"path", "a/b.txt"}, {"size", 12}, {"mtime", 1.5}, {"sha", sha_a}});
  EXPECT_EQ(full, (RemoteEntry{"f1", "a/b.txt", 12, 1.5, sha_a}));

  // Loose fields fall back instead of failing the entry.
  auto loose = remote_entry_from_json(json{{"id", "f2"}, {"path", "c"}, {"size", -1}, {"mtime", "x"}, {"sha", ""}});
  // Size -1 becomes 0, the text mtime becomes 0 and the empty sha becomes nullopt, yet the entry
  // is still returned.
  EXPECT_EQ(loose, (RemoteEntry{"f2", "c", 0, 0, std::nullopt}));
  // Only a JSON integer counts as a size: 1.0 is a float and falls back to 0, while an integer
  // mtime is widened to 7.0.
  EXPECT_EQ(remote_entry_from_json(json{{"id", "f"}, {"path", "c"}, {"size", 1.0}, {"mtime", 7}})->size, 0u);
  EXPECT_EQ(remote_entry_from_json(json{{"id", "f"}, {"path", "c"}, {"mtime", 7}})->mtime, 7.0);

  // A given path is used and "path" is not read.
  EXPECT_EQ(remote_entry_from_json(json{{"id", "f3"}}, "given/p")->path, "given/p");
  // With a path passed in, even a "path" field of the wrong type does not refuse the entry.
  EXPECT_EQ(remote_entry_from_json(json{{"id", "f3"}, {"path", 5}}, "given/p")->path, "given/p");

  // Only id and path are required: a missing or non-string id, a missing path, or a value that is
  // not an object refuses the whole entry.
  EXPECT_EQ(remote_entry_from_json(json{{"path", "c"}}), std::nullopt);
  EXPECT_EQ(remote_entry_from_json(json{{"id", 3}, {"path", "c"}}), std::nullopt);
  EXPECT_EQ(remote_entry_from_json(json{{"id", "f"}}), std::nullopt);
  EXPECT_EQ(remote_entry_from_json(json::array({"id", "path"})), std::nullopt);
}

TEST(DriveJson, OnlyA64DigitLowercaseHexShaCounts) {
  const json cases[] = {"",
                        std::string(63, 'a'),
                        std::string(65, 'a'),
                        std::string(64, 'A'),
                        std::string(63, 'a') + "g",
                        "../../etc/passwd",
                        5,
                        nullptr};
  for (const auto& sha : cases) {
    EXPECT_EQ(json_sha(sha), std::nullopt) << sha.dump();
    // A bad sha only drops the sha field; the entry itself still parses.
    EXPECT_EQ(remote_entry_from_json(json{{"id", "f"}, {"path", "p"}, {"sha", sha}})->sha, std::nullopt);
  }
  std::string good = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_EQ(json_sha(good), good);
}

TEST(DriveJson, SmallReaders) {
  EXPECT_EQ(json_text("x"), "x");
  EXPECT_EQ(json_text(""), "");
  EXPECT_EQ(json_text(1), std::nullopt);
  EXPECT_EQ(optional_text_json(std::nullopt).dump(), "null");
  EXPECT_EQ(optional_text_json("ab").dump(), "\"ab\"");
  EXPECT_EQ(json_int64(json::parse("9223372036854775807")), INT64_MAX);
  // One past INT64_MAX parses as an unsigned JSON number and is refused rather than wrapped, while
  // INT64_MIN itself still fits.
  EXPECT_EQ(json_int64(json::parse("9223372036854775808")), std::nullopt);
  EXPECT_EQ(json_int64(json::parse("-9223372036854775808")), INT64_MIN);
  // A float is refused even when whole, and so is a string of digits.
  EXPECT_EQ(json_int64(json::parse("1.0")), std::nullopt);
  EXPECT_EQ(json_int64(json::parse("\"1\"")), std::nullopt);
}

// Starts from a valid event (n 1, kind put, id f1, path a.txt) and overwrites or adds each given
// field, so event({{"n", 1.5}}) differs from the base only in n.
json event(json fields) {
  json e = {{"n", 1}, {"kind", "put"}, {"id", "f1"}, {"path", "a.txt"}};
  for (auto& [k, v] : fields.items()) e[k] = v;
  return e;
}

TEST(ChangeFeed, ReadsEventsWithTheirOptionalFields) {
  auto e = change_event_from_json(event({{"was", "old.txt"}, {"size", 5}, {"mtime", 2}, {"sha", sha_a}}));
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (ChangeEvent{1, "put", "f1", "a.txt", "old.txt", 5, 2.0, sha_a}));
  // Unlike entries, loose optional fields of an event become nullopt rather than 0: "was" that is
  // not text, size -1, a text mtime and the empty sha. An unknown kind is kept as given.
  auto loose = change_event_from_json(event({{"was", 1}, {"size", -1}, {"mtime", "x"}, {"sha", ""}, {"kind", "odd"}}));
  ASSERT_TRUE(loose);
  EXPECT_EQ(*loose, (ChangeEvent{1, "odd", "f1", "a.txt", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ChangeFeed, OneBadEventRefusesTheWholeAnswer) {
  const json bad_events[] = {
      event({{"n", 1.5}}),
      event({{"n", json::parse("9223372036854775808")}}),
      event({{"n", "1"}}),
      event({{"id", nullptr}}),
      event({{"kind", 3}}),
      event({{"path", json::array()}}),
      json::array({1, "put", "f1", "a.txt"}),
  };
  for (const auto& bad : bad_events) {
    // The bad event follows a valid one, so this checks that the whole answer is refused, not just
    // the bad event dropped.
    json answer = {{"events", json::array({event({}), bad})}, {"cursor", 7}};
    EXPECT_EQ(changes_from_json(answer), std::nullopt) << bad.dump();
  }
  json no_id = event({});
  no_id.erase("id");
  EXPECT_EQ(changes_from_json(json{{"events", json::array({no_id})}, {"cursor", 7}}), std::nullopt);

  EXPECT_EQ(changes_from_json(json{{"cursor", 7}}), std::nullopt);
  EXPECT_EQ(changes_from_json(json{{"events", json::object()}, {"cursor", 7}}), std::nullopt);
  // The cursor must be an integer: 7.0 is refused, while -1 is accepted below.
  EXPECT_EQ(changes_from_json(json{{"events", json::array()}, {"cursor", 7.0}}), std::nullopt);
  EXPECT_EQ(changes_from_json(json::array()), std::nullopt);

  auto good = changes_from_json(json{{"events", json::array()}, {"cursor", -1}, {"reset", true}, {"more", 1}});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->cursor, -1);
  EXPECT_TRUE(good->reset);
  EXPECT_FALSE(good->more);  // only JSON true counts
}

TEST(ChangeFeed, EventsSeenFromAPairFolder) {
  const std::string there = "Laptop/Photos";
  // Parses a base event with the given fields and views it from the pair folder; the dereference
  // relies on the event parsing.
  auto in = [&](json fields) { return event_relative_to(*change_event_from_json(event(fields)), there); };

  auto inside = in({{"path", "Laptop/Photos/2024/a.jpg"}});
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->kind, "put");
  EXPECT_EQ(inside->path, "2024/a.jpg");

  // A put outside the folder is dropped entirely.
  EXPECT_EQ(in({{"path", "Laptop/Photos2/b.jpg"}}), std::nullopt);

  // A move from inside to outside is seen as a delete: the new path is empty, "was" is made
  // relative, and id and size carry over.
  auto moved_out = in({{"kind", "move"}, {"path", "Elsewhere/c.jpg"}, {"was", "Laptop/Photos/c.jpg"}, {"size", 3}});
  ASSERT_TRUE(moved_out);
  EXPECT_EQ(moved_out->kind, "delete");
  EXPECT_EQ(moved_out->path, "");
  EXPECT_EQ(moved_out->was, "c.jpg");
  EXPECT_EQ(moved_out->size, 3u);
  EXPECT_EQ(moved_out->id, "f1");

  // A move from outside into the folder stays a move, but "was" is cleared because the old place
  // is outside.
  auto moved_in = in({{"kind", "move"}, {"path", "Laptop/Photos/d.jpg"}, {"was", "Elsewhere/d.jpg"}});
  ASSERT_TRUE(moved_in);
  EXPECT_EQ(moved_in->kind, "move");
  EXPECT_EQ(moved_in->path, "d.jpg");
  EXPECT_EQ(moved_in->was, std::nullopt);

  // A delete outside is still returned, as a delete with an empty path, unlike the put outside at
  // 152.
  auto removed_outside = in({{"kind", "delete"}, {"path", "Elsewhere/e.jpg"}});
  ASSERT_TRUE(removed_outside);
  EXPECT_EQ(removed_outside->kind, "delete");
  EXPECT_EQ(removed_outside->path, "");
  EXPECT_EQ(removed_outside->was, std::nullopt);

  // An empty folder leaves the event's paths as they are.
  auto unchanged = event_relative_to(*change_event_from_json(event({{"path", "Elsewhere/x"}})), "");
  EXPECT_EQ(unchanged->path, "Elsewhere/x");
}

}  // namespace
}  // namespace vostal
