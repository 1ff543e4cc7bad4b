// config.json: the reader's edge cases, the writer's exact bytes, saving safely, pair_config.
#include "lib/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The exact text load_config reports when config.json cannot be opened as a regular file. The
// tests below show this for a missing folder, a folder without the file, a folder in the file's
// place and a FIFO.
const std::string kNotSetUp = "This app is not set up yet. Run: vostal-sync setup --folder <path>";

// The six required keys on lines 2 to 7; `extra` members start on line 8 and the closing brace
// follows on a line of its own.
std::string config_with(const std::string& extra) {
  std::string text =
      "{\n\"root\": \"/r\",\n\"server\": \"https://s\",\n\"account\": \"https://a\",\n\"device\": \"pc\",\n"
      "\"lang\": \"en\",\n\"system_trash\": false";
  if (!extra.empty()) text += ",\n" + extra;
  return text + "\n}";
}

// The Config those six keys give, every other key at its default.
Config required_only() {
  // Every field not set here keeps the value of Config's default constructor. That is the value
  // load_config must give for a key absent from the file.
  Config c;
  c.root = "/r";
  c.server = "https://s";
  c.account = "https://a";
  c.device = "pc";
  c.lang = "en";
  c.system_trash = false;
  return c;
}

// Each call writes into its caller's own TempDir, so no case sees another case's file.
Result<Config> load_text(const TempDir& dir, const std::string& bytes) {
  write_file(dir / "config.json", bytes);
  return load_config(dir.path());
}

// The reader takes both an object with named keys and an array whose values follow the field
// order. An array may stop after the six required values, and the fields it leaves out take their
// defaults.
TEST(LoadConfig, FilesThatLoad) {
  struct Case {
    const char* name;
    std::string text;
    Config want;
  };
  Config when_mode_only = required_only();
  // A When given only its mode still gets every=60, from=1 and to=6, the same numbers as
  // default_when().
  when_mode_only.when = {"hours", 60, 1, 6};
  Config pair_no_backup = required_only();
  // A pair object without "backup" loads with backup=false.
  pair_no_backup.folders = {{"0123456789ab", "/l", "Photos", false}};
  Config u64_max = required_only();
  // 18446744073709551615 is 2^64-1, the largest value a u64 field takes; one more fails in the
  // next test.
  u64_max.up_kbps = 18446744073709551615ull;
  u64_max.rules.max_mb = 18446744073709551615ull;
  Config u32_max = required_only();
  // 4294967295 is 2^32-1, the largest value a u32 field of When takes.
  u32_max.when = {"every", 4294967295u, 0, 0};
  // The values follow the positional order of the sixteen fields: the six required ones, then
  // skip, up_kbps, down_kbps, folders, rules, when, battery, alerts, keep, on_demand.
  Config long_array = required_only();
  long_array.skip = {"a/b"};
  long_array.up_kbps = 1;
  long_array.down_kbps = 2;
  long_array.folders = {{"i", "/l", "t", true}};
  long_array.rules = {{"exe"}, {"tmp"}, 3};
  long_array.when = {"every", 5, 2, 3};
  long_array.battery = true;
  long_array.alerts = false;
  long_array.keep = {"other"};
  long_array.on_demand = false;
  // Short inner arrays fill their missing trailing fields with defaults. A Pair of three values
  // gets backup=false, Rules of one list gets empty names and max_mb 0, and a When of only its
  // mode gets 60, 1, 6.
  Config short_records = required_only();
  short_records.folders = {{"i", "/l", "t", false}};
  short_records.rules = {{"exe"}, {}, 0};
  short_records.when = {"manual", 60, 1, 6};
  // "-0" is accepted for an unsigned field and stored as plain 0.
  Config minus_zero = required_only();
  minus_zero.down_kbps = 0;

  // In the case of skipped keys, "Root" counts as unknown because key matching is case-sensitive.
  // A repeated unknown key like "future" is also accepted, while a repeated known key fails in the
  // next test.
  const Case cases[] = {
      {"six required keys only", config_with(""), required_only()},
      {"array of the six required values", R"(["/r","https://s","https://a","pc","en",false])", required_only()},
      {"array of all sixteen values",
       R"(["/r","https://s","https://a","pc","en",false,["a/b"],1,2,[["i","/l","t",true]],[["exe"],["tmp"],3],)"
       R"(["every",5,2,3],true,false,["other"],false])",
       long_array},
      {"short array forms of the inner records",
       config_with(R"("folders": [["i", "/l", "t"]], "rules": [["exe"]], "when": ["manual"])"), short_records},
      {"when with mode only", config_with(R"("when": {"mode": "hours"})"), when_mode_only},
      {"pair without backup", config_with(R"("folders": [{"id": "0123456789ab", "local": "/l", "there": "Photos"}])"),
       pair_no_backup},
      {"unknown and run-time keys skipped",
       config_with(R"("home": "/h", "computers": ["x"], "pair": {"id": 1}, "state": null, "Root": 5, )"
                   R"("future": {"x": [1, {"y": null}]}, "future": 2)"),
       required_only()},
      {"keys in any order",
       "{\"system_trash\": false, \"lang\": \"en\", \"device\": \"pc\", "
       "\"account\": \"https://a\", \"server\": \"https://s\", \"root\": \"/r\"}",
       required_only()},
      {"largest u64", config_with(R"("up_kbps": 18446744073709551615, "rules": {"max_mb": 18446744073709551615})"),
       u64_max},
      {"largest u32", config_with(R"("when": {"mode": "every", "every": 4294967295, "from": 0, "to": 0})"), u32_max},
      {"minus zero is zero", config_with(R"("down_kbps": -0)"), minus_zero},
      {"white space around the value", " \t\r\n" + config_with("") + "\r\n\t ", required_only()},
      {"numbers too small for a double in unknown keys",
       config_with(R"("later": 2e-324, "later2": [-1e-400, 0.0001e-999999999999999999999])"), required_only()},
      {"a 310-digit integer in an unknown key", config_with(R"("later": )" + std::string(310, '9')), required_only()},
  };
  // The file never holds state_folder. It comes from the folder passed to load_config, so `want`
  // takes the TempDir path before comparing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto got = load_text(dir, c.text);
    ASSERT_TRUE(got.has_value()) << sync_error_text(got.error());
    Config want = c.want;
    want.state_folder = dir.path();
    EXPECT_EQ(*got, want);
  }
}

