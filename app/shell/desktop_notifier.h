// Desktop notifications over the session bus (the freedesktop.org notification service), sent
// without waiting for the service's answer.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <string>

#include "gobject_ptr.h"
#include "ports.h"

namespace vostal::shell {

class DesktopNotifier final : public Notifier {
 public:
  // Notifications go out under the program's name and icon; the icon's name is also the
  // desktop entry's, which the desktop uses to show the notification as the program's.
  DesktopNotifier(std::string app_name, std::string icon_name);
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Hands the notification to the session bus and returns: a service that is slow or hung
  // holds up no caller. Fails when there is no session bus, or no notification service on it
  // and none the bus could start. Any thread.
  Result<void> notify(std::string_view title, std::string_view body) override;

 private:
  Result<GDBusConnection*> bus();

  const std::string app_name_;
  const std::string icon_name_;
  std::mutex mutex_;  // guards bus_
  GObjectPtr<GDBusConnection> bus_;
};

}  // namespace vostal::shell
