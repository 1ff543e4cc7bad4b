// The mount behaves as a plain folder does for links, hard links, attribute changes and the
// modes of new files: each case runs the same program in a plain folder and through the
// mount, and the two must answer alike.
#include <sys/resource.h>

#include "cloud/root_mount.h"
#include "mount_fixture.h"
#include "platform/url_opener.h"

namespace vostal::fuse_test {
namespace {

// Runs a Python program with the folder as its first argument; what it prints is compared.
Ran python_in(const fs::path& folder, const std::string& program, const std::string& umask = "022") {
  const fs::path script = folder.parent_path() / (folder.filename().string() + ".py");
  std::ofstream(script) << program;
  return sh("umask " + umask + " && python3 " + quoted(script) + " " + quoted(folder));
}

// Prints each step's outcome as "ok" or the errno's name, so that both folders' runs compare.
const std::string kPrelude = R"(import errno, os, sys, time
d = sys.argv[1]
def p(name): return os.path.join(d, name)
def attempt(label, fn):
    try:
        fn()
        print(label, 'ok')
    except OSError as e:
        print(label, errno.errorcode.get(e.errno, e.errno))
def xattrs(path, follow=True):
    try:
        return sorted(n for n in os.listxattr(path, follow_symlinks=follow) if not n.startswith('user.vostal.'))
    except OSError as e:
        return errno.errorcode.get(e.errno, e.errno)
)";

class MountPosixTest : public FilesOnDemandMountTest {
 protected:
  // The same program in a plain folder beside the test's and in the mounted one.
  void expect_alike(const std::string& label, const std::string& program, const std::string& umask = "022") {
    SCOPED_TRACE(label);
    const fs::path plain = dir / ("plain-" + label);
    const fs::path mounted = root / label;
    fs::create_directories(plain);
    ASSERT_EQ(sh("mkdir " + quoted(mounted)).code, 0);
    const Ran want = python_in(plain, kPrelude + program, umask);
    ASSERT_EQ(want.code, 0) << want.out;
    const Ran got = python_in(mounted, kPrelude + program, umask);
    EXPECT_EQ(got.out, want.out) << "through the mount, umask " << umask;
  }
};

// Changes of times and extended attributes on a link act on the link or are refused, never on
// what it points to, also outside the folder (Linux refuses a link's mode before the mount
// sees it). Changes on a descriptor whose name another file took since reach the file the
// descriptor holds, never the one at the name.
TEST_F(MountPosixTest, AttributeChangesFollowTheFileNeverALinkOrAName) {
  start();
  const fs::path outside = dir / "outside.txt";
  testing::write_file(outside, "outside");
  struct Case {
    std::string name;
    std::string program;
  };
  const std::vector<Case> cases = {
      {"touch-link",
       "open(p('target'), 'w').write('t')\nos.utime(p('target'), (1000000000, 1000000000))\n"
       "os.symlink('target', p('link'))\nos.symlink('" +
           outside.string() +
           "', p('out'))\n"
           "attempt('utime -h', lambda: os.utime(p('link'), (1200000000, 1200000000), follow_symlinks=False))\n"
           "print('link', int(os.lstat(p('link')).st_mtime), 'target', int(os.stat(p('target')).st_mtime))\n"
           "attempt('utime -h now', lambda: os.utime(p('out'), None, follow_symlinks=False))\n"
           "print('outside', int(os.stat(p('out')).st_mtime))\n"},
      {"xattr-link",
       "open(p('target'), 'w').write('t')\nos.symlink('target', p('link'))\n"
       "for name in ('user.x', 'trusted.x'):\n"
       "    attempt('setfattr -h ' + name, lambda: os.setxattr(p('link'), name, b'1', follow_symlinks=False))\n"
       "    attempt('getfattr -h ' + name, lambda: os.getxattr(p('link'), name, follow_symlinks=False))\n"
       "print('link', xattrs(p('link'), False), 'target', xattrs(p('target')))\n"
       "attempt('removexattr -h', lambda: os.removexattr(p('link'), 'trusted.x', follow_symlinks=False))\n"
       "attempt('setfattr', lambda: os.setxattr(p('link'), 'user.y', b'1'))\n"
       "print('link', xattrs(p('link'), False), 'target', xattrs(p('target')))\n"},
      {"replaced-name",
       "open(p('A'), 'w').write('held')\nopen(p('B'), 'w').write('new')\n"
       "os.utime(p('A'), (1000000000, 1000000000))\nos.utime(p('B'), (1100000000, 1100000000))\n"
       "os.chmod(p('A'), 0o644)\nos.chmod(p('B'), 0o644)\n"
       "fd = os.open(p('A'), os.O_RDWR)\nos.rename(p('B'), p('A'))\n"
       "attempt('fchmod', lambda: os.fchmod(fd, 0o600))\n"
       "attempt('ftruncate', lambda: os.ftruncate(fd, 2))\n"
       "attempt('futimens', lambda: os.utime(fd, (1200000000, 1200000000)))\n"
       "attempt('fchown', lambda: os.fchown(fd, os.getuid(), os.getgid()))\n"
       "attempt('fsetxattr', lambda: os.setxattr(fd, 'user.held', b'1'))\n"
       "st = os.stat(p('A'))\n"
       "print('name', oct(st.st_mode & 0o7777), int(st.st_mtime), st.st_size, xattrs(p('A')))\n"
       "st = os.fstat(fd)\n"
       "print('held', oct(st.st_mode & 0o7777), int(st.st_mtime), st.st_size, xattrs(fd))\n"},
  };
  for (const Case& c : cases) {
    fs::last_write_time(outside, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(1000000000s)));
    expect_alike(c.name, c.program);
  }
  EXPECT_EQ(testing::read_file(outside), "outside");
}

