// One folder's turn: the switch-off of files on demand when it is due (sync folder
// only), then the plan and its application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/report.h"
#include "engine/session.h"
#include "ground/error.h"
#include "platform/folder_listing.h"

namespace vostal {

// Room kept free on top of the content the switch-off brings in.
inline constexpr std::uint64_t switch_off_margin = 1'073'741'824;

struct OfflineFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// The placeholders below a folder: those whose content is not on the disk, every
// placeholder file, and every placeholder folder (each after what lies inside it).
struct OfflineLists {
  std::vector<OfflineFile> offline_files;
  std::vector<std::filesystem::path> placeholder_files;
  std::vector<std::filesystem::path> placeholder_folders;
};

// Runs on the Session's file system and clock.
Result<Report> sync_once(Session& session, const Progress& progress);

// The user turned files on demand off while the sync root is still connected.
bool switch_off_due(const Session& session);

// Brings every placeholder's content here and turns every placeholder back into a plain
// file or folder. Sets `reverted` only when every placeholder was turned back; otherwise
// gives the one problem line that says files on demand could not be switched off, and why.
Result<std::optional<PathNote>> switch_off_on_demand(Session& session, const Progress& progress);

// Adds what lies below the folder to the lists; skips ignored names and links; reports nothing.
void collect_offline_files(FolderLister& lister, const std::filesystem::path& folder, OfflineLists& lists);

// Bytes in gigabytes of 10^9 with one decimal place: "2.5 GB".
std::string gigabytes_text(std::uint64_t bytes);

}  // namespace vostal
