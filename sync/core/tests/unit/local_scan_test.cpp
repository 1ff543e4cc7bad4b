// The local scan on real temporary trees, with failures injected through a file system that fails where told.
#include "scan/local_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <type_traits>
#include <utility>

#include "engine/session_paths.h"
#include "lib/hash.h"
#include "lib/sha256_stream.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::DiskOp;
using testing::FaultyFileSystem;
using testing::TempDir;
using testing::write_file;

const std::string kBadName = "This name can't be used in vostal.";
const std::string kBadFolder = "This folder can't be opened.";

class LocalScanTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root()); }
  fs::path root() const { return tmp_.path() / "root"; }
  fs::path at(const std::string& rel) const { return root() / rel; }
  void file(const std::string& rel, const std::string& bytes = "x") const { write_file(at(rel), bytes); }
  void folder(const std::string& rel) const { fs::create_directories(at(rel)); }

  ScanResult scan(const Rules& rules = {}) {
    auto result = scan_local(root(), rules, system_file_system());
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text);
    return result ? std::move(*result) : ScanResult{};
  }
  ScanResult scan_with(FolderLister& lister, const Rules& rules = {}) {
    auto result = scan_local(root(), rules, lister);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text);
    return result ? std::move(*result) : ScanResult{};
  }

  static std::vector<std::string> keys(const ScanResult& r) {
    std::vector<std::string> k;
    r.files.each([&](LocalFiles::Index i) { k.emplace_back(r.files.path(i)); });
    std::sort(k.begin(), k.end());
    return k;
  }

  TempDir tmp_;
};

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool odd_has(const ScanResult& r, const std::string& path, const std::string& note) {
  return std::find(r.odd.begin(), r.odd.end(), std::make_pair(path, note)) != r.odd.end();
}

TEST_F(LocalScanTest, EmptyFolderGivesEmptyResult) {
  ScanResult r = scan();
  EXPECT_TRUE(r.files.empty());
  EXPECT_TRUE(r.folders.empty());
  EXPECT_TRUE(r.odd.empty());
  EXPECT_TRUE(r.untouchable.empty());
}

TEST_F(LocalScanTest, RecordsFilesAndFoldersWithListingFacts) {
  file("a.txt", "hello");
  file("docs/deep/b.bin", std::string(1000, 'b'));
  folder("empty");
  ScanResult r = scan();
  EXPECT_EQ(keys(r), (std::vector<std::string>{"a.txt", "docs/deep/b.bin"}));
  EXPECT_EQ(r.folders, (std::unordered_set<std::string>{"docs", "docs/deep", "empty"}));
  const LocalFact& a = r.files.at("a.txt");
  EXPECT_EQ(a.path, at("a.txt"));
  EXPECT_EQ(a.size, 5u);
  auto st = stat_local(system_file_system(), at("a.txt"));
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(a.mtime, st->mtime);
  EXPECT_GT(a.mtime, 1'600'000'000'000'000'000ULL);
  EXPECT_EQ(r.files.at("docs/deep/b.bin").size, 1000u);
}

TEST_F(LocalScanTest, DecomposedNameIsKeyedInNfcAndKeepsOnDiskPath) {
  const std::string nfd = "e\xCC\x81t\xC3\xA9/Cafe\xCC\x81.txt";  // folder mixes both forms
  const std::string nfc = "\xC3\xA9t\xC3\xA9/Caf\xC3\xA9.txt";
  file(nfd, "1");
  ScanResult r = scan();
  ASSERT_EQ(keys(r), std::vector<std::string>{nfc});
  EXPECT_EQ(r.files.at(nfc).path, at(nfd));
  EXPECT_TRUE(r.folders.contains("\xC3\xA9t\xC3\xA9"));
  // Told without building it: the path as listed, and no other form of it.
  const LocalFiles::Index index = r.files.find(nfc);
  EXPECT_TRUE(r.files.disk_path_is(index, at(nfd).string()));
  EXPECT_FALSE(r.files.disk_path_is(index, at(nfc).string()));
  std::string no_slash = at(nfd).string();
  no_slash.erase(no_slash.rfind('/'), 1);
  EXPECT_FALSE(r.files.disk_path_is(index, no_slash));
  EXPECT_FALSE(r.files.disk_path_is(index, at(nfd).string() + "x"));
  // Placed at its path under the root, as a move leaves it.
  r.files.place(index, 1, 1);
  EXPECT_TRUE(r.files.disk_path_is(index, r.files.disk_path(index)));
  EXPECT_FALSE(r.files.disk_path_is(index, at(nfd).string()));
}

