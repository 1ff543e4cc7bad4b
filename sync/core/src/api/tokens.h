// The stored sign-in (tokens.json): reading it leniently, writing it safely.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ground/error.h"

namespace vostal {

struct Tokens {
  std::string client_id;
  std::string access;
  std::string refresh;

  bool operator==(const Tokens&) const = default;
};

inline constexpr const char* tokens_file_name = "tokens.json";

// The tokens in folder/tokens.json; none when the file is missing or not as written.
std::optional<Tokens> load_tokens(const std::filesystem::path& folder);

// Replaces folder/tokens.json (creating the folder) through a private temporary file.
Result<void> save_tokens(const Tokens& tokens, const std::filesystem::path& folder);

// The compact text of tokens.json, keys in declaration order.
Result<std::string> tokens_json_text(const Tokens& tokens);

}  // namespace vostal
