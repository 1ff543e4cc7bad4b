// Desktop notifications through libnotify (the freedesktop.org notification service).
#pragma once

#include <mutex>

#include "ports.h"

namespace vostal::shell {

class DesktopNotifier final : public Notifier {
 public:
  // Registers the application's name with libnotify.
  DesktopNotifier();
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Sends the notification over D-Bus; fails with the service's error text. Any thread.
  PortResult notify(std::string_view title, std::string_view body) override;

 private:
  // libnotify keeps one connection to the service for the process; one call at a time uses it.
  std::mutex mutex_;
};

}  // namespace vostal::shell
