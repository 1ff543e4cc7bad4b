// tokens.json: its exact bytes and rights, and which forms read back.
#include "api/tokens.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Keeps only the permission bits, so a file created with 0600 compares equal to 0600 rather than
// to its full st_mode, which also carries file-type bits. A failed stat is reported with the path
// and then yields 0, since st starts zeroed.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Tokens, SavedAsOneCompactLineInDeclarationOrderPrivateToTheUser) {
  TempDir dir;
  auto folder = dir / "state/deeper";
  Tokens tokens{"cid-1", "acc \"é\"", "ref/2"};
  ASSERT_TRUE(save_tokens(tokens, folder));
  EXPECT_EQ(read_file(folder / "tokens.json"), R"({"client_id":"cid-1","access":"acc \"é\"","refresh":"ref/2"})");
  EXPECT_EQ(mode_of(folder / "tokens.json"), 0600u);
  // Both missing folder levels are created by the save, and each must end up 0700.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir / "state"), 0700u);
  // A successful save leaves no tokens.json.tmp behind, and what it wrote reads back as the same
  // Tokens.
  EXPECT_FALSE(std::filesystem::exists(folder / "tokens.json.tmp"));
  EXPECT_EQ(load_tokens(folder), tokens);
}

TEST(Tokens, ReplacesTheFileAndALeftoverTemporaryWithWideRights) {
  TempDir dir;
  // A stale temporary with wide rights. After two saves the result must hold only the second
  // tokens and still be 0600, so neither the old content nor the 0666 mode carries over.
  write_file(dir / "tokens.json.tmp", "junk");
  ::chmod((dir / "tokens.json.tmp").c_str(), 0666);
  ASSERT_TRUE(save_tokens({"a", "b", "c"}, dir.path()));
  ASSERT_TRUE(save_tokens({"a", "b2", "c2"}, dir.path()));
  EXPECT_EQ(read_file(dir / "tokens.json"), R"({"client_id":"a","access":"b2","refresh":"c2"})");
  EXPECT_EQ(mode_of(dir / "tokens.json"), 0600u);
}

TEST(Tokens, AFailedSaveLeavesTheFileAsItWas) {
  TempDir dir;
  ASSERT_TRUE(save_tokens({"a", "b", "c"}, dir.path()));
  // A folder in the way of the rename target's temporary file.
  std::filesystem::create_directory(dir / "tokens.json.tmp");
  // The directory named tokens.json.tmp makes this save fail as Io, and the tokens of the first
  // save still load unchanged afterwards.
  auto saved = save_tokens({"x", "y", "z"}, dir.path());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::Io);
  EXPECT_EQ(load_tokens(dir.path()), (Tokens{"a", "b", "c"}));
  // A file where the folder should be.
  write_file(dir / "plain", "x");
  // A regular file named plain stands where a parent folder would have to be created, which also
  // fails as Io.
  EXPECT_EQ(save_tokens({"a", "b", "c"}, dir / "plain/sub").error().kind, ErrorKind::Io);
}

TEST(Tokens, TheErrorOfAFailedSaveNeverQuotesTheTokens) {
  TempDir dir;
  // The explicit length of 7 keeps the 0xff byte after secret. This save is expected to fail, and
  // a search for secret, the word both tokens share, shows that neither token appears in the error
  // text.
  auto saved = save_tokens({"id", std::string("secret\xff", 7), "refresh-secret"}, dir.path());
  ASSERT_FALSE(saved);
  EXPECT_EQ(sync_error_text(saved.error()).find("secret"), std::string::npos);
}

