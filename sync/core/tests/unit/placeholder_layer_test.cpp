// The placeholder store on real folders: sparse creation, in-sync marks, dehydration and
// revert rules, identities, attribute words and exclusive handles.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "cloud/cloud_fetch.h"
#include "cloud/owner_power.h"
#include "cloud/placeholder_attributes.h"
#include "cloud/placeholder_facts.h"
#include "cloud/placeholder_handle.h"
#include "cloud/placeholder_mode.h"
#include "cloud/placeholder_record.h"
#include "cloud/record_store.h"
#include "support/cloud_root.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;
using cloud::HandleAccess;
using cloud::PlaceholderHandle;

struct stat status_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

bool has_no_data(const fs::path& p) {
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  off_t data = lseek(fd, 0, SEEK_DATA);
  int err = errno;
  close(fd);
  return data < 0 && err == ENXIO;
}

cloud::PlaceholderInfo info_of(const fs::path& p) {
  auto handle = PlaceholderHandle::open(p, HandleAccess::Shared);
  EXPECT_TRUE(handle);
  auto info = cloud::get_info(*handle);
  EXPECT_TRUE(info) << p;
  return info.value_or(cloud::PlaceholderInfo{});
}

PlaceholderHandle exclusive(const fs::path& p) {
  auto handle = PlaceholderHandle::open(p, HandleAccess::Exclusive);
  EXPECT_TRUE(handle) << p;
  return std::move(*handle);
}

void touch(const fs::path& p) { ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0); }

using PlaceholderLayerTest = CloudRootTest;

TEST_F(PlaceholderLayerTest, NewPlaceholderHasSizeAndTimeButNoContent) {
  auto p = place("big.bin", 10 * 1000 * 1000);
  struct stat st = status_of(p);
  EXPECT_EQ(st.st_size, 10 * 1000 * 1000);
  EXPECT_EQ(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, kDriveTimeNs);
  EXPECT_TRUE(has_no_data(p));
  // The record itself may take one block of the file system; the content takes none.
  EXPECT_LE(st.st_blocks * 512, 4096);
  EXPECT_TRUE(info_of(p).in_sync);
}

TEST_F(PlaceholderLayerTest, IdentityBytesRoundTrip) {
  const std::string binary("id\0with\nbreaks\xff", 15);
  for (const std::string& identity : {identity_of("file-1"), std::string("\n"), binary, std::string(2000, 'x')}) {
    auto p = place("f" + std::to_string(identity.size()), 5, identity);
    EXPECT_EQ(info_of(p).identity, identity);
  }
  cloud::NewPlaceholder too_long{"long", 5, kDriveTimeNs, kDriveTimeNs, std::string(4097, 'x'), true};
  auto made = cloud::create_placeholders(root, {&too_long, 1});
  ASSERT_TRUE(made);
  EXPECT_FALSE((*made)[0]);
  EXPECT_FALSE(fs::exists(root / "long"));
}

TEST_F(PlaceholderLayerTest, CreationGivesOneResultPerEntry) {
  write_file(root / "taken", "mine");
  std::vector<cloud::NewPlaceholder> entries{{"new", 7, kDriveTimeNs, kDriveTimeNs, "\n", true},
                                             {"taken", 7, kDriveTimeNs, kDriveTimeNs, "\n", true},
                                             {"a/b", 7, kDriveTimeNs, kDriveTimeNs, "\n", true},
                                             {"..", 7, kDriveTimeNs, kDriveTimeNs, "\n", true}};
  auto made = cloud::create_placeholders(root, entries);
  ASSERT_TRUE(made);
  ASSERT_EQ(made->size(), 4u);
  EXPECT_TRUE((*made)[0]);
  EXPECT_FALSE((*made)[1]);
  EXPECT_FALSE((*made)[2]);
  EXPECT_FALSE((*made)[3]);
  EXPECT_EQ(read_file(root / "taken"), "mine");
}

