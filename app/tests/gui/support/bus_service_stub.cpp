// A session-bus service on a thread of its own, for the display tests' stand-ins.
#include "bus_service_stub.h"

#include <utility>

namespace vostal::shell::testing {

BusServiceStub::BusServiceStub(BusService service) : service_(std::move(service)) {
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  ready_changed_.wait(lock, [&] { return ready_; });
}

BusServiceStub::~BusServiceStub() {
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

bool BusServiceStub::owns() const {
  std::lock_guard lock(mutex_);
  return owned_;
}

// A connection of its own, so the code under test talks to the service over the bus as to any
// other; the object is served and the name asked for without queueing. Sets owned_.
GDBusConnection* BusServiceStub::connect_and_own() {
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
  if (error) g_error_free(error);
  if (!connection) return nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(service_.introspection, nullptr);
  g_dbus_connection_register_object(connection, service_.object_path, node->interfaces[0], service_.vtable,
                                    service_.user_data, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant* reply =
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", service_.name, 4u /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply) {
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    owned_ = answer == 1;  // primary owner
    g_variant_unref(reply);
  }
  return connection;
}

void BusServiceStub::run() {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  GDBusConnection* connection = connect_and_own();
  {
    std::lock_guard lock(mutex_);
    if (owned_) loop_ = g_main_loop_new(context_, FALSE);
    ready_ = true;
  }
  ready_changed_.notify_all();
  if (loop_) {
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
  }
  if (service_.on_end) service_.on_end();
  if (connection) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

}  // namespace vostal::shell::testing