TEST_F(LocalScanTest, TwoNormalizationFormsOfOneNameGiveTheLaterListed) {
  file("Cafe\xCC\x81", "decomposed");
  file("Caf\xC3\xA9", "composed!!");
  ScanResult r = scan();
  ASSERT_EQ(r.files.size(), 1u);
  // Whichever the folder lists last wins.
  auto listing = system_folder_lister().open(root());
  ASSERT_TRUE(listing.has_value());
  ListedEntry entry;
  std::string last;
  while (auto more = (*listing)->next(entry)) {
    if (!*more) break;
    last = entry.name;
  }
  EXPECT_EQ(r.files.at("Caf\xC3\xA9").path, at(last));
}

TEST_F(LocalScanTest, IgnoredNamesAreAbsentEverywhereButOtherCaseIsScanned) {
  for (const std::string name : {".hidden", "~$report.docx", "Icon\r", "Thumbs.db", "desktop.ini"}) file(name);
  file(".git/config");
  file(".vostal-tmp/part\x01ial");  // an invalid name inside an ignored folder is never seen
  file("thumbs.db");
  file("Desktop.ini");
  file("Icon");
  ScanResult r = scan();
  EXPECT_EQ(keys(r), (std::vector<std::string>{"Desktop.ini", "Icon", "thumbs.db"}));
  EXPECT_TRUE(r.folders.empty());
  EXPECT_TRUE(r.odd.empty());
  EXPECT_TRUE(r.untouchable.empty());
}