// Every malformed file is reported as a Message error with the reader's own wording. The position
// is where the reader stood when it failed, e.g. column 23 for the closing bracket of the
// five-value array.
TEST(LoadConfig, FilesThatFailWithTheReadersText) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // after "config.json can't be read: "
  };
  // Five positional values fail although six load, so six is the shortest array accepted. A
  // leading byte-order mark and a NUL inside any path are rejected. Floats, exponents and
  // negatives never convert to u32 or u64, and a number past a double's range fails even in an
  // unknown key.
  const Case cases[] = {
      {"empty file", "", "EOF while parsing a value at line 1 column 1"},
      {"blank file", "  \n\t", "EOF while parsing a value at line 2 column 2"},
      {"byte-order mark", "\xEF\xBB\xBF" + config_with(""), "expected value at line 1 column 1"},
      {"missing root", "{\n\"server\": \"s\"\n}", "missing field `root` at line 3 column 1"},
      {"missing system_trash", R"({"root":"/r","server":"s","account":"a","device":"d","lang":"en"})",
       "missing field `system_trash` at line 1 column 65"},
      {"when without mode", config_with(R"("when": {"every": 5})"), "missing field `mode` at line 8 column 20"},
      {"pair without there", config_with(R"("folders": [{"id": "a", "local": "/l"}])"),
       "missing field `there` at line 8 column 38"},
      {"duplicate key of Config", config_with(R"("root": "/other")"), "duplicate field `root` at line 8 column 1"},
      {"duplicate key of When", config_with(R"("when": {"mode": "now", "mode": "every"})"),
       "duplicate field `mode` at line 8 column 25"},
      {"array of five values", R"(["/r","s","a","d","en"])",
       "invalid length 5, expected struct Config with 16 elements at line 1 column 23"},
      {"array of seventeen values", R"(["/r","s","a","d","en",true,[],0,0,[],[],["now"],false,true,[],true,1])",
       "invalid length 17, expected struct Config with 16 elements at line 1 column 70"},
      {"short When array", config_with(R"("when": [])"),
       "invalid length 0, expected struct When with 4 elements at line 8 column 10"},
      {"short Pair array", config_with(R"("folders": [["i", "/l"]])"),
       "invalid length 2, expected struct Pair with 4 elements at line 8 column 23"},
      {"long Rules array", config_with(R"("rules": [[], [], 0, 1])"),
       "invalid length 4, expected struct Rules with 3 elements at line 8 column 23"},
      {"null Config", "null", "invalid type: null, expected struct Config at line 1 column 1"},
      {"text for a Config", R"("x")", "invalid type: string \"x\", expected struct Config at line 1 column 1"},
      {"null path", R"([null,"s","a","d","en",true])", "invalid type: null, expected path string at line 1 column 2"},
      {"NUL in the root", R"(["/home/u\u0000/Sync","s","a","d","en",true])",
       "invalid value: string \"/home/u\\u0000/Sync\", expected a path without NUL at line 1 column 2"},
      {"NUL in a pair's local", config_with(R"("folders": [{"id": "a", "local": "/l\u0000x", "there": "t"}])"),
       "invalid value: string \"/l\\u0000x\", expected a path without NUL at line 8 column 34"},
      {"number for a text", R"(["/r", 5, "a","d","en",true])",
       "invalid type: integer `5`, expected a string at line 1 column 8"},
      {"null list", config_with(R"("skip": null)"), "invalid type: null, expected a sequence at line 8 column 9"},
      {"null in a list", config_with(R"("keep": ["a", null])"),
       "invalid type: null, expected a string at line 8 column 15"},
      {"null boolean", config_with(R"("battery": null)"), "invalid type: null, expected a boolean at line 8 column 12"},
      {"null number", config_with(R"("up_kbps": null)"), "invalid type: null, expected u64 at line 8 column 12"},
      {"null When", config_with(R"("when": null)"), "invalid type: null, expected struct When at line 8 column 9"},
      {"null Rules", config_with(R"("rules": null)"), "invalid type: null, expected struct Rules at line 8 column 10"},
      {"null Pair", config_with(R"("folders": [null])"),
       "invalid type: null, expected struct Pair at line 8 column 13"},
      {"null mode", config_with(R"("when": {"mode": null})"),
       "invalid type: null, expected a string at line 8 column 18"},
      {"text for a boolean", config_with(R"("alerts": "yes")"),
       "invalid type: string \"yes\", expected a boolean at line 8 column 11"},
      {"u64 out of range", config_with(R"("up_kbps": 18446744073709551616)"),
       "invalid value: integer `18446744073709551616`, expected u64 at line 8 column 12"},
      {"negative u64", config_with(R"("up_kbps": -1)"),
       "invalid value: integer `-1`, expected u64 at line 8 column 12"},
      {"fractional u64", config_with(R"("rules": {"max_mb": 1.5})"),
       "invalid type: floating point `1.5`, expected u64 at line 8 column 21"},
      {"u32 out of range", config_with(R"("when": {"mode": "every", "every": 4294967296})"),
       "invalid value: integer `4294967296`, expected u32 at line 8 column 36"},
      {"fractional u32", config_with(R"("when": {"mode": "every", "every": 2.0})"),
       "invalid type: floating point `2.0`, expected u32 at line 8 column 36"},
      {"exponent u32", config_with(R"("when": {"mode": "every", "from": 1e2})"),
       "invalid type: floating point `1e2`, expected u32 at line 8 column 35"},
      {"negative u32", config_with(R"("when": {"mode": "every", "to": -6})"),
       "invalid value: integer `-6`, expected u32 at line 8 column 33"},
      {"310-digit u64", config_with(R"("up_kbps": )" + std::string(310, '9')),
       "invalid value: integer `" + std::string(310, '9') + "`, expected u64 at line 8 column 12"},
      {"310-digit u32", config_with(R"("when": {"mode": "every", "every": 1)" + std::string(309, '0') + "}"),
       "invalid value: integer `1" + std::string(309, '0') + "`, expected u32 at line 8 column 36"},
      {"underflowing u64", config_with(R"("down_kbps": 1e-400)"),
       "invalid type: floating point `1e-400`, expected u64 at line 8 column 14"},
      {"overflowing number in an unknown key", config_with(R"("later": 1e400)"),
       "number out of range at line 8 column 10"},
      {"text after the value", config_with("") + " x", "trailing characters at line 8 column 3"},
      {"second value", config_with("") + "{}", "trailing characters at line 8 column 2"},
      {"missing value", R"({"root": })", "expected value at line 1 column 10"},
      {"cut short", R"({"root": "/r")", "EOF while parsing an object at line 1 column 14"},
      {"trailing comma", config_with(R"("keep": ["a",])"), "trailing comma at line 8 column 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto got = load_text(dir, c.text);
    // A bad file is never treated as "not set up"; that text is kept for a file that cannot be
    // opened.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Message);
    EXPECT_EQ(sync_error_text(got.error()), "config.json can't be read: " + c.error);
  }
}