TEST_F(PlaceholderLayerTest, NothingIsMadeAPlaceholderOutsideARegisteredRoot) {
  fs::create_directories(dir / "Root2");
  write_file(dir / "Root2" / "f", "x");
  auto handle = exclusive(dir / "Root2" / "f");
  EXPECT_FALSE(cloud::convert(handle, "\n", true));
  cloud::NewPlaceholder entry{"g", 3, kDriveTimeNs, kDriveTimeNs, "\n", true};
  EXPECT_FALSE(cloud::create_placeholders(dir / "Root2", {&entry, 1}));
  EXPECT_FALSE(fs::exists(dir / "Root2" / "g"));
}

TEST_F(PlaceholderLayerTest, AnyWriteOrTouchClearsInSync) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"touch", [](const fs::path& p) { touch(p); }},
      {"write in place",
       [](const fs::path& p) {
         int fd = open(p.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(pwrite(fd, "X", 1, 0), 1);
         close(fd);
       }},
      {"append", [](const fs::path& p) { write_file(p, read_file(p) + "more"); }},
  };
  for (const Case& c : cases) {
    auto p = converted(std::string("f-") + c.what, "hello");
    ASSERT_TRUE(info_of(p).in_sync) << c.what;
    c.change(p);
    EXPECT_FALSE(info_of(p).in_sync) << c.what;
  }
}

TEST_F(PlaceholderLayerTest, DehydrationNeedsInSyncAndKeepsSizeAndTime) {
  auto p = converted("doc.txt", std::string(20000, 'd'));
  touch(p);
  {
    auto handle = exclusive(p);
    EXPECT_FALSE(cloud::dehydrate(handle));
    EXPECT_FALSE(cloud::update(handle, std::nullopt, std::nullopt, {.mark_in_sync = true, .dehydrate = true}));
  }
  EXPECT_EQ(read_file(p), std::string(20000, 'd'));

  {
    auto handle = exclusive(p);
    ASSERT_TRUE(cloud::update(handle, std::nullopt, std::nullopt, {.mark_in_sync = true}));
  }
  struct stat before = status_of(p);
  {
    auto handle = exclusive(p);
    ASSERT_TRUE(cloud::dehydrate(handle));
  }
  struct stat after = status_of(p);
  EXPECT_TRUE(has_no_data(p));
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(info_of(p).in_sync);
  auto word = cloud::entry_attributes(p);
  ASSERT_TRUE(word);
  EXPECT_NE(word->attributes & attr::kNotHydratedMask, 0u);
}

TEST_F(PlaceholderLayerTest, UpdateReplacesMetadataOnlyWhileFreeingContent) {
  auto p = converted("old.txt", "old content");
  const std::int64_t new_time = kDriveTimeNs + 5'000'000'000;
  {
    auto handle = exclusive(p);
    EXPECT_FALSE(cloud::update(handle, cloud::PlaceholderMetadata{new_time, new_time, 9000}, std::nullopt, {}));
    ASSERT_TRUE(cloud::update(handle, cloud::PlaceholderMetadata{new_time, new_time, 9000}, identity_of("v2"),
                              {.mark_in_sync = true, .dehydrate = true}));
  }
  struct stat st = status_of(p);
  EXPECT_EQ(st.st_size, 9000);
  EXPECT_EQ(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, new_time);
  EXPECT_TRUE(has_no_data(p));
  auto info = info_of(p);
  EXPECT_TRUE(info.in_sync);
  EXPECT_EQ(info.identity, identity_of("v2"));
}

TEST_F(PlaceholderLayerTest, RevertNeedsAllContentOnTheDisk) {
  auto absent = place("absent.bin", 5000);
  {
    auto handle = exclusive(absent);
    EXPECT_FALSE(cloud::revert(handle));
  }
  EXPECT_TRUE(info_of(absent).in_sync);  // still a placeholder

  auto present = converted("present.txt", "all here");
  {
    auto handle = exclusive(present);
    ASSERT_TRUE(cloud::revert(handle));
  }
  auto word = cloud::entry_attributes(present);
  ASSERT_TRUE(word);
  EXPECT_EQ(*word, cloud::EntryAttributes{});
  EXPECT_EQ(read_file(present), "all here");
}