TEST_F(LocalScanTest, LinksAndSpecialFilesAreSkippedSilently) {
  file("real.txt");
  folder("dir");
  fs::create_symlink(at("real.txt"), at("link-to-file"));
  fs::create_directory_symlink(at("dir"), at("link-to-dir"));
  fs::create_symlink(at("nowhere"), at("dangling"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mknod(at("socket").c_str(), S_IFSOCK | 0600, 0), 0);
  // A device node needs privileges; CI runs as root, elsewhere it is left out.
  bool device = ::mknod(at("null-device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  ScanResult r = scan();
  EXPECT_EQ(keys(r), std::vector<std::string>{"real.txt"});
  EXPECT_EQ(r.folders, std::unordered_set<std::string>{"dir"});
  EXPECT_TRUE(r.odd.empty());
  EXPECT_TRUE(r.untouchable.empty());
  for (const char* name : {"link-to-file", "link-to-dir", "dangling", "fifo", "socket"}) {
    EXPECT_FALSE(stat_local(system_file_system(), at(name)).has_value()) << name;
  }
  if (device) {
    EXPECT_FALSE(stat_local(system_file_system(), at("null-device")).has_value());
  }
}

TEST_F(LocalScanTest, OverlongNamesAndPathsAreOddAndUntouchable) {
  const std::string d(250, 'd');
  const std::string deep = d + "1/" + d + "2/" + d + "3";  // 755 bytes
  const std::string exact = deep + "/" + std::string(244, 'f');
  const std::string too_long_folder = deep + "/" + std::string(245, 'g');
  ASSERT_EQ(exact.size(), 1000u);
  ASSERT_EQ(too_long_folder.size(), 1001u);
  file(std::string(255, 'n'));
  file(exact);
  file(too_long_folder + "/inside.txt");
  // This file system holds names of at most 255 bytes; a longer one arrives through the listing.
  file("short");
  FaultyFileSystem lister;
  const std::string long_name = std::string(254, 'n') + "Ã©";  // 256 bytes in UTF-8
  lister.list_as(at("short"), long_name);

  ScanResult r = scan_with(lister);
  EXPECT_EQ(keys(r), (std::vector<std::string>{exact, std::string(255, 'n')}));
  EXPECT_EQ(r.odd.size(), 2u);
  EXPECT_TRUE(odd_has(r, long_name, kBadName));
  EXPECT_TRUE(odd_has(r, too_long_folder, kBadName));
  EXPECT_TRUE(contains(r.untouchable, long_name));
  EXPECT_TRUE(contains(r.untouchable, too_long_folder));
  EXPECT_FALSE(r.folders.contains(too_long_folder));
}

TEST_F(LocalScanTest, NamesThatAreNotUtf8BecomeReplacementForms) {
  file(
      "sub/bad\xFF"
      "name.txt");
  file("sub/ok.txt");
  file("sub/ctrl\x01.txt");
  ScanResult r = scan();
  const std::string shown = "sub/bad\xEF\xBF\xBDname.txt";
  EXPECT_TRUE(odd_has(r, shown, kBadName));
  EXPECT_TRUE(contains(r.untouchable, shown));
  EXPECT_TRUE(odd_has(r, "sub/ctrl\x01.txt", kBadName));
  EXPECT_EQ(keys(r), std::vector<std::string>{"sub/ok.txt"});
}

TEST_F(LocalScanTest, FolderThatCannotBeOpenedIsNotedOnce) {
  file("locked/secret.txt");
  file("locked/inner/more.txt");
  file("gone/x.txt");
  file("fine/y.txt");
  FaultyFileSystem lister;
  lister.fail_always(DiskOp::List, at("locked"), EACCES);
  lister.fail_always(DiskOp::List, at("gone"), ENOENT);  // vanished between listing and opening
  ScanResult r = scan_with(lister);
  EXPECT_EQ(keys(r), std::vector<std::string>{"fine/y.txt"});
  EXPECT_EQ(r.odd, (std::vector<std::pair<std::string, std::string>>{{"locked", kBadFolder}}));
  EXPECT_EQ(r.untouchable, std::vector<std::string>{"locked"});
  EXPECT_EQ(r.folders, std::unordered_set<std::string>{"fine"});
}

TEST_F(LocalScanTest, ListingErrorInTheMiddleMarksTheFolderAndGoesOn) {
  for (int i = 0; i < 5; ++i) file("sub/f" + std::to_string(i));
  FaultyFileSystem lister;
  lister.fail_listing_after(at("sub"), 2, EIO);
  ScanResult r = scan_with(lister);
  EXPECT_EQ(r.untouchable, std::vector<std::string>{"sub"});
  EXPECT_TRUE(r.odd.empty());
  EXPECT_EQ(r.files.size(), 5u);  // the remaining entries are still walked
}

TEST_F(LocalScanTest, RootThatCannotBeListedIsAnError) {
  auto missing = scan_local(root() / "missing", {}, system_file_system());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  EXPECT_EQ(missing.error().os_code, ENOENT);

  FaultyFileSystem lister;
  lister.fail_always(DiskOp::List, root(), EACCES);
  auto refused = scan_local(root(), {}, lister);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_code, EACCES);
}

TEST_F(LocalScanTest, RuleMatchedNamesAreSkippedSilently) {
  file("node_modules/pkg/index.js");
  file("Node_Modules/bad\x01name");  // never looked at, so never odd
  file("src/app.LOG");
  file("src/keep.txt");
  file("x.log/inside.txt");  // a type rule does not apply to folders
  Rules rules;
  rules.names = {"NODE_MODULES"};
  rules.types = {"log"};
  ScanResult r = scan(rules);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"src/keep.txt", "x.log/inside.txt"}));
  EXPECT_TRUE(r.odd.empty());
  EXPECT_TRUE(r.untouchable.empty());
  EXPECT_FALSE(r.folders.contains("node_modules"));
}

TEST_F(LocalScanTest, PlaceholderBitsAreIgnoredInListingsThatDoNotReportPlaceholders) {
  file("pinned/cloud.txt");
  folder("unpinned");
  file("unpinned/local.txt");
  FaultyFileSystem lister;
  lister.add_attributes(at("pinned"), attr::kPinned);
  lister.add_attributes(at("pinned/cloud.txt"), attr::kReparsePoint | attr::kOffline, attr::kTagCloud);
  lister.add_attributes(at("unpinned"), attr::kUnpinned);
  lister.add_attributes(at("unpinned/local.txt"), attr::kReparsePoint, attr::kTagCloud);
  ScanResult r = scan_with(lister);
  // A placeholder is not a name surrogate: it is scanned as a file.
  EXPECT_EQ(keys(r), (std::vector<std::string>{"pinned/cloud.txt", "unpinned/local.txt"}));
  EXPECT_TRUE(r.to_hydrate.empty());
  EXPECT_TRUE(r.to_dehydrate.empty());
  EXPECT_TRUE(r.pin_reset.empty());
  EXPECT_TRUE(r.dehydrated.empty());
  EXPECT_TRUE(r.plain_files.empty());
}

