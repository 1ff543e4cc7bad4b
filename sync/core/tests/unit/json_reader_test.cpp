// The strict JSON reader: syntax errors and their positions, strings, numbers, records.
#include "lib/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vostal::json {
namespace {

TEST(JsonParse, MalformedInputIsRefusedWhereItGoesWrong) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"[1,\r\n  2", "EOF while parsing a list at line 2 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"nul!", "expected value at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"1 1", "trailing characters at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 2"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 2"},
      {"\"a\xff\"", "invalid UTF-8 in a string at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid UTF-8 in a string at line 1 column 2"},          // overlong '/'
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in a string at line 1 column 2"},      // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 in a string at line 1 column 2"},  // above U+10FFFF
      {"\"\xe2\x82\"", "invalid UTF-8 in a string at line 1 column 2"},          // cut short
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}\v", "trailing characters at line 1 column 3"},  // vertical tab is not JSON white space
  };
  // ASSERT_FALSE ends the whole test at the first accepted text, so error() is only read from a
  // failed parse.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text(), c.error);
  }
}

// A million open brackets would run a recursive parser off the stack. The refusal comes at the
// 129th bracket, column 129, so 128 levels are the most allowed, and the second parse confirms
// that 128 of them close and load.
TEST(JsonParse, DeepNestingIsRefusedNotAStackOverflow) {
  std::string deep(1'000'000, '[');
  auto v = parse(deep);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().text(), "recursion limit exceeded at line 1 column 129");

  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok).has_value());
}

TEST(JsonParse, StringsAreDecoded) {
  struct Case {
    std::string text;
    std::string value;
  } cases[] = {
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"日本 ü \xf0\x9f\x98\x80\"", "日本 ü \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(v->type, Type::String);
    EXPECT_EQ(v->text, c.value);
  }
}

// The kind follows the range. Integers up to 2^64-1 are Unsigned and one more is BigInteger.
// Negatives down to -2^63 are Negative and one below is BigInteger. Any fraction or exponent makes
// a Float even when the value is whole, as "1E2". The text field keeps the number as written in
// every case.
TEST(JsonParse, NumbersKeepIntegersApartFromFloats) {
  struct Case {
    std::string text;
    NumberKind kind;
  } cases[] = {
      {"0", NumberKind::Unsigned},
      {"18446744073709551615", NumberKind::Unsigned},
      {"18446744073709551616", NumberKind::BigInteger},
      {"-9223372036854775808", NumberKind::Negative},
      {"-9223372036854775809", NumberKind::BigInteger},
      {"1.0", NumberKind::Float},
      {"1E2", NumberKind::Float},
      {"-0.5e-3", NumberKind::Float},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(v->type, Type::Number);
    EXPECT_EQ(v->number, c.kind);
    EXPECT_EQ(v->text, c.text);
  }
}

// Underflow becomes a zero of the written sign, while "4e-320" stays a nonzero subnormal. The
// second loop shows that overflow is an error at the number's first column, even with a tiny
// mantissa as in "0.001e312".
TEST(JsonParse, NumbersTooSmallForADoubleAreZero) {
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"2e-324", 0.0},        {"1e-400", 0.0},         {"-1e-400", -0.0},
      {"0.000001e-320", 0.0}, {"123456789e-340", 0.0}, {"1e-99999999999999999999999", 0.0},
      {"4e-320", 4e-320},  // subnormal, still a value of its own
      {"0e-999", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(v->number, NumberKind::Float);
    EXPECT_EQ(v->f, c.value);
    // EXPECT_EQ counts -0.0 and 0.0 as equal, so only signbit shows that "-1e-400" kept its minus
    // sign.
    EXPECT_EQ(std::signbit(v->f), std::signbit(c.value));
    EXPECT_EQ(v->text, c.text);
  }
  // Too large stays refused, however it is written.
  for (const char* text : {"1e309", "-1e309", "0.001e312", "1e99999999999999999999999"}) {
    SCOPED_TRACE(text);
    auto v = parse(text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text(), "number out of range at line 1 column 1");
  }
}

