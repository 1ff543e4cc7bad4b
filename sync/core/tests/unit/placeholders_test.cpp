// Placeholders of the sync folder on real folders: identities, their times, the folder climb,
// marking in sync, and every road of making a placeholder instead of a download.
#include "ondemand/placeholders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/session.h"
#include "ondemand/support.h"
#include "support/cloud_root.h"
#include "support/content_hash.h"
#include "support/hooked_file_system.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;
using ondemand::convert_to_placeholder;
using ondemand::parse_identity;
using ondemand::placeholder_state;
using ondemand::PlaceholderIdentity;

// Tests how files and folders under a connected root become placeholders and what each one
// records. `parse_identity` and `PlaceholderIdentity` turn identity bytes into an id and a sha and
// back. `convert_to_placeholder`, `set_placeholder_identity` and `dehydrate_placeholder` act only
// inside a connected root and refuse a file that differs from what the caller expects.
// `ondemand::create_placeholder` answers `Placed`, `DownloadNeeded` or `LocalChanged`, and writes
// a base row only when it places. `PlaceholdersTest` registers `root` as connected around each
// test, and `open()` builds an on-demand session for the tests that create placeholders.
const std::string kSha(64, 'b');
// A second sha, different from `kSha`, so a test can tell an older identity from the one it
// writes.
const std::string kOldSha(64, 'c');

