// Makes sure a synced folder on the disk is the one its state database
// describes (the ".vostal" marker against meta "folder"), and finds out
// whether its file system folds letter case.
#pragma once

#include <filesystem>

#include "ground/error.h"
#include "platform/file_system.h"

namespace vostal {

struct Session;
class StateDb;

// On success the folder is the right one, the stored id exists, ".vostal-tmp"
// exists and the Session's `fold` is up to date.
Result<void> check_folder_identity(Session& session);

// The same check for a root and its state database, on `disk`; gives the `fold` answer.
Result<bool> check_folder_identity(FileSystem& disk, const std::filesystem::path& root, StateDb& db);

}  // namespace vostal
