// Opening, refreshing and releasing one synced folder's Session.
#include "engine/session.h"

#include <algorithm>

#include "api/throttle.h"
#include "lib/paths.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockFileName = "lock";

bool is_plain_id(const std::string& id) {
  return !id.empty() && id.size() <= 255 && std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// A pair's id names its state folder, and it comes from config.json: only a
// plain name of letters and digits may reach the file system.
Result<void> check_pair_id(const Config& config) {
  if (!config.pair || is_plain_id(config.pair->id)) return {};
  return fail(SyncError::message("The folder pair for " + config.pair->local.string() +
                                 " has an id that is not letters and digits in config.json. "
                                 "Remove the pair and add it again."));
}

Result<LockFile> lock_state_folder(const fs::path& state_folder) {
  auto lock = LockFile::open(state_folder / kLockFileName);
  if (!lock) return fail(lock.error());
  if (!lock->try_lock()) return fail(SyncError::message("vostal sync is already running for this folder."));
  return lock;
}

// The same folder component by component: "Work/" and "./Work" name "Work" too.

void take_pair_settings(Config& mine, const Config& file) {
  const Pair& current = *mine.pair;
  const auto found = std::ranges::find(file.folders, current.id, &Pair::id);
  // A pair whose folder or drive place changed gets a new Session elsewhere.
  if (found != file.folders.end() && same_folder(found->local, current.local) && found->there == current.there)
    mine.pair = clone_pair(*found);
}

void take_settings(Config& mine, const Config& file) {
  if (mine.pair) {
    take_pair_settings(mine, file);
  } else {
    mine.skip = file.skip;
    mine.keep = file.keep;
  }
  mine.folders = file.folders;
  mine.rules = file.rules;
  mine.up_kbps = file.up_kbps;
  mine.down_kbps = file.down_kbps;
  mine.when = file.when;
  mine.battery = file.battery;
  mine.alerts = file.alerts;
  if (!mine.pair) mine.on_demand = file.on_demand;
}

}  // namespace

Result<Session> open_session(Config config, FileSystem& disk, Clock& clock) {
  if (auto id_ok = check_pair_id(config); !id_ok) return fail(id_ok.error());
  auto db = open_state_db(config.state_folder);
  if (!db) return fail(db.error());
  auto lock = lock_state_folder(config.state_folder);
  if (!lock) return fail(lock.error());
  auto api = make_api_client(config, clock);
  if (!api) return fail(api.error());
  Session session{std::move(config), std::move(*api), std::move(*db), {}, std::move(*lock)};
  session.disk = &disk;
  session.clock = &clock;
  return session;
}

void reload_session(Session& session) {
  auto file = load_config(session.config.app_folder());
  if (!file) return;
  session.api.up->set_rate(rate_from_kbps(file->up_kbps));
  session.api.down->set_rate(rate_from_kbps(file->down_kbps));
  take_settings(session.config, *file);
}

ApiClient clone_api(const ApiClient& api) { return api; }

void drop_session(Session session) {
  // Everything goes with the Session; closing the lock's descriptor ends the lock.
  (void)session;
}

}  // namespace vostal
