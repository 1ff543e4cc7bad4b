// Moving the sync folder to another place on the same file system: the tests of the new
// place, in their order, and the rename. The caller stops and restarts the sync worker.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ground/error.h"
#include "lib/config.h"
#include "refusal.h"

namespace vostal {

// The answer of a move: the new place, or the refusal's code word or text.
using MoveOutcome = AppResult<std::filesystem::path>;

// Renames a folder without replacing anything; tests put a failing one here.
using RenameFolder = std::function<Result<void>(const std::filesystem::path&, const std::filesystem::path&)>;

// Stores the new place in config.json; the caller re-reads the file and changes only `root`.
using SaveRoot = std::function<Result<void>(const std::filesystem::path&)>;

// The folder's own name: the last component of the path, none for a bare "/" or a path
// ending in "..".
std::optional<std::filesystem::path> last_component(const std::filesystem::path& path);

// Where the sync folder is (canonical when it can be) and where it goes.
struct MovePlan {
  std::filesystem::path current;
  std::filesystem::path target;
};

// The tests of the new place, in their order: "folder", "same", "inside", "exists". An
// empty folder of the sync folder's name at the new place is removed to make room.
AppResult<MovePlan> plan_move(const Config& config, const std::filesystem::path& picked);

// The whole move once the worker is down: the checks, the rename ("disk" across file
// systems, else "folder") and the new `root`, answered as the new place.
MoveOutcome move_sync_folder(const Config& config, const std::filesystem::path& picked, const RenameFolder& rename,
                             const SaveRoot& save_root);

}  // namespace vostal
