// A stand-in notification service for the display tests: owns org.freedesktop.Notifications
// on the test's own session bus, on a thread of its own, and records every Notify call. A hung
// one takes the calls and never answers them, as a daemon that stopped working would.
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

struct SentNotification {
  std::string app_name;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::string desktop_entry;  // the "desktop-entry" hint, empty when not given
};

enum class StubAnswers { AtOnce, Never };

class NotificationStub {
 public:
  // Returns once the name is owned (or owning it failed: then owns() is false).
  explicit NotificationStub(StubAnswers answers = StubAnswers::AtOnce);
  ~NotificationStub();
  NotificationStub(const NotificationStub&) = delete;
  NotificationStub& operator=(const NotificationStub&) = delete;

  bool owns() const;
  std::vector<SentNotification> sent() const;
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self);

  StubAnswers answers_;
  std::vector<GDBusMethodInvocation*> unanswered_;  // only touched on the stub's thread
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SentNotification> sent_;
  std::unique_ptr<BusServiceStub> bus_;  // last: it ends first, while what it calls still stands
};

}  // namespace vostal::shell::testing
