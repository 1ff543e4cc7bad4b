// A file whose content is freed while the kernel still keeps the pages it read of it: the next
// read through the mount fetches the content again, and the file on the disk is whole again.
#include <gtest/gtest.h>

#include <string>

#include "mount_fixture.h"

namespace vostal::fuse_test {
namespace {

TEST_F(FilesOnDemandMountTest, AFileReadAgainAfterItsContentWasFreedIsFetchedAgain) {
  const std::string bytes = content_of(300'000, 'f');
  drive.put_file("freed.bin", bytes);
  start();
  ASSERT_TRUE(mounted_at(root));
  const fs::path file = root / "freed.bin";
  ASSERT_EQ(sha_through_mount(file), sha_of(bytes));
  ASSERT_EQ(attribute(file, "user.vostal.content"), "whole");

  ASSERT_EQ(sh("setfattr -n user.vostal.pin -v unpinned " + quoted(file)).code, 0);
  ASSERT_TRUE(pass_until([&] { return attribute(file, "user.vostal.content") == "none"; }));
  const std::size_t before = downloads();
  // The kernel hears of the freeing a moment after it: a read before then may still come from
  // its cache, and the next one must not.
  EXPECT_TRUE(within(10s, [&] { return sha_through_mount(file) == sha_of(bytes) && downloads() > before; }))
      << "every read came from the kernel's cache";
  EXPECT_EQ(downloads() - before, 1u);
  EXPECT_EQ(attribute(file, "user.vostal.content"), "whole");
  EXPECT_EQ(sha_through_mount(file), sha_of(bytes));
}

}  // namespace
}  // namespace vostal::fuse_test
