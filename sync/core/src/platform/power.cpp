// Power state from /sys/class/power_supply and the power-profiles daemon.
#include "platform/power.h"

#include <gio/gio.h>

#include <fstream>
#include <memory>
#include <system_error>

namespace vostal {

namespace fs = std::filesystem;

namespace {

// One attribute file of a supply, without its line end; empty when unreadable.
std::string supply_attribute(const fs::path& supply, const char* name) {
  // Only the first line is read; a missing or unreadable file leaves it empty, so every comparison
  // below with "Battery", "1", "Device" or "Discharging" then fails.
  std::ifstream in(supply / name);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Any type but "Battery" counts as external, an unreadable type included, as long as `online`
// reads exactly "1".
bool is_external_supply_online(const fs::path& supply) {
  return supply_attribute(supply, "type") != "Battery" && supply_attribute(supply, "online") == "1";
}

// Batteries of mice and headsets carry scope "Device"; they say nothing about this computer.
bool is_system_battery_discharging(const fs::path& supply) {
  // An unreadable scope reads as empty, which is not "Device", so such a battery counts as the
  // computer's own.
  return supply_attribute(supply, "type") == "Battery" && supply_attribute(supply, "scope") != "Device" &&
         supply_attribute(supply, "status") == "Discharging";
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct TextFree {
  void operator()(gchar* text) const { g_free(text); }
};

using ConnectionHandle = std::unique_ptr<GDBusConnection, ObjectUnref>;
using VariantHandle = std::unique_ptr<GVariant, VariantUnref>;

// A private connection: the shared one would end the process when the bus goes away.
ConnectionHandle connect_bus(const std::optional<std::string>& bus_address) {
  GError* raw_error = nullptr;
  std::unique_ptr<gchar, TextFree> address(
      bus_address ? g_strdup(bus_address->c_str())
                  : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw_error));
  // Owned from here, so the first call's error is freed on every return.
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!address) return nullptr;
  // GLib wants a null error slot on entry; the first call's error now belongs to `error`.
  raw_error = nullptr;
  ConnectionHandle connection(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  // Any error of the connect is only freed: a null connection alone tells the caller it failed.
  error.reset(raw_error);
  return connection;
}

// The daemon's "ActiveProfile" under one of its two bus names; none when it does not answer.
std::optional<std::string> active_profile(GDBusConnection* connection, const char* name, const char* object,
                                          std::chrono::milliseconds limit) {
  GError* raw_error = nullptr;
  // NO_AUTO_START keeps a daemon that is not running from being started by the question; `limit`
  // becomes the call's timeout in milliseconds.
  VariantHandle reply(g_dbus_connection_call_sync(
      connection, name, object, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", name, "ActiveProfile"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(limit.count()), nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  // The boxed value comes back as a new reference, handed to `value` to drop.
  g_variant_get(reply.get(), "(v)", &boxed);
  VariantHandle value(boxed);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

}  // namespace

std::optional<bool> read_on_mains(const fs::path& supplies) {
  std::error_code ec;
  fs::directory_iterator it(supplies, ec);
  // A missing folder means mains, but any other listing error means no answer.
  if (ec == std::errc::no_such_file_or_directory) return true;  // no supply class: nothing runs on battery
  if (ec) return std::nullopt;
  bool battery_discharging = false;
  // increment(ec) ends the loop on a failed step with `ec` set instead of throwing, and the check
  // after the loop then gives no answer.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path supply = it->path();
    // The first online external supply decides at once: mains online beside a discharging battery
    // still means mains.
    if (is_external_supply_online(supply)) return true;
    if (is_system_battery_discharging(supply)) battery_discharging = true;
  }
  if (ec) return std::nullopt;
  // Batteries that are charging or full, with no supply online, count as mains.
  return !battery_discharging;
}

bool power_saver_on(const std::optional<std::string>& bus_address, std::chrono::milliseconds limit) {
  ConnectionHandle connection = connect_bus(bus_address);
  if (!connection) return false;
  auto profile = active_profile(connection.get(), "org.freedesktop.UPower.PowerProfiles",
                                "/org/freedesktop/UPower/PowerProfiles", limit);
  // The older bus name is asked only when the first gives no string.
  if (!profile)
    profile = active_profile(connection.get(), "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", limit);
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  // An unanswered profile is nullopt, which never equals "power-saver", so it reads as not on.
  return profile == "power-saver";
}

std::optional<PowerStatus> system_power_status(const fs::path& supplies) {
  auto on_mains = read_on_mains(supplies);
  if (!on_mains) return std::nullopt;
  // The mains value is computed first, so on battery the bus is never asked and saver_on stays
  // false.
  return PowerStatus{*on_mains, *on_mains && power_saver_on()};
}

}  // namespace vostal