TEST(LoadConfig, UnreadableFileMeansNotSetUp) {
  TempDir dir;
  // Creating a directory named config.json gives a path that exists but cannot be read as a file.
  fs::create_directories(dir / "folder-config" / "config.json");  // a folder where the file should be
  // The three folders are one that does not exist, one without config.json, and one where
  // config.json is a directory.
  const fs::path cases[] = {dir / "absent", dir.path(), dir / "folder-config"};
  for (const auto& folder : cases) {
    SCOPED_TRACE(folder.string());
    auto got = load_config(folder);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Message);
    EXPECT_EQ(sync_error_text(got.error()), kNotSetUp);
  }
}

// A FIFO named config.json has no writer here, so a plain read of it would wait. load_config must
// come back by itself with the same not-set-up text.
TEST(LoadConfig, AFifoInThePlaceOfTheFileIsNotWaitedOn) {
  TempDir dir;
  testing::make_fifo(dir / "config.json");
  Result<Config> got;
  EXPECT_TRUE(testing::returns_on_its_own(dir / "config.json", [&] { got = load_config(dir.path()); }));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(sync_error_text(got.error()), kNotSetUp);
}

TEST(LoadConfig, RunTimeFieldsComeFromTheCallNotTheFile) {
  TempDir dir;
  // "home", "computers" and "state" in the file match run-time fields of Config, yet the reader
  // must ignore them.
  write_file(dir / "state" / "config.json", config_with(R"("home": "/h", "computers": ["x"], "state": "/s")"));
  // A relative path containing ".." checks that state_folder keeps the exact form the caller
  // passed.
  fs::path relative = fs::relative(dir / "state" / ".." / "state", fs::current_path());
  auto got = load_config(relative);
  ASSERT_TRUE(got.has_value()) << sync_error_text(got.error());
  EXPECT_EQ(got->state_folder, relative);  // as given, not made canonical
  EXPECT_TRUE(got->home.empty());
  EXPECT_TRUE(got->computers.empty());
  EXPECT_FALSE(got->pair.has_value());
}

