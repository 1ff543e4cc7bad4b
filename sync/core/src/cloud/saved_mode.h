// The attribute a file carries while the layer holds its permission bits: its own mode, and the
// token that ties the file to its row of the layer's facts. A row is believed only for the file
// that carries its token (or its birth time), never for another file that took its inode.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"

namespace vostal::cloud {

inline constexpr const char* kModeAttribute = "user.vostal.mode";

struct SavedMode {
  mode_t mode = 0;
  // Empty on a file an older build left: it carried the mode alone.
  std::string token;
};

// A new token: 16 random bytes, as 32 hexadecimal digits.
std::string new_token();

// A mode as it is kept in kModeAttribute: four octal digits, then a blank and the token.
std::string saved_mode_text(mode_t mode, std::string_view token);
std::optional<SavedMode> parse_saved_mode(std::string_view text);

// Whether the path is a descriptor's own name (/proc/self/fd/N, nothing below it), which leads to
// its file only when followed.
bool names_a_descriptor(std::string_view path);

// The file's saved mode, read even while it has no permission bits (with the owner's power where
// that is needed and can be had); none when it carries no such attribute. Fails where the
// attribute cannot be read.
Result<std::optional<SavedMode>> read_saved_mode(const std::string& path);

}  // namespace vostal::cloud
