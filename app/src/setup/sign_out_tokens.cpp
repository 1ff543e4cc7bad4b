// Removing tokens.json.
#include "setup/sign_out_tokens.h"

#include <unistd.h>

#include "api/tokens.h"

namespace vostal {

// Fails when tokens.json is absent too, so a second sign-out in a row reports an error.
Result<void> remove_stored_sign_in(const std::filesystem::path& state_folder) {
  const std::filesystem::path file = state_folder / tokens_file_name;
  if (::unlink(file.c_str()) != 0) return fail(last_os_error());
  return {};
}

}  // namespace vostal