TEST(NameChecks, ValidNamesAndPaths) {
  // The name test never sees a "/", so it is only asked about single names.
  struct Case {
    std::string text;
    bool name;
    bool path;
  };
  const Case cases[] = {
      {"a", true, true},
      {"a/b", false, true},
      {"", false, false},
      {"a//b", false, false},
      {"a/", false, false},
      {"/a", false, false},
      {".", false, false},
      {"..", false, false},
      {"a/../b", false, false},
      {".profile", false, false},
      {"a/~$x", false, false},
      {"Thumbs.db", false, false},
      {"thumbs.db", true, true},
      {"back\\slash", false, false},
      {"tab\there", false, false},
      {"del\x7f", true, true},
      {"sp ace", true, true},
      {std::string(255, 'x'), true, true},
      {std::string(256, 'x'), false, false},
      {"\xC3\xA9t\xC3\xA9", true, true},
  };
  for (const auto& c : cases) {
    if (c.text.find('/') == std::string::npos) {
      EXPECT_EQ(is_valid_name(c.text), c.name) << c.text;
    }
    EXPECT_EQ(is_valid_path(c.text), c.path) << c.text;
  }
  std::string path_1000 = std::string(200, 'a');
  while (path_1000.size() + 201 <= 1000) path_1000 += "/" + std::string(200, 'a');
  path_1000 += "/" + std::string(1000 - path_1000.size() - 1, 'z');
  ASSERT_EQ(path_1000.size(), 1000u);
  EXPECT_TRUE(is_valid_path(path_1000));
  EXPECT_FALSE(is_valid_path(path_1000 + "z"));
}

TEST(NameChecks, IgnoredNames) {
  for (const std::string name : {".x", ".", "~$a", "Icon\r", "Thumbs.db", "desktop.ini"}) {
    EXPECT_TRUE(is_ignored_name(name)) << name;
  }
  for (const std::string name : {"", "Icon", "icon\r", "THUMBS.DB", "Desktop.ini", "~a", "a.", "x~$"}) {
    EXPECT_FALSE(is_ignored_name(name)) << name;
  }
}

// A folder holding only litter counts as empty and is removed with it, so litter must never
// be a synced file.
TEST(NameChecks, SystemLitterIsNeverSynced) {
  for (const std::string name : {".DS_Store", "Thumbs.db", "desktop.ini", "Icon\r", "._a", "._"}) {
    EXPECT_TRUE(is_system_litter_name(name)) << name;
    EXPECT_TRUE(is_ignored_name(name)) << name;
  }
  for (const std::string name : {"", ".", "_.a", "thumbs.db", "Icon", "~$a", ".x"}) {
    EXPECT_FALSE(is_system_litter_name(name)) << name;
  }
}

TEST(PathHelpers, ParentFolders) {
  EXPECT_TRUE(parent_folders("a").empty());
  EXPECT_EQ(parent_folders("a/b/c"), (std::vector<std::string>{"a", "a/b"}));
  EXPECT_EQ(parent_folders("x/y"), std::vector<std::string>{"x"});
}

TEST(PathHelpers, LocalPathStaysUnderTheRoot) {
  const fs::path root = "/srv/sync";
  EXPECT_EQ(local_path(root, "a/b.txt"), fs::path("/srv/sync/a/b.txt"));
  EXPECT_EQ(local_path(root, ""), root);
  EXPECT_EQ(local_path(root, "e\xCC\x81"), fs::path("/srv/sync/e\xCC\x81"));
  for (const std::string& bad :
       std::vector<std::string>{"../x", "a/../../etc/passwd", "a/./b", "..", std::string("a\0/b", 4)}) {
    EXPECT_TRUE(local_path(root, bad).empty()) << bad;
  }
}

// The Session forms only pass the folder root on; opening a real Session needs a drive.
static_assert(std::is_same_v<decltype(local_path(std::declval<const Session&>(), "a")), fs::path>);
static_assert(std::is_same_v<decltype(local_as_planned(std::declval<const Session&>(), "a", std::nullopt)), bool>);