TEST(PlaceholderIdentityTest, ParsesIdAndSha) {
  struct Case {
    std::string bytes;
    std::string id;
    std::string sha;
  };
  // The id ends at the first newline, and everything after it is the sha, further newlines
  // included. Input with no newline is all id, and both `"\n"` and `""` give two empty fields.
  // Bytes that are not valid UTF-8 come back as the Unicode replacement character. The literal is
  // split after each hex escape because a hex escape takes every hex digit that follows, so
  // `"\xffd"` would be a single escape. The explicit length of 7 keeps the input exact.
  const Case cases[] = {
      {"\n", "", ""},
      {"abc", "abc", ""},
      {"id\nsha", "id", "sha"},
      {"id\nsha\nmore", "id", "sha\nmore"},
      {"", "", ""},
      {std::string("i\xff"
                   "d\nsh\xc3",
                   7),
       "i\xef\xbf\xbd"
       "d",
       "sh\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    auto [id, sha] = parse_identity(c.bytes);
    EXPECT_EQ(id, c.id) << c.bytes;
    EXPECT_EQ(sha, c.sha) << c.bytes;
  }
  EXPECT_EQ(PlaceholderIdentity::of("file-1", kSha).bytes, "file-1\n" + kSha);
  // A folder's identity is only a newline, which parses to an empty id and an empty sha. The
  // folder checks below expect exactly that.
  EXPECT_EQ(PlaceholderIdentity::folder().bytes, "\n");
}

std::int64_t mtime_ns(const fs::path& p) {
  struct stat st {};
  // `lstat` reads a link's own time, not its target's. `EXPECT` is used because gtest's `ASSERT`
  // cannot be used in a function that returns a value. On failure `st` stays zeroed and the result
  // is 0.
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  // Seconds and nanoseconds are folded into one count: 1'700'000'000 s plus 500'000'000 ns gives
  // 1'700'000'000'500'000'000.
  return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

std::uintmax_t size_of(const fs::path& p) { return fs::file_size(p); }

class PlaceholdersTest : public CloudRootTest {
 protected:
  // Stops when the base fixture skipped or failed. Otherwise it registers `root` as connected,
  // because the conversions below act only inside a connected root.
  void SetUp() override {
    CloudRootTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    add_connected_root(root);
  }
  void TearDown() override { remove_connected_root(root); }

  Session open() {
    // The session is opened with `dir / "app"` as its state folder, and this token file is written
    // there first.
    write_file(dir / "app" / "tokens.json", R"({"client_id":"c","access":"a","refresh":"r"})");
    Config c;
    c.root = root;
    c.server = "http://127.0.0.1:9/";
    c.account = "http://127.0.0.1:9";
    c.device = "test";
    c.lang = "en";
    c.state_folder = dir / "app";
    c.on_demand = true;
    auto session = open_session(c, system_file_system(), system_clock());
    EXPECT_TRUE(session) << sync_error_text(session.error());
    // Set after opening because a session that is not connected answers `DownloadNeeded` instead
    // of placing, as the download test shows.
    session->on_demand_connected = true;
    return std::move(*session);
  }

  static RemoteEntry row(const std::string& path, std::uint64_t size, const std::string& id = "id-1") {
    // The drive time of 1'700'000'000.5 s is expected back as 1'700'000'000'500'000'000 ns, both
    // in the file's mtime and in the base row.
    return RemoteEntry{id, path, size, 1'700'000'000.5, kSha};
  }

  static LocalFact fact_of(const fs::path& p) {
    // The local side as a plan last saw it: path, size and mtime in nanoseconds.
    // `create_placeholder` compares this against the disk.
    return LocalFact{p.string(), size_of(p), static_cast<std::uint64_t>(mtime_ns(p))};
  }
};

TEST_F(PlaceholdersTest, FolderClimbConvertsTopDownAndStopsAtAPlaceholder) {
  fs::create_directories(root / "a" / "b" / "c");
  // Converting the deepest folder climbs upward and converts `a`, `a/b` and `a/b/c`, each with the
  // empty folder identity and marked in sync.
  convert_to_placeholder(root / "a" / "b" / "c");
  for (const auto& f : {root / "a", root / "a" / "b", root / "a" / "b" / "c"}) {
    auto facts = placeholder_state(f);
    ASSERT_TRUE(facts) << f;
    EXPECT_EQ(facts->id, "");
    EXPECT_EQ(facts->sha, "");
    EXPECT_TRUE(facts->in_sync) << f;
  }
  EXPECT_FALSE(placeholder_state(root)) << "the root itself is never converted";

  // A placeholder folder on the way ends the climb: the plain folder above it stays plain.
  fs::create_directories(root / "plain" / "ph" / "q");
  {
    auto handle = cloud::PlaceholderHandle::open(root / "plain" / "ph", cloud::HandleAccess::Exclusive);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(cloud::convert(*handle, "mark\n", true));
  }
  convert_to_placeholder(root / "plain" / "ph" / "q");
  EXPECT_TRUE(placeholder_state(root / "plain" / "ph" / "q"));
  EXPECT_EQ(placeholder_state(root / "plain" / "ph")->id, "mark");
  EXPECT_FALSE(placeholder_state(root / "plain"));

  // Outside every connected root nothing happens.
  fs::create_directories(dir / "Outside" / "x");
  convert_to_placeholder(dir / "Outside" / "x");
  EXPECT_FALSE(placeholder_state(dir / "Outside" / "x"));
  // With the root unregistered, even a folder inside it is no longer converted.
  remove_connected_root(root);
  fs::create_directories(root / "later");
  convert_to_placeholder(root / "later");
  EXPECT_FALSE(placeholder_state(root / "later"));
}

TEST_F(PlaceholdersTest, MarkingWritesIdentityOnlyWhileTheFileIsAsSynced) {
  fs::create_directories(root / "d");
  write_file(root / "d" / "f.txt", "hello");
  const LocalStat synced{5, static_cast<std::uint64_t>(mtime_ns(root / "d" / "f.txt"))};

  // An edit the engine has not seen: not marked.
  const LocalStat other{6, synced.mtime};
  // The expected stat says 6 bytes, but the file has 5, so nothing is marked.
  EXPECT_FALSE(ondemand::set_placeholder_identity(root / "d" / "f.txt", "id-1", kSha, other));
  EXPECT_FALSE(placeholder_state(root / "d" / "f.txt"));

  ASSERT_TRUE(ondemand::set_placeholder_identity(root / "d" / "f.txt", "id-1", kSha, synced));
  auto facts = placeholder_state(root / "d" / "f.txt");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->id, "id-1");
  EXPECT_EQ(facts->sha, kSha);
  EXPECT_TRUE(facts->in_sync);
  EXPECT_FALSE(facts->dehydrated);
  // Marking a file also makes its parent folder a placeholder.
  EXPECT_TRUE(placeholder_state(root / "d")) << "its folder became a placeholder on the way";

  // An existing placeholder gets the new identity.
  ASSERT_TRUE(ondemand::set_placeholder_identity(root / "d" / "f.txt", "id-2", kOldSha));
  EXPECT_EQ(placeholder_state(root / "d" / "f.txt")->id, "id-2");
  EXPECT_EQ(read_file(root / "d" / "f.txt"), "hello");

  // Nothing is written through a link.
  write_file(root / "target.txt", "mine");
  fs::create_symlink(root / "target.txt", root / "link.txt");
  // Through a link the call fails, and the link's target gets no identity.
  EXPECT_FALSE(ondemand::set_placeholder_identity(root / "link.txt", "id-3", kSha));
  EXPECT_FALSE(placeholder_state(root / "target.txt"));
}

// "In sync" is size, time and inode; the bytes are checked before any hole is punched.
TEST_F(PlaceholdersTest, FreeingReadsTheFileAndKeepsARewriteThatLooksUnchanged) {
  const fs::path file = root / "f.txt";
  write_file(file, "hello");
  const LocalStat synced{5, static_cast<std::uint64_t>(mtime_ns(file))};
  const std::string hello_sha = testing::sha_of("hello");
  ASSERT_TRUE(ondemand::set_placeholder_identity(file, "id-1", hello_sha, synced));

  // Same size, the time put back: the mark still holds, the bytes do not.
  struct stat before {};
  ASSERT_EQ(::lstat(file.c_str(), &before), 0);
  write_file(file, "HELLO");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_TRUE(placeholder_state(file)->in_sync);

  // Freeing compares the file's bytes with `hello_sha` before punching any hole. On a mismatch it
  // fails, keeps `"HELLO"` and clears the in-sync mark.
  auto freed = ondemand::dehydrate_placeholder(file, hello_sha);
  ASSERT_FALSE(freed);
  EXPECT_EQ(read_file(file), "HELLO");
  auto facts = placeholder_state(file);
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->in_sync);
  EXPECT_FALSE(facts->dehydrated);

  // The synced bytes are freed.
  write_file(file, "hello");
  // The rewrite gave new times, so the identity is set again without a stat before the synced
  // bytes can be freed.
  ASSERT_TRUE(ondemand::set_placeholder_identity(file, "id-1", hello_sha));
  ASSERT_TRUE(ondemand::dehydrate_placeholder(file, hello_sha));
  EXPECT_TRUE(placeholder_state(file)->dehydrated);
}

// Three cases are downloaded instead of placed: an empty drive file, on-demand turned off, and a
// session that is not connected. None of them leaves a file.
TEST_F(PlaceholdersTest, EmptyDriveFileOrFilesOnDemandOffIsDownloaded) {
  Session session = open();
  auto answer = ondemand::create_placeholder(session, "empty.txt", std::nullopt, row("empty.txt", 0), kSha);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, PlaceAnswer::DownloadNeeded);
  session.config.on_demand = false;
  answer = ondemand::create_placeholder(session, "f.txt", std::nullopt, row("f.txt", 10), kSha);
  EXPECT_EQ(*answer, PlaceAnswer::DownloadNeeded);
  session.config.on_demand = true;
  session.on_demand_connected = false;
  answer = ondemand::create_placeholder(session, "f.txt", std::nullopt, row("f.txt", 10), kSha);
  EXPECT_EQ(*answer, PlaceAnswer::DownloadNeeded);
  EXPECT_FALSE(fs::exists(root / "empty.txt"));
  EXPECT_FALSE(fs::exists(root / "f.txt"));
}