TEST_F(PlaceholderLayerTest, AttributeWordOfEachKindOfEntry) {
  auto set_pin = [](const fs::path& p, cloud::PinState pin) {
    auto handle = exclusive(p);
    ASSERT_TRUE(cloud::set_pin_state(handle, pin));
  };
  auto dehydrated = place("dehydrated", 100);
  auto hydrated = converted("hydrated", "x");
  auto pinned = place("pinned", 100);
  set_pin(pinned, cloud::PinState::Pinned);
  auto unpinned = converted("unpinned", "x");
  set_pin(unpinned, cloud::PinState::Unpinned);
  auto empty = place("empty", 0);
  fs::create_directories(root / "folder");
  {
    auto handle = exclusive(root / "folder");
    ASSERT_TRUE(cloud::convert(handle, "\n", true));
  }
  fs::create_directories(root / "plain_folder");
  write_file(root / "plain", "x");
  fs::create_symlink(root / "plain", root / "link");
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);

  using namespace attr;
  const std::uint32_t absent = kOffline | kRecallOnDataAccess;
  const struct {
    fs::path path;
    cloud::EntryAttributes want;
  } cases[] = {
      {dehydrated, {kReparsePoint | absent, kTagCloud}},
      {hydrated, {kReparsePoint, kTagCloud}},
      {pinned, {kReparsePoint | absent | kPinned, kTagCloud}},
      {unpinned, {kReparsePoint | kUnpinned, kTagCloud}},
      {empty, {kReparsePoint, kTagCloud}},
      {root / "folder", {kDirectory | kReparsePoint, kTagCloud}},
      {root / "plain_folder", {kDirectory, 0}},
      {root / "plain", {0, 0}},
      {root / "link", {kReparsePoint, kTagSymlink}},
      {root / "fifo", {kReparsePoint, attr::kTagSpecialFile}},
  };
  for (const auto& c : cases) {
    auto got = cloud::entry_attributes(c.path);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->attributes, c.want.attributes) << c.path;
    EXPECT_EQ(got->reparse_tag, c.want.reparse_tag) << c.path;
  }
  EXPECT_TRUE(is_name_surrogate(attr::kTagSpecialFile));
  EXPECT_FALSE(is_name_surrogate(kTagCloud));
}

TEST_F(PlaceholderLayerTest, ExclusiveHandleFailsWhileAnotherOpenExists) {
  auto p = converted("open.txt", "content");
  {
    auto program = cloud::open_read(p, 0, 100);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->bytes(), "content");
    EXPECT_FALSE(PlaceholderHandle::open(p, HandleAccess::Exclusive));
    EXPECT_TRUE(PlaceholderHandle::open(p, HandleAccess::Shared));
  }
  auto handle = exclusive(p);
  EXPECT_FALSE(PlaceholderHandle::open(p, HandleAccess::Shared));
  EXPECT_FALSE(cloud::open_read(p, 0, 1));
  EXPECT_FALSE(PlaceholderHandle::open(root / "fifo-missing", HandleAccess::Shared));
}

TEST_F(PlaceholderLayerTest, ChangesNeedAnExclusiveHandle) {
  auto p = converted("shared.txt", "x");
  auto handle = PlaceholderHandle::open(p, HandleAccess::Shared);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(cloud::dehydrate(*handle));
  EXPECT_FALSE(cloud::set_pin_state(*handle, cloud::PinState::Pinned));
  EXPECT_FALSE(cloud::revert(*handle));
  EXPECT_EQ(read_file(p), "x");
}

TEST_F(PlaceholderLayerTest, ContentOfAPlaceholderIsNeverReadFromItsHoles) {
  auto plain = root / "plain.txt";
  write_file(plain, "plain");
  EXPECT_TRUE(cloud::ensure_local_content(plain));
  // No provider is connected, so the content cannot come; the reader gets an error.
  EXPECT_FALSE(cloud::ensure_local_content(place("absent.bin", 10)));
  EXPECT_TRUE(cloud::ensure_local_content(converted("present.txt", "here")));
}

