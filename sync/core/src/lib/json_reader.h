// A strict JSON reader for the files we own (config.json, tokens.json): a value tree that keeps
// every value's line and column, every member of an object (duplicates included), and integers
// apart from floats, plus helpers that read a record in its object or array form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostal::json {

// Line and column, both counted from 1; the column counts bytes.
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;

  bool operator==(const Position&) const = default;
};

struct Error {
  std::string description;
  Position at;

  // "<description> at line L column C".
  std::string text() const;
};

template <class T>
using Parsed = std::expected<T, Error>;

enum class Type : std::uint8_t { Null, Boolean, Number, String, Array, Object };

enum class NumberKind : std::uint8_t {
  Unsigned,    // an integer in 0 ..= u64 max (`u`)
  Negative,    // a negative integer within i64 (`i`)
  BigInteger,  // an integer outside both ranges (only its text)
  Float,       // a fraction or an exponent was written (`f`)
};

struct Member;

struct Value {
  Type type = Type::Null;
  Position at;   // the value's first character
  Position end;  // the closing bracket or brace of an array or object; `at` otherwise
  bool boolean = false;
  NumberKind number = NumberKind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  // String: the decoded text (UTF-8). Number: the literal as written.
  std::string text;
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in the file's order
};

struct Member {
  std::string key;
  Position at;  // the key's opening quotation mark
  Value value;
};

struct Options {
  // Refuse an object that holds a key twice ("duplicate key `k`"). Off by default: the record
  // readers below check duplicates themselves, among the record's own keys only.
  bool refuse_duplicate_keys = false;
  // Arrays and objects nested deeper than this are refused rather than overflowing the stack.
  std::size_t max_depth = 128;
};

// Parses one JSON value with nothing but white space (blank, tab, LF, CR) around it. The input
// must be UTF-8; a byte-order mark is not allowed.
Parsed<Value> parse(std::string_view bytes, const Options& options = {});

// The value as the "invalid type" descriptions name it: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe(const Value& v);
// "invalid type: <describe(v)>, expected <expected>" at the value.
Error invalid_type(const Value& v, std::string_view expected);

// Typed reads of one value; `expected` words what the caller needs.
Parsed<bool> as_bool(const Value& v);
Parsed<std::string> as_string(const Value& v, std::string_view expected = "a string");
Parsed<std::uint64_t> as_u64(const Value& v);
Parsed<std::uint32_t> as_u32(const Value& v);
Parsed<std::int64_t> as_i64(const Value& v);
Parsed<std::vector<std::string>> as_string_list(const Value& v);

// One key of a record, in declaration order.
struct Field {
  std::string_view name;
  bool required = false;
};

struct RecordShape {
  std::string_view name;  // "Config" names the record "struct Config" in descriptions
  std::span<const Field> fields;
};

// The value of each field of the record (nullptr when absent), from either form:
// - an object: members in any order; keys that are not the record's are skipped; one of the
//   record's keys given twice is "duplicate field `k`"; a required key missing is "missing field `k`";
// - an array of values in declaration order: shorter than the last required field or longer than
//   the record is "invalid length N, expected struct R with M elements".
// Anything else is "invalid type: ..., expected struct R".
Parsed<std::vector<const Value*>> read_record(const Value& v, const RecordShape& shape);

}  // namespace vostal::json