// Every key away from its default, with texts that need escaping and non-ASCII ones.
Config every_key_set(const fs::path& state) {
  // The root holds a double quote and a non-ASCII letter, and the device holds a backslash, a tab
  // and a control byte. The saver must therefore escape or pass each of them through correctly.
  Config c;
  c.root = "/home/jü/vostal \"drive\"";
  c.server = "https://api.example/v1";
  c.account = "https://account.example";
  c.device = "Jü's \\ laptop\t\x01";
  c.lang = "ko";
  c.system_trash = false;
  c.skip = {"Music", "Work/old"};
  // The largest u64 and, below, the largest u32 check that the writer prints full-width numbers
  // the reader takes back.
  c.up_kbps = 18446744073709551615ull;
  c.down_kbps = 512;
  c.folders = {{"0123456789ab", "/data/Photos", "Photos", true}, {"ba9876543210", "/x/日本", "Docs/日本", false}};
  c.rules = {{"tmp", "exe"}, {"Thumbs.db"}, 100};
  c.when = {"hours", 4294967295u, 22, 5};
  c.battery = true;
  c.alerts = false;
  c.keep = {"Old PC"};
  c.on_demand = false;
  c.state_folder = state;
  return c;
}

TEST(SaveConfig, RoundTripKeepsEveryKey) {
  TempDir dir;
  // save_config creates the missing "deep/state" folders itself.
  Config c = every_key_set(dir / "deep" / "state");  // missing parents are made
  // These run-time fields are set only to show they are not written to the file.
  c.home = "/ignored";
  c.computers = {"ignored"};
  c.pair = Pair{"p", "/p", "p", false};
  ASSERT_TRUE(save_config(c).has_value());
  auto got = load_config(c.state_folder);
  ASSERT_TRUE(got.has_value()) << sync_error_text(got.error());
  Config want = every_key_set(c.state_folder);  // run-time fields are not in the file
  EXPECT_EQ(*got, want);
}