TEST(Settling, TwoSecondsAfterTheLastWrite) {
  FakeClock clock;
  const std::int64_t now = clock.unix_nanos();
  EXPECT_FALSE(is_settled(static_cast<std::uint64_t>(now - 1'900'000'000), clock));
  EXPECT_TRUE(is_settled(static_cast<std::uint64_t>(now - 2'000'000'000), clock));
  EXPECT_TRUE(is_settled(0, clock));
  EXPECT_FALSE(is_settled(static_cast<std::uint64_t>(now + 10'000'000'000), clock));
  clock.advance(std::chrono::seconds(12));
  EXPECT_TRUE(is_settled(static_cast<std::uint64_t>(now + 10'000'000'000), clock));
}

TEST_F(LocalScanTest, LocalUnchangedFollowsSizeAndTime) {
  file("f.txt", "abc");
  ScanResult r = scan();
  const LocalFact fact = r.files.at("f.txt");
  EXPECT_TRUE(local_unchanged(system_file_system(), fact));

  LocalFact older = fact;
  older.mtime -= 1;
  EXPECT_FALSE(local_unchanged(system_file_system(), older));
  LocalFact other_size = fact;
  other_size.size += 1;
  EXPECT_FALSE(local_unchanged(system_file_system(), other_size));

  fs::remove(at("f.txt"));
  EXPECT_FALSE(local_unchanged(system_file_system(), fact));
  folder("f.txt");
  EXPECT_FALSE(local_unchanged(system_file_system(), fact));
}

TEST_F(LocalScanTest, LocalAsPlanned) {
  file("seen.txt", "abc");
  LocalFact fact = scan().files.at("seen.txt");
  EXPECT_TRUE(local_as_planned(system_file_system(), root(), "seen.txt", fact));
  write_file(at("seen.txt"), "abcd");
  EXPECT_FALSE(local_as_planned(system_file_system(), root(), "seen.txt", fact));

  // Without a fact the plan saw nothing: only "still nothing" is as planned.
  EXPECT_TRUE(local_as_planned(system_file_system(), root(), "new.txt", std::nullopt));
  file("new.txt");
  EXPECT_FALSE(local_as_planned(system_file_system(), root(), "new.txt", std::nullopt));
  fs::create_symlink(at("nowhere"), at("link"));
  EXPECT_FALSE(local_as_planned(system_file_system(), root(), "link", std::nullopt));
  folder("made");
  EXPECT_FALSE(local_as_planned(system_file_system(), root(), "made", std::nullopt));
}

// The system's coarse clock, which it may stamp changes of files from, in Unix nanoseconds.
std::uint64_t coarse_clock_nanos() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return unix_nanos(now);
}

// Keeps what the scan offered.
class OfferedFiles final : public RecentFiles {
 public:
  explicit OfferedFiles(std::uint64_t since) : since_(since) {}
  std::uint64_t since() const override { return since_; }
  void offer(LocalFiles::Index index, std::string_view relative, LocalFact fact) override {
    offered.push_back({index, std::string(relative), std::move(fact)});
  }

  struct Offer {
    LocalFiles::Index index;
    std::string relative;
    LocalFact fact;
  };
  std::vector<Offer> offered;

 private:
  std::uint64_t since_;
};

TEST_F(LocalScanTest, OffersTheFilesChangedSinceAGivenTimeAsItRecordsThem) {
  file("old.txt", "old");
  file("sub/old too.txt", "old");
  file("sub/edited.txt", "before");
  struct stat old_state {};
  ASSERT_EQ(::lstat(at("sub/edited.txt").c_str(), &old_state), 0);
  const std::uint64_t since = file_change_clock_nanos();
  ASSERT_GT(since, unix_ctime_nanos(old_state));
  // The system may stamp a change from its coarse clock, which moves on in ticks: once that
  // has passed `since`, what is written from here on is later, however it is stamped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (coarse_clock_nanos() <= since && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
  write_file(at("sub/edited.txt"), "after the time");
  file("new.txt", "new");
  // A change of the time alone is a change of the file's state too.
  ::chmod(at("old.txt").c_str(), 0600);

  OfferedFiles recent(since);
  auto result = scan_local(root(), {}, system_file_system(), {}, &recent);
  ASSERT_TRUE(result);
  std::vector<std::string> paths;
  for (const auto& [index, relative, fact] : recent.offered) {
    paths.emplace_back(result->files.path(index));
    EXPECT_EQ(relative, result->files.path(index));
    const LocalFact scanned = result->files.fact(index);
    EXPECT_EQ(fact.path, scanned.path);
    EXPECT_EQ(fact.size, scanned.size);
    EXPECT_EQ(fact.mtime, scanned.mtime);
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"new.txt", "old.txt", "sub/edited.txt"}));

  OfferedFiles every(1);
  ASSERT_TRUE(scan_local(root(), {}, system_file_system(), {}, &every));
  EXPECT_EQ(every.offered.size(), 4u);
  OfferedFiles none(std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(scan_local(root(), {}, system_file_system(), {}, &none));
  EXPECT_TRUE(none.offered.empty());
}

class HashFileTest : public LocalScanTest {};

TEST_F(HashFileTest, DigestsOfKnownContent) {
  file("empty", "");
  std::string big(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  file("big", big);
  EXPECT_EQ(hash_file(at("empty")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_file(at("big")), "bfe74807c87a64433433238baa29cb800d0e4b5f3b8c96037ab15b620e9633c5");
}

// The content is read to its end whatever its size against the one read buffer (1 MiB):
// a read that ends short at the size the file had at its open ends the hashing, any other
// goes on. Each digest is checked against the same bytes hashed whole.
TEST_F(HashFileTest, DigestsOfEverySizeAroundTheReadBuffer) {
  constexpr std::size_t kBuffer = 1024 * 1024;
  for (std::size_t size :
       {std::size_t{1}, std::size_t{28}, kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer, 2 * kBuffer + 5}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) & 0xFF);
    const std::string name = "sized-" + std::to_string(size);
    file(name, bytes);
    Sha256Stream whole;
    whole.add(bytes);
    const std::string expected = whole.hex().value();
    EXPECT_EQ(hash_file(at(name)), expected) << size;
    EXPECT_EQ(hash_file(system_file_system(), at(name)), expected) << size;
  }
}

// A file system that only wraps open_regular still hashes through it: its faults strike
// and the digest is the real disk's.
TEST_F(HashFileTest, HashesThroughAWrappingFileSystemsOpen) {
  file("doc.txt", "content of a document");
  FaultyFileSystem disk;
  const auto hashed = hash_file(at("doc.txt"));
  ASSERT_TRUE(hashed);
  const std::string expected = *hashed;
  EXPECT_EQ(hash_file(disk, at("doc.txt")), expected);
  disk.inject({.op = testing::DiskOp::OpenRegular, .error = EIO, .path = at("doc.txt")});
  auto failed = hash_file(disk, at("doc.txt"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().os_code, EIO);
  EXPECT_EQ(hash_file(disk, at("doc.txt")), expected);
}

// Hashing an edited file leaves its access time as it was: marking it read would write the
// file's record back for every changed file a turn hashes. Its access time is set no later
// than its last write, which a read would otherwise move on.
TEST_F(HashFileTest, LeavesTheAccessTimeOfAnEditedFileAsItWas) {
  file("edited.txt", "edited content");
  const timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("edited.txt").c_str(), past, 0), 0);
  ASSERT_TRUE(hash_file(at("edited.txt")));
  struct stat after {};
  ASSERT_EQ(::stat(at("edited.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_atim.tv_sec, 1'600'000'000);
}

// Only a file's owner may open it without marking it read (others get EPERM): anyone else's
// file is opened as usual and hashed, and a file that refuses every open fails as such.
TEST_F(HashFileTest, AFileThatRefusesAnUnmarkedOpenIsStillHashed) {
  file("theirs.txt", "someone else's content");
  const auto expected = hash_file(at("theirs.txt"));
  ASSERT_TRUE(expected);
  FaultyFileSystem disk;
  disk.inject({.op = testing::DiskOp::OpenRegular, .error = EPERM, .path = at("theirs.txt")});
  EXPECT_EQ(hash_file(disk, at("theirs.txt")), *expected);
  disk.fail_always(testing::DiskOp::OpenRegular, at("theirs.txt"), EPERM);
  auto refused = hash_file(disk, at("theirs.txt"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_code, EPERM);
}

TEST_F(HashFileTest, RefusesEverythingButRegularFilesWithoutBlocking) {
  file("real", "data");
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang here
  ASSERT_EQ(::mknod(at("socket").c_str(), S_IFSOCK | 0600, 0), 0);
  fs::create_symlink(at("real"), at("link"));
  folder("dir");
  for (const char* name : {"fifo", "socket", "link", "dir"}) {
    auto h = hash_file(at(name));
    ASSERT_FALSE(h.has_value()) << name;
    EXPECT_EQ(h.error().kind, ErrorKind::Io) << name;
  }
  auto missing = hash_file(at("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code, ENOENT);
}

}  // namespace
}  // namespace vostal