TEST_F(PlaceholdersTest, NewPlaceholderDeepDownIsPlacedWithItsBaseRow) {
  Session session = open();
  // No local fact is given, so the plan expects no file at this path. The missing folders are
  // created as placeholders along the way.
  auto answer = ondemand::create_placeholder(session, "a/b/c/f.txt", std::nullopt, row("a/b/c/f.txt", 12345), kSha);
  ASSERT_TRUE(answer) << sync_error_text(answer.error());
  EXPECT_EQ(*answer, PlaceAnswer::Placed);
  const fs::path p = root / "a" / "b" / "c" / "f.txt";
  auto facts = placeholder_state(p);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->id, "id-1");
  EXPECT_EQ(facts->sha, kSha);
  EXPECT_TRUE(facts->dehydrated);
  EXPECT_TRUE(facts->in_sync);
  // The placeholder reports the drive's full size of 12345 bytes while its content is not on the
  // disk.
  EXPECT_EQ(size_of(p), 12345u);
  EXPECT_EQ(mtime_ns(p), 1'700'000'000'500'000'000);
  for (const auto& f : {root / "a", root / "a" / "b", root / "a" / "b" / "c"}) {
    auto folder = placeholder_state(f);
    ASSERT_TRUE(folder) << f;
    EXPECT_EQ(folder->id, "");
  }
  auto base = session.db.base_by_path("a/b/c/f.txt");
  ASSERT_TRUE(base && *base);
  EXPECT_EQ(**base, (BaseEntry{"a/b/c/f.txt", "id-1", kSha, 12345, 1'700'000'000'500'000'000}));
}

