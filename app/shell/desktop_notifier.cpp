// Notifications as Notify calls on the session bus, with no wait for the answer.
#include "desktop_notifier.h"

#include <string>

namespace vostal::shell {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
// How long the bus itself may take to say whether the service is there; the bus answers at once
// whatever the service does.
constexpr int bus_question_ms = 2000;

std::string error_text(GError* raw, const char* otherwise) {
  GErrorPtr error(raw);
  return error ? error->message : otherwise;
}

// The bus's answer to one of its own questions about a name, or none.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* answer_type) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, parameters, G_VARIANT_TYPE(answer_type), G_DBUS_CALL_FLAGS_NONE,
                                     bus_question_ms, nullptr, nullptr);
}

// A service holds the name now, or the bus can start one when the call comes.
bool service_reachable(GDBusConnection* bus) {
  if (GVariant* owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", service), "(b)")) {
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (has_owner) return true;
  }
  GVariant* startable = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
  if (!startable) return false;
  bool found = false;
  GVariantIter* names = nullptr;
  const char* name = nullptr;
  g_variant_get(startable, "(as)", &names);
  while (!found && g_variant_iter_next(names, "&s", &name)) found = std::string_view(name) == service;
  g_variant_iter_free(names);
  g_variant_unref(startable);
  return found;
}

// D-Bus strings must be UTF-8; a stray byte in a note must not lose the whole notification.
std::string valid_text(std::string_view text) {
  GFreePtr<char> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name, std::string icon_name)
    : app_name_(std::move(app_name)), icon_name_(std::move(icon_name)) {}

Result<GDBusConnection*> DesktopNotifier::bus() {
  std::lock_guard lock(mutex_);
  if (!bus_) {
    GError* error = nullptr;
    bus_ = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus_) return fail(SyncError::message(error_text(error, "there is no session bus")));
  }
  return bus_.get();
}

Result<void> DesktopNotifier::notify(std::string_view title, std::string_view body) {
  auto connection = bus();
  if (!connection) return fail(connection.error());
  if (!service_reachable(*connection))
    return fail(SyncError::message("no notification service is running on the session bus"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(icon_name_.c_str()));
  const std::string summary = valid_text(title), text = valid_text(body);
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, icon_name_.c_str(), summary.c_str(),
                                       text.c_str(), nullptr, &hints, -1);
  // No callback: the call goes out marked as wanting no reply, and nothing waits for one.
  g_dbus_connection_call(*connection, service, "/org/freedesktop/Notifications", service, "Notify", parameters, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  return {};
}

}  // namespace vostal::shell
