// One synced folder's working context: its settings, drive client, state
// database, the lock on its state folder and the flags that outlive a pass.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "engine/on_demand_folder.h"
#include "ground/error.h"
#include "lib/config.h"
#include "lib/state_db.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "scan/local_files.h"

namespace vostal {

// A placeholder identity still to be written: drive file id and sha.
using IdentityRetry = std::pair<std::string, std::string>;

class ResidentRows;

struct Session {
  Config config;
  ApiClient api;
  StateDb db;
  // Relative path -> identity whose writing failed during apply; tried again later.
  std::map<std::string, IdentityRetry> identity_retry;
  // Holds the exclusive lock on the state folder for the Session's whole life.
  LockFile lock;
  // Files on demand of this folder; never null. The run loop picks it; "off" until then.
  std::shared_ptr<OnDemandFolder> on_demand = files_on_demand_off();
  bool fold = false;
  bool check_folders = true;
  bool computer_registered = false;
  bool on_demand_connected = false;
  bool reverted = false;
  // The disk and the time of every turn: the real ones in the program, others in tests.
  // Not owned; both outlive the Session.
  FileSystem* disk = nullptr;
  Clock* clock = nullptr;
  // What the latest scan found: the next one sizes its tables from it.
  ScanSize last_scan = {};
  // When the latest scan began, by the clock files' changes are stamped with; 0 before any.
  std::uint64_t last_scan_began = 0;
  // The base and drive rows the latest plan read, kept while the tables change only by
  // the Session's own writes, which the next plan reads again: 130 to 180 bytes a file.
  std::shared_ptr<ResidentRows> rows = nullptr;
  // By the kept rows' path numbers, the number the latest plan gave each path among the
  // scan's: the next plan tries it before looking the path up. 4 bytes a file.
  std::vector<std::uint32_t> row_path_numbers = {};
};

// Opens the state database, takes the state folder's lock without waiting,
// builds the drive client. Whatever was opened is released on failure. The Session
// works on `disk` and reads `clock`; both must outlive it.
Result<Session> open_session(Config config, FileSystem& disk, Clock& clock);

// Takes the current settings from config.json; an unreadable file changes nothing.
void reload_session(Session& session);

// A client for another thread, sharing agents, throttles and tokens.
ApiClient clone_api(const ApiClient& api);

// Releases everything, ending the lock.
void drop_session(Session session);

}  // namespace vostal