TEST_F(PlaceholdersTest, APlaceholderHasTheDriveTimeToTheNanosecondOrIsNotPlaced) {
  Session session = open();
  RemoteEntry near = row("near.txt", 10);
  // 1.0000000759 s is 1'000'000'075.9 ns, and the placeholder gets 1'000'000'076 ns, the nearest
  // nanosecond.
  near.mtime = 1.0000000759;  // between two 100 ns steps
  auto placed = ondemand::create_placeholder(session, "near.txt", std::nullopt, near, kSha);
  ASSERT_TRUE(placed) << sync_error_text(placed.error());
  EXPECT_EQ(*placed, PlaceAnswer::Placed);
  EXPECT_EQ(mtime_ns(root / "near.txt"), 1'000'000'076);

  RemoteEntry far = row("far.txt", 10);
  far.mtime = 1e12;
  // A time of 1e12 seconds is refused with an `Io` error, and neither a file nor a base row is
  // left.
  auto refused = ondemand::create_placeholder(session, "far.txt", std::nullopt, far, kSha);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Io);
  EXPECT_FALSE(fs::exists(root / "far.txt"));
  EXPECT_FALSE(*session.db.base_by_path("far.txt"));
}

// The user's save lands the moment the placeholder is made, before its row is written: the
// row records the placeholder as it was made, so the next scan sees the save as a change.
TEST_F(PlaceholdersTest, ASaveRightAfterThePlaceholderWasMadeIsNotRecordedAsIt) {
  Session session = open();
  const fs::path p = root / "f.txt";
  HookedFileSystem disk(system_file_system());
  // The hook fires when the new placeholder is found. It swaps in a different file by rename,
  // before the base row is written.
  disk.when_found(p, [&] {
    write_file(root / "f.txt.saving", "the user's save, longer than ten bytes");
    fs::rename(root / "f.txt.saving", p);
  });
  session.disk = &disk;
  auto answer = ondemand::create_placeholder(session, "f.txt", std::nullopt, row("f.txt", 10), kSha);
  // Restored before any `ASSERT` can return early. `disk` is declared after `session`, so it is
  // destroyed first, and the session would otherwise keep a pointer to it.
  session.disk = &system_file_system();
  ASSERT_TRUE(answer) << sync_error_text(answer.error());
  ASSERT_TRUE(disk.fired());
  EXPECT_EQ(*answer, PlaceAnswer::Placed);
  EXPECT_EQ(read_file(p), "the user's save, longer than ten bytes");
  auto base = session.db.base_by_path("f.txt");
  ASSERT_TRUE(base && *base);
  EXPECT_EQ(**base, (BaseEntry{"f.txt", "id-1", kSha, 10, 1'700'000'000'500'000'000}));
  // The row holds the placeholder's 10 bytes and drive time, while the disk holds the save. The
  // two differ, so the next scan sees a change.
  EXPECT_NE(stat_local(system_file_system(), p), std::optional<LocalStat>(LocalStat{10, 1'700'000'000'500'000'000}));
}

