// tokens.json: its exact bytes and rights, and which forms read back.
#include "api/tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace vostal {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;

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
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir / "state"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(folder / "tokens.json.tmp"));
  EXPECT_EQ(load_tokens(folder), tokens);
}

TEST(Tokens, ReplacesTheFileAndALeftoverTemporaryWithWideRights) {
  TempDir dir;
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
  auto saved = save_tokens({"x", "y", "z"}, dir.path());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::Io);
  EXPECT_EQ(load_tokens(dir.path()), (Tokens{"a", "b", "c"}));
  // A file where the folder should be.
  write_file(dir / "plain", "x");
  EXPECT_EQ(save_tokens({"a", "b", "c"}, dir / "plain/sub").error().kind, ErrorKind::Io);
}

TEST(Tokens, TheErrorOfAFailedSaveNeverQuotesTheTokens) {
  TempDir dir;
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
      {R"( {"refresh":"c", "access":"b", "client_id":"a", "other": [1, {"x": 2}]} )" "\n", abc},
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

}  // namespace
}  // namespace vostal
