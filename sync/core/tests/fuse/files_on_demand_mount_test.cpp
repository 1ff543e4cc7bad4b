// Files on demand through the real mount: the sync worker runs in a process of its own
// against the fake drive, and ordinary programs read and write the sync folder while it
// runs, after it is killed and after it stopped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mount_fixture.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace fuse_test;
using Steady = std::chrono::steady_clock;

struct DriveFile {
  std::string path;
  std::size_t size;
};

const std::vector<DriveFile> kFiles = {
    {"small.txt", 300},
    {"docs/report.bin", 300'000},
    {"docs/deep/big.bin", 2'500'000},
};

void put_all(fake::FakeDrive& drive) {
  char seed = 'a';
  for (const auto& f : kFiles) drive.put_file(f.path, content_of(f.size, seed++), 1700000000.0 + f.size);
}

// Switching on over a drive of files: names, sizes and times with no content on the disk,
// listing and stat fetch nothing, and each read downloads its file once, exactly.
TEST_F(FilesOnDemandMountTest, FilesAppearWithoutContentAndReadAsTheDrivesBytes) {
  put_all(drive);
  start();
  ASSERT_TRUE(mounted_at(root));
  drive.clear_log();
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.path);
    Ran stat = sh("stat -c '%s %Y' " + quoted(root / f.path));
    EXPECT_EQ(stat.out, std::to_string(f.size) + " " + std::to_string(1700000000 + f.size) + "\n");
    EXPECT_EQ(attribute(root / f.path, "user.vostal.content"), "none");
  }
  EXPECT_EQ(sh("ls -laR " + quoted(root) + " >/dev/null && find " + quoted(root) + " -ls >/dev/null").code, 0);
  Ran du = sh("du -s --block-size=1 " + quoted(root));
  EXPECT_LT(std::stoull(du.out), 200'000u) << du.out << ::testing::PrintToString(worker->lines);
  EXPECT_EQ(downloads(), 0u) << "a listing or stat fetched content";

  char seed = 'a';
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.path);
    const std::string bytes = content_of(f.size, seed++);
    const std::size_t before = downloads();
    EXPECT_EQ(sha_through_mount(root / f.path), sha_of(bytes));
    EXPECT_EQ(downloads() - before, 1u);
    EXPECT_EQ(attribute(root / f.path, "user.vostal.content"), "whole");
  }
  // Whole now, and in step: a pass sends nothing back.
  ASSERT_TRUE(worker->pass());
  EXPECT_EQ(drive.request_count(fake::route::upload_start), 0u);
  EXPECT_TRUE(within(3s, [&] { return std::stoull(sh("du -s --block-size=1 " + quoted(root)).out) > 2'500'000u; }));
  // Ranges and mmap read the same bytes.
  const std::string big = content_of(2'500'000, 'c');
  Ran mm =
      sh("python3 -c \"import mmap,sys; f=open(sys.argv[1],'rb'); m=mmap.mmap(f.fileno(),0,prot=mmap.PROT_READ); "
         "sys.stdout.write(m[1048570:1048590].hex())\" " +
         quoted(root / "docs/deep/big.bin"));
  std::string want;
  for (unsigned char c : big.substr(1048570, 20)) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    want += hex;
  }
  EXPECT_EQ(mm.out, want);
}

// What the kernel keeps of names and attributes through the mount is dropped as soon as a
// pass changes them underneath, though it may otherwise keep them for several seconds.
TEST_F(FilesOnDemandMountTest, ChangesFromTheDriveShowThroughTheMountAtOnce) {
  put_all(drive);
  drive.put_file("docs/old name.txt", "renamed on the drive");
  start();
  // The kernel learns every name and attribute first.
  ASSERT_EQ(sh("ls -laR " + quoted(root) + " >/dev/null").code, 0);
  ASSERT_EQ(sh("stat -c %s " + quoted(root / "small.txt")).out, "300\n");

  drive.put_file("small.txt", std::string(500, 's'), 1800000000.0);
  ASSERT_TRUE(drive.remove_file("docs/report.bin"));
  ASSERT_TRUE(drive.move_file("docs/old name.txt", "docs/new name.txt"));
  drive.put_file("docs/added.txt", "new on the drive");
  ASSERT_TRUE(worker->pass());
  // Well within the time the kernel would otherwise keep what it was told.
  const auto listing = [&] { return sh("ls " + quoted(root / "docs")).out; };
  EXPECT_TRUE(within(4s, [&] { return listing() == "added.txt\ndeep\nnew name.txt\n"; })) << listing();
  const auto small = [&] { return sh("stat -c '%s %Y' " + quoted(root / "small.txt")).out; };
  EXPECT_TRUE(within(4s, [&] { return small() == "500 1800000000\n"; })) << small();
  EXPECT_NE(sh("stat " + quoted(root / "docs/report.bin")).code, 0);
  EXPECT_EQ(sh("cat " + quoted(root / "docs/new name.txt")).out, "renamed on the drive");
  EXPECT_EQ(sh("cat " + quoted(root / "small.txt")).out, std::string(500, 's'));
}

