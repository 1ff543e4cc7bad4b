// The last step of a turn: folders kept in step on both sides (files travel through
// the plan, folders do not), and empty local folders of paths no longer synced removed.
#pragma once

#include <filesystem>
#include <string_view>

#include "engine/plan.h"
#include "engine/report.h"
#include "engine/session.h"
#include "ground/error.h"
#include "platform/file_system.h"

namespace vostal {

// Creates in the drive the empty folders made here, removes there the folders removed
// here, and, when the Session's check_folders is set, creates here the folders that
// exist only in the drive and removes here the empty ones the drive no longer has.
// Table dirs remembers the folders known on both sides. Scans the folder for the
// folders here.
Result<void> folder_step(Session& session, Report& report);

// The same at the end of a turn: the folders here are those the plan's scan found and
// those its actions made since, so the folder is not walked a second time. Takes the
// plan's scanned folders over.
Result<void> folder_step(Session& session, Report& report, Plan& plan);

// Names a folder may hold and still count as empty: files the system or other
// programs leave behind.
bool is_junk_name(std::string_view name);

// Removes the folder when it holds nothing but junk files (those are deleted first).
// Never descends: a folder holding a folder is not empty. True when it is gone.
bool remove_empty_folder(FileSystem& disk, const std::filesystem::path& folder);

}  // namespace vostal
