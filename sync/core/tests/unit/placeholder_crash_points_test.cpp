// A kill at any step of the layer's changes of a file leaves it safe: no file with holes is
// readable, the file keeps its own mode, and the next fetch brings exactly the drive's bytes.
// Each case runs the change in a child process that ends at the named step, as a kill would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_fetch.h"
#include "cloud/crash_points.h"
#include "cloud/owner_power.h"
#include "cloud/placeholder_facts.h"
#include "cloud/placeholder_mode.h"
#include "cloud/record_store.h"
#include "support/block_provider.h"
#include "support/cloud_root.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;

// The provider: every fetch gets the file from the block it asks for to the end, in one piece.
void serve_from(const cloud::FetchCallbackInfo& info) {
  constexpr std::int64_t kBlock = 4096;
  const auto& content = *static_cast<const std::string*>(info.context);
  const auto offset = static_cast<std::size_t>(std::max<std::int64_t>(info.required_offset, 0) / kBlock * kBlock);
  (void)cloud::transfer({info.connection_key, info.transfer_key, info.request_key, cloud::TransferStatus::Success,
                         std::span<const char>(content).subspan(std::min(offset, content.size())),
                         static_cast<std::int64_t>(offset)});
}

// Files below the folder that a program could read while they hold holes.
std::vector<std::string> readable_holes(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0444) == 0) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const off_t hole = lseek(fd, 0, SEEK_HOLE);
    close(fd);
    if (hole >= 0 && hole < st.st_size) found.push_back(entry.path().filename().string());
  }
  return found;
}

// As root, the capabilities that pass permission bits by go, so that the layer meets the bits
// the way it does for every user.
void bound_by_permission_bits() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  (void)syscall(SYS_capset, &header, data);
}

