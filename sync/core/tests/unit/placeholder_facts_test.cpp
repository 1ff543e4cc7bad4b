// The layer's facts of a file without permission bits belong to that file alone: a file that took
// its inode never gets them, and a file whose row is lost (the table removed or damaged, the file
// copied with its attributes) is taken up from its own attributes and fetched again.
#include "cloud/placeholder_facts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_fetch.h"
#include "cloud/open_registry.h"
#include "cloud/placeholder_mode.h"
#include "cloud/record_store.h"
#include "cloud/sync_root_registry.h"
#include "platform/file_times.h"
#include "platform/host_facts.h"
#include "support/block_provider.h"
#include "support/cloud_root.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 4096;

struct stat status_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st;
}

std::string attribute_of(const fs::path& p, const char* name) {
  std::string value(64 * 1024, '\0');
  const ssize_t n = getxattr(p.c_str(), name, value.data(), value.size());
  value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return value;
}

// A file of `size` zeros with the time the drive gave the placeholders and no permission bits, as a
// restore from a backup leaves one; with the layer's attributes given, as a copy that keeps them.
void make_like_a_restore(const fs::path& p, std::size_t size, const std::string& record, const std::string& mode) {
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  if (!record.empty()) {
    ASSERT_EQ(fsetxattr(fd, cloud::kRecordAttribute, record.data(), record.size(), 0), 0);
  }
  if (!mode.empty()) {
    ASSERT_EQ(fsetxattr(fd, cloud::kModeAttribute, mode.data(), mode.size(), 0), 0);
  }
  const timespec times[2] = {{0, UTIME_OMIT}, timespec_of_unix_nanos(kDriveTimeNs)};
  ASSERT_EQ(futimens(fd, times), 0);
  ASSERT_EQ(fchmod(fd, 0), 0);
  close(fd);
}

class PlaceholderFactsTest : public ServedCloudRootTest {
 protected:
  // A placeholder with its own mode 0620 and its second block fetched. (Not its first: a later
  // fetch from the start of a file of the same size, time and inode would join that download.)
  fs::path placed_with_a_block(const std::string& name) {
    const fs::path file = place(name, content.size());
    EXPECT_TRUE(cloud::change_mode(file.string(), 0620));
    EXPECT_TRUE(cloud::fetch_content(file, kBlock, kBlock));
    auto record = cloud::read_record(file, true);
    EXPECT_TRUE(record && *record && !(*record)->on_disk.empty()) << name;
    return file;
  }

  fs::path facts_db() const { return dir / "data" / "vostal-cf" / "facts.db"; }

  // The file reads as a placeholder with nothing on the disk, shows its own mode, and the next
  // fetch brings the drive's bytes and its own bits back.
  void expect_taken_up_and_fetched(const fs::path& file, const std::string& identity) {
    auto record = cloud::read_record(file, true);
    ASSERT_TRUE(record) << record.error().text;
    ASSERT_TRUE(*record);
    EXPECT_EQ((*record)->identity, identity);
    EXPECT_EQ((*record)->on_disk, std::vector<cloud::ByteRange>{});
    const struct stat st = status_of(file);
    EXPECT_EQ(st.st_mode & 0444, 0u);
    EXPECT_EQ(cloud::shown_mode(file.string(), st) & 07777, 0620u);
    auto fetched = cloud::ensure_local_content(file);
    ASSERT_TRUE(fetched) << fetched.error().text;
    EXPECT_TRUE(read_file(file) == content) << "not the drive's bytes";
    EXPECT_EQ(status_of(file).st_mode & 07777, 0620u);
  }
};

// A placeholder removed underneath (nothing saw it go), and a file of the same size, time and
// no bits that took its inode: the zeros of the new file are never taken for the old one's
// content on the disk.
TEST_F(PlaceholderFactsTest, AFileThatTookAnInodeNeverGetsTheRowOfTheOneBefore) {
  struct Case {
    const char* name;
    bool keeps_attributes;  // restored with the layer's attributes of the removed one
  };
  int n = 0;
  for (const Case& c : {Case{"a plain file of the owner's", false}, Case{"a restored copy", true}}) {
    SCOPED_TRACE(c.name);
    const std::string prefix = std::to_string(++n);
    const fs::path file = placed_with_a_block(prefix + "doc.bin");
    const ino_t ino = status_of(file).st_ino;
    const std::string record = attribute_of(file, cloud::kRecordAttribute);
    const std::string mode = attribute_of(file, cloud::kModeAttribute);
    ASSERT_FALSE(mode.empty());
    ASSERT_EQ(unlink(file.c_str()), 0);
    // The file system hands the inode out again; a few tries find it.
    fs::path taker;
    for (int i = 0; i < 64 && taker.empty(); ++i) {
      const fs::path candidate = root / (prefix + "new" + std::to_string(i) + ".bin");
      make_like_a_restore(candidate, content.size(), c.keeps_attributes ? record : "", c.keeps_attributes ? mode : "");
      if (HasFatalFailure()) return;
      if (status_of(candidate).st_ino == ino) taker = candidate;
    }
    if (taker.empty()) GTEST_SKIP() << "NOT CHECKED: the file system gave the removed inode to no new file";
    auto read = cloud::read_record(taker, true);
    ASSERT_TRUE(read) << read.error().text;
    if (c.keeps_attributes) {
      ASSERT_TRUE(*read);
      EXPECT_EQ((*read)->on_disk, std::vector<cloud::ByteRange>{});
      ASSERT_TRUE(cloud::ensure_local_content(taker));
      EXPECT_TRUE(read_file(taker) == content) << "not the drive's bytes";
    } else {
      EXPECT_FALSE(*read) << "the owner's own file, no placeholder";
      EXPECT_EQ(cloud::shown_mode(taker.string(), status_of(taker)) & 07777, 0u);
    }
  }
}

