// Registering, connecting and switching off the sync folder's sync root.
#include "run/sync_root_setup.h"

#include <optional>
#include <utility>

#include "engine/identity.h"
#include "ondemand/serve_fetch.h"
#include "ondemand/support.h"
#include "ondemand/sync_root.h"
#include "platform/cloud_fetch.h"
#include "platform/host_facts.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kHydrationFull = 2;
constexpr std::uint32_t kPopulationAlwaysFull = 2;

bool steps_apply(const Session& session) { return sync_roots_supported() && !session.config.pair; }

// With files on demand off, a root of ours still at the folder is connected once more so
// that the turn can bring its placeholders back and switch it off.
bool root_wanted(const Session& session) {
  return session.config.on_demand || find_sync_root(session.config.root).has_value();
}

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

Result<SyncRootConnection> connect_registered_root(const fs::path& root, ApiClient api) {
  std::shared_ptr<FetchContext> fetch_context = make_fetch_context(std::move(api));
  auto key = cloud::connect_root(root, on_fetch_data, fetch_context.get());
  if (!key) return fail(std::move(key.error()));  // the context ends here with its last reference
  add_connected_root(root);
  return SyncRootConnection{root, *key, std::move(fetch_context)};
}

Result<SyncRootConnection> register_and_connect(Session& session, const std::string& folder_id) {
  ApiClient api = clone_api(session.api);
  const std::string id = sync_root_id(user_sid_text(), folder_id);
  if (auto registered = ensure_registered(id, session.config.root); !registered)
    return fail(std::move(registered.error()));
  return connect_registered_root(session.config.root, std::move(api));
}

void try_connect(RunContext& context) {
  Session& session = context.session;
  if (!root_wanted(session)) {
    // Files on demand switched off with nothing of ours left to serve: an old failure
    // to connect is no longer anything the user must act on.
    context.on_demand_problem.reset();
    return;
  }
  auto folder_id = folder_id_of(session);
  if (!folder_id) return;
  // An earlier connection goes first: releasing it after connecting would also drop the
  // new root from the connected list.
  context.root_connection.reset();
  auto connection = register_and_connect(session, *folder_id);
  if (!connection) {
    context.on_demand_problem = sync_error_text(connection.error());
    return;
  }
  context.root_connection.replace(std::move(*connection));
  context.on_demand_problem.reset();
}

}  // namespace

std::string sync_root_id(std::string_view sid, std::string_view folder_id) {
  std::string id = "vostal!";
  id += sid;
  id += '!';
  id += folder_id;
  return id;
}

cloud::SyncRootRecord sync_root_record(const std::string& id, const fs::path& root) {
  cloud::SyncRootRecord record;
  record.id = id;
  record.path = root;
  record.display_name = "vostal";
  if (auto exe = executable_path()) record.icon = icon_resource(*exe);
  record.hydration_policy = kHydrationFull;
  record.hydration_policy_modifier = 0;
  record.population_policy = kPopulationAlwaysFull;
  record.in_sync_policy = sync_root_in_sync_policy;
  record.hardlink_policy = 0;
  record.show_siblings_as_group = false;
  record.version = "0.2.0";
  record.allow_pinning = true;
  record.context = id;
  return record;
}

void connect_sync_root_step(RunContext& context) {
  if (!steps_apply(context.session)) return;
  reload_session(context.session);
  if (!context.root_connection) try_connect(context);
  context.session.on_demand_connected = context.root_connection.has_value();
}

void switch_off_sync_root(RunContext& context) {
  context.root_connection.reset();
  if (auto root = find_sync_root(context.session.config.root)) {
    if (auto registry = cloud::SyncRootRegistry::for_user()) (void)registry->unregister_root(root->id);
  }
  context.session.on_demand_connected = false;
  context.session.reverted = false;
}

}  // namespace vostal