// What the layer does as the file's owner when that is not root (root passes every mode): a
// program of the owner is kept out, yet the layer reads the record, reads it again without
// touching the file, opens it, writes the content in, and then the file has its own mode back.
int owner_checks(const fs::path& p, mode_t own_mode) {
  if (open(p.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES) return 1;
  auto record = cloud::read_record(p, true);
  if (!record || !*record || !(*record)->on_disk.empty()) return 2;
  struct stat before {};
  struct stat after {};
  if (stat(p.c_str(), &before) != 0 || !cloud::read_record(p, true) || stat(p.c_str(), &after) != 0) return 3;
  if (before.st_ctim.tv_sec != after.st_ctim.tv_sec || before.st_ctim.tv_nsec != after.st_ctim.tv_nsec) return 3;
  if (cloud::shown_mode(p.string(), after) != (S_IFREG | own_mode)) return 4;
  {
    auto handle = PlaceholderHandle::open(p, HandleAccess::Exclusive);
    if (!handle || !cloud::set_pin_state(*handle, cloud::PinState::Pinned)) return 5;
  }
  const int fd = cloud::open_for_layer(p.string(), O_WRONLY);
  if (fd < 0) return 6;
  const std::string bytes(10'000, 'c');
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  cloud::PlaceholderRecord whole = **record;
  whole.add_on_disk(0, bytes.size());
  bool stored = false;
  {
    auto lock = cloud::lock_records();
    stored = written && cloud::write_record(fd, whole);
  }
  close(fd);
  if (!stored) return 7;
  struct stat now {};
  if (stat(p.c_str(), &now) != 0 || (now.st_mode & 07777) != own_mode) return 8;
  if (read_file(p) != bytes) return 9;
  if (getxattr(p.c_str(), cloud::kModeAttribute, nullptr, 0) >= 0 || errno != ENODATA) return 10;
  return 0;
}

// Whether an unprivileged user can reach the folder at all: a private folder above the build
// tree keeps it out whatever the test's own files allow.
bool nobody_reaches(const fs::path& folder) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(1);
    _exit(access(folder.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The status of a child that ended with this when a check could not run here.
constexpr int kNotHere = 77;

// Runs the checks in a child process as an owner that is not root (root passes every mode): as
// root, the files below `folder` go to "nobody", and so does the child. It makes itself dumpable,
// as a program started as that user is; after setresuid it is not, and could then map no ids in a
// user namespace. The child's exit status, or kNotHere with the reason in `why`.
int exit_code_as_nobody(const fs::path& folder, const std::function<int()>& checks, std::string& why) {
  constexpr uid_t kNobody = 65534;
  if (geteuid() == 0 && !nobody_reaches(folder.parent_path())) {
    why = "an unprivileged user cannot reach " + folder.string() + ": a folder above it is private";
    return kNotHere;
  }
  if (geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      EXPECT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    EXPECT_EQ(lchown(folder.c_str(), kNobody, kNobody), 0);
  }
  cloud::release_facts_connection();
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                           setresuid(kNobody, kNobody, kNobody) != 0))
      _exit(120);
    if (prctl(PR_SET_DUMPABLE, 1) != 0) _exit(121);
    _exit(checks());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == kNotHere) why = "this system lets an unprivileged user make no user namespace";
  return WEXITSTATUS(status);
}

TEST_F(PlaceholderLayerTest, ContentMissingLeavesNoPermissionBitsButTheLayerGetsIn) {
  const auto p = place("a.bin", 10'000);
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  char saved[64] = {};
  ASSERT_GT(getxattr(p.c_str(), cloud::kModeAttribute, saved, sizeof saved - 1), 0);
  const mode_t own_mode = static_cast<mode_t>(std::stoul(saved, nullptr, 8));
  EXPECT_NE(own_mode & 0600, 0u);
  std::string why;
  const int code = exit_code_as_nobody(
      dir.path(), [&] { return owner_checks(p, own_mode); }, why);
  if (code == kNotHere) GTEST_SKIP() << why;
  // 1 a program got in, 2 no record, 3 read again by touching the file, 4 wrong mode shown,
  // 5 no handle, 6 no open, 7 content not stored, 8 mode not back, 9 content, 10 mode left behind
  EXPECT_EQ(code, 0);
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Under the address sanitizer the helper keeps the memory it was made with: the sanitizer's own
// runtime may run in it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHelperKeepsMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHelperKeepsMemory = true;
#else
constexpr bool kHelperKeepsMemory = false;
#endif
#else
constexpr bool kHelperKeepsMemory = false;
#endif

// The memory a process holds as its own (written, not shared), in KiB; the largest number where it
// cannot be read.
long private_memory_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long total = 0;
  bool found = false;
  while (std::getline(in, line)) {
    if (!line.starts_with("Private_Dirty:")) continue;
    total += std::stol(line.substr(std::strlen("Private_Dirty:")));
    found = true;
  }
  return found ? total : std::numeric_limits<long>::max();
}

// The owner's power comes from one standing helper: many opens reuse it and leave no descriptor
// behind; a helper that is killed is made again (and the dead one reaped); a child made by fork
// makes one of its own, and the parent's goes on serving the parent.
int standing_helper_checks(const fs::path& p) {
  std::vector<char> ballast(64 << 20, 1);  // memory of this process's from before the helper
  if (!cloud::passes_bits_as_owner()) return kNotHere;
  const pid_t helper = cloud::owner::helper_pid();
  if (helper <= 0) return 1;
  // The helper keeps no copy of this process's memory as this process changes it.
  std::fill(ballast.begin(), ballast.end(), 2);
  if (!kHelperKeepsMemory && private_memory_kib(helper) > 16 * 1024) return 12;
  const std::size_t descriptors = open_descriptors();
  const auto opens = [&] {
    const int fd = cloud::open_for_layer(p.string(), O_RDONLY);
    if (fd < 0) return false;
    char byte = 1;
    const bool read_it = pread(fd, &byte, 1, 0) == 1 && byte == 0;
    close(fd);
    return read_it;
  };
  for (int i = 0; i < 50; ++i) {
    if (!opens()) return 2;
  }
  if (cloud::owner::helper_pid() != helper) return 3;
  if (open_descriptors() != descriptors) return 4;
  if (kill(helper, SIGKILL) != 0) return 5;
  if (!opens()) return 6;
  const pid_t again = cloud::owner::helper_pid();
  if (again <= 0 || again == helper) return 7;
  if (kill(helper, 0) == 0 || errno != ESRCH) return 8;  // reaped, not left a zombie
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 9;
  const pid_t child = fork();
  if (child < 0) return 9;
  if (child == 0) {
    pid_t own = opens() ? cloud::owner::helper_pid() : 0;
    _exit(write(pipe_ends[1], &own, sizeof own) == sizeof own ? 0 : 1);
  }
  pid_t childs = 0;
  const bool told = read(pipe_ends[0], &childs, sizeof childs) == sizeof childs;
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!told || childs <= 0 || childs == again) return 10;
  if (!opens() || cloud::owner::helper_pid() != again) return 11;
  return 0;
}

TEST_F(PlaceholderLayerTest, TheOwnersPowerComesFromOneStandingHelper) {
  const auto p = place("a.bin", 10'000);
  std::string why;
  const int code = exit_code_as_nobody(
      dir.path(), [&] { return standing_helper_checks(p); }, why);
  if (code == kNotHere) GTEST_SKIP() << why;
  // 1 no helper, 2 an open failed, 3 a helper per call, 4 descriptors left behind, 6 not made again
  // after a kill, 7 the same pid, 8 the dead one not reaped, 10 a fork child used the parent's,
  // 11 the parent's stopped serving it, 12 the helper holds a copy of the memory this process changed
  EXPECT_EQ(code, 0);
}

// Many small changes of the facts: the log is folded into the table as it goes (by a thread of
// its own), and stays small.
TEST_F(PlaceholderLayerTest, TheFactsLogStaysSmallAcrossManyWrites) {
  cloud::PlaceholderRecord record;
  record.identity = identity_of("many");
  record.add_on_disk(0, 4096);
  struct stat st {};
  st.st_dev = 1;
  st.st_size = 10'000;
  for (int i = 0; i < 5000; ++i) {
    st.st_ino = static_cast<ino_t>(1'000'000 + i % 50);
    auto lock = cloud::lock_record_of(st.st_dev, st.st_ino);
    ASSERT_TRUE(cloud::keep_facts({st}, {record, 0644}));
    ASSERT_TRUE(cloud::forget_facts(st));
  }
  auto registry = cloud::SyncRootRegistry::for_user();
  ASSERT_TRUE(registry);
  const fs::path log = registry->file().parent_path() / "facts.db-wal";
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  ASSERT_FALSE(ec) << log;
  EXPECT_LE(size, 24u << 20);
  st.st_ino = 1'000'000;
  auto lock = cloud::lock_record_of(st.st_dev, st.st_ino);
  ASSERT_TRUE(cloud::keep_facts({st}, {record, 0644}));
  auto kept = cloud::facts_of({st});
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(cloud::encode_record((*kept)->record), cloud::encode_record(record));
}

// A fetch reads a file's facts before its download and writes what came under a later hold of
// the file's records: the row it read is taken again only while nothing wrote it meanwhile.
TEST_F(PlaceholderLayerTest, AFactsRowCarriedToALaterHoldStandsOnlyWhileNothingWroteIt) {
  cloud::PlaceholderRecord record;
  record.identity = identity_of("carried");
  struct stat st {};
  st.st_dev = 1;
  st.st_size = 10'000;
  struct Case {
    const char* meanwhile;
    std::function<void(const struct stat&)> change;
    bool taken;
    std::optional<mode_t> own_mode;  // as facts_of reads it then; none: no row
  };
  const Case cases[] = {
      {"nothing", [](const struct stat&) {}, true, 0644},
      {"kept anew",
       [&](const struct stat& at) {
         ASSERT_TRUE(cloud::keep_facts({at}, {record, 0600}));
       },
       false, 0600},
      {"forgotten", [](const struct stat& at) { ASSERT_TRUE(cloud::forget_facts(at)); }, false, std::nullopt},
  };
  ino_t ino = 2'000'000;
  for (const auto& c : cases) {
    st.st_ino = ++ino;
    cloud::CarriedRow row;
    {
      auto lock = cloud::lock_record_of(st.st_dev, st.st_ino);
      ASSERT_TRUE(cloud::keep_facts({st}, {record, 0644}));
    }
    {
      auto lock = cloud::lock_record_of(st.st_dev, st.st_ino);
      ASSERT_TRUE(cloud::facts_as_kept({st})) << c.meanwhile;
      row = cloud::row_to_carry(st);
    }
    {
      auto lock = cloud::lock_record_of(st.st_dev, st.st_ino);
      c.change(st);
    }
    auto lock = cloud::lock_record_of(st.st_dev, st.st_ino);
    EXPECT_EQ(cloud::carry_row(row), c.taken) << c.meanwhile;
    auto kept = cloud::facts_of({st});
    ASSERT_TRUE(kept) << c.meanwhile;
    EXPECT_EQ(kept->has_value(), c.own_mode.has_value()) << c.meanwhile;
    if (*kept && c.own_mode) {
      EXPECT_EQ((*kept)->own_mode, c.own_mode) << c.meanwhile;
    }
  }
  // Never into a hold of another file.
  st.st_ino = ++ino;
  cloud::CarriedRow row;
  {
    auto lock = cloud::lock_record_of(st.st_dev, st.st_ino);
    ASSERT_TRUE(cloud::keep_facts({st}, {record, 0644}));
    ASSERT_TRUE(cloud::facts_as_kept({st}));
    row = cloud::row_to_carry(st);
  }
  for (ino_t other = ino + 1;; ++other) {
    auto lock = cloud::lock_record_of(st.st_dev, other);
    if (cloud::records_hold_covers(st.st_dev, st.st_ino)) continue;  // the two share a lock
    EXPECT_FALSE(cloud::carry_row(row));
    break;
  }
}

// Files an older build left with missing content and their own permission bits lose them;
// whole placeholders and plain files keep theirs.
TEST_F(PlaceholderLayerTest, FilesLeftReadableWithoutContentLoseTheirPermissionBits) {
  const auto as_an_older_build_left = [](const fs::path& p, mode_t mode) {
    ASSERT_EQ(removexattr(p.c_str(), cloud::kModeAttribute), 0);
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  };
  fs::create_directories(root / "sub");
  const auto missing = place("a.bin", 10'000);
  const auto nested = place("b.bin", 20'000, identity_of("b"), root / "sub");
  as_an_older_build_left(missing, 0644);
  as_an_older_build_left(nested, 0600);
  const auto whole = converted("whole.txt", "all here");
  write_file(root / "plain.txt", "not a placeholder");
  ASSERT_EQ(chmod((root / "plain.txt").c_str(), 0640), 0);

  ASSERT_TRUE(cloud::keep_modes_in_step_below(root));
  const auto saved = [](const fs::path& p) {
    char value[64] = {};
    return getxattr(p.c_str(), cloud::kModeAttribute, value, sizeof value - 1) > 0 ? std::string(value) : "";
  };
  EXPECT_EQ(status_of(missing).st_mode & 07777, 0u);
  EXPECT_EQ(saved(missing).substr(0, 4), "0644");
  EXPECT_EQ(status_of(nested).st_mode & 07777, 0u);
  EXPECT_EQ(saved(nested).substr(0, 4), "0600");
  EXPECT_NE(status_of(whole).st_mode & 0600, 0u);
  EXPECT_EQ(status_of(root / "plain.txt").st_mode & 07777, 0640u);
}

TEST(PlaceholderRecordTest, RangesMergeAndReportWhatIsMissing) {
  cloud::PlaceholderRecord r;
  r.add_on_disk(8192, 4096);
  r.add_on_disk(0, 4096);
  EXPECT_EQ(r.missing(0, 20000), (std::vector<cloud::ByteRange>{{4096, 4096}, {12288, 7712}}));
  r.add_on_disk(4096, 4096);
  EXPECT_EQ(r.on_disk, (std::vector<cloud::ByteRange>{{0, 12288}}));
  EXPECT_TRUE(r.covers(100, 12000));
  EXPECT_FALSE(r.covers(100, 12200));
  EXPECT_TRUE(r.fully_on_disk(12288));
}

TEST(PlaceholderRecordTest, DecodesWhatItEncodesAndRefusesDamage) {
  cloud::PlaceholderRecord r;
  r.in_sync_mark = true;
  r.pin = cloud::PinState::Unpinned;
  r.fingerprint = {10, 1700000000, 5, 77};
  r.add_on_disk(0, 4096);
  r.identity = std::string("a\nb\0c", 5);
  std::string bytes = cloud::encode_record(r);
  auto back = cloud::decode_record(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->identity, r.identity);
  EXPECT_EQ(back->fingerprint, r.fingerprint);
  EXPECT_EQ(back->on_disk, r.on_disk);
  EXPECT_EQ(back->pin, r.pin);
  EXPECT_TRUE(back->in_sync_mark);
  for (std::size_t cut : {std::size_t(0), std::size_t(3), bytes.size() - 1}) {
    EXPECT_FALSE(cloud::decode_record(bytes.substr(0, cut))) << cut;
  }
  std::string other_version = bytes;
  other_version[2] = 9;
  EXPECT_FALSE(cloud::decode_record(other_version));
}

}  // namespace
}  // namespace vostal::testing
