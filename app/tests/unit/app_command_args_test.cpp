// The typed argument readers: what each accepts, and the one error text naming key and command.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "commands/command_args.h"

namespace vostal {
namespace {

using nlohmann::json;

// Two to the power 32, one past the largest value read_whole32 accepts.
constexpr std::uint64_t kTwoTo32 = 4'294'967'296ULL;

// One reader over one argument object: the value it gave, or its error.
struct ReaderCase {
  // Which reader read_with calls; any name it does not test for falls through to
  // read_optional_text.
  const char* reader;
  json args;
  std::string expected;  // the value as JSON text, or the error text
};

// Reads key "k" with the named reader and turns either outcome into one string: the value dumped
// as JSON, or the error's text.
std::string read_with(const CommandArgs& a, const std::string& reader) {
  auto as_text = [](const auto& result) -> std::string {
    if (!result) return result.error().text;
    return json(*result).dump();
  };
  if (reader == "text") return as_text(a.read_text("k"));
  if (reader == "flag") return as_text(a.read_flag("k"));
  if (reader == "whole") return as_text(a.read_whole("k"));
  if (reader == "whole32") return as_text(a.read_whole32("k"));
  if (reader == "texts") return as_text(a.read_texts("k"));
  // This reader has two layers: an error, or an optional that is empty when the text is absent,
  // written as "none".
  auto optional = a.read_optional_text("k");
  if (!optional) return optional.error().text;
  return *optional ? json(**optional).dump() : "none";
}

TEST(CommandArgs, EachReaderAcceptsItsKindAndNamesKeyAndCommandOtherwise) {
  const std::string pre = "invalid argument k of command cmd: ";
  // The whole reader spans all of an unsigned 64-bit number, so 18446744073709551615 is accepted
  // and anything negative, fractional or textual is not.
  const std::string whole64 = pre + "expected a whole number from 0 to 18446744073709551615";
  const std::string whole32 = pre + "expected a whole number from 0 to 4294967295";
  // Notable cases: 2.0 is refused as a whole number though its value is whole, "5" is refused for
  // being text, and null is a wrong kind for text but reads as absent for the optional reader.
  const ReaderCase cases[] = {
      {"text", {{"k", "a b"}}, "\"a b\""},
      {"text", json::object(), pre + "the key is required"},
      {"text", {{"k", 5}}, pre + "expected a text"},
      {"text", {{"k", nullptr}}, pre + "expected a text"},
      {"flag", {{"k", false}}, "false"},
      {"flag", {{"k", "true"}}, pre + "expected true or false"},
      {"flag", {{"k", 1}}, pre + "expected true or false"},
      {"flag", json::object(), pre + "the key is required"},
      {"whole", {{"k", 0}}, "0"},
      {"whole", {{"k", 18446744073709551615ULL}}, "18446744073709551615"},
      {"whole", {{"k", 1.5}}, whole64},
      {"whole", {{"k", 2.0}}, whole64},
      {"whole", {{"k", -1}}, whole64},
      {"whole", {{"k", "5"}}, whole64},
      {"whole", json::object(), pre + "the key is required"},
      {"whole32", {{"k", 4'294'967'295ULL}}, "4294967295"},
      {"whole32", {{"k", kTwoTo32}}, whole32},
      {"whole32", {{"k", -1}}, whole32},
      {"texts", {{"k", json::array({"a", ""})}}, "[\"a\",\"\"]"},
      {"texts", {{"k", json::array()}}, "[]"},
      {"texts", {{"k", json::array({"a", 1})}}, pre + "expected a list of texts"},
      {"texts", {{"k", "a"}}, pre + "expected a list of texts"},
      {"texts", json::object(), pre + "the key is required"},
      {"optional", {{"k", "x"}}, "\"x\""},
      {"optional", {{"k", nullptr}}, "none"},
      {"optional", json::object(), "none"},
      {"optional", {{"k", 3}}, pre + "expected a text or null"},
      {"optional", {{"k", json::array()}}, pre + "expected a text or null"},
  };
  for (const ReaderCase& c : cases) {
    // A fresh reader per case, always under command name "cmd", so every error carries the same
    // prefix; the streamed tail names the failing case.
    CommandArgs a("cmd", c.args);
    EXPECT_EQ(read_with(a, c.reader), c.expected) << c.reader << " " << c.args.dump();
  }
}

TEST(CommandArgs, ACallWithoutAnObjectReadsAsEmptyAndExtraKeysAreIgnored) {
  // null, an array and a text are not objects: each reads as having no keys, so a required key is
  // missing and an optional one is absent.
  const json no_objects[] = {json(nullptr), json::array({1}), json("on")};
  for (const json& no_object : no_objects) {
    CommandArgs a("pause", no_object);
    EXPECT_EQ(a.read_flag("on").error(), "invalid argument on of command pause: the key is required");
    EXPECT_EQ(a.read_optional_text("how").value(), std::nullopt);
  }
  // Keys match exactly: "max_mb" is another key whose bad value is never read, and "extra" is
  // ignored.
  const json args = {{"maxMb", 7}, {"max_mb", "x"}, {"extra", {1, 2}}};
  CommandArgs a("set_rules", args);
  EXPECT_EQ(a.read_whole("maxMb").value(), 7u);
  // argument_error builds the same text the readers give, for code that checks an argument itself.
  EXPECT_EQ(argument_error("set_rules", "maxMb", "expected a whole number from 0 to 18446744073709551615"),
            "invalid argument maxMb of command set_rules: expected a whole number from 0 to 18446744073709551615");
}

}  // namespace
}  // namespace vostal