TEST(SaveConfig, WritesThePrettyLayoutByteForByte) {
  TempDir dir;
  Config c;
  c.root = "/home/ana/vostal";
  c.server = "https://api.vostal.example";
  c.account = "https://vostal.example";
  c.device = "Ana's \"PC\"\\\n\x1f\x7fü";
  c.lang = "es";
  c.system_trash = true;
  c.skip = {"Music"};
  c.up_kbps = 0;
  c.down_kbps = 256;
  c.folders = {{"00aa11bb22cc", "/home/ana/Fotos", "Fotos", false}};
  c.rules = {{}, {"Thumbs.db", "desktop.ini"}, 0};
  // default_when() gives mode "now" with 60, 1, 6, which is what the "when" block below shows.
  c.when = default_when();
  c.state_folder = dir.path();
  ASSERT_TRUE(save_config(c).has_value());
  const std::string want =
      "{\n"
      "  \"root\": \"/home/ana/vostal\",\n"
      "  \"server\": \"https://api.vostal.example\",\n"
      "  \"account\": \"https://vostal.example\",\n"
      "  \"device\": \"Ana's \\\"PC\\\"\\\\\\n\\u001f\x7f\xc3\xbc\",\n"
      "  \"lang\": \"es\",\n"
      "  \"system_trash\": true,\n"
      "  \"skip\": [\n"
      "    \"Music\"\n"
      "  ],\n"
      "  \"up_kbps\": 0,\n"
      "  \"down_kbps\": 256,\n"
      "  \"folders\": [\n"
      "    {\n"
      "      \"id\": \"00aa11bb22cc\",\n"
      "      \"local\": \"/home/ana/Fotos\",\n"
      "      \"there\": \"Fotos\",\n"
      "      \"backup\": false\n"
      "    }\n"
      "  ],\n"
      "  \"rules\": {\n"
      "    \"types\": [],\n"
      "    \"names\": [\n"
      "      \"Thumbs.db\",\n"
      "      \"desktop.ini\"\n"
      "    ],\n"
      "    \"max_mb\": 0\n"
      "  },\n"
      "  \"when\": {\n"
      "    \"mode\": \"now\",\n"
      "    \"every\": 60,\n"
      "    \"from\": 1,\n"
      "    \"to\": 6\n"
      "  },\n"
      "  \"battery\": false,\n"
      "  \"alerts\": true,\n"
      "  \"keep\": [],\n"
      "  \"on_demand\": true\n"
      "}";
  EXPECT_EQ(read_file(dir / "config.json"), want);
  // A successful save leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

TEST(SaveConfig, EscapesEveryControlCharacter) {
  TempDir dir;
  Config c = required_only();
  c.state_folder = dir.path();
  // The explicit length of 10 keeps the leading NUL, which a C string would end on. A NUL is
  // allowed in text fields, though not in paths.
  c.device = std::string("\0\x01\b\t\n\x0b\f\r\x1e/", 10);
  ASSERT_TRUE(save_config(c).has_value());
  EXPECT_NE(read_file(dir / "config.json").find(R"("device": "\u0000\u0001\b\t\n\u000b\f\r\u001e/",)"),
            std::string::npos);
  auto got = load_config(dir.path());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->device, c.device);
}

