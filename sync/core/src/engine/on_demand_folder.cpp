// The "off" answers of files on demand.
#include "engine/on_demand_folder.h"

#include "engine/session.h"
#include "platform/host_facts.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Every placeholder operation below fails with this same I/O error text.
SyncError unavailable() { return SyncError::io_text("Files on demand are not available on this computer."); }

}  // namespace

std::optional<PlaceholderView> FilesOnDemandOff::placeholder_state(const fs::path&) const { return std::nullopt; }

// Without placeholders every drive file is fetched by download; the arguments are not read and no
// base row is recorded here.
Result<PlaceAnswer> FilesOnDemandOff::place(Session&, std::string_view, const std::optional<LocalFact>&,
                                            const RemoteEntry&, std::string_view) {
  return PlaceAnswer::DownloadNeeded;
}

Result<void> FilesOnDemandOff::mark_in_sync(const fs::path&, std::string_view, std::string_view, const LocalStat&) {
  return fail(unavailable());
}

Result<void> FilesOnDemandOff::hydrate(const fs::path&) { return fail(unavailable()); }

Result<void> FilesOnDemandOff::dehydrate(const fs::path&, std::string_view) { return fail(unavailable()); }

Result<void> FilesOnDemandOff::reset_pin(const fs::path&) { return fail(unavailable()); }

Result<void> FilesOnDemandOff::revert(const fs::path&) { return fail(unavailable()); }

// Null tells the session to list the folder through its own file system.
FolderLister* FilesOnDemandOff::lister() { return nullptr; }

// Free space still gets a real answer, straight from the file system.
Result<std::uint64_t> FilesOnDemandOff::free_bytes(const fs::path& path) { return free_space_bytes(path); }

// Leaves the session's on_demand_connected as it was; nothing is registered.
void FilesOnDemandOff::connect(Session&) {}

// Clears both flags even though connect never set them, so after a turn that set reverted the
// session is left disconnected and unreverted.
void FilesOnDemandOff::disconnect(Session& session) {
  session.on_demand_connected = false;
  session.reverted = false;
}

std::optional<std::string> FilesOnDemandOff::problem() const { return std::nullopt; }

std::shared_ptr<OnDemandFolder> files_on_demand_off() {
  // Built once on first call; every call hands back the same object, so it keeps nothing per
  // session.
  static const std::shared_ptr<OnDemandFolder> off = std::make_shared<FilesOnDemandOff>();
  return off;
}

}  // namespace vostal
