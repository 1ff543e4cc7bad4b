// The strict JSON reader: a recursive-descent parser that records positions, and the record helpers.
#include "lib/json_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "ground/hex.h"
#include "lib/text.h"

namespace vostal::json {

std::string Error::text() const {
  return description + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One pass over a byte view. i_ is the byte index, and line_ and column_ are 1-based. Each
// container recurses once, bounded by options_.max_depth. The bytes and the Options must outlive
// the Parser, because only a view and a reference are kept.
class Parser {
 public:
  Parser(std::string_view s, const Options& options) : s_(s), options_(options) {}

  Parsed<Value> document() {
    skip_blanks();
    auto v = value(0);
    if (!v) return v;
    skip_blanks();
    if (!at_end()) return fail("trailing characters");
    return v;
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  // No bounds check: every caller tests at_end() first.
  char peek() const { return s_[i_]; }
  Position here() const { return {line_, column_}; }

  // Moves n bytes ahead, and the caller must know n bytes remain. Only '\n' starts a line; '\r'
  // counts as a column. Columns count bytes, so a two-byte character moves the column by 2.
  void advance(std::size_t n = 1) {
    for (std::size_t k = 0; k < n; ++k) {
      if (s_[i_] == '\n') {
        ++line_;
        column_ = 1;
      } else {
        ++column_;
      }
      ++i_;
    }
  }

  // fail reports the current position. fail_at reports a position saved earlier, such as the start
  // of an escape, a key or a number.
  std::unexpected<Error> fail(std::string description) const { return fail_at(std::move(description), here()); }
  static std::unexpected<Error> fail_at(std::string description, Position at) {
    return std::unexpected<Error>(Error{std::move(description), at});
  }

  // Only the four JSON blanks count; any other byte, such as a form feed, stops the skip.
  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  // depth is the number of containers already open around this value, checked before a new one is
  // entered. With max_depth 2, "[[1]]" parses, but "[[[1]]]" fails at the third '['. at and end
  // both start at the first character; only containers move end, to their closing bracket.
  Parsed<Value> value(std::size_t depth) {
    if (at_end()) return fail("EOF while parsing a value");
    Value v;
    v.at = v.end = here();
    switch (peek()) {
      case 'n':
        // "nul" fails with an EOF error and "nulx" with "expected value" at the x. "trueX" passes
        // here, and the caller then trips over the X.
        if (auto r = literal("null"); !r) return std::unexpected(r.error());
        v.type = Type::Null;
        return v;
      case 't':
        if (auto r = literal("true"); !r) return std::unexpected(r.error());
        v.type = Type::Boolean;
        v.boolean = true;
        return v;
      case 'f':
        if (auto r = literal("false"); !r) return std::unexpected(r.error());
        v.type = Type::Boolean;
        return v;
      case '"': {
        auto text = string();
        if (!text) return std::unexpected(text.error());
        v.type = Type::String;
        v.text = std::move(*text);
        return v;
      }
      case '[':
      case '{':
        if (depth >= options_.max_depth) return fail("recursion limit exceeded");
        // The bracket has not been consumed yet, so peek() still tells the two kinds apart.
        return peek() == '[' ? array(std::move(v), depth + 1) : object(std::move(v), depth + 1);
      default:
        // A leading '+' or '.' is not a number start and falls through to "expected value".
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(std::move(v));
        return fail("expected value");
    }
  }

  Parsed<void> literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != c) return fail("expected value");
      advance();
    }
    return {};
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Whether a well-formed number literal with a non-zero digit is below 1 in magnitude:
  // its first significant digit stands after the decimal point once the exponent is applied.
  static bool below_one(std::string_view literal) {
    // Skips the sign. The loop below finds the decimal place of the first significant digit.
    // Example: "0.001e2" gives place -2 from the two zeros after the point, then exponent 2 sums
    // to 0, so the value 0.1 is below one. "1e400" gives 1 + 400 > 0, so it is not below one.
    std::size_t k = literal[0] == '-' ? 1 : 0;
    std::int64_t place = 0;  // the literal is 0.d... times ten to the power of place + exponent
    bool seen_point = false, significant = false;
    for (; k < literal.size() && (digit(literal[k]) || literal[k] == '.'); ++k) {
      if (literal[k] == '.') {
        seen_point = true;
        continue;
      }
      if (!significant) {
        if (literal[k] == '0') {
          if (seen_point) --place;
          continue;
        }
        significant = true;
      }
      if (!seen_point) ++place;
    }
    // All digits are zero, as in "0.0e999": the value is zero.
    if (!significant) return true;
    // Saturating: a literal of a few gigabytes could not hold more exponent digits than this bound.
    constexpr std::int64_t bound = std::int64_t{1} << 40;
    // Capped at 2^40, so exponent * 10 + 9 can never overflow int64.
    std::int64_t exponent = 0;
    bool negative = false;
    if (k < literal.size()) {
      // The digit loop stopped at the first character that is neither a digit nor '.'. In a
      // well-formed literal that can only be the exponent mark.
      ++k;  // 'e' or 'E'
      if (literal[k] == '+' || literal[k] == '-') negative = literal[k++] == '-';
      for (; k < literal.size(); ++k) exponent = std::min(bound, exponent * 10 + (literal[k] - '0'));
    }
    return place + (negative ? -exponent : exponent) <= 0;
  }

  // Follows the JSON number grammar. A leading zero may not be followed by a digit, so "01" fails
  // at the 1. A '.' or an exponent needs at least one digit after it, so "1." and "1e" fail.
  Parsed<Value> number(Value v) {
    std::size_t start = i_;
    bool integer = true;
    if (peek() == '-') advance();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      advance();
      if (!at_end() && digit(peek())) return fail("invalid number");
    } else if (digit(peek())) {
      while (!at_end() && digit(peek())) advance();
    } else {
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      integer = false;
      advance();
      if (at_end()) return fail("EOF while parsing a value");
      if (!digit(peek())) return fail("invalid number");
      while (!at_end() && digit(peek())) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end()) return fail("EOF while parsing a value");
      if (!digit(peek())) return fail("invalid number");
      while (!at_end() && digit(peek())) advance();
    }
    v.type = Type::Number;
    v.text = std::string(s_.substr(start, i_ - start));
    // The grammar is already checked, so from_chars reads the whole text. Integers get one of
    // three kinds. A non-negative integer that fits u64 is Unsigned, and a negative one that fits
    // i64 is Negative. Any other integer, such as "18446744073709551616", is BigInteger and keeps
    // only its text.
    const char* first = v.text.data();
    const char* last = first + v.text.size();
    if (integer && v.text[0] != '-') {
      auto [p, ec] = std::from_chars(first, last, v.u);
      v.number = ec == std::errc() ? NumberKind::Unsigned : NumberKind::BigInteger;
    } else if (integer) {
      auto [p, ec] = std::from_chars(first, last, v.i);
      v.number = ec == std::errc() ? NumberKind::Negative : NumberKind::BigInteger;
    } else {
      auto [p, ec] = std::from_chars(first, last, v.f);
      if (ec != std::errc()) {
        // Too small for a double is valid JSON that means 0; too large has no value to give.
        if (!below_one(v.text)) return fail_at("number out of range", v.at);
        v.f = v.text[0] == '-' ? -0.0 : 0.0;
      }
      v.number = NumberKind::Float;
    }
    return v;
  }

  // Reads exactly four hex digits into a code unit, for example "00e9" gives 0xE9. Running out of
  // input is an EOF error, and a non-hex character is "invalid escape" at that character.
  Parsed<std::uint32_t> hex4() {
    std::uint32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail("EOF while parsing a string");
      const int d = hex_digit_value(peek());
      if (d < 0) return fail("invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(d);
      advance();
    }
    return cp;
  }

  // A JSON string at the opening quotation mark; returns the decoded text.
  Parsed<std::string> string() {
    std::string out;
    advance();  // "
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return out;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        // Saved so escape errors point at the backslash, not at where decoding stopped.
        Position escape_at = here();
        advance();
        if (at_end()) return fail("EOF while parsing a string");
        char e = peek();
        advance();
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            auto cp = hex4();
            if (!cp) return std::unexpected(cp.error());
            if (*cp >= 0xDC00 && *cp <= 0xDFFF) return fail_at("lone trailing surrogate in hex escape", escape_at);
            if (*cp >= 0xD800 && *cp <= 0xDBFF) {
              // substr is short near the end of input, so the comparison fails cleanly instead of
              // reading past it.
              if (s_.substr(i_, 2) != "\\u") return fail_at("lone leading surrogate in hex escape", escape_at);
              advance(2);
              auto low = hex4();
              if (!low) return std::unexpected(low.error());
              if (*low < 0xDC00 || *low > 0xDFFF) return fail_at("lone leading surrogate in hex escape", escape_at);
              *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
            }
            append_utf8(out, *cp);
            break;
          }
          default:
            return fail_at("invalid escape", escape_at);
        }
        continue;
      }
      // utf8_sequence_length gives 0 for bytes that do not start a valid sequence; otherwise its
      // length. advance(n) then moves the column by n.
      std::size_t n = utf8_sequence_length(s_, i_);
      if (n == 0) return fail("invalid UTF-8 in a string");
      out.append(s_.substr(i_, n));
      advance(n);
    }
  }

  // depth was already raised by value(), so items are read at the same depth as each other. end is
  // taken at the closing bracket before it is consumed.
  Parsed<Value> array(Value v, std::size_t depth) {
    v.type = Type::Array;
    advance();  // [
    skip_blanks();
    if (at_end()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      v.end = here();
      advance();
      return v;
    }
    for (;;) {
      auto item = value(depth);
      // The item's error passes up unchanged, keeping its position.
      if (!item) return item;
      v.items.push_back(std::move(*item));
      skip_blanks();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        v.end = here();
        advance();
        return v;
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      advance();
      skip_blanks();
      if (at_end()) return fail("EOF while parsing a list");
      // "[1,]" fails at the ']'. Blanks were skipped after the comma, so a value can be read next
      // without checking again.
      if (peek() == ']') return fail("trailing comma");
    }
  }

  // Members are kept in document order. seen is filled only when duplicate keys are refused.
  Parsed<Value> object(Value v, std::size_t depth) {
    v.type = Type::Object;
    std::set<std::string, std::less<>> seen;
    advance();  // {
    skip_blanks();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      v.end = here();
      advance();
      return v;
    }
    for (;;) {
      // Reached after '{' or ',' with blanks skipped and the end already checked, so peek() is
      // valid.
      if (peek() != '"') return fail("key must be a string");
      Member m;
      m.at = here();
      auto key = string();
      if (!key) return std::unexpected(key.error());
      m.key = std::move(*key);
      if (options_.refuse_duplicate_keys && !seen.insert(m.key).second)
        return fail_at("duplicate key `" + m.key + "`", m.at);
      skip_blanks();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      advance();
      skip_blanks();
      auto item = value(depth);
      if (!item) return item;
      m.value = std::move(*item);
      v.members.push_back(std::move(m));
      skip_blanks();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') {
        v.end = here();
        advance();
        return v;
      }
      if (peek() != ',') return fail("expected `,` or `}`");
      advance();
      skip_blanks();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') return fail("trailing comma");
    }
  }

  // Views into the caller's bytes; nothing is copied until a string or number is decoded.
  std::string_view s_;
  const Options& options_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

