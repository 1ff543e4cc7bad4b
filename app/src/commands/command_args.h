// Reading a page command's arguments by key and type, with the one argument error text
// that names the key and the command.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "refusal.h"

namespace vostal {

// A value read from the arguments, or the argument error that refuses the call.
template <class T>
using ArgResult = AppResult<T>;

// "invalid argument <key> of command <command>: <reason>"
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// The argument object of one call. A call without an object (null, or any other JSON kind)
// reads as {}: its keys are all missing. Keys nobody reads are ignored. Commands read their
// arguments in their fixed order, before they act, and stop at the first error.
class CommandArgs {
 public:
  // Keeps a reference to the arguments: they outlive the call.
  CommandArgs(std::string_view command, const nlohmann::json& args);
  CommandArgs(std::string_view command, nlohmann::json&& args) = delete;

  std::string_view command() const { return command_; }

  // A JSON string.
  ArgResult<std::string> read_text(std::string_view key) const;
  // true or false.
  ArgResult<bool> read_flag(std::string_view key) const;
  // A JSON integer from 0 to 2^64 - 1 (1.5, -1 and "5" are errors).
  ArgResult<std::uint64_t> read_whole(std::string_view key) const;
  // A JSON integer from 0 to 2^32 - 1.
  ArgResult<std::uint32_t> read_whole32(std::string_view key) const;
  // An array of JSON strings.
  ArgResult<std::vector<std::string>> read_texts(std::string_view key) const;
  // A string, or none for null or a missing key.
  ArgResult<std::optional<std::string>> read_optional_text(std::string_view key) const;

 private:
  // The value under the key; null when the key is missing.
  const nlohmann::json* find(std::string_view key) const;
  std::unexpected<Refusal> error(std::string_view key, std::string_view reason) const;
  std::unexpected<Refusal> missing_or(std::string_view key, std::string_view reason) const;

  std::string command_;
  const nlohmann::json* args_;
};

}  // namespace vostal
