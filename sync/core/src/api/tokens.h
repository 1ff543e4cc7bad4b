// The stored sign-in (tokens.json): reading it leniently, writing it safely.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"

namespace vostal {

struct Tokens {
  std::string client_id;
  std::string access;
  std::string refresh;

  bool operator==(const Tokens&) const = default;
};

inline constexpr const char* tokens_file_name = "tokens.json";

// Whether a token from the account site may be held: printable ASCII only, since a token goes
// into a header line of every request.
bool is_token_text(std::string_view token);

// The tokens in folder/tokens.json; none when the file is missing or not as written, or when
// the access or refresh token holds a control character (C0, DEL or C1).
std::optional<Tokens> load_tokens(const std::filesystem::path& folder);

// Every change of folder/tokens.json happens under one lock, the flock of folder/tokens.lock, taken
// by each change through an open file of its own: a sign-out and a store of renewed tokens are each
// one decision, never interleaved, between the threads of a process and between processes.
inline constexpr const char* tokens_lock_name = "tokens.lock";

// Replaces folder/tokens.json (creating the folder, private) through a private temporary file.
Result<void> save_tokens(const Tokens& tokens, const std::filesystem::path& folder);

// The store of a renewal, made from the stored sign-in whose refresh token was `renewed_from`.
// Under the lock it looks again: tokens.json gone (the user signed out) is SignedOut and nothing is
// stored; tokens.json holding another sign-in keeps it and gives it back; otherwise `renewed`
// replaces the file and is given back.
Result<Tokens> store_renewed_tokens(const Tokens& renewed, const std::string& renewed_from,
                                    const std::filesystem::path& folder);

// Removes the stored sign-in from the folder. A renewal that is storing tokens meanwhile ends
// first, and its tokens go too; one that comes later finds nothing to renew. A folder without a
// sign-in is no error.
Result<void> sign_out(const std::filesystem::path& folder);

// The compact text of tokens.json, keys in declaration order.
Result<std::string> tokens_json_text(const Tokens& tokens);

}  // namespace vostal