// Every way a row goes missing while the files stay: they are taken up from their own attributes
// and fetched again, never "no facts" for good.
TEST_F(PlaceholderFactsTest, FilesWhoseRowsAreLostAreTakenUpAndFetchedAgain) {
  struct Case {
    const char* name;
    // Loses the rows of the files, or makes the copies to be read; the files to check.
    std::function<std::vector<fs::path>(const std::vector<fs::path>&)> lose;
  };
  const auto table_gone = [&](const std::vector<fs::path>& files) {
    cloud::release_facts_connection();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(facts_db().string() + suffix);
    return files;
  };
  const auto table_damaged = [&](const std::vector<fs::path>& files) {
    cloud::release_facts_connection();
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(facts_db().string() + suffix);
    write_file(facts_db(), std::string(8192, 'x'));
    return files;
  };
  const auto copied_with_attributes = [&](const std::vector<fs::path>& files) {
    std::vector<fs::path> copies;
    for (const fs::path& file : files) {
      const fs::path copy = file.string() + ".copy";
      make_like_a_restore(copy, content.size(), attribute_of(file, cloud::kRecordAttribute),
                          attribute_of(file, cloud::kModeAttribute));
      copies.push_back(copy);
    }
    return copies;
  };
  const auto older_build = [&](const std::vector<fs::path>& files) {
    // It kept the mode alone on the file, and its rows went with its table.
    for (const fs::path& file : files) {
      EXPECT_EQ(setxattr(file.c_str(), cloud::kModeAttribute, "0620", 4, 0), 0);
    }
    return table_gone(files);
  };
  const Case cases[] = {
      {"the table removed", table_gone},
      {"the table damaged", table_damaged},
      {"copies made with their attributes", copied_with_attributes},
      {"files an older build left, its table gone", older_build},
  };
  // Each case files of its own, kept to the end: a new file on the inode of one just removed, of
  // the same size and time, would join the downloads still known for that one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = std::to_string(++n);
    const std::vector<fs::path> files = {placed_with_a_block(prefix + "part.bin"),
                                         place(prefix + "none.bin", content.size())};
    ASSERT_TRUE(cloud::change_mode(files[1].string(), 0620));
    for (const fs::path& file : c.lose(files)) expect_taken_up_and_fetched(file, identity_of("id"));
  }
}

// A device number that changed (as btrfs gives between boots) finds the same row: nothing of what
// is on the disk is fetched again.
TEST_F(PlaceholderFactsTest, AChangedDeviceNumberFindsTheSameRow) {
  const fs::path file = placed_with_a_block("doc.bin");
  const struct stat st = status_of(file);
  const cloud::FactsFile here = cloud::facts_file_at(file.string(), st);
  if (here.birth_ns == 0) GTEST_SKIP() << "NOT CHECKED: this file system keeps no birth times";
  auto lock = cloud::lock_records();
  auto kept = cloud::facts_as_kept(here);
  ASSERT_TRUE(kept && *kept);
  cloud::FactsFile before = here;
  before.st.st_dev = st.st_dev + 1000;
  ASSERT_TRUE(cloud::forget_facts(st));
  ASSERT_TRUE(cloud::keep_facts(before, **kept));
  // Read anew, under a hold of its own.
  cloud::release_facts_connection();
  auto found = cloud::facts_as_kept(here);
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->record.on_disk, (*kept)->record.on_disk);
  EXPECT_EQ((*found)->own_mode, 0620u);
}

// The rows are changed only with the file's records held: the reads that take a row this thread
// holds without the table's lock rest on it.
TEST_F(PlaceholderFactsTest, RowsAreChangedOnlyWithTheFilesRecordsHeld) {
  cloud::FactsFile file;
  file.st.st_dev = 1;
  file.st.st_ino = 3'000'000;
  cloud::PlaceholderRecord record;
  record.identity = identity_of("held");
  EXPECT_FALSE(cloud::keep_facts(file, {record, 0644}));
  EXPECT_FALSE(cloud::forget_facts(file.st));
  auto lock = cloud::lock_record_of(file.st.st_dev, file.st.st_ino);
  EXPECT_TRUE(cloud::keep_facts(file, {record, 0644}));
  EXPECT_TRUE(cloud::forget_facts(file.st));
}

