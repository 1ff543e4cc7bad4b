// libnotify notifications.
#include "desktop_notifier.h"

#include <libnotify/notify.h>

#include <string>

#include "gobject_ptr.h"

namespace vostal::shell {

DesktopNotifier::DesktopNotifier() { notify_init("vostal"); }

DesktopNotifier::~DesktopNotifier() { notify_uninit(); }

PortResult DesktopNotifier::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  if (!notify_is_initted() && !notify_init("vostal"))
    return std::unexpected<std::string>("notifications are unavailable");
  std::string summary(title);
  std::string text(body);
  auto notification = adopt(notify_notification_new(summary.c_str(), text.c_str(), nullptr));
  GError* raw_error = nullptr;
  if (!notify_notification_show(notification.get(), &raw_error)) {
    GErrorPtr error(raw_error);
    return std::unexpected<std::string>(error ? error->message : "the notification could not be shown");
  }
  return {};
}

}  // namespace vostal::shell
