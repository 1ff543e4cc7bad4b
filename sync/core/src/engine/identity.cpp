// Folder identity: the marker file, the stored id and the letter-case probe.
#include "engine/identity.h"

#include <fcntl.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "engine/session.h"
#include "engine/temp_files.h"
#include "ground/hex.h"
#include "lib/state_db.h"
#include "lib/text.h"
#include "platform/random.h"
#include "platform/regular_file.h"
#include "platform/underneath_path.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkerName = ".vostal";
constexpr const char* kFolderKey = "folder";
// A marker holds 32 characters; anything this long is not one.
constexpr std::size_t kMarkerReadLimit = 4096;

// The marker's id: its text without surrounding white space. None when the
// marker is missing, not a plain file, too long, not UTF-8 text or blank.
// Never follows a link and never blocks on a FIFO.
std::optional<std::string> read_marker_id(FileSystem& disk, const fs::path& root) {
  auto text = disk.read_small(root / kMarkerName, kMarkerReadLimit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::string id = trim_white_space(*text);
  if (id.empty()) return std::nullopt;
  return id;
}

Result<void> write_whole_file(FileSystem& disk, const fs::path& path, std::string_view content) {
  // A FIFO in the file's place would hold the open forever: only a regular file is written.
  auto opened = disk.open_regular(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
  if (!opened) return fail(opened.error());
  UniqueFd file = std::move(*opened);
  if (auto written = write_all(file.get(), content); !written) return written;
  if (int err = file.close(); err != 0) return fail(SyncError::io(err));
  return {};
}

std::string new_folder_id() { return hex_lower(random_bytes(16)); }

// First sight of this folder by this database: adopt the marker's id, or make one.
Result<void> adopt_or_make_id(FileSystem& disk, const fs::path& root, StateDb& db) {
  if (auto made = disk.make_folders(root); !made) return made;
  std::optional<std::string> id = read_marker_id(disk, root);
  if (!id) {
    id = new_folder_id();
    if (auto written = write_whole_file(disk, root / kMarkerName, *id); !written) return written;
  }
  return db.meta_set(kFolderKey, *id);
}

SyncError not_this_folder(const fs::path& root) {
  // Named as the user knows it, also while the engine reaches it underneath its mount.
  return SyncError::message("The vostal folder (" + cloud::folder_path_of(root).string() +
                            ") is missing, or is not the folder this app set up. Nothing was changed.");
}

// Writes a probe under one name and looks it up under another.
Result<bool> probe_letter_case(FileSystem& disk, const fs::path& root) {
  const fs::path temp = temp_folder(root);
  if (auto made = disk.make_folders(temp); !made) return fail(made.error());
  const fs::path probe = temp / "CaseProbe";
  if (auto written = write_whole_file(disk, probe, ""); !written) return fail(written.error());
  const bool folds = disk.something_at(temp / "caseprobe");
  (void)disk.remove(probe);  // a leftover probe does no harm
  return folds;
}

bool fold_forced() { return std::getenv("VOSTAL_SYNC_FOLD") != nullptr; }

}  // namespace

Result<bool> check_folder_identity(FileSystem& disk, const fs::path& root, StateDb& db) {
  auto stored = db.meta_get(kFolderKey);
  if (!stored) return fail(stored.error());
  if (!*stored) {
    if (auto adopted = adopt_or_make_id(disk, root, db); !adopted) return fail(adopted.error());
  } else {
    // Nothing is created or repaired on this road: a wrong folder stays untouched.
    const std::optional<std::string> marker = read_marker_id(disk, root);
    if (!marker || *marker != **stored) return fail(not_this_folder(root));
  }
  auto folds = probe_letter_case(disk, root);
  if (!folds) return folds;
  return *folds || fold_forced();
}

Result<void> check_folder_identity(Session& session) {
  auto fold = check_folder_identity(*session.disk, session.config.root, session.db);
  if (!fold) return fail(fold.error());
  session.fold = *fold;
  return {};
}

}  // namespace vostal