// Runs the change in a child that ends at the step; its exit status, kCrashPointStatus when it
// got there, -1 when it did not end by itself.
int ended_with(const char* step, const std::function<void()>& change) {
  cloud::release_facts_connection();
  const pid_t pid = fork();
  if (pid == 0) {
    bound_by_permission_bits();
    cloud::stop_at_crash_point(step);
    change();
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool stopped_at(const char* step, const std::function<void()>& change) {
  return ended_with(step, change) == cloud::kCrashPointStatus;
}

class CrashPointsTest : public ServedCloudRootTest {
 protected:
  CrashPointsTest() : ServedCloudRootTest(serve_from) {}

  // After the stop: nothing readable holds holes; the next fetch brings the drive's bytes and
  // the file has its own mode again.
  void expect_safe_and_whole(const char* step, const fs::path& file, mode_t own_mode) {
    EXPECT_EQ(readable_holes(root), std::vector<std::string>{}) << step;
    ASSERT_TRUE(cloud::ensure_local_content(file)) << step;
    EXPECT_EQ(read_file(file), content) << step;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << step;
    EXPECT_EQ(st.st_mode & 07777, own_mode) << step;
    auto record = cloud::read_record(file, true);
    ASSERT_TRUE(record && *record) << step;
    EXPECT_TRUE((*record)->fully_on_disk(content.size())) << step;
    if (std::string_view(step) == "piece.written") {
      // Data where the record says missing, and a time moved: to the layer, as a program's change
      // made while nothing watched. It keeps the bytes and marks the file; the turn compares them
      // with the drive's and marks it in sync, as they are the same.
      EXPECT_TRUE((*record)->keep_as_copy) << step;
    } else {
      EXPECT_TRUE((*record)->in_sync(st)) << step;
    }
  }
};

TEST_F(CrashPointsTest, ANewPlaceholderIsWholeBeforeItHasItsName) {
  const mode_t own_mode = 0640;
  const mode_t before = umask(0666 & ~own_mode);
  for (const char* step : {"create.made", "create.sized", "create.recorded", "create.facts", "create.no_bits"}) {
    const fs::path file = root / "new.bin";
    ASSERT_TRUE(stopped_at(step, [&] { place("new.bin", content.size()); })) << step;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << step;
    place("new.bin", content.size());
    expect_safe_and_whole(step, file, own_mode);
    fs::remove(file);
  }
  umask(before);
}

TEST_F(CrashPointsTest, FreeingMarksAndTakesTheBitsBeforeItPunches) {
  for (const char* step : {"missing.mode_saved", "missing.facts", "missing.no_bits", "free.marked", "free.punched"}) {
    const fs::path file = converted("doc.bin", content);
    ASSERT_EQ(chmod(file.c_str(), 0604), 0);
    ASSERT_TRUE(stopped_at(step, [&] {
      auto handle = cloud::PlaceholderHandle::open(file, cloud::HandleAccess::Exclusive);
      if (handle) (void)cloud::dehydrate(*handle);
    })) << step;
    expect_safe_and_whole(step, file, 0604);
    fs::remove(file);
  }
}

TEST_F(CrashPointsTest, AFetchStoppedAtAnyStepIsTakenUpByTheNext) {
  for (const char* step : {"fill.writable", "piece.written", "piece.timed", "whole.writable", "whole.facts",
                           "whole.recorded", "whole.mode_cleared", "whole.bits_back"}) {
    const fs::path file = place("doc.bin", content.size());
    ASSERT_TRUE(cloud::change_mode(file.string(), 0620));
    ASSERT_TRUE(stopped_at(step, [&] { (void)cloud::ensure_local_content(file); })) << step;
    expect_safe_and_whole(step, file, 0620);
    fs::remove(file);
  }
}

// A stop just after a file got its own bits back leaves its row of facts behind. The owner's own
// chmod 000 later stands: the old mode never comes back over it, and its whole content needs
// nothing fetched.
TEST_F(CrashPointsTest, AStopAsTheBitsComeBackBringsNoOldModeBackOverTheOwnersChmod) {
  const fs::path file = place("doc.bin", content.size());
  ASSERT_TRUE(cloud::change_mode(file.string(), 0620));
  ASSERT_TRUE(stopped_at("whole.bits_back", [&] { (void)cloud::ensure_local_content(file); }));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & 07777, 0620u);
  ASSERT_EQ(chmod(file.c_str(), 0), 0);  // the owner's, underneath, while vostal is stopped
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(cloud::shown_mode(file.string(), st) & 07777, 0u);
  auto record = cloud::read_record(file, true);
  ASSERT_TRUE(record && *record);
  EXPECT_TRUE((*record)->fully_on_disk(content.size()));
  ASSERT_TRUE(cloud::ensure_local_content(file));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  EXPECT_EQ(read_file(file), content);
}

// A fetch writes into a file whose bits the layer took as the owner's own change (the file takes
// the owner's write bit alone first), with no call of the owner's helper, and nothing it leaves
// between two pieces is readable.
TEST_F(CrashPointsTest, AFetchWritesWithoutTheOwnersHelperAndLeavesNothingReadable) {
  if (!cloud::passes_bits_as_owner()) GTEST_SKIP() << "NOT CHECKED: this system allows no user namespaces";
  const fs::path file = place("doc.bin", content.size());
  ASSERT_TRUE(cloud::change_mode(file.string(), 0620));
  const int ended = ended_with("", [&] {
    // One piece of three: the file is written but not whole yet.
    const bool fetched = cloud::fetch_content(file, content.size() - 100, 100).has_value();
    struct stat st {};
    const bool unreadable = stat(file.c_str(), &st) == 0 && (st.st_mode & 0444) == 0;
    const bool no_helper = cloud::owner::helper_pid() == 0;
    _exit(fetched && unreadable ? (no_helper ? 0 : 2) : 1);
  });
  EXPECT_EQ(ended, 0) << "2: the owner's helper was asked";
  EXPECT_EQ(readable_holes(root), std::vector<std::string>{});
  expect_safe_and_whole("after a part", file, 0620);
}

// A program's first read of a file whose content is missing opens it for reading through the
// mount; a stop while it is being opened leaves no read bit behind, and the drive's bytes come
// next. A stop after part of it came leaves that part readable to the layer alone.
TEST_F(CrashPointsTest, AReadOpenOfAFileWithoutBitsLeavesNoBitsBehind) {
  if (!cloud::passes_bits_as_owner())
    GTEST_SKIP() << "NOT CHECKED: this system allows no user namespaces, so the layer opens such a file with the "
                    "owner's read bit for the moment of the open, and a kill then leaves it readable";
  for (const char* step : {"grant.read", "owner.opened"}) {
    const fs::path file = place("doc.bin", content.size());
    ASSERT_TRUE(cloud::change_mode(file.string(), 0620));
    ASSERT_TRUE(cloud::fetch_content(file, 4096, 100));
    // The fetch left it the owner's write bit alone, the layer's state until it is whole.
    struct stat part {};
    ASSERT_EQ(stat(file.c_str(), &part), 0);
    EXPECT_EQ(part.st_mode & 07777, static_cast<mode_t>(S_IWUSR)) << step;
    // The open itself either stops at the step or gets a descriptor that reads the part on the
    // disk, without the file's bits changing.
    const int ended = ended_with(step, [&] {
      const int fd = cloud::open_for_layer(file.string(), O_RDONLY);
      char first = 0;
      struct stat st {};
      const bool reads = fd >= 0 && pread(fd, &first, 1, 4096) == 1 && first == content[4096];
      _exit(reads && stat(file.c_str(), &st) == 0 && st.st_mode == part.st_mode ? 0 : 1);
    });
    EXPECT_EQ(ended, std::string_view(step) == "owner.opened" ? cloud::kCrashPointStatus : 0) << step;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, part.st_mode) << step << ": only part of it is on the disk";
    expect_safe_and_whole(step, file, 0620);
    fs::remove(file);
  }
}

}  // namespace
}  // namespace vostal::testing