// Run-time and unknown keys read from a file are not written back. The saved bytes equal those of
// a fresh required-only Config saved into another folder.
TEST(SaveConfig, UnknownKeysVanishAtTheNextSave) {
  TempDir dir;
  auto loaded = load_text(dir, config_with(R"("home": "/h", "computers": ["x"], "future": 1)"));
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(save_config(*loaded).has_value());
  std::string saved = read_file(dir / "config.json");
  for (const char* gone : {"home", "computers", "future", "\"/h\""}) EXPECT_EQ(saved.find(gone), std::string::npos);
  Config fresh = required_only();
  fresh.state_folder = dir / "fresh";
  ASSERT_TRUE(save_config(fresh).has_value());
  EXPECT_EQ(saved, read_file(dir / "fresh" / "config.json"));
}

TEST(SaveConfig, AFailedSaveLeavesThePreviousFileIntact) {
  struct Case {
    const char* name;
    void (*spoil)(Config& c, const fs::path& state);
    ErrorKind kind;
    // An empty text means the test checks only the error kind.
    std::string text;  // empty: any text
  };
  const Case cases[] = {
      {"temporary file cannot be made",
       [](Config&, const fs::path& state) { fs::create_directories(state / "config.json.tmp"); }, ErrorKind::Io, ""},
      {"root not UTF-8", [](Config& c, const fs::path&) { c.root = "/home/\xff"; }, ErrorKind::Message,
       "path contains invalid UTF-8 characters"},
      {"pair's local folder not UTF-8",
       [](Config& c, const fs::path&) {
         c.folders = {{"i", "/x/\xc3(", "t", false}};
       },
       ErrorKind::Message, "path contains invalid UTF-8 characters"},
      {"text not UTF-8", [](Config& c, const fs::path&) { c.device = "pc\xed\xa0\x80"; }, ErrorKind::Message,
       "text contains invalid UTF-8 characters"},
      {"pair's local folder with a NUL",
       [](Config& c, const fs::path&) {
         // The explicit length of 4 keeps the NUL inside the path.
         c.folders = {{"i", std::string("/x\0y", 4), "t", false}};
       },
       ErrorKind::Message, "path contains a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A complete save comes first, so there is an earlier file whose bytes must survive the failed
    // save.
    Config before = every_key_set(dir.path());
    ASSERT_TRUE(save_config(before).has_value());
    const std::string previous = read_file(dir / "config.json");

    Config after = required_only();
    after.state_folder = dir.path();
    c.spoil(after, dir.path());
    auto saved = save_config(after);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(sync_error_text(saved.error()), c.text);
    }
    EXPECT_EQ(read_file(dir / "config.json"), previous);
    // is_regular_file is used instead of exists because the first case leaves its blocking
    // directory at that path.
    EXPECT_FALSE(fs::is_regular_file(dir / "config.json.tmp"));
    auto reloaded = load_config(dir.path());
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(*reloaded, before);
  }
}

// The state folder lies under a regular file, so creating it fails, which is reported as Io.
TEST(SaveConfig, StateFolderThatCannotBeMadeIsIo) {
  TempDir dir;
  write_file(dir / "file", "x");
  Config c = required_only();
  c.state_folder = dir / "file" / "state";
  auto saved = save_config(c);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ErrorKind::Io);
}

