// The sync folder's files on demand on our placeholder layer: the engine's per-folder
// interface served by the placeholder operations, and the folder's own sync root,
// registered and connected before a turn and let go when the folder is.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/sync_root_support.h"
#include "engine/on_demand_folder.h"
#include "ondemand/root_connection.h"

namespace vostal {

class FilesOnDemandFolder final : public OnDemandFolder {
 public:
  // mount: the folder is served to programs through a mount while its root is connected,
  // and the session's root points underneath it. pin_set: told of each pin state that a
  // program sets through the mount, from a thread of the mount. probe: asked before every
  // connection whether the folder's file system keeps placeholders.
  explicit FilesOnDemandFolder(bool mount = false, std::function<void()> pin_set = {},
                               PlaceholderStorageProbe probe = placeholder_storage_probe());
  FilesOnDemandFolder(const FilesOnDemandFolder&) = delete;
  FilesOnDemandFolder& operator=(const FilesOnDemandFolder&) = delete;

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
  // Never for a pair. With files on demand off, a root of ours still at the folder is
  // connected once more so that the turn can bring its placeholders back and switch it off.
  void connect(Session& session) override;
  void disconnect(Session& session) override;
  std::optional<std::string> problem() const override;

 private:
  void try_connect(Session& session);
  // Whether the folder's file system keeps placeholders, probed anew; a probe that fails is a
  // problem of this pass.
  bool storage_kept();
  // The session's root back to the folder itself once nothing is mounted over it.
  void leave_mount(Session& session);

  bool mount_;
  std::function<void()> pin_set_;
  PlaceholderStorageProbe probe_;
  // The folder as the user chose it; the session's root may point underneath a mount.
  std::filesystem::path folder_;

  std::unique_ptr<FolderLister> lister_;
  // Touched only by the run loop's thread, between turns.
  RootConnection root_connection_;
  std::optional<std::string> problem_;
};

}  // namespace vostal