// The table's log is folded into the table by a thread of its own once it passes a step, long
// before the writer that holds a fetch's records would fold it itself; so is the log of a table
// begun anew where a damaged one was set aside.
TEST_F(PlaceholderFactsTest, TheLogIsFoldedIntoTheTableBesideTheWriters) {
  constexpr std::uintmax_t kFoldStepBytes = 1000 * (4096 + 24);  // frames of the log as the step counts them
  const fs::path log = facts_db().string() + "-wal";
  const auto size_of = [](const fs::path& p) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(p, ec);
    return ec ? 0 : size;
  };
  cloud::PlaceholderRecord record;
  record.identity = identity_of("folded");
  cloud::FactsFile file;
  file.st.st_dev = 1;
  file.st.st_ino = 4'000'000;
  for (const char* table : {"the first", "one begun anew"}) {
    SCOPED_TRACE(table);
    if (file.st.st_ino > 4'000'000) {
      cloud::release_facts_connection();
      for (const char* suffix : {"-wal", "-shm"}) fs::remove(facts_db().string() + suffix);
      write_file(facts_db(), std::string(8192, 'x'));
    }
    const ino_t first = file.st.st_ino;
    for (; size_of(log) <= kFoldStepBytes || file.st.st_ino == first; ++file.st.st_ino) {
      ASSERT_LT(file.st.st_ino, first + 100'000) << "the log never passed the step";
      auto lock = cloud::lock_record_of(file.st.st_dev, file.st.st_ino);
      ASSERT_TRUE(cloud::keep_facts(file, {record, 0644}));
    }
    const std::uintmax_t table_before = size_of(facts_db());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (size_of(facts_db()) <= table_before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(size_of(facts_db()), table_before) << "the rows never reached the table";
  }
}

// Rows of files that went while nothing served the folder go at the next connection, and so does
// the row of a file whose own bits came back.
TEST_F(PlaceholderFactsTest, RowsOfFilesThatWentAreDroppedBeforeTheFolderIsServed) {
  const fs::path gone = place("gone.bin", content.size());
  const fs::path stays = place("stays.bin", content.size());
  const struct stat gone_st = status_of(gone);
  ASSERT_EQ(unlink(gone.c_str()), 0);
  ASSERT_TRUE(cloud::forget_facts_of_gone_files(root));
  auto lock = cloud::lock_records();
  auto dropped = cloud::facts_as_kept({gone_st});
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(*dropped);
  auto kept = cloud::facts_as_kept(cloud::facts_file_at(stays.string(), status_of(stays)));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept);
}

// Where another sync root shares the folder's file system, a row the walk did not see may be that
// root's: it stays until no walk has seen it for a week.
TEST_F(PlaceholderFactsTest, ARowUnseenGoesOnlyAfterAWeekWhereAnotherRootSharesTheDisk) {
  ASSERT_NO_FATAL_FAILURE(register_root(dir / "Other", "f2", "vostal 2"));
  const fs::path gone = place("gone.bin", content.size());
  const struct stat st = status_of(gone);
  ASSERT_EQ(unlink(gone.c_str()), 0);
  const auto row_kept = [&] {
    auto lock = cloud::lock_record_of(st.st_dev, st.st_ino);
    auto row = cloud::facts_as_kept({st});
    EXPECT_TRUE(row);
    return row && row->has_value();
  };
  ASSERT_TRUE(cloud::forget_facts_of_gone_files(root));
  EXPECT_TRUE(row_kept()) << "seen by no walk only just now";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(facts_db().c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  const std::string unseen = "UPDATE facts SET seen = seen - 8 * 24 * 3600 WHERE ino = " + std::to_string(st.st_ino);
  EXPECT_EQ(sqlite3_exec(db, unseen.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(cloud::forget_facts_of_gone_files(root));
  EXPECT_FALSE(row_kept()) << "seen by no walk for eight days";
}

// A file whose last name goes loses its row at once, unless this process holds it open: what is
// read through that still needs it.
TEST_F(PlaceholderFactsTest, ARowGoesWithTheLastNameOfItsFileUnlessTheFileIsHeldOpen) {
  const fs::path linked = place("linked.bin", content.size());
  const fs::path held = place("held.bin", content.size());
  const fs::path gone = place("gone.bin", content.size());
  ASSERT_EQ(link(linked.c_str(), (root / "other-name.bin").c_str()), 0);
  auto open = cloud::FileOpen::acquire(status_of(held).st_dev, status_of(held).st_ino, false);
  ASSERT_TRUE(open);
  struct Case {
    fs::path file;
    bool kept;
  };
  for (const Case& c : {Case{linked, true}, Case{held, true}, Case{gone, false}}) {
    SCOPED_TRACE(c.file.filename().string());
    const struct stat st = status_of(c.file);
    ASSERT_EQ(unlink(c.file.c_str()), 0);
    cloud::forget_facts_of_removed(st);
    auto lock = cloud::lock_record_of(st.st_dev, st.st_ino);
    auto row = cloud::facts_as_kept({st});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->has_value(), c.kept);
  }
}

}  // namespace
}  // namespace vostal::testing
