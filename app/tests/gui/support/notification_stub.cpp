// The notification service stand-in: Notify, GetCapabilities, GetServerInformation, CloseNotification.
#include "notification_stub.h"

namespace vostal::shell::testing {

namespace {

constexpr const char* introspection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)XML";

}  // namespace

NotificationStub::NotificationStub(StubAnswers answers) : answers_(answers) {
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_; });
}

NotificationStub::~NotificationStub() {
  if (loop_) {
    GMainLoop* loop = loop_;
    g_main_context_invoke(
        context_,
        +[](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
  }
  thread_.join();
}

void NotificationStub::run() {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  // A connection of its own, so the code under test talks to it over the bus like to any service.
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
    static const GDBusInterfaceVTable vtable = {&NotificationStub::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) {
      guint32 answer = 0;
      g_variant_get(reply, "(u)", &answer);
      owned = answer == 1;  // primary owner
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
  for (GDBusMethodInvocation* invocation : unanswered_)
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "the stub ends");
  if (connection) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void NotificationStub::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* stub = static_cast<NotificationStub*>(self);
  std::string name = method;
  if (name == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr, *entry = nullptr;
    g_variant_get_child(parameters, 0, "&s", &app);
    g_variant_get_child(parameters, 2, "&s", &icon);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    GVariant* hints = g_variant_get_child_value(parameters, 6);
    g_variant_lookup(hints, "desktop-entry", "&s", &entry);
    {
      std::lock_guard lock(stub->mutex_);
      stub->sent_.push_back({app, icon, summary, body, entry ? entry : ""});
    }
    g_variant_unref(hints);
    stub->changed_.notify_all();
    if (stub->answers_ == StubAnswers::Never) {
      stub->unanswered_.push_back(invocation);
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }
  } else if (name == "GetCapabilities") {
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stub", "vostal tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

bool NotificationStub::owns() const {
  std::lock_guard lock(mutex_);
  return owned_;
}

std::vector<SentNotification> NotificationStub::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

bool NotificationStub::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return sent_.size() >= count; });
}

}  // namespace vostal::shell::testing