// "invalid value" marks an integer outside the target range, as 4294967296 is one past 2^32-1.
// "invalid type" marks a value of another kind, as "1.5" is for u64. Both quote the value that was
// read.
TEST(JsonParse, TypedReadsCheckRanges) {
  auto num = [](const char* text) { return *parse(text); };
  EXPECT_EQ(*as_u32(num("4294967295")), 4294967295u);
  EXPECT_EQ(as_u32(num("4294967296")).error().description, "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(*as_u64(num("18446744073709551615")), 18446744073709551615ull);
  EXPECT_EQ(as_u64(num("-1")).error().description, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(as_u64(num("1.5")).error().description, "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(*as_i64(num("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(as_i64(num("9223372036854775808")).error().description,
            "invalid value: integer `9223372036854775808`, expected i64");
  // The string is quoted in the message with its inner quote still escaped.
  EXPECT_EQ(as_bool(num("\"a\\\"b\"")).error().description, "invalid type: string \"a\\\"b\", expected a boolean");
  EXPECT_EQ(as_string(num("{}")).error().description, "invalid type: map, expected a string");
  EXPECT_EQ(as_string_list(num("[true]")).error().description, "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(as_string_list(num("[[]]")).error().description, "invalid type: sequence, expected a string");
}

TEST(JsonParse, ObjectsKeepEveryMemberUnlessDuplicatesAreRefused) {
  const std::string text = "{\n  \"a\": 1,\n  \"a\": 2\n}";
  auto kept = parse(text);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->members.size(), 2u);
  EXPECT_EQ(kept->members[1].at, (Position{3, 3}));
  EXPECT_EQ(kept->members[1].value.at, (Position{3, 8}));
  EXPECT_EQ(kept->end, (Position{4, 1}));

  // With the option set, the error points at the second key, not at the first.
  auto refused = parse(text, Options{.refuse_duplicate_keys = true});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "duplicate key `a` at line 3 column 3");
  // Keys are compared after decoding their escapes.
  EXPECT_FALSE(parse(R"({"a": 1, "\u0061": 2})", Options{.refuse_duplicate_keys = true}).has_value());
  // Each object has its own keys.
  EXPECT_TRUE(parse(R"({"a": {"a": 1}, "b": {"a": 2}})", Options{.refuse_duplicate_keys = true}).has_value());
}

// Fields flagged true (x and z) are required, so a missing z is an error. y and w may be absent.
// An object matches fields by name in any order. Unknown keys are skipped, even when repeated, but
// a known key given twice is refused at its second occurrence, column 18. A list matches fields by
// position: here three elements load with w absent, while two or five fail. Missing-field and
// length errors point at the closing brace or bracket.
TEST(ReadRecord, FindsFieldsInEitherForm) {
  constexpr Field fields[] = {{"x", true}, {"y", false}, {"z", true}, {"w", false}};
  const RecordShape shape{"Thing", fields};
  struct Case {
    std::string text;
    std::string error;          // empty: loads
    std::vector<bool> present;  // which fields were found
  } cases[] = {
      {R"({"z": 3, "x": 1})", "", {true, false, true, false}},
      {R"({"x": 1, "z": 3, "x": 2})", "duplicate field `x` at line 1 column 18", {}},
      {R"({"x": 1, "q": 3, "q": 2, "z": 0})", "", {true, false, true, false}},  // not ours: skipped, twice too
      {R"({"x": 1})", "missing field `z` at line 1 column 8", {}},
      {R"([1, 2, 3])", "", {true, true, true, false}},
      {R"([1, 2])", "invalid length 2, expected struct Thing with 4 elements at line 1 column 6", {}},
      {R"([1, 2, 3, 4, 5])", "invalid length 5, expected struct Thing with 4 elements at line 1 column 15", {}},
      {R"(true)", "invalid type: boolean `true`, expected struct Thing at line 1 column 1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value());
    auto found = read_record(*v, shape);
    // An empty expected error marks a case that must load.
    if (!c.error.empty()) {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(found.has_value()) << found.error().text();
    // Each of the four slots returned by read_record is null exactly when that field was not
    // found.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ((*found)[k] != nullptr, c.present[k]) << k;
  }
}

}  // namespace
}  // namespace vostal::json