// A text as it stands inside a description: quoted, with the writer's minimal escaping.
std::string quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// The wording always says "integer", because it is used only for integers out of a type's range.
// Example: "-5" read as u64 gives "invalid value: integer `-5`, expected u64", at the number's
// start.
std::unexpected<Error> invalid_value(const Value& v, std::string_view expected) {
  return std::unexpected<Error>(
      Error{"invalid value: integer `" + v.text + "`, expected " + std::string(expected), v.at});
}

}  // namespace

// A fresh Parser for each call, so no position or line count carries over between documents.
Parsed<Value> parse(std::string_view bytes, const Options& options) { return Parser(bytes, options).document(); }

std::string describe(const Value& v) {
  switch (v.type) {
    case Type::Null:
      return "null";
    case Type::Boolean:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case Type::Number:
      // A BigInteger is also described as an integer, with its text as written.
      return (v.number == NumberKind::Float ? "floating point `" : "integer `") + v.text + "`";
    case Type::String:
      return "string " + quoted(v.text);
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
  }
  // Reached only for a type outside the enum's named values.
  return "value";
}

Error invalid_type(const Value& v, std::string_view expected) {
  return Error{"invalid type: " + describe(v) + ", expected " + std::string(expected), v.at};
}

Parsed<bool> as_bool(const Value& v) {
  if (v.type != Type::Boolean) return std::unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

Parsed<std::string> as_string(const Value& v, std::string_view expected) {
  if (v.type != Type::String) return std::unexpected(invalid_type(v, expected));
  return v.text;
}

// Floats, even "1.0", are type errors. Negative integers and BigIntegers are value errors, except
// "-0", which reads as 0.
Parsed<std::uint64_t> as_u64(const Value& v) {
  if (v.type != Type::Number || v.number == NumberKind::Float) return std::unexpected(invalid_type(v, "u64"));
  if (v.number == NumberKind::Unsigned) return v.u;
  if (v.number == NumberKind::Negative && v.i == 0) return 0;  // "-0"
  return invalid_value(v, "u64");
}

// "4294967296" fits u64 but fails here as an invalid value.
Parsed<std::uint32_t> as_u32(const Value& v) {
  if (v.type != Type::Number || v.number == NumberKind::Float) return std::unexpected(invalid_type(v, "u32"));
  if (v.number == NumberKind::Unsigned && v.u <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.u);
  if (v.number == NumberKind::Negative && v.i == 0) return 0;
  return invalid_value(v, "u32");
}

// "9223372036854775808" is Unsigned but over the i64 maximum, so it is an invalid value. A
// negative BigInteger is an invalid value too.
Parsed<std::int64_t> as_i64(const Value& v) {
  if (v.type != Type::Number || v.number == NumberKind::Float) return std::unexpected(invalid_type(v, "i64"));
  if (v.number == NumberKind::Negative) return v.i;
  if (v.number == NumberKind::Unsigned && v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.u);
  return invalid_value(v, "i64");
}

// An empty array gives an empty list. The first item that is not a string stops the read, with its
// error at that item.
Parsed<std::vector<std::string>> as_string_list(const Value& v) {
  if (v.type != Type::Array) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const Value& item : v.items) {
    auto text = as_string(item);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// Returns one pointer for each field of shape, in field order, null where a field is absent. An
// array fills fields by position and an object fills them by key.
Parsed<std::vector<const Value*>> read_record(const Value& v, const RecordShape& shape) {
  const std::size_t count = shape.fields.size();
  std::vector<const Value*> found(count, nullptr);
  auto length_error = [&](std::size_t n) {
    return std::unexpected<Error>(Error{"invalid length " + std::to_string(n) + ", expected struct " +
                                            std::string(shape.name) + " with " + std::to_string(count) + " elements",
                                        v.end});
  };

  if (v.type == Type::Array) {
    // An array may leave out only trailing fields after the last required one. With fields [a
    // required, b optional, c required, d optional], needed is 3. Arrays of 3 or 4 items pass, and
    // one of 2 gives "invalid length 2, ..." at the closing bracket.
    std::size_t needed = 0;  // up to and including the last required field
    for (std::size_t k = 0; k < count; ++k)
      if (shape.fields[k].required) needed = k + 1;
    if (v.items.size() < needed || v.items.size() > count) return length_error(v.items.size());
    for (std::size_t k = 0; k < v.items.size(); ++k) found[k] = &v.items[k];
    return found;
  }

  // Keys that match no field are ignored.
  if (v.type == Type::Object) {
    for (const Member& m : v.members) {
      for (std::size_t k = 0; k < count; ++k) {
        if (shape.fields[k].name != m.key) continue;
        // Catches a repeated field even when the parser kept duplicate keys.
        if (found[k]) return std::unexpected<Error>(Error{"duplicate field `" + m.key + "`", m.at});
        found[k] = &m.value;
        break;
      }
    }
    // A missing required field is reported at the object's closing brace.
    for (std::size_t k = 0; k < count; ++k)
      if (shape.fields[k].required && !found[k])
        return std::unexpected<Error>(Error{"missing field `" + std::string(shape.fields[k].name) + "`", v.end});
    return found;
  }

  // Any type other than an array or an object, for example "invalid type: null, expected struct
  // Pair" when the shape is named Pair.
  return std::unexpected(invalid_type(v, "struct " + std::string(shape.name)));
}

}  // namespace vostal::json
