// A stand-in tray host for the display tests: owns org.kde.StatusNotifierWatcher on the test's
// own session bus, on a thread of its own, and records the indicators that register with it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus_service_stub.h"

namespace vostal::shell::testing {

class TrayHostStub {
 public:
  // Returns once the name is owned (or owning it failed: then owns() is false).
  TrayHostStub();
  ~TrayHostStub();
  TrayHostStub(const TrayHostStub&) = delete;
  TrayHostStub& operator=(const TrayHostStub&) = delete;

  bool owns() const;
  std::size_t item_count() const;
  // Waits until this many indicators registered.
  bool wait_for_items(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                          gpointer self);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> items_;
  std::unique_ptr<BusServiceStub> bus_;  // last: it ends first, while what it calls still stands
};

}  // namespace vostal::shell::testing
