// The tray host stand-in: the watcher's registration methods and properties, nothing drawn.
#include "tray_host_stub.h"

namespace vostal::shell::testing {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

constexpr const char* introspection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

}  // namespace

TrayHostStub::TrayHostStub() {
  // Only property reads are handled, since all three properties are read-only.
  static const GDBusInterfaceVTable vtable = {&TrayHostStub::on_call, &TrayHostStub::on_get, nullptr, {}};
  // The on_end is empty because no calls are held back.
  bus_ = std::make_unique<BusServiceStub>(
      BusService{watcher_name, "/StatusNotifierWatcher", introspection, &vtable, this, {}});
}

TrayHostStub::~TrayHostStub() = default;

void TrayHostStub::on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* stub = static_cast<TrayHostStub*>(self);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const char* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    {
      std::lock_guard lock(stub->mutex_);
      // Each registration is recorded as "sender item", so sender ":1.7" with item
      // "/StatusNotifierItem" gives ":1.7 /StatusNotifierItem". Repeats are kept, so an item that
      // registers twice counts twice.
      stub->items_.push_back(std::string(sender ? sender : "") + " " + (item ? item : ""));
    }
    stub->changed_.notify_all();
  }
  // Both methods get an empty reply. RegisterStatusNotifierHost is answered but not recorded.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayHostStub::on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                               gpointer self) {
  auto* stub = static_cast<TrayHostStub*>(self);
  const std::string_view name = property;
  // Fixed answers: a host always counts as registered, and the protocol version is 0.
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // Any name other than the two above falls through to the item list, which introspection limits
  // to RegisteredStatusNotifierItems.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  // The lock is held while the list is built, so a concurrent registration cannot change items_
  // mid-copy.
  std::lock_guard lock(stub->mutex_);
  for (const std::string& item : stub->items_) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

bool TrayHostStub::owns() const { return bus_->owns(); }

std::size_t TrayHostStub::item_count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

bool TrayHostStub::wait_for_items(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Answers true once at least `count` items are recorded, and false when the limit passes first.
  return changed_.wait_for(lock, limit, [&] { return items_.size() >= count; });
}

}  // namespace vostal::shell::testing