// New files, folders and FIFOs get the mode the program asked for under its own umask, never
// the mount's umask on top of it: the worker runs with 077 here, the programs with others.
TEST_F(MountPosixTest, NewThingsGetTheProgramsModeUnderItsOwnUmask) {
  const mode_t before = umask(077);
  start();
  umask(before);
  const std::string program = R"(for mode in (0o620, 0o642, 0o4777, 0o777):
    name = p('f%o' % mode)
    os.close(os.open(name, os.O_CREAT | os.O_EXCL | os.O_WRONLY, mode))
    os.mkdir(p('d%o' % mode), mode)
    os.mkfifo(p('q%o' % mode), mode)
    print('%o' % mode, *(oct(os.lstat(p(k + '%o' % mode)).st_mode & 0o7777) for k in 'fdq'))
)";
  for (const std::string umask : {"022", "002", "077"}) expect_alike("modes-" + umask, program, umask);
}

// Hard links through the mount: every name reaches the file at once, the remaining name's
// change time moves when another goes, and a link to a file whose content is not on the disk
// works as in a plain folder.
TEST_F(MountPosixTest, HardLinksWorkAsInAPlainFolder) {
  drive.put_file("links/drive.bin", content_of(200'000, 'd'));
  start();
  expect_alike("hard-links", R"(open(p('A'), 'w').write('first')
os.link(p('A'), p('B'))
before = os.stat(p('A')).st_ctime_ns
time.sleep(1.1)
os.unlink(p('B'))
attempt('stat A', lambda: os.stat(p('A')))
print('links', os.stat(p('A')).st_nlink, 'ctime moved', os.stat(p('A')).st_ctime_ns > before)
print('read', open(p('A')).read())
os.link(p('A'), p('C'))
os.unlink(p('A'))
print('read C', open(p('C')).read(), os.stat(p('C')).st_nlink)
os.link(p('C'), p('D'))
os.rename(p('D'), p('E'))
os.unlink(p('C'))
print('read E', open(p('E')).read(), os.stat(p('E')).st_nlink)
)");
  const Ran linked =
      sh("cd " + quoted(root / "links") + " && ln drive.bin linked.bin && rm drive.bin && sha256sum linked.bin");
  EXPECT_EQ(linked.code, 0) << linked.out;
  EXPECT_EQ(linked.out.substr(0, 64), sha_of(content_of(200'000, 'd')));
}

// Hard links through the mount and sync passes: the new name goes up as a file of its own, a
// file with two names is never freed or changed in place under both, removing a name here or
// on the drive removes it on the other side and leaves the other name right, and nothing is
// left needing the user's attention.
TEST_F(MountPosixTest, HardLinksSyncWithNothingStuck) {
  const std::string bytes = content_of(300'000, 'h');
  drive.put_file("p.bin", bytes);
  start();
  ASSERT_EQ(sh("printf whole > " + quoted(root / "w.txt")).code, 0);
  const Ran ln = sh("ln " + quoted(root / "p.bin") + " " + quoted(root / "q.bin") + " && ln " + quoted(root / "w.txt") +
                    " " + quoted(root / "w2.txt"));
  ASSERT_EQ(ln.code, 0) << ln.out;
  const auto no_problem = [&] {
    for (const std::string& line : worker->lines) {
      if (line.starts_with("status 5 ") || line.find("| problem") != std::string::npos) return false;
    }
    return true;
  };
  EXPECT_TRUE(pass_until([&] {
    return drive.file_bytes("q.bin") == bytes && drive.file_bytes("w.txt") == "whole" &&
           drive.file_bytes("w2.txt") == "whole";
  })) << ::testing::PrintToString(worker->lines);
  EXPECT_TRUE(no_problem()) << ::testing::PrintToString(worker->lines);

  // Freeing one name would free every name of the file: its content stays.
  ASSERT_EQ(sh("setfattr -n user.vostal.pin -v unpinned " + quoted(root / "p.bin")).code, 0);
  ASSERT_TRUE(worker->pass());
  ASSERT_TRUE(worker->pass());
  EXPECT_EQ(attribute(root / "q.bin", "user.vostal.content"), "whole");
  // A new version of one name on the drive replaces that name alone, as in a plain folder.
  const std::string newer = content_of(250'000, 'n');
  drive.put_file("p.bin", newer);
  EXPECT_TRUE(pass_until([&] { return sha_through_mount(root / "p.bin") == sha_of(newer); }))
      << ::testing::PrintToString(worker->lines);
  ASSERT_TRUE(worker->pass());
  EXPECT_EQ(sha_through_mount(root / "q.bin"), sha_of(bytes));
  EXPECT_TRUE(drive.file_bytes("q.bin") == bytes) << "the drive's q.bin changed";

  // One name removed through the mount, one by the engine underneath (to the trash): the other
  // name shows the change. A move to the trash changes only the file's change time, which the
  // kernel is not told of by itself: it shows once the kernel's attribute time (10 s) runs out.
  const auto changed_of = [&](const char* name) { return sh("stat -c %.9Z " + quoted(root / name)).out; };
  const std::string before = changed_of("w2.txt");
  ASSERT_TRUE(drive.remove_file("w.txt"));
  ASSERT_EQ(sh("rm " + quoted(root / "q.bin")).code, 0);
  EXPECT_TRUE(pass_until([&] { return !drive.file("q.bin") && sh("test -e " + quoted(root / "w.txt")).code != 0; }))
      << ::testing::PrintToString(worker->lines);
  EXPECT_TRUE(within(15s, [&] { return changed_of("w2.txt") != before; }));
  ASSERT_TRUE(worker->pass());
  EXPECT_EQ(drive.file_bytes("p.bin"), newer);
  EXPECT_EQ(drive.file_bytes("w2.txt"), "whole");
  EXPECT_EQ(sha_through_mount(root / "p.bin"), sha_of(newer));
  EXPECT_EQ(sh("cat " + quoted(root / "w2.txt")).out, "whole");
  EXPECT_TRUE(no_problem()) << ::testing::PrintToString(worker->lines);
  EXPECT_TRUE(worker->lines.back().starts_with("status 1 ")) << worker->lines.back();

  // Once a file has one name again, freeing it keeps it readable from its own drive file,
  // though the other name's upload wrote its own into the file's record.
  ASSERT_EQ(sh("printf 'a pair' > " + quoted(root / "a.txt")).code, 0);
  ASSERT_TRUE(pass_until([&] { return drive.file_bytes("a.txt") == "a pair"; }));
  ASSERT_EQ(sh("ln " + quoted(root / "a.txt") + " " + quoted(root / "b.txt")).code, 0);
  ASSERT_TRUE(pass_until([&] { return drive.file_bytes("b.txt") == "a pair"; }));
  ASSERT_EQ(sh("rm " + quoted(root / "b.txt")).code, 0);
  ASSERT_TRUE(pass_until([&] { return !drive.file("b.txt"); }));
  ASSERT_EQ(sh("setfattr -n user.vostal.pin -v unpinned " + quoted(root / "a.txt")).code, 0);
  EXPECT_TRUE(pass_until([&] { return attribute(root / "a.txt", "user.vostal.content") == "none"; }));
  EXPECT_EQ(sh("cat " + quoted(root / "a.txt")).out, "a pair");
  EXPECT_TRUE(no_problem()) << ::testing::PrintToString(worker->lines);
}

// Where root may be served (vostal runs as root here), root is let in through the mount, so
// that it reads the drive's bytes rather than being refused the folder; every other user
// stays out.
TEST_F(MountPosixTest, RootIsServedAndEveryOtherUserStaysOut) {
  if (geteuid() != 0) GTEST_SKIP() << "vostal does not run as root here";
  drive.put_file("r.txt", "for root");
  start();
  std::ifstream mounts("/proc/self/mounts");
  std::string source, target, type, options, line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    fields >> source >> target >> type >> options;
    if (target == root.string()) break;
  }
  EXPECT_NE(("," + options + ",").find(",allow_other,"), std::string::npos) << options;
  fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  if (sh(as_nobody + "test -x " + quoted(dir.path())).code != 0)
    GTEST_SKIP() << "an unprivileged user cannot reach " << dir.path() << ": a folder above it is private";
  const Ran other = sh(as_nobody + "cat " + quoted(root / "r.txt"));
  EXPECT_NE(other.code, 0);
  EXPECT_NE(other.out.find("Permission denied"), std::string::npos) << other.out;
}

// Where a program is on PATH, before the test puts its stand-ins ahead of it.
std::string found_on_path(const std::string& program) {
  const Ran found = sh("command -v " + program);
  return found.code == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
}

// Programs vostal starts get the soft limit of open descriptors it was started with, not the
// one the mount raised it to: the URL opener, and the mount helper for each mount and unmount,
// the second mount's too, which comes after the raise.
TEST(ProgramsStarted, GetTheDescriptorLimitVostalStartedWith) {
  if (!sync_roots_supported()) GTEST_SKIP() << "\n*** FUSE CANNOT BE USED HERE: this test did NOT run. ***";
  rlimit started{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &started), 0);
  if (started.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  const std::string helper = found_on_path("fusermount3");
  ASSERT_FALSE(helper.empty());
  rlimit limit = started;
  limit.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::string path_before = std::getenv("PATH");
  testing::TempDir dir;
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / "bin");
  // Stand-ins that write down the limit they got; the mount helper's hands on to the real one.
  testing::write_file(dir / "bin/xdg-open", "#!/bin/sh\nulimit -Sn > \"$0.limit\"\n");
  testing::write_file(dir / "bin/fusermount3", "#!/bin/sh\necho \"$(ulimit -Sn) $1\" >> \"$0.limit\"\nexec " +
                                                   quoted(fs::path(helper)) + " \"$@\"\n");
  for (const char* program : {"xdg-open", "fusermount3"}) fs::permissions(dir / "bin" / program, fs::perms::owner_all);
  setenv("PATH", ((dir / "bin").string() + ":" + path_before).c_str(), 1);
  for (int round = 0; round < 2; ++round) {
    auto mounted = cloud::RootMount::mount(dir / "folder");
    ASSERT_TRUE(mounted) << mounted.error().text;
    EXPECT_TRUE(mounted_at(dir / "folder"));
  }
  {
    auto mounted = cloud::RootMount::mount(dir / "folder");
    ASSERT_TRUE(mounted) << mounted.error().text;
    open_url("https://example.invalid/");
    // The stand-in makes its file before it writes the line: the line is what is waited for.
    const fs::path written = dir / "bin/xdg-open.limit";
    EXPECT_TRUE(within(60s, [&] { return fs::exists(written) && testing::read_file(written).ends_with('\n'); }));
    EXPECT_EQ(testing::read_file(written), "256\n");
  }
  setenv("PATH", path_before.c_str(), 1);
  (void)setrlimit(RLIMIT_NOFILE, &started);
  EXPECT_FALSE(mounted_at(dir / "folder"));
  EXPECT_EQ(testing::read_file(dir / "bin/fusermount3.limit"), "256 -o\n256 -u\n256 -o\n256 -u\n256 -o\n256 -u\n");
}

}  // namespace
}  // namespace vostal::fuse_test
