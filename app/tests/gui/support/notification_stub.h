// A stand-in notification service for the display tests: owns org.freedesktop.Notifications
// on the test's own session bus, on a thread of its own, and records every Notify call.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vostal::shell::testing {

struct SentNotification {
  std::string app_name;
  std::string summary;
  std::string body;
};

class NotificationStub {
 public:
  // Returns once the name is owned (or owning it failed: then owns() is false).
  NotificationStub();
  ~NotificationStub();
  NotificationStub(const NotificationStub&) = delete;
  NotificationStub& operator=(const NotificationStub&) = delete;

  bool owns() const;
  std::vector<SentNotification> sent() const;
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void run();
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<SentNotification> sent_;
};

}  // namespace vostal::shell::testing
