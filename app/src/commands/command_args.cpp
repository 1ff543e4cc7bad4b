// The typed argument readers of the page commands.
#include "commands/command_args.h"

#include <limits>

namespace vostal {

namespace {

constexpr std::string_view kRequired = "the key is required";
constexpr std::string_view kText = "expected a text";
constexpr std::string_view kFlag = "expected true or false";
constexpr std::string_view kWhole64 = "expected a whole number from 0 to 18446744073709551615";
constexpr std::string_view kWhole32 = "expected a whole number from 0 to 4294967295";
constexpr std::string_view kTexts = "expected a list of texts";
constexpr std::string_view kOptionalText = "expected a text or null";

// A non-negative JSON integer as unsigned; none for every other value, floats included.
std::optional<std::uint64_t> whole_number(const nlohmann::json& v) {
  // Unsigned JSON numbers are handled first. The signed branch below then covers only values
  // stored as int64. Floats pass neither test.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // Negative integers such as -1 fall through to none, like floats and non-numbers.
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid argument ";
  text.append(key).append(" of command ").append(command).append(": ").append(reason);
  return text;
}

CommandArgs::CommandArgs(std::string_view command, const nlohmann::json& args)
    : command_(command), args_(args.is_object() ? &args : nullptr) {}

const nlohmann::json* CommandArgs::find(std::string_view key) const {
  if (args_ == nullptr) return nullptr;
  auto it = args_->find(key);
  // The pointer refers into the caller's JSON, which is why the arguments must outlive this
  // object.
  return it == args_->end() ? nullptr : &*it;
}

std::unexpected<Refusal> CommandArgs::error(std::string_view key, std::string_view reason) const {
  return refuse_text(argument_error(command_, key, reason));
}

std::unexpected<Refusal> CommandArgs::missing_or(std::string_view key, std::string_view reason) const {
  // A missing key gets kRequired, and a present key of the wrong kind gets the reader's own
  // reason. For example, read_flag("x") on {"x": 1} gives "invalid argument x of command c:
  // expected true or false".
  return error(key, find(key) == nullptr ? kRequired : reason);
}

ArgResult<std::string> CommandArgs::read_text(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || !v->is_string()) return missing_or(key, kText);
  return v->get<std::string>();
}

ArgResult<bool> CommandArgs::read_flag(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || !v->is_boolean()) return missing_or(key, kFlag);
  return v->get<bool>();
}

ArgResult<std::uint64_t> CommandArgs::read_whole(std::string_view key) const {
  const nlohmann::json* v = find(key);
  std::optional<std::uint64_t> n = v == nullptr ? std::nullopt : whole_number(*v);
  if (!n) return missing_or(key, kWhole64);
  return *n;
}

ArgResult<std::uint32_t> CommandArgs::read_whole32(std::string_view key) const {
  const nlohmann::json* v = find(key);
  std::optional<std::uint64_t> n = v == nullptr ? std::nullopt : whole_number(*v);
  // Values that are whole but too large are refused rather than truncated. For example, 4294967296
  // passes whole_number but exceeds the uint32 maximum, so it gets kWhole32 instead of wrapping to
  // 0.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return missing_or(key, kWhole32);
  return static_cast<std::uint32_t>(*n);
}

ArgResult<std::vector<std::string>> CommandArgs::read_texts(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || !v->is_array()) return missing_or(key, kTexts);
  std::vector<std::string> texts;
  texts.reserve(v->size());
  for (const nlohmann::json& item : *v) {
    // One non-string item refuses the whole list. error is used rather than missing_or because the
    // key is present.
    if (!item.is_string()) return error(key, kTexts);
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

ArgResult<std::optional<std::string>> CommandArgs::read_optional_text(std::string_view key) const {
  const nlohmann::json* v = find(key);
  // Null and a missing key both read as none, so this reader never answers "the key is required".
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return error(key, kOptionalText);
  return std::optional<std::string>(v->get<std::string>());
}

}  // namespace vostal
