// A service on the test's own session bus, served on a thread of its own: it owns one well-known
// name and serves one object there. The display tests' stand-ins (tray host, notifications) are
// built on it.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vostal::shell::testing {

struct BusService {
  const char* name;
  const char* object_path;
  const char* introspection;  // one interface
  const GDBusInterfaceVTable* vtable;
  gpointer user_data;
  // Runs on the service's thread once its loop has ended, before the connection closes.
  std::function<void()> on_end;
};

class BusServiceStub {
 public:
  // Returns once the name is owned (or owning it failed: then owns() is false).
  explicit BusServiceStub(BusService service);
  ~BusServiceStub();
  BusServiceStub(const BusServiceStub&) = delete;
  BusServiceStub& operator=(const BusServiceStub&) = delete;

  bool owns() const;

 private:
  void run();
  GDBusConnection* connect_and_own();

  BusService service_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable ready_changed_;
  bool ready_ = false;
  bool owned_ = false;
  std::thread thread_;
};

}  // namespace vostal::shell::testing
