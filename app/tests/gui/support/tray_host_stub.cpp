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
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_; });
}

TrayHostStub::~TrayHostStub() {
  if (loop_) {
    g_main_context_invoke(
        context_,
        +[](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }
  thread_.join();
}

void TrayHostStub::run() {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* connection =
      address ? g_dbus_connection_new_for_address_sync(
                    address,
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, &error)
              : nullptr;
  g_free(address);
  bool owned = false;
  if (connection) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable = {&TrayHostStub::on_call, &TrayHostStub::on_get, nullptr, {}};
    g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", watcher_name, 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) {
      guint32 answer = 0;
      g_variant_get(reply, "(u)", &answer);
      owned = answer == 1;
      g_variant_unref(reply);
    }
  }
  if (error) g_error_free(error);
  GMainLoop* loop = owned ? g_main_loop_new(context_, FALSE) : nullptr;
  {
    std::lock_guard lock(mutex_);
    owned_ = owned;
    loop_ = loop;
    ready_ = true;
  }
  changed_.notify_all();
  if (loop) {
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  }
  if (connection) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void TrayHostStub::on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* stub = static_cast<TrayHostStub*>(self);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const char* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    {
      std::lock_guard lock(stub->mutex_);
      stub->items_.push_back(std::string(sender ? sender : "") + " " + (item ? item : ""));
    }
    stub->changed_.notify_all();
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayHostStub::on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                               gpointer self) {
  auto* stub = static_cast<TrayHostStub*>(self);
  const std::string_view name = property;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  std::lock_guard lock(stub->mutex_);
  for (const std::string& item : stub->items_) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

bool TrayHostStub::owns() const {
  std::lock_guard lock(mutex_);
  return owned_;
}

std::size_t TrayHostStub::item_count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

bool TrayHostStub::wait_for_items(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return items_.size() >= count; });
}

}  // namespace vostal::shell::testing
