// The application's one error type: why a command or one of its steps did not do what was
// asked. A refusal is either a code word, a short word the page has its own text for, or a
// text the user reads as it stands (an error's display text, a facility's own message). The
// page receives the text either way; the kind tells the two apart on this side.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "ground/error.h"

namespace vostal {

struct Refusal {
  enum class Kind { CodeWord, UserText };

  Kind kind = Kind::UserText;
  std::string text;

  bool operator==(const Refusal&) const = default;
  // Compares the text only: what the page receives.
  friend bool operator==(const Refusal& refusal, std::string_view text) { return refusal.text == text; }
  friend std::ostream& operator<<(std::ostream& out, const Refusal& refusal) { return out << refusal.text; }
};

inline Refusal code_word(std::string_view word) { return {Refusal::Kind::CodeWord, std::string(word)}; }
inline Refusal user_text(std::string text) { return {Refusal::Kind::UserText, std::move(text)}; }
// The display text of a sync-side error.
inline Refusal error_text(const SyncError& error) { return user_text(sync_error_text(error)); }

// A value, or the refusal that stands in its place.
template <class T>
using AppResult = std::expected<T, Refusal>;

inline std::unexpected<Refusal> refuse(Refusal refusal) { return std::unexpected(std::move(refusal)); }
inline std::unexpected<Refusal> refuse_word(std::string_view word) { return refuse(code_word(word)); }
inline std::unexpected<Refusal> refuse_text(std::string text) { return refuse(user_text(std::move(text))); }
inline std::unexpected<Refusal> refuse_error(const SyncError& error) { return refuse(error_text(error)); }

// A page command's outcome: its answer (null for commands that only act), or its refusal.
using CommandOutcome = AppResult<nlohmann::ordered_json>;

inline CommandOutcome answer_null() { return nlohmann::ordered_json(nullptr); }

}  // namespace vostal
