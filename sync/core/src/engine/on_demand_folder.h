// Files on demand as one synced folder's turn sees them: what a placeholder is, placing one
// instead of a download, marking, bringing in and freeing content, pins, turning placeholders
// back into plain files, listings, free space and the folder's sync root. Every Session holds
// one; a folder without files on demand (every pair, and every folder where the system has no
// sync roots) holds the "off" one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"
#include "lib/remote_entry.h"
#include "platform/folder_listing.h"
#include "scan/local_scan.h"

namespace vostal {

struct Session;

// What the plan needs to know of one placeholder.
struct PlaceholderView {
  std::string id;
  std::string sha;
  bool dehydrated = false;  // its content is not on the disk
  bool in_sync = false;
  // A program wrote into its missing content while nothing watched, so which bytes are the
  // program's is not known for sure: a change of it is kept as a copy beside the drive's version,
  // never sent over it.
  bool keep_as_copy = false;
};

// The answer of placing a drive file, by number.
enum class PlaceAnswer : std::uint8_t { LocalChanged = 0, Placed = 1, DownloadNeeded = 2 };

// Called from the turn's thread and from its transfer threads; an implementation guards
// whatever it keeps. Paths are full local paths unless a parameter says relative.
class OnDemandFolder {
 public:
  virtual ~OnDemandFolder() = default;

  // The placeholder at the path; none for a plain file or when unreadable.
  virtual std::optional<PlaceholderView> placeholder_state(const std::filesystem::path& path) const = 0;

  // Places a placeholder for the drive row instead of downloading it, when files on demand is
  // active; records the base row of what was placed. `relative` is the item's path, `local`
  // the plan's fact of it, `sha` the row's content sha.
  virtual Result<PlaceAnswer> place(Session& session, std::string_view relative, const std::optional<LocalFact>& local,
                                    const RemoteEntry& row, std::string_view sha) = 0;

  // Marks the file in sync with the identity (drive file id, sha), only while it still has
  // the size and time of its base row (`expected`).
  virtual Result<void> mark_in_sync(const std::filesystem::path& path, std::string_view id, std::string_view sha,
                                    const LocalStat& expected) = 0;

  // Returns once the content is on the disk.
  virtual Result<void> hydrate(const std::filesystem::path& path) = 0;
  // Frees the content of a file in step, once its bytes are found to be that content (sha).
  virtual Result<void> dehydrate(const std::filesystem::path& path, std::string_view sha) = 0;
  // The folder's pin state back to unspecified.
  virtual Result<void> reset_pin(const std::filesystem::path& folder) = 0;
  // A placeholder file or folder becomes a plain one.
  virtual Result<void> revert(const std::filesystem::path& path) = 0;

  // Listings of this folder that carry the placeholder bits; none where the folder holds no
  // placeholders, and then the session's file system lists it.
  virtual FolderLister* lister() = 0;
  // Free space of the disk that holds the path.
  virtual Result<std::uint64_t> free_bytes(const std::filesystem::path& path) = 0;

  // Once per pass before the folder's turn: registers and connects the sync root when files on
  // demand want one and none is connected, and sets the session's `on_demand_connected`.
  virtual void connect(Session& session) = 0;
  // After a turn that set `reverted`: disconnects and unregisters the sync root and clears the
  // session's `on_demand_connected` and `reverted`.
  virtual void disconnect(Session& session) = 0;
  // Why the sync root could not be connected at the last try; none when nothing is wrong.
  virtual std::optional<std::string> problem() const = 0;
};

// Files on demand off: nothing is a placeholder, every fetch downloads, every placeholder call
// fails as unavailable, listings are plain, free space comes from the file system and there is
// no sync root. A test fake may derive from it and change only what it needs.
class FilesOnDemandOff : public OnDemandFolder {
 public:
  std::optional<PlaceholderView> placeholder_state(const std::filesystem::path& path) const override;
  Result<PlaceAnswer> place(Session& session, std::string_view relative, const std::optional<LocalFact>& local,
                            const RemoteEntry& row, std::string_view sha) override;
  Result<void> mark_in_sync(const std::filesystem::path& path, std::string_view id, std::string_view sha,
                            const LocalStat& expected) override;
  Result<void> hydrate(const std::filesystem::path& path) override;
  Result<void> dehydrate(const std::filesystem::path& path, std::string_view sha) override;
  Result<void> reset_pin(const std::filesystem::path& folder) override;
  Result<void> revert(const std::filesystem::path& path) override;
  FolderLister* lister() override;
  Result<std::uint64_t> free_bytes(const std::filesystem::path& path) override;
  void connect(Session& session) override;
  void disconnect(Session& session) override;
  std::optional<std::string> problem() const override;
};

// The one "off" folder; it keeps nothing, so every session may share it.
std::shared_ptr<OnDemandFolder> files_on_demand_off();

}  // namespace vostal