// A read in the middle, through mmap, of a file with no content yet waits for that range only.
TEST_F(FilesOnDemandMountTest, MmapOfAFileNotOnTheDiskReadsTheDrivesBytes) {
  const std::string bytes = content_of(3'000'000, 'm');
  drive.put_file("m.bin", bytes);
  start();
  Ran mm =
      sh("python3 -c \"import mmap,sys,hashlib; f=open(sys.argv[1],'rb'); "
         "m=mmap.mmap(f.fileno(),0,prot=mmap.PROT_READ); print(hashlib.sha256(m[2000000:2000100]).hexdigest()); "
         "print(hashlib.sha256(m[:]).hexdigest())\" " +
         quoted(root / "m.bin"));
  EXPECT_EQ(mm.code, 0) << mm.out;
  EXPECT_EQ(mm.out, sha_of(bytes.substr(2'000'000, 100)) + "\n" + sha_of(bytes) + "\n");
}

// A file opened only for reading while its content is not here yet answers every call on its
// descriptor, a sync of it first, before a read has brought anything.
TEST_F(FilesOnDemandMountTest, AFileOpenedForReadingBeforeItsContentCameAnswersItsDescriptor) {
  const std::string bytes = content_of(70'000, 'o');
  drive.put_file("o.bin", bytes);
  start();
  Ran opened =
      sh("python3 -c \"import os,sys,hashlib; fd=os.open(sys.argv[1],os.O_RDONLY); os.fsync(fd); "
         "print(os.fstat(fd).st_size); print(hashlib.sha256(os.pread(fd,1<<20,0)).hexdigest())\" " +
         quoted(root / "o.bin"));
  EXPECT_EQ(opened.code, 0) << opened.out;
  EXPECT_EQ(opened.out, "70000\n" + sha_of(bytes) + "\n");
}

// Files opened for reading while their content is not here, whose content another program's
// read then brings: the first read of each open finds it there and reads the drive's bytes,
// small and large, at the start and further in, with no download of its own.
TEST_F(FilesOnDemandMountTest, OpensMadeBeforeAnotherReaderBroughtTheContentReadItWithoutAFetch) {
  const std::string small = content_of(5'000, 'p');
  const std::string large = content_of(300'000, 'q');
  drive.put_file("p.bin", small);
  drive.put_file("q.bin", large);
  start();
  drive.clear_log();
  // Each file is opened first, then read whole by cat, then read through the first open.
  Ran run =
      sh("python3 -c \"import os,sys,subprocess,hashlib\n"
         "for name, at in ((sys.argv[1], 0), (sys.argv[2], 200000)):\n"
         "  fd = os.open(name, os.O_RDONLY)\n"
         "  subprocess.run(['cat', name], stdout=subprocess.DEVNULL, check=True)\n"
         "  print(hashlib.sha256(os.pread(fd, 1 << 20, at)).hexdigest())\n"
         "  os.close(fd)\" " +
         quoted(root / "p.bin") + " " + quoted(root / "q.bin"));
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out, sha_of(small) + "\n" + sha_of(large.substr(200'000)) + "\n");
  EXPECT_EQ(downloads(), 2u);
}

// Eight readers of one file cause one download and read the same bytes.
TEST_F(FilesOnDemandMountTest, EightReadersOfOneFileShareOneDownload) {
  const std::string bytes = content_of(4'000'000, 'r');
  drive.put_file("shared.bin", bytes);
  start();
  drive.clear_log();
  drive.limit_rate(fake::route::content, 4'000'000);
  Ran run = sh("for i in 1 2 3 4 5 6 7 8; do sha256sum " + quoted(root / "shared.bin") + " > " + quoted(dir / "sum") +
               ".$i & done; wait; cat " + quoted(dir / "sum") + ".* | cut -c1-64");
  EXPECT_EQ(run.code, 0) << run.out;
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += sha_of(bytes) + "\n";
  EXPECT_EQ(run.out, eight);
  // One download from the start serves every reader. The kernel may hand the layer a read-ahead of
  // a later part before the first read, and that part then starts a download of its own from
  // there, which no reader from the start can join: that one is allowed, a second one from the
  // start is not.
  std::vector<std::string> from_start, further_in;
  for (const auto& r : drive.requests()) {
    if (r.route != fake::route::content) continue;
    (!r.has_range || r.range == "bytes=0-" ? from_start : further_in).push_back(r.range);
  }
  EXPECT_EQ(from_start.size(), 1u);
  EXPECT_LE(further_in.size(), 1u) << ::testing::PrintToString(further_in);
}

// Eight readers of eight files: each gets its file's bytes, and at most 6 downloads run at once.
TEST_F(FilesOnDemandMountTest, EightReadersOfEightFilesRunAtMostSixDownloadsAtOnce) {
  std::vector<std::string> bytes;
  for (int i = 0; i < 8; ++i) {
    bytes.push_back(content_of(500'000, static_cast<char>('A' + i)));
    drive.put_file("r" + std::to_string(i) + ".bin", bytes.back());
  }
  start();
  drive.clear_log();
  // Slow enough that all eight overlap.
  drive.limit_rate(fake::route::content, 1'000'000);
  std::string command;
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    command +=
        "sha256sum " + quoted(root / ("r" + n + ".bin")) + " | cut -c1-64 > " + quoted(dir / ("sum." + n)) + " & ";
  }
  Ran run = sh(command + "wait; cat " + quoted(dir / "sum") + ".[0-7]");
  EXPECT_EQ(run.code, 0) << run.out;
  std::string want;
  for (const auto& b : bytes) want += sha_of(b) + "\n";
  EXPECT_EQ(run.out, want);
  EXPECT_EQ(downloads(), 8u);
  EXPECT_LE(drive.peak_concurrent(fake::route::content), 6u);
  EXPECT_GE(drive.peak_concurrent(fake::route::content), 2u) << "the readers did not overlap";
}

// Eight readers, as the folder's owner, each reading the same four files that are not on the
// disk, round after round of new files: every byte read is the drive's, while fetches finish
// and the files get their permission bits back under the readers.
TEST_F(FilesOnDemandMountTest, ConcurrentReadersOfFilesNotOnTheDiskReadOnlyTheDrivesBytes) {
  constexpr int kRounds = 5;
  std::map<std::string, std::string> bytes;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 4; ++i) {
      const std::string name = "round" + std::to_string(round) + "/f" + std::to_string(i) + ".bin";
      bytes[name] =
          content_of(1'000'000 + 500'000 * static_cast<std::size_t>(i), static_cast<char>('A' + round * 4 + i));
      drive.put_file(name, bytes[name]);
    }
  }
  start();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path folder = root / ("round" + std::to_string(round));
    std::string command;
    for (int reader = 0; reader < 8; ++reader) {
      std::string files;
      for (int i = 0; i < 4; ++i) files += " " + quoted(folder / ("f" + std::to_string((i + reader) % 4) + ".bin"));
      command += "sha256sum" + files + " > " + quoted(dir / ("sums." + std::to_string(reader))) + " & ";
    }
    ASSERT_EQ(sh(command + "wait").code, 0);
    for (int reader = 0; reader < 8; ++reader) {
      std::ifstream sums(dir / ("sums." + std::to_string(reader)));
      std::string sum, path;
      int read = 0;
      while (sums >> sum >> path) {
        const std::string name = fs::path(path).lexically_relative(root).string();
        EXPECT_EQ(sum, sha_of(bytes[name])) << "reader " << reader << " read wrong bytes of " << name;
        ++read;
      }
      EXPECT_EQ(read, 4) << "reader " << reader;
    }
    // A fresh open after the fetches ended reads them right too.
    for (int i = 0; i < 4; ++i) {
      const std::string name = "round" + std::to_string(round) + "/f" + std::to_string(i) + ".bin";
      EXPECT_EQ(sha_through_mount(root / name), sha_of(bytes[name])) << name;
    }
  }
}

// A program that grows a file through the mount, and keeps it open: every other open, and its
// own next one, read the new bytes at once (a log followed with tail -f, two database
// connections), not only once the writer closes.
TEST_F(FilesOnDemandMountTest, AFileGrownThroughTheMountReadsAtOnceForEveryOpen) {
  const std::string log = content_of(20'000, 'g');
  drive.put_file("app.log", log);
  start();
  Ran run =
      sh("python3 -c \"import sys\n"
         "p = sys.argv[1]\n"
         "w = open(p, 'ab', buffering=0)\n"
         "for i in range(3):\n"
         "    w.write(b'line %d of the writer\\n' % i)\n"
         "    with open(p, 'rb') as r:\n"
         "        data = r.read()\n"
         "    if not data.endswith(b'line %d of the writer\\n' % i): sys.exit('read %d bytes' % len(data))\n"
         "print('ok', len(data))\" " +
         quoted(root / "app.log"));
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out.substr(0, 3), "ok ") << run.out;
  EXPECT_EQ(sha_through_mount(root / "app.log"),
            sha_of(log + "line 0 of the writer\nline 1 of the writer\nline 2 of the writer\n"));
}

// A drive that answers 404 or goes quiet: the reader gets an error, never zeros, and the
// file stays a file with no content, to be read later.
TEST_F(FilesOnDemandMountTest, AFailedFetchGivesTheReaderAnError) {
  const std::string bytes = content_of(100'000, 'f');
  drive.put_file("f.bin", bytes);
  start();
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  // The kernel asks a failed read ahead once more, a page alone: the fault stays for both.
  const std::vector<Case> cases = {
      {"404", [&] { drive.fail_next(fake::route::content, 404, 4); }},
      {"500", [&] { drive.fail_next(fake::route::content, 500, 4); }},
      {"cut", [&] { drive.cut_body(fake::route::content, 5000, 4); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive.clear_faults();
    c.fault();
    Ran run = sh("{ cat " + quoted(root / "f.bin") + " > /dev/null; }");
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.out.find("Input/output error"), std::string::npos) << "[" << run.out << "]";
    EXPECT_EQ(sh("stat -c %s " + quoted(root / "f.bin")).out, "100000\n");
    EXPECT_EQ(attribute(root / "f.bin", "user.vostal.content"), "none");
  }
  drive.clear_faults();
  EXPECT_EQ(sha_through_mount(root / "f.bin"), sha_of(bytes));
}

// What programs do through the mount reaches the drive on the next passes.
TEST_F(FilesOnDemandMountTest, ChangesThroughTheMountReachTheDrive) {
  const std::string old_bytes = content_of(50'000, 'o');
  drive.put_file("edit.txt", old_bytes);
  drive.put_file("old-name.txt", "to be renamed");
  drive.put_file("gone.txt", "to be deleted");
  start();
  ASSERT_EQ(sh("printf new > " + quoted(root / "new.txt")).code, 0);
  ASSERT_EQ(sh("printf ' and more' >> " + quoted(root / "edit.txt")).code, 0);
  ASSERT_EQ(sh("mv " + quoted(root / "old-name.txt") + " " + quoted(root / "new-name.txt")).code, 0);
  ASSERT_EQ(sh("rm " + quoted(root / "gone.txt")).code, 0);
  ASSERT_EQ(sh("mkdir " + quoted(root / "folder") + " && cp " + quoted(root / "new.txt") + " " +
               quoted(root / "folder/copy.txt"))
                .code,
            0);
  // A file a program holds open stays a file to it once its name is gone: it can be cut and
  // its status asked for.
  Ran held =
      sh("python3 -c \"import os,sys; f=open(sys.argv[1],'w'); f.write('abcdef'); f.flush(); os.remove(sys.argv[1]); "
         "os.ftruncate(f.fileno(), 3); print(os.fstat(f.fileno()).st_size)\" " +
         quoted(root / "held.txt"));
  EXPECT_EQ(held.out, "3\n");
  EXPECT_TRUE(pass_until([&] {
    return drive.file_bytes("new.txt") == "new" && drive.file_bytes("edit.txt") == old_bytes + " and more" &&
           drive.file_bytes("new-name.txt") == "to be renamed" && !drive.file("old-name.txt") &&
           !drive.file("gone.txt") && drive.file_bytes("folder/copy.txt") == "new";
  })) << ::testing::PrintToString(worker->lines);
}

// Pin states set with setfattr: pinned content comes to the disk, unpinned content in step
// is freed, and an edited file is never freed before it is sent.
TEST_F(FilesOnDemandMountTest, PinStatesSetThroughTheMount) {
  const std::string pinned = content_of(400'000, 'p');
  const std::string freed = content_of(400'000, 'u');
  drive.put_file("pin/a.bin", pinned);
  drive.put_file("free.bin", freed);
  drive.put_file("edited.bin", "before");
  start();
  EXPECT_EQ(sh("setfattr -n user.vostal.pin -v bogus " + quoted(root / "free.bin")).code, 1);
  ASSERT_EQ(sh("setfattr -n user.vostal.pin -v pinned " + quoted(root / "pin")).code, 0);
  EXPECT_TRUE(pass_until([&] { return attribute(root / "pin/a.bin", "user.vostal.content") == "whole"; }));
  EXPECT_EQ(attribute(root / "pin", "user.vostal.pin"), "pinned");

  ASSERT_EQ(sha_through_mount(root / "free.bin"), sha_of(freed));
  std::this_thread::sleep_for(1500ms);  // past the kernel's second of cached attributes
  const auto du_before = std::stoull(sh("du -s --block-size=1 " + quoted(root)).out);
  ASSERT_EQ(sh("setfattr -n user.vostal.pin -v unpinned " + quoted(root / "free.bin")).code, 0);
  EXPECT_TRUE(pass_until([&] { return attribute(root / "free.bin", "user.vostal.content") == "none"; }));
  // The kernel keeps a file's attributes for a second.
  EXPECT_TRUE(within(3s, [&] { return std::stoull(sh("du -s --block-size=1 " + quoted(root)).out) < du_before; }));
  EXPECT_EQ(sha_through_mount(root / "free.bin"), sha_of(freed));

  ASSERT_EQ(sh("printf after > " + quoted(root / "edited.bin")).code, 0);
  ASSERT_EQ(sh("setfattr -n user.vostal.pin -v unpinned " + quoted(root / "edited.bin")).code, 0);
  EXPECT_TRUE(pass_until([&] { return drive.file_bytes("edited.bin") == "after"; }))
      << ::testing::PrintToString(worker->lines) << ::testing::PrintToString(drive.file_paths());
  EXPECT_EQ(sh("cat " + quoted(root / "edited.bin")).out, "after");
}

// A program that made a folder through the mount and works in it (git init, a build) keeps its
// working directory while the worker syncs: the folder's own name is never dropped for it.
TEST_F(FilesOnDemandMountTest, AFolderMadeThroughTheMountStaysAWorkingDirectory) {
  start();
  const fs::path go_on = dir / "go-on";  // outside the mount: the program's signal to go on
  Ran program;
  std::thread working([&] {
    // The shell's own working directory as the kernel names it: a folder cut off from its path
    // shows as "(deleted)", and getcwd() fails for every program started there.
    program = sh("mkdir " + quoted(root / "p") + " && cd " + quoted(root / "p") + " && while [ ! -e " + quoted(go_on) +
                 " ]; do sleep 0.05; done; readlink /proc/$$/cwd && echo x > made.txt");
  });
  EXPECT_TRUE(within(10s, [&] { return fs::exists(root / "p"); }));
  EXPECT_TRUE(worker->pass());
  EXPECT_TRUE(worker->pass());
  std::ofstream(go_on) << "go on";
  working.join();
  EXPECT_EQ(program.code, 0) << program.out;
  EXPECT_EQ(program.out, (root / "p").string() + "\n");
  EXPECT_TRUE(pass_until([&] { return drive.file_bytes("p/made.txt") == "x\n"; }));
}

// A shell line run in the background, from a process of its own: whether it ends is looked at
// without waiting on it, since a program caught in a hung mount may never end.
class Background {
 public:
  explicit Background(const std::string& command) {
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~Background() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  bool ends_within(std::chrono::seconds limit) {
    return within(limit, [&] {
      int status = 0;
      if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
      return pid_ <= 0;
    });
  }

 private:
  pid_t pid_ = -1;
};

// The worker killed, again and again, while programs make folders, list and read through the mount
// and a pass runs: it ends at once, for its mount got no request of its own (see kill_now), and
// the folder never hangs: the programs end, and the next start serves the folder again.
TEST_F(FilesOnDemandMountTest, KilledWhileTheFolderIsBusyTheFolderNeverHangs) {
  for (int n = 0; n < 6; ++n) drive.put_file("busy/f" + std::to_string(n) + ".txt", content_of(20'000, 'b'));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    start();
    const fs::path made = root / ("round" + std::to_string(round));
    Background busy("i=0; while [ $i -lt 100 ]; do i=$((i+1)); mkdir -p " + quoted(made) + "/d$i/e; ls -lR " +
                    quoted(root) + " > /dev/null 2>&1; cat " + quoted(root / "busy") + "/* > /dev/null 2>&1; done");
    worker->send("sync");
    EXPECT_TRUE(within(20s, [&] { return fs::exists(made / "d5"); }));
    worker->kill_now();
    EXPECT_EQ(worker->pid(), -1) << "the killed worker did not end";
    EXPECT_TRUE(busy.ends_within(30s)) << "a program in the folder still hangs after the kill";
    Background look("ls " + quoted(root) + " > /dev/null 2>&1");
    EXPECT_TRUE(look.ends_within(30s)) << "the folder hangs after the kill";
  }
  start();
  EXPECT_TRUE(mounted_at(root));
  EXPECT_EQ(sha_through_mount(root / "busy/f0.txt"), sha_of(content_of(20'000, 'b')));
}

// The worker killed while a reader waits: the reader gets an error at once, the next start
// clears the dead mount and serves the folder again.
TEST_F(FilesOnDemandMountTest, KillWhileAReaderWaitsAndStartAgain) {
  const std::string bytes = content_of(200'000, 'k');
  drive.put_file("k.bin", bytes);
  start();
  // Longer than the wait for the reader below: a reader that ended only once the drive answered
  // would not have been let go by the kill.
  drive.stall(fake::route::content, 120s);
  const std::size_t fetches_before = drive.request_count(fake::route::content);
  const fs::path out = dir / "reader.out";
  Ran started =
      sh("(cat " + quoted(root / "k.bin") + " > /dev/null 2>&1; echo $? > " + quoted(out) + ") > /dev/null 2>&1 &");
  ASSERT_EQ(started.code, 0);
  // The reader waits in the mount once its fetch has reached the drive.
  ASSERT_TRUE(within(60s, [&] { return drive.request_count(fake::route::content) > fetches_before; }));
  worker->kill_now();
  std::string code;
  const bool ended = within(60s, [&] {
    std::ifstream in(out);
    return static_cast<bool>(in >> code);
  });
  EXPECT_TRUE(ended) << "the reader still waits after the worker was killed";
  EXPECT_NE(code, "0");
  EXPECT_NE(sh("ls " + quoted(root)).out.find("not connected"), std::string::npos);
  drive.clear_faults();

  start();
  ASSERT_TRUE(mounted_at(root));
  EXPECT_EQ(sha_through_mount(root / "k.bin"), sha_of(bytes)) << ::testing::PrintToString(worker->lines);
  // No partial download or stray file is left in the folder.
  EXPECT_EQ(sh("ls " + quoted(root)).out, "k.bin\n");
  EXPECT_EQ(sh("find " + quoted(root / ".vostal-tmp") + " -type f").out, "");
}

// With the program stopped, whether it quit or was killed (and the dead mount then cleared,
// as a restart of the computer does), a file whose content is not on the disk, or only part
// of it, cannot be read: an ordinary program gets an error, never zeros. A whole file reads
// as before. Root reads past any mode, so the reader runs as an unprivileged user.
TEST_F(FilesOnDemandMountTest, WithTheProgramStoppedAFileNotOnTheDiskCannotBeRead) {
  const std::string whole = content_of(20'000, 'w');
  const std::string absent = content_of(30'000, 'n');
  const std::string part = content_of(3'000'000, 'p');
  drive.put_file("whole.bin", whole);
  drive.put_file("absent.bin", absent);
  drive.put_file("part.bin", part);
  fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  const auto as_nobody = [](const fs::path& p) {
    return sh("setpriv --reuid=65534 --regid=65534 --clear-groups cat " + quoted(p));
  };
  if (sh("setpriv --reuid=65534 --regid=65534 --clear-groups test -x " + quoted(dir.path())).code != 0)
    GTEST_SKIP() << "an unprivileged user cannot reach " << dir.path() << ": a folder above it is private";
  struct Case {
    const char* name;
    std::function<void()> stop;
  };
  const std::vector<Case> cases = {
      {"quit", [&] { ASSERT_TRUE(worker->stop()); }},
      {"kill -9",
       [&] {
         worker->kill_now();
         sh("fusermount3 -u -z " + quoted(root));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ASSERT_TRUE(mounted_at(root));
    ASSERT_EQ(sha_through_mount(root / "whole.bin"), sha_of(whole));
    // A slow drive, so that the program stops before the file's download is done.
    drive.limit_rate(fake::route::content, 300'000);
    ASSERT_EQ(sh("head -c 1000 " + quoted(root / "part.bin") + " > /dev/null").code, 0);
    ASSERT_EQ(attribute(root / "part.bin", "user.vostal.content"), "partial");
    // Through the mount the files show their own mode, and it can be changed as usual.
    EXPECT_EQ(sh("stat -c %a " + quoted(root / "absent.bin")).out, "644\n");
    ASSERT_EQ(sh("chmod 640 " + quoted(root / "absent.bin") + " && chmod 644 " + quoted(root / "absent.bin")).code, 0);
    EXPECT_EQ(sh("stat -c %a " + quoted(root / "absent.bin")).out, "644\n");
    c.stop();
    drive.limit_rate(fake::route::content, 0);
    ASSERT_FALSE(mounted_at(root));
    for (const char* name : {"absent.bin", "part.bin"}) {
      SCOPED_TRACE(name);
      Ran read = as_nobody(root / name);
      EXPECT_NE(read.code, 0);
      EXPECT_NE(read.out.find("Permission denied"), std::string::npos) << read.out.substr(0, 200);
    }
    EXPECT_EQ(as_nobody(root / "whole.bin").out, whole);
  }
  // Started again, the files read as the drive's bytes and then keep their own mode.
  start();
  EXPECT_EQ(sha_through_mount(root / "absent.bin"), sha_of(absent));
  EXPECT_EQ(sha_through_mount(root / "part.bin"), sha_of(part));
  ASSERT_TRUE(worker->stop());
  EXPECT_EQ(as_nobody(root / "absent.bin").out, absent);
  EXPECT_EQ(sh("stat -c %a " + quoted(root / "part.bin")).out, "644\n");
}

// What programs do to files while the program is stopped is sent at the next start, as from a
// plain folder, and never the holes: what a program added is its own (an append to a whole
// file, or to one whose content is missing), a cut is kept, and the parts of the drive's file
// that are missing are filled from the drive first, even where a program that forced the file
// open wrote into them without ever having read them.
TEST_F(FilesOnDemandMountTest, ChangesWhileStoppedAreSentWithoutTheHoles) {
  const std::string appended = content_of(50'000, 'a');
  const std::string zeroed = content_of(100'000, 'z');
  const std::string cut = content_of(100'000, 't');
  const std::string tailed = content_of(60'000, 'l');
  const std::string written = content_of(100'000, 'w');
  const std::string pieced = content_of(100'000, 'p');
  drive.put_file("appended.txt", appended);
  drive.put_file("zeroed.bin", zeroed);
  drive.put_file("cut.bin", cut);
  drive.put_file("tailed.bin", tailed);
  drive.put_file("written.bin", written);
  drive.put_file("pieced.bin", pieced);
  start();
  ASSERT_EQ(sha_through_mount(root / "appended.txt"), sha_of(appended));
  ASSERT_TRUE(worker->stop());
  // What a user may do underneath: append to a whole file; make a file whose content is missing
  // writable and write zeros into it, cut it, append to it, write a block of their own into it,
  // or write the drive's very bytes into it (as a piece of the layer's own that a kill cut short
  // lies there), and take its bits away again as root's write would leave them.
  const auto q = [&](const char* name) { return quoted(root / name); };
  ASSERT_EQ(sh("printf 'one more line\n' >> " + q("appended.txt")).code, 0);
  ASSERT_EQ(sh("chmod 644 " + q("zeroed.bin") + " && dd if=/dev/zero of=" + q("zeroed.bin") +
               " bs=4096 count=2 conv=notrunc status=none")
                .code,
            0);
  ASSERT_EQ(sh("chmod 644 " + q("cut.bin") + " && truncate -s 5000 " + q("cut.bin")).code, 0);
  ASSERT_EQ(sh("chmod 644 " + q("tailed.bin") + " && printf 'the tail' >> " + q("tailed.bin")).code, 0);
  const std::string block(4096, 'U');
  const fs::path own_block = dir / "block";
  const fs::path drive_piece = dir / "piece";
  testing::write_file(own_block, block);
  testing::write_file(drive_piece, pieced.substr(4096, 4096));
  for (const auto& [name, from, at] : {std::tuple{"written.bin", own_block, "2"}, {"pieced.bin", drive_piece, "1"}}) {
    ASSERT_EQ(sh(std::string("chmod 600 ") + q(name) + " && dd if=" + quoted(from) + " of=" + q(name) +
                 " bs=4096 seek=" + at + " conv=notrunc status=none && chmod 000 " + q(name))
                  .code,
              0);
  }
  start();
  const std::map<std::string, std::string> wanted = {
      {"appended.txt", appended + "one more line\n"},
      {"zeroed.bin", zeroed},
      {"cut.bin", cut.substr(0, 5000)},
      {"tailed.bin", tailed + "the tail"},
      {"written.bin", written},
      {"pieced.bin", pieced},
  };
  // Where bytes were written into content that was missing, the layer cannot tell them from a
  // piece of its own: the file goes beside the drive's version as a copy, the drive's bytes
  // filling what was missing, unless it is the drive's version byte for byte.
  const std::map<std::string, std::string> copies = {
      {"zeroed", std::string(8192, '\0') + zeroed.substr(8192)},
      {"written", written.substr(0, 8192) + block + written.substr(12288)},
  };
  const auto copy_of = [&](const std::string& stem) -> std::optional<std::string> {
    for (const std::string& path : drive.file_paths())
      if (path.starts_with(stem + " (") && path.ends_with(".bin")) return path;
    return std::nullopt;
  };
  const auto all_sent = [&] {
    for (const auto& [name, bytes] : wanted)
      if (drive.file_bytes(name) != bytes) return false;
    for (const auto& [stem, bytes] : copies) {
      const auto copy = copy_of(stem);
      if (!copy || drive.file_bytes(*copy) != bytes) return false;
    }
    return true;
  };
  EXPECT_TRUE(pass_until(all_sent)) << ::testing::PrintToString(worker->lines)
                                    << ::testing::PrintToString(drive.file_paths());
  for (const auto& [name, bytes] : wanted) {
    SCOPED_TRACE(name);
    EXPECT_EQ(drive.file_bytes(name).value_or("(none)").size(), bytes.size());
    EXPECT_EQ(sha_through_mount(root / name), sha_of(bytes));
  }
  for (const auto& [stem, bytes] : copies) {
    SCOPED_TRACE(stem);
    const auto copy = copy_of(stem);
    ASSERT_TRUE(copy);
    EXPECT_EQ(sha_through_mount(root / *copy), sha_of(bytes));
  }
  EXPECT_FALSE(copy_of("pieced")) << "the drive's own bytes are no copy";
  EXPECT_EQ(drive.file_paths().size(), wanted.size() + copies.size());
  EXPECT_EQ(worker->lines.back().find("problem"), std::string::npos) << worker->lines.back();
}

// Switching off brings every file's content to the disk and leaves a plain folder that syncs
// as before; switching on mounts it again.
TEST_F(FilesOnDemandMountTest, SwitchOffAndOnAgain) {
  put_all(drive);
  start();
  ASSERT_TRUE(mounted_at(root));
  config.on_demand = false;
  save();
  EXPECT_TRUE(pass_until([&] { return !mounted_at(root); })) << ::testing::PrintToString(worker->lines);
  char seed = 'a';
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(sha_through_mount(root / f.path), sha_of(content_of(f.size, seed++)));
    EXPECT_EQ(sh("getfattr --absolute-names -d -m - " + quoted(root / f.path)).out, "");
  }
  ASSERT_EQ(sh("printf plain > " + quoted(root / "plain.txt")).code, 0);
  EXPECT_TRUE(pass_until([&] { return drive.file_bytes("plain.txt") == "plain"; }));

  config.on_demand = true;
  save();
  EXPECT_TRUE(pass_until([&] { return mounted_at(root); }));
  EXPECT_EQ(sh("cat " + quoted(root / "plain.txt")).out, "plain");
}

}  // namespace
}  // namespace vostal