TEST_F(PlaceholdersTest, FileCreatedMeanwhileIsLeftAlone) {
  Session session = open();
  write_file(root / "f.txt", "a program wrote this");
  // A file exists where the plan expected none, so the answer is `LocalChanged`. The file is left
  // untouched and no row is written.
  auto answer = ondemand::create_placeholder(session, "f.txt", std::nullopt, row("f.txt", 10), kSha);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, PlaceAnswer::LocalChanged);
  EXPECT_EQ(read_file(root / "f.txt"), "a program wrote this");
  EXPECT_FALSE(placeholder_state(root / "f.txt"));
  EXPECT_FALSE(*session.db.base_by_path("f.txt"));
}

TEST_F(PlaceholdersTest, LinkOnTheWayIsNeverWrittenThrough) {
  Session session = open();
  fs::create_directories(dir / "Elsewhere");
  // `a` is a link to a folder outside the root. Placing through it is refused and `Elsewhere`
  // stays empty.
  fs::create_directory_symlink(dir / "Elsewhere", root / "a");
  auto answer = ondemand::create_placeholder(session, "a/b/f.txt", std::nullopt, row("a/b/f.txt", 10), kSha);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, PlaceAnswer::LocalChanged);
  EXPECT_TRUE(fs::is_empty(dir / "Elsewhere"));
  EXPECT_FALSE(*session.db.base_by_path("a/b/f.txt"));
}

TEST_F(PlaceholdersTest, UnchangedDehydratedOlderVersionIsUpdatedInPlace) {
  Session session = open();
  // A dehydrated placeholder carrying an older identity. Its fact matches the disk, so it is
  // replaced in place with the new size, id and time.
  const fs::path p = place("f.txt", 10, "old-id\n" + kOldSha);
  auto answer = ondemand::create_placeholder(session, "f.txt", fact_of(p), row("f.txt", 20, "new-id"), kSha);
  ASSERT_TRUE(answer) << sync_error_text(answer.error());
  EXPECT_EQ(*answer, PlaceAnswer::Placed);
  auto facts = placeholder_state(p);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->id, "new-id");
  EXPECT_EQ(facts->sha, kSha);
  EXPECT_TRUE(facts->dehydrated);
  EXPECT_TRUE(facts->in_sync);
  EXPECT_EQ(size_of(p), 20u);
  EXPECT_EQ(mtime_ns(p), 1'700'000'000'500'000'000);
  auto base = session.db.base_by_path("f.txt");
  ASSERT_TRUE(base && *base);
  EXPECT_EQ((*base)->size, 20u);
  EXPECT_EQ((*base)->id, "new-id");
}

TEST_F(PlaceholdersTest, FileWithContentOrChangedIsDownloaded) {
  Session session = open();
  // A placeholder whose content is on the disk.
  const fs::path hydrated = converted("h.txt", "content");
  // A plain file.
  write_file(root / "plain.txt", "plain");
  // A dehydrated placeholder that changed since the plan saw it.
  const fs::path changed = place("c.txt", 10);
  LocalFact stale = fact_of(changed);
  // One nanosecond off is enough for `c.txt` to count as changed since the plan saw it.
  stale.mtime += 1;

  for (const auto& [relative, fact] :
       {std::pair{std::string("h.txt"), fact_of(hydrated)},
        std::pair{std::string("plain.txt"), fact_of(root / "plain.txt")}, std::pair{std::string("c.txt"), stale}}) {
    auto answer = ondemand::create_placeholder(session, relative, fact, row(relative, 30, "new-id"), kSha);
    ASSERT_TRUE(answer) << relative;
    EXPECT_EQ(*answer, PlaceAnswer::DownloadNeeded) << relative;
    EXPECT_FALSE(*session.db.base_by_path(relative)) << relative;
  }
  EXPECT_EQ(read_file(hydrated), "content");
  // The refused placeholder keeps its earlier identity.
  EXPECT_EQ(placeholder_state(changed)->id, "id");
}

}  // namespace
}  // namespace vostal::testing
