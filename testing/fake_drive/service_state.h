// Everything one running fake service holds, behind one mutex: the drive,
// the accounts, the armed faults and the request log.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "fake_drive/accounts.h"
#include "fake_drive/drive_model.h"
#include "fake_drive/fake_drive.h"
#include "fake_drive/faults.h"

namespace vostal::fake {

struct FakeDrive::State {
  FakeDriveOptions options;
  mutable std::mutex mutex;
  std::condition_variable changed;  // a change was logged, or the service stops
  DriveModel drive;
  Accounts accounts;
  Faults faults;
  RequestLog log;
  bool stopping = false;

  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  std::uint16_t port = 0;

  // Called with the mutex held after anything that changes drive or accounts.
  void touched();
};

// One drive request, with the address's base and the content prefix taken off.
struct DriveCall {
  std::string method;
  std::string path;  // "/sync/list", "/upload/start", "/upload/<id>", "/upload/<id>/finish"
  const httplib::Request* request = nullptr;
};

std::string route_of_drive_path(const std::string& path);
// JSON endpoints of the drive; the lock is held and may be waited on (long poll).
Answer handle_drive_call(FakeDrive::State& state, std::unique_lock<std::mutex>& lock, const DriveCall& call);

void save_state(const FakeDrive::State& state);  // lock held; no-op without a data folder
void load_state(FakeDrive::State& state);

}  // namespace vostal::fake
