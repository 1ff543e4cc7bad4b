// Changes that programs make through the mount start a pass of their own, as they do in a
// plain folder: nothing here ever asks the worker for one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mount_fixture.h"

namespace vostal {
namespace {

using namespace std::chrono_literals;
using namespace fuse_test;

// A generous limit: what is checked is that the change goes out unasked, not how fast.
constexpr auto kUnasked = 30s;

class ChangesStartAPassTest : public FilesOnDemandMountTest {
 protected:
  // How much of a file's content is on the disk, from the blocks it takes: "whole", "none", or
  // "some" in between (a file may take a block for its attributes).
  std::string content(const std::string& name) {
    Ran stat = sh("stat -c '%b %B %s' " + quoted(root / name));
    unsigned long long blocks = 0, block_size = 0, size = 0;
    if (std::sscanf(stat.out.c_str(), "%llu %llu %llu", &blocks, &block_size, &size) != 3) return "error: " + stat.out;
    const auto taken = blocks * block_size;
    return taken >= size ? "whole" : taken < size / 2 ? "none" : "some";
  }

  // The worker's newest status lines, for a failure's message.
  std::string last_lines() const {
    std::string out;
    const auto& lines = worker->lines;
    for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
  }

  bool on_drive(const std::string& path) {
    const auto folders = drive.folders();
    return drive.file(path) || std::ranges::find(folders, path) != folders.end();
  }
};

// Twenty changes in a row, each of them sent, or for a pin state acted on, with no "sync".
TEST_F(ChangesStartAPassTest, EveryChangeThroughTheMountIsSentUnasked) {
  drive.put_file("pinned/a.bin", content_of(300'000, 'p'));
  start();
  ASSERT_EQ(content("pinned/a.bin"), "none");
  // The file the edits change is made here, so that its content is on the disk from the start.
  ASSERT_EQ(sh("printf 0123456789 > " + quoted(root / "edit.txt")).code, 0);
  ASSERT_TRUE(within(kUnasked, [&] { return drive.file_bytes("edit.txt") == "0123456789"; }));

  // Each command also keeps `edit` at what edit.txt should hold after it.
  std::string edit = "0123456789";
  struct Change {
    const char* name;
    std::function<std::string(const std::string& r)> command;  // r: the round's prefix
    std::function<bool(const std::string& r)> reached;
  };
  const auto at = [&](const std::string& name) { return quoted(root / name); };
  const auto edit_sent = [&](auto) { return drive.file_bytes("edit.txt") == edit; };
  const std::vector<Change> changes = {
      {"create", [&](auto r) { return "printf 'new " + r + "' > " + at(r + "new.txt"); },
       [&](auto r) { return drive.file_bytes(r + "new.txt") == "new " + r; }},
      {"write",
       [&](auto r) {
         edit.replace(2, 1 + r.size(), "w" + r);
         return "printf 'w" + r + "' | dd of=" + at("edit.txt") + " bs=1 seek=2 conv=notrunc status=none";
       },
       edit_sent},
      {"append",
       [&](auto) {
         edit += " and more";
         return "printf ' and more' >> " + at("edit.txt");
       },
       edit_sent},
      {"truncate",
       [&](auto) {
         edit.resize(6);
         return "truncate -s 6 " + at("edit.txt");
       },
       edit_sent},
      {"rename", [&](auto r) { return "mv " + at(r + "new.txt") + " " + at(r + "renamed.txt"); },
       [&](auto r) { return drive.file_bytes(r + "renamed.txt") == "new " + r && !on_drive(r + "new.txt"); }},
      {"remove", [&](auto r) { return "rm " + at(r + "renamed.txt"); },
       [&](auto r) { return !on_drive(r + "renamed.txt"); }},
      {"mkdir with a file",
       [&](auto r) { return "mkdir " + at(r + "folder") + " && printf in > " + at(r + "folder/in.txt"); },
       [&](auto r) { return drive.file_bytes(r + "folder/in.txt") == "in"; }},
      {"remove a folder", [&](auto r) { return "rm -r " + at(r + "folder"); },
       [&](auto r) { return !on_drive(r + "folder/in.txt") && !on_drive(r + "folder"); }},
      {"pin", [&](auto) { return "setfattr -n user.vostal.pin -v pinned " + at("pinned"); },
       [&](auto) { return content("pinned/a.bin") == "whole"; }},
      {"unpin", [&](auto) { return "setfattr -n user.vostal.pin -v unpinned " + at("pinned"); },
       [&](auto) { return content("pinned/a.bin") == "none"; }},
  };
  for (const std::string round : {"a-", "b-"}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(round + change.name);
      const std::string command = change.command(round);
      ASSERT_FALSE(change.reached(round)) << "already there before the change";
      Ran made = sh(command);
      ASSERT_EQ(made.code, 0) << made.out;
      const bool reached = within(kUnasked, [&] {
        worker->take_lines();
        return change.reached(round);
      });
      // Past the first failure every other change would wait out its limit too.
      ASSERT_TRUE(reached) << last_lines();
    }
  }
}

// A pin state is the layer's own fact: the mount tells the worker of it itself, so that it
// starts a pass even where the folder has no watch at all.
TEST_F(ChangesStartAPassTest, APinStartsAPassWithNoWatchOnTheFolder) {
  drive.put_file("pinned/a.bin", content_of(300'000, 'p'));
  start({"--no-watches"});
  ASSERT_EQ(content("pinned/a.bin"), "none");
  for (const std::string pin : {"pinned", "unpinned"}) {
    SCOPED_TRACE(pin);
    ASSERT_EQ(sh("setfattr -n user.vostal.pin -v " + pin + " " + quoted(root / "pinned")).code, 0);
    const std::string wanted = pin == "pinned" ? "whole" : "none";
    ASSERT_TRUE(within(kUnasked, [&] {
      worker->take_lines();
      return content("pinned/a.bin") == wanted;
    })) << last_lines();
  }
}

}  // namespace
}  // namespace vostal
