// What a settings command gives the page: its answer as JSON text, or the text it refuses with
// (a code word the page knows, or an error's user text).
#pragma once

#include <expected>
#include <string>

#include "lib/error.h"

namespace vostal {

using CommandAnswer = std::expected<std::string, std::string>;

inline constexpr const char* json_null = "null";

inline std::unexpected<std::string> refuse(std::string text) { return std::unexpected<std::string>(std::move(text)); }
inline std::unexpected<std::string> refuse(const SyncError& error) { return refuse(sync_error_text(error)); }

}  // namespace vostal