TEST(Tokens, ReadForms) {
  struct Case {
    const char* text;
    std::optional<Tokens> expected;
  };
  const Tokens abc{"a", "b", "c"};
  const Case cases[] = {
      {R"({"client_id":"a","access":"b","refresh":"c"})", abc},
      {R"( {"refresh":"c", "access":"b", "client_id":"a", "other": [1, {"x": 2}]} )"
       "\n",
       abc},
      {R"(["a","b","c"])", abc},
      {R"(["a","b"])", std::nullopt},
      {R"(["a","b","c","d"])", std::nullopt},
      {R"(["a","b",3])", std::nullopt},
      {R"({"client_id":"a","access":"b"})", std::nullopt},
      {R"({"client_id":"a","access":"b","refresh":7})", std::nullopt},
      {R"({"client_id":"a","access":"b","refresh":null})", std::nullopt},
      {R"({"client_id":"a","access":"b","refresh":"c","access":"b"})", std::nullopt},
      {R"({"client_id":"a","access":"b","refresh":"c","x":1,"x":2})", abc},
      {R"({"client_id":"a","access":"b","refresh":"c","refresh":"c"})", std::nullopt},
      {R"({"client_id":"a","access":"b\u00e9","refresh":"c"})", Tokens{"a", "b\xc3\xa9", "c"}},
      {"{\"client_id\":\"a\",\"access\":\"\xff\",\"refresh\":\"c\"}", std::nullopt},
      {R"({"client_id":"a","access":"b","refresh":"c"} x)", std::nullopt},
      {R"({"client_id":"a","access":"b","refresh":"c"}{})", std::nullopt},
      {R"("abc")", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "tokens.json", c.text);
    EXPECT_EQ(load_tokens(dir.path()), c.expected) << c.text;
  }
  TempDir empty;
  EXPECT_EQ(load_tokens(empty.path()), std::nullopt);
}

