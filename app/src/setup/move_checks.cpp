// The tests of a new place for the sync folder and the move itself.
#include "setup/move_checks.h"

#include <system_error>

#include "folder_paths.h"
#include "ground/path_text.h"
#include "lib/paths.h"
#include "setup/folder_checks.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

const std::string kFolder = "folder";
const std::string kSame = "same";
const std::string kInside = "inside";
const std::string kExists = "exists";

// The state folder of config.json and tokens.json: the sync folder may never hold it.
fs::path state_place(const Config& config) { return canonical_or_given(config.app_folder()); }

bool overlaps_state_or_pairs(const Config& config, const fs::path& picked, const MovePlan& move) {
  const fs::path state = state_place(config);
  return path_lies_in(picked, move.current) || path_lies_in(move.target, state) || path_lies_in(state, move.target) ||
         any_local_overlaps(config.folders, move.target);
}

// A folder of the same name may wait there, as long as nothing is in it.
std::optional<std::string> make_room(const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) return std::nullopt;
  if (folder_not_empty(target)) return kExists;
  if (!fs::remove(target, ec) || ec) return kExists;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> last_component(const fs::path& path) {
  std::optional<fs::path> last;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

AppResult<MovePlan> plan_move(const Config& config, const fs::path& picked) {
  std::error_code ec;
  const fs::path place = fs::canonical(picked, ec);
  if (ec) return refuse_word(kFolder);
  const auto name = last_component(config.root);
  if (!name) return refuse_word(kFolder);
  MovePlan move{canonical_or_given(config.root), place / *name};
  if (!fs::is_directory(place, ec)) return refuse_word(kFolder);
  if (same_folder(move.target, move.current)) return refuse_word(kSame);
  if (overlaps_state_or_pairs(config, place, move)) return refuse_word(kInside);
  if (auto refused = make_room(move.target)) return refuse_word(*refused);
  return move;
}

MoveOutcome move_sync_folder(const Config& config, const fs::path& picked, const RenameFolder& rename,
                             const SaveRoot& save_root) {
  auto move = plan_move(config, picked);
  if (!move) return std::unexpected(move.error());
  // Never copied: a move to another file system is refused, not tried file by file.
  if (auto word = io_error_word(rename(move->current, move->target))) return refuse_word(*word);
  if (auto saved = save_root(move->target); !saved) return refuse_error(saved.error());
  return move->target;
}

}  // namespace vostal
