// The files-on-demand folder: placeholder operations behind the engine's interface, and the
// registration and connection of the folder's sync root.
#include "ondemand/files_on_demand_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "cloud/cloud_fetch.h"
#include "cloud/placeholder_attributes.h"
#include "cloud/placeholder_facts.h"
#include "cloud/placeholder_mode.h"
#include "cloud/record_store.h"
#include "cloud/root_mount.h"
#include "engine/identity.h"
#include "engine/session.h"
#include "ondemand/placeholders.h"
#include "ondemand/serve_fetch.h"
#include "ondemand/support.h"
#include "ondemand/sync_root.h"
#include "platform/host_facts.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Listings see placeholders and pin states as the layer keeps them.
class PlaceholderAttributes final : public AttributeSource {
 public:
  void complete(int folder_fd, const fs::path& folder, ListedEntry& entry) const override {
    auto record = cloud::read_record(folder / entry.name, false);
    if (!record || !*record) return;
    struct stat st {};
    if (::fstatat(folder_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const cloud::EntryAttributes seen = cloud::attributes_for(st, &**record);
    entry.attributes = seen.attributes;
    entry.reparse_tag = seen.reparse_tag;
  }
};

std::optional<std::string> stored_folder_id(Session& session) {
  auto id = session.db.meta_get("folder");
  if (id && *id) return **id;
  return std::nullopt;
}

// The folder's id, marking the folder first when it has none yet. None: try next pass.
std::optional<std::string> folder_id_of(Session& session) {
  if (auto id = stored_folder_id(session)) return id;
  if (!check_folder_identity(session)) return std::nullopt;
  return stored_folder_id(session);
}

bool root_wanted(const Session& session, const fs::path& folder) {
  return session.config.on_demand || find_sync_root(folder).has_value();
}

Result<void> register_root(cloud::SyncRootRegistry& registry, const std::string& id, const fs::path& root) {
  return registry.register_root(sync_root_record(id, root));
}

// Keeps a matching registration, replaces one of ours with another id or policy, and
// refuses a folder that another provider's root holds.
Result<void> ensure_registered(const std::string& id, const fs::path& root) {
  auto registry = cloud::SyncRootRegistry::for_user();
  if (!registry) return fail(std::move(registry.error()));
  auto holding = registry->root_holding(root);
  if (!holding) return fail(std::move(holding.error()));
  if (!*holding) return register_root(*registry, id, root);
  const cloud::SyncRootRecord& held = **holding;
  if (held.id == id && held.in_sync_policy == sync_root_in_sync_policy) return {};
  if (!is_our_sync_root_id(held.id)) return fail(SyncError::message(std::string(foreign_root_problem)));
  if (auto gone = registry->unregister_root(held.id); !gone) return gone;
  return register_root(*registry, id, root);
}

Result<SyncRootConnection> connect_registered_root(const fs::path& root, ApiClient api, bool mount,
                                                   const std::function<void()>& pin_set) {
  std::unique_ptr<cloud::RootMount> mounted;
  if (mount) {
    auto made = cloud::RootMount::mount(root, pin_set);
    if (!made) return fail(std::move(made.error()));
    mounted = std::move(*made);
  }
  const fs::path served = mounted ? mounted->underneath() : root;
  std::shared_ptr<FetchContext> fetch_context = make_fetch_context(std::move(api));
  auto key = cloud::connect_root(root, on_fetch_data, fetch_context.get(), mounted ? served : fs::path(),
                                 cloud::CallbackRuns::OnRaisingThread);
  if (!key) return fail(std::move(key.error()));  // the context and the mount end here
  add_connected_root(served);
  return SyncRootConnection{served, *key, std::move(fetch_context), std::move(mounted)};
}

// Files left without their content by an older build get no permission bits, and files an older
// build left without bits get their facts into the layer's table, before anything reads them,
// once per folder; a sweep that fails is tried again at the next connection. (The mark's name
// changed when the facts moved to the table, so that folders swept before are swept once more.)
// Rows of files that went while nothing served the folder are dropped at every connection.
void keep_modes_in_step_once(Session& session, const fs::path& root) {
  (void)cloud::forget_facts_of_gone_files(root);
  constexpr const char* kModesKept = "modes_and_facts_kept";
  if (auto done = session.db.meta_get(kModesKept); done && *done) return;
  if (cloud::keep_modes_in_step_below(root)) (void)session.db.meta_set(kModesKept, "1");
}

Result<SyncRootConnection> register_and_connect(Session& session, const std::string& folder_id, const fs::path& root,
                                                bool mount, const std::function<void()>& pin_set) {
  ApiClient api = clone_api(session.api);
  const std::string id = sync_root_id(user_sid_text(), folder_id);
  if (auto registered = ensure_registered(id, root); !registered) return fail(std::move(registered.error()));
  if (mount) keep_modes_in_step_once(session, root);
  return connect_registered_root(root, std::move(api), mount, pin_set);
}

}  // namespace

FilesOnDemandFolder::FilesOnDemandFolder(bool mount, std::function<void()> pin_set, PlaceholderStorageProbe probe)
    : mount_(mount),
      pin_set_(std::move(pin_set)),
      probe_(std::move(probe)),
      lister_(make_folder_lister(std::make_shared<PlaceholderAttributes>())) {}

std::optional<PlaceholderView> FilesOnDemandFolder::placeholder_state(const fs::path& path) const {
  auto facts = ondemand::placeholder_state(path);
  if (!facts) return std::nullopt;
  return PlaceholderView{std::move(facts->id), std::move(facts->sha), facts->dehydrated, facts->in_sync,
                         facts->keep_as_copy};
}

Result<PlaceAnswer> FilesOnDemandFolder::place(Session& session, std::string_view relative,
                                               const std::optional<LocalFact>& local, const RemoteEntry& row,
                                               std::string_view sha) {
  return ondemand::create_placeholder(session, relative, local, row, sha);
}

Result<void> FilesOnDemandFolder::mark_in_sync(const fs::path& path, std::string_view id, std::string_view sha,
                                               const LocalStat& expected) {
  return ondemand::set_placeholder_identity(path, id, sha, expected);
}

Result<void> FilesOnDemandFolder::hydrate(const fs::path& path) { return ondemand::hydrate_placeholder(path); }

Result<void> FilesOnDemandFolder::dehydrate(const fs::path& path, std::string_view sha) {
  return ondemand::dehydrate_placeholder(path, sha);
}

Result<void> FilesOnDemandFolder::reset_pin(const fs::path& folder) {
  auto handle = ondemand::open_cf_handle(folder, true);
  if (!handle) return fail(handle.error());
  if (auto done = cloud::set_pin_state(*handle, cloud::PinState::Unspecified); !done)
    return fail(ondemand::hresult_error(done.error()));
  return {};
}

Result<void> FilesOnDemandFolder::revert(const fs::path& path) {
  auto handle = ondemand::open_cf_handle(path, true);
  if (!handle) return fail(handle.error());
  if (auto done = cloud::revert(*handle); !done) return fail(ondemand::hresult_error(done.error()));
  return {};
}

FolderLister* FilesOnDemandFolder::lister() { return lister_.get(); }

Result<std::uint64_t> FilesOnDemandFolder::free_bytes(const fs::path& path) { return free_space_bytes(path); }

void FilesOnDemandFolder::connect(Session& session) {
  if (session.config.pair) return;
  if (!cloud::is_underneath_path(session.config.root)) folder_ = session.config.root;
  reload_session(session);
  if (!root_connection_) try_connect(session);
  session.on_demand_connected = root_connection_.has_value();
  // The engine never goes through its own mount: it works on the files underneath.
  if (root_connection_ && root_connection_->mount) session.config.root = root_connection_->path;
}

void FilesOnDemandFolder::leave_mount(Session& session) {
  if (cloud::is_underneath_path(session.config.root)) session.config.root = folder_;
}

void FilesOnDemandFolder::try_connect(Session& session) {
  leave_mount(session);
  if (!root_wanted(session, folder_)) {
    // Files on demand switched off with nothing of ours left to serve: an old failure
    // to connect is no longer anything the user must act on.
    problem_.reset();
    return;
  }
  auto folder_id = folder_id_of(session);
  if (!folder_id) return;
  // An earlier connection goes first: releasing it after connecting would also drop the
  // new root from the connected list.
  root_connection_.reset();
  // Placeholders rest on the folder's own file system: where it cannot keep them, files on
  // demand is not offered there, as on a system without sync roots, and the turn downloads.
  if (!storage_kept()) return;
  auto connection = register_and_connect(session, *folder_id, folder_, mount_, pin_set_);
  if (!connection) {
    problem_ = sync_error_text(connection.error());
    return;
  }
  root_connection_.replace(std::move(*connection));
  problem_.reset();
}

bool FilesOnDemandFolder::storage_kept() {
  // A mount left by a process that ended would answer for the folder; it goes first.
  if (mount_) (void)cloud::clear_dead_mount(folder_);
  auto kept = probe_sync_root_folder(folder_, probe_);
  if (!kept) {
    problem_ = sync_error_text(kept.error());
    return false;
  }
  if (!*kept) problem_.reset();
  return *kept;
}

void FilesOnDemandFolder::disconnect(Session& session) {
  root_connection_.reset();
  leave_mount(session);
  if (auto root = find_sync_root(folder_)) {
    if (auto registry = cloud::SyncRootRegistry::for_user()) (void)registry->unregister_root(root->id);
  }
  session.on_demand_connected = false;
  session.reverted = false;
}

std::optional<std::string> FilesOnDemandFolder::problem() const { return problem_; }

}  // namespace vostal