TEST(SaveConfig, ReplacesAStaleTemporaryFileAndKeepsTheFileMode) {
  TempDir dir;
  Config c = required_only();
  c.state_folder = dir.path();
  ASSERT_TRUE(save_config(c).has_value());
  // Mode 0640 differs from what a new file would get, so the test can tell whether the replacement
  // kept it.
  ASSERT_EQ(::chmod((dir / "config.json").c_str(), 0640), 0);
  // A leftover temporary file from an earlier run must not stop the save; it is overwritten and
  // then moved into place.
  write_file(dir / "config.json.tmp", "half a file from a crash");
  c.lang = "ko";
  ASSERT_TRUE(save_config(c).has_value());
  EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
  // owner read/write plus group read is 0640, the mode set before the second save.
  EXPECT_EQ(fs::status(dir / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto got = load_config(dir.path());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->lang, "ko");
}

// When config.json is a symlink, the save writes through it. The link and its text stay as they
// were, and the file it finally points to gets the new content, even through a second link or when
// that file does not exist yet.
TEST(SaveConfig, AConfigJsonThatIsALinkStaysALinkToTheNewText) {
  struct Case {
    const char* name;
    fs::path link;    // the link's text, relative to the state folder
    fs::path target;  // where the text ends up, relative to the test folder
    bool target_exists;
  };
  const Case cases[] = {
      {"relative link", "../kept/config.json", "kept/config.json", true},
      {"absolute link", "", "kept/config.json", true},  // the link's text is made absolute below
      {"link to a link", "second-link", "kept/config.json", true},
      {"dangling link", "../kept/new.json", "kept/new.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "state");
    fs::create_directories(dir / "kept");
    if (c.target_exists) {
      // Existing targets start with a valid config and mode 0640, so the mode check below can tell
      // a kept mode from a new one.
      write_file(dir / c.target.string(), config_with(""));
      ASSERT_EQ(::chmod((dir / c.target.string()).c_str(), 0640), 0);
    }
    // The absolute case uses the target's full path as the link's text.
    fs::path link_text = c.link.empty() ? dir / c.target.string() : c.link;
    // "second-link" is itself a link to kept/config.json, so the save must follow two links to
    // reach the file.
    if (c.link == "second-link") fs::create_symlink("../kept/config.json", dir / "state" / "second-link");
    fs::create_symlink(link_text, dir / "state" / "config.json");

    Config config = every_key_set(dir / "state");
    ASSERT_TRUE(save_config(config).has_value());
    EXPECT_TRUE(fs::is_symlink(dir / "state" / "config.json"));
    EXPECT_EQ(fs::read_symlink(dir / "state" / "config.json"), link_text);
    // symlink_status does not follow links, so this proves the final target is a regular file and
    // was not turned into a link.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.target.string())));
    auto reloaded = load_config(dir / "state");
    ASSERT_TRUE(reloaded.has_value()) << sync_error_text(reloaded.error());
    EXPECT_EQ(*reloaded, config);
    // The target keeps its rights; a new one is private.
    struct stat st {};
    ASSERT_EQ(::stat((dir / c.target.string()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.target_exists ? 0640u : 0600u);
  }
}

// pair_config sets root to the pair's local folder, clears skip and stores the pair. Its home is
// the given home, or the state folder when home is empty, and its state folder is
// home/folders/<id>. For example, state "/a" with home "/b" gives "/b/folders/0123456789ab".
TEST(PairConfig, DerivesThePairsConfig) {
  Config main = every_key_set("/state");
  main.computers = {"PC", "Laptop"};
  const Pair pair{"0123456789ab", "/data/Photos", "Photos", true};
  struct Case {
    const char* name;
    fs::path state_folder;
    fs::path home;
    fs::path want_state;
    fs::path want_home;
  };
  const Case cases[] = {
      {"main Config (home empty)", "/state", "", "/state/folders/0123456789ab", "/state"},
      {"pair Config (home set)", "/state/folders/x", "/state", "/state/folders/0123456789ab", "/state"},
      {"home elsewhere", "/a", "/b", "/b/folders/0123456789ab", "/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config from = main;
    from.state_folder = c.state_folder;
    from.home = c.home;
    Config got = pair_config(from, pair);

    Config want = from;  // every other field keeps its value
    want.root = "/data/Photos";
    want.home = c.want_home;
    want.state_folder = c.want_state;
    want.skip.clear();
    want.pair = pair;
    EXPECT_EQ(got, want);
  }
}

TEST(Config, DefaultsAndClones) {
  // The extra parentheses keep the braces' commas from being read as macro argument separators.
  EXPECT_EQ(default_when(), (When{"now", 60, 1, 6}));
  Pair p{"i", "/l", "t", true};
  // After clone_pair, changing the copy must leave the original unchanged, which the next two
  // lines check.
  Pair copy = clone_pair(p);
  EXPECT_EQ(copy, p);
  copy.there = "changed";
  EXPECT_EQ(p.there, "t");
}

}  // namespace
}  // namespace vostal