// A token goes into a header line of every request: one with a control character is refused as
// a broken file, whichever token holds it.
TEST(Tokens, ATokenWithAControlCharacterDoesNotRead) {
  const char* refused[] = {
      R"(acc-line1\nX-Injected: yes)",
      R"(a\r\nX-Injected: yes)",
      R"(tab\there)",
      R"(\u0000)",
      R"(a\u0001)",
      R"(a\u001f)",
      R"(del\u007f)",
      R"(c1\u0080)",
      R"(next line\u0085)",
      R"(c1\u009f)",
  };
  for (const char* token : refused) {
    // Each bad token goes into access, into refresh, and into the access slot of the array form.
    for (const auto& text : {std::string(R"({"client_id":"a","access":")") + token + R"(","refresh":"c"})",
                             std::string(R"({"client_id":"a","access":"b","refresh":")") + token + R"("})",
                             std::string(R"(["a",")") + token + R"(","c"])"}) {
      TempDir dir;
      write_file(dir / "tokens.json", text);
      EXPECT_EQ(load_tokens(dir.path()), std::nullopt) << text;
    }
  }
  // The characters beside them still read: the blank, the last of ASCII, U+00A0 (which begins
  // with the same byte as the C1 controls) and U+00E9.
  TempDir dir;
  // The expected bytes C2 A0 and C3 A9 are the UTF-8 of U+00A0 and U+00E9. Since U+0080 to U+009F
  // also begin with C2, the refusal has to depend on the whole character, not its first byte.
  write_file(dir / "tokens.json", R"({"client_id":"a","access":"a b~","refresh":"\u00a0\u00e9"})");
  EXPECT_EQ(load_tokens(dir.path()), (Tokens{"a", "a b~", "\xc2\xa0\xc3\xa9"}));
}

TEST(Tokens, AFifoInThePlaceOfTheFileIsNoSignIn) {
  TempDir dir;
  testing::make_fifo(dir / "tokens.json");
  // got starts out holding a value, so nullopt afterwards shows that load_tokens did run and
  // reported no sign-in. Opening a FIFO for reading blocks until a writer appears, and
  // returns_on_its_own watches for that.
  std::optional<Tokens> got{Tokens{}};
  EXPECT_TRUE(testing::returns_on_its_own(dir / "tokens.json", [&] { got = load_tokens(dir.path()); }));
  EXPECT_EQ(got, std::nullopt);
}

TEST(Tokens, TokenTextIsPrintableAscii) {
  EXPECT_TRUE(is_token_text("eyJh.b-c_d~e+f/g=0 9"));
  EXPECT_TRUE(is_token_text(""));
  // The NUL case is built with length 5 so the NUL and the x after it stay in the string, and é is
  // two non-ASCII bytes.
  for (const std::string& bad : std::initializer_list<std::string>{"a\r\nX-Evil: 1", "a\nb", "tab\there", "del\x7f",
                                                                   "caf\xc3\xa9", std::string("nul\0x", 5)}) {
    EXPECT_FALSE(is_token_text(bad)) << bad;
  }
}

TEST(SignOut, RemovesTheSignInAndALeftoverTemporaryFile) {
  TempDir dir;
  ASSERT_TRUE(save_tokens({"a", "b", "c"}, dir.path()));
  // A leftover temporary with valid content, next to an unrelated config.json: sign_out must
  // delete both token files and keep the other one.
  write_file(dir / "tokens.json.tmp", R"({"client_id":"a","access":"b","refresh":"c"})");
  write_file(dir / "config.json", "{}");
  ASSERT_TRUE(sign_out(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir / "tokens.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "tokens.json.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "config.json"));
  // Signed out already, or never set up: nothing to do.
  EXPECT_TRUE(sign_out(dir.path()));
  EXPECT_TRUE(sign_out(dir / "absent"));
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

// A process of its own that holds the lock of the stored sign-in until told to let go.
class LockHolder {
 public:
  // The child opens the lock file in the folder, creating it with 0600 if needed, and takes an
  // exclusive flock. It sends 'L', or 'E' on failure, then blocks on a read until the parent
  // closes its end. At _exit its descriptor closes and the lock goes with it. The constructor
  // waits for that byte, so the lock is held before anything after it runs.
  explicit LockHolder(const std::filesystem::path& folder) {
    int to_child[2], to_parent[2];
    EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(to_parent, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only the parent's end may keep the pipe open, or the child never sees it closed.
      ::close(to_child[1]);
      ::close(to_parent[0]);
      int fd = ::open((folder / tokens_lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
      (void)!::write(to_parent[1], &byte, 1);
      (void)!::read(to_child[0], &byte, 1);
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);
    release_ = to_child[1];
    char byte = 0;
    EXPECT_EQ(::read(to_parent[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'L');
    ::close(to_parent[0]);
  }
  ~LockHolder() { release(); }
  void release() {
    // A release_ of -1 marks a child already let go, so the destructor after an explicit release
    // does nothing more.
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    int status = 0;
    // Once the child is reaped it has exited, so its lock is released before release returns.
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

TEST(SignOut, WaitsForAChangeOfTheSignInInAnotherProcess) {
  TempDir dir;
  ASSERT_TRUE(save_tokens({"a", "b", "c"}, dir.path()));
  LockHolder other(dir.path());
  std::atomic<bool> done{false};
  std::thread signing_out([&] {
    EXPECT_TRUE(sign_out(dir.path()));
    done = true;
  });
  // Not a measure of speed: a sign-out that did not wait would be over long before this.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  // While the other process holds the lock, sign_out has neither returned nor removed the file.
  EXPECT_TRUE(std::filesystem::exists(dir / "tokens.json"));
  other.release();
  signing_out.join();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(std::filesystem::exists(dir / "tokens.json"));
}

TEST(StoreRenewedTokens, LooksAgainUnderTheLock) {
  const Tokens old_tokens{"cid", "old-access", "old-refresh"};
  const Tokens renewed{"cid", "new-access", "new-refresh"};
  const Tokens other_sign_in{"cid2", "other-access", "other-refresh"};

  {
    SCOPED_TRACE("the sign-in that was renewed is still there");
    TempDir dir;
    ASSERT_TRUE(save_tokens(old_tokens, dir.path()));
    // The file still holds the sign-in the renewal started from, so the renewed tokens replace it
    // and are returned.
    auto stored = store_renewed_tokens(renewed, old_tokens.refresh, dir.path());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, renewed);
    EXPECT_EQ(load_tokens(dir.path()), renewed);
  }
  {
    SCOPED_TRACE("signed out meanwhile");
    TempDir dir;
    // With no file at all the result is a SignedOut error, and neither tokens.json nor its
    // temporary is created.
    auto stored = store_renewed_tokens(renewed, old_tokens.refresh, dir.path());
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, ErrorKind::SignedOut);
    EXPECT_FALSE(std::filesystem::exists(dir / "tokens.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tokens.json.tmp"));
  }
  {
    SCOPED_TRACE("signed in anew meanwhile");
    TempDir dir;
    ASSERT_TRUE(save_tokens(other_sign_in, dir.path()));
    // Another sign-in was saved in between: it is kept on disk and returned in place of the
    // renewed tokens.
    auto stored = store_renewed_tokens(renewed, old_tokens.refresh, dir.path());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, other_sign_in);
    EXPECT_EQ(load_tokens(dir.path()), other_sign_in);
  }
}

}  // namespace
}  // namespace vostal
