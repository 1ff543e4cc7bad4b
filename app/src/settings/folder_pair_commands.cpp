// The bodies of the folder pair commands.
#include "settings/folder_pair_commands.h"

#include <string>

#include "ground/hex.h"
#include "platform/random.h"
#include "settings/folder_pairs.h"
#include "settings/settings_change.h"

namespace vostal {

namespace {

// Six random bytes, written as lowercase hex, give a twelve-character pair id.
constexpr std::size_t kPairIdBytes = 6;

}  // namespace

CommandOutcome add_folder(App& app, std::string_view local, std::string_view there, bool backup) {
  const std::optional<std::filesystem::path> home = home_folder();
  return change_settings(app, [&](Config& config) -> std::optional<Refusal> {
    auto candidate = check_new_pair(config, local, there, home);
    // Returning the refusal leaves the pair list as it was; std::nullopt marks a change that was
    // made.
    if (!candidate) return candidate.error();
    config.folders.push_back(
        Pair{hex_lower(random_bytes(kPairIdBytes)), std::move(candidate->local), std::move(candidate->there), backup});
    return std::nullopt;
  });
}

CommandOutcome remove_folder(App& app, std::string_view id) {
  return change_settings(app, [&](Config& config) -> std::optional<Refusal> {
    auto index = find_named_pair(config.folders, id);
    if (!index) return code_word("gone");
    // The place is copied before the erase, because erasing would leave a reference into the
    // vector dangling.
    const std::string there = config.folders[*index].there;
    config.folders.erase(config.folders.begin() + static_cast<std::ptrdiff_t>(*index));
    // The removed pair's place joins the skip list unless an entry already covers it; entries
    // inside it are dropped first.
    config.skip = skip_with_place(std::move(config.skip), there);
    return std::nullopt;
  });
}

}  // namespace vostal
