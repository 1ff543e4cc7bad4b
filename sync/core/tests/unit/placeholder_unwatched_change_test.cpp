// A placeholder whose content is not all on the disk, changed underneath while nothing watched:
// the next fetch fills only its holes, keeps every byte a program wrote, and marks the file to be
// kept as a copy where a program wrote into content that was missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "cloud/cloud_fetch.h"
#include "cloud/placeholder_mode.h"
#include "cloud/record_store.h"
#include "support/block_provider.h"
#include "support/cloud_root.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 4096;

// What a user does underneath while vostal is stopped: makes the file writable as its owner,
// writes at the offset (a negative one: at the end), and leaves the bits as they are, or takes
// them away again as root's write would leave them.
void write_underneath(const fs::path& file, std::int64_t offset, const std::string& bytes, bool bits_after) {
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  const int fd = open(file.c_str(), O_WRONLY | (offset < 0 ? O_APPEND : 0) | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ssize_t n = offset < 0 ? write(fd, bytes.data(), bytes.size())
                               : pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
  if (!bits_after) {
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
  }
}

class UnwatchedChangeTest : public ServedCloudRootTest {
 protected:
};

TEST_F(UnwatchedChangeTest, AFetchFillsOnlyTheHolesAndMarksWhatItCannotTell) {
  const std::string mine(kBlock, 'M');
  const std::string tail = "a line the user added\n";
  struct Case {
    const char* name;
    // The first block fetched before the change.
    bool head_fetched;
    std::function<void(const fs::path&)> change;
    std::string wanted;
    bool keep_as_copy;
  };
  const std::string c = content;
  const Case cases[] = {
      {"a block written where the content was missing, bits left on", false,
       [&](const fs::path& f) { write_underneath(f, kBlock, mine, true); },
       c.substr(0, kBlock) + mine + c.substr(2 * kBlock), true},
      {"the same as root leaves it, no bits", false,
       [&](const fs::path& f) { write_underneath(f, kBlock, mine, false); },
       c.substr(0, kBlock) + mine + c.substr(2 * kBlock), true},
      {"the drive's own bytes where they were missing (a piece cut short)", false,
       [&](const fs::path& f) { write_underneath(f, kBlock, c.substr(kBlock, kBlock), false); }, c, true},
      {"an append", false, [&](const fs::path& f) { write_underneath(f, -1, tail, false); }, c + tail, false},
      {"an append to a file whose head is here", true, [&](const fs::path& f) { write_underneath(f, -1, tail, true); },
       c + tail, false},
      {"a write over content that was here", true, [&](const fs::path& f) { write_underneath(f, 0, mine, false); },
       mine + c.substr(kBlock), false},
      // A program's own zeros, on the disk: the program's content, as any other bytes.
      {"zeros written over all of it", false,
       [&](const fs::path& f) { write_underneath(f, 0, std::string(c.size(), '\0'), false); },
       std::string(c.size(), '\0'), true},
      {"a cut", false,
       [&](const fs::path& f) {
         ASSERT_EQ(chmod(f.c_str(), 0600), 0);
         ASSERT_EQ(truncate(f.c_str(), 5000), 0);
       },
       c.substr(0, 5000), false},
  };
  // Each case a file of its own, kept to the end: a new file on the number of one just removed
  // would join the fetches still known for that one.
  int n = 0;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const fs::path file = place("doc" + std::to_string(++n) + ".bin", content.size());
    if (t.head_fetched) {
      ASSERT_TRUE(cloud::fetch_content(file, 0, kBlock));
    }
    t.change(file);
    auto fetched = cloud::ensure_local_content(file);
    ASSERT_TRUE(fetched) << fetched.error().text;
    EXPECT_TRUE(read_file(file) == t.wanted) << "not the bytes wanted";
    auto record = cloud::read_record(file, true);
    ASSERT_TRUE(record && *record);
    EXPECT_TRUE((*record)->fully_on_disk(t.wanted.size()));
    EXPECT_EQ((*record)->keep_as_copy, t.keep_as_copy);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0444, 0u) << "the whole file has its bits back";
    // Marking the file in sync ends the mark: it is the drive's version from then on.
    auto handle = cloud::PlaceholderHandle::open(file, cloud::HandleAccess::Exclusive);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(cloud::update(*handle, std::nullopt, std::nullopt, {.mark_in_sync = true}));
    EXPECT_FALSE(cloud::get_info(*handle)->keep_as_copy);
  }
}

// A file system that keeps no holes reports all of a file as data, though it has no room on the
// disk for what was never written: there a missing block counts as written only where it holds
// more than zeros. Where the room is there, or holes are reported, what it reports stands.
TEST(WrittenDataTest, AllDataWithoutRoomForItCountsOnlyWhatHoldsMoreThanZeros) {
  constexpr std::uint64_t kSize = 3 * kBlock + 123;
  const std::vector<cloud::ByteRange> all = {{0, kSize}};
  cloud::PlaceholderRecord nothing_here;
  cloud::PlaceholderRecord head_here;
  head_here.add_on_disk(0, kBlock);
  struct Case {
    const char* name;
    const cloud::PlaceholderRecord& kept;
    std::vector<cloud::ByteRange> data;
    std::uint64_t allocated;
    std::vector<std::uint64_t> blocks_with_bytes;  // offsets
    std::vector<cloud::ByteRange> written;
  };
  const Case cases[] = {
      {"zeros only, no room", nothing_here, all, 0, {}, {}},
      {"one block of bytes, no room for the rest", nothing_here, all, kBlock, {kBlock}, {{kBlock, kBlock}}},
      {"the last part of a block", nothing_here, all, 0, {3 * kBlock}, {{3 * kBlock, 123}}},
      {"what was here stays", head_here, all, kBlock, {}, {{0, kBlock}}},
      {"room for all of it: as reported", nothing_here, all, 4 * kBlock, {}, all},
      {"holes reported: as reported", nothing_here, {{kBlock, kBlock}}, 0, {}, {{kBlock, kBlock}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto more_than_zeros = [&](const cloud::ByteRange& block) {
      return std::ranges::find(c.blocks_with_bytes, block.offset) != c.blocks_with_bytes.end();
    };
    EXPECT_EQ(cloud::written_data(c.kept, kSize, c.data, c.allocated, kBlock, more_than_zeros), c.written);
  }
}

}  // namespace
}  // namespace vostal::testing
