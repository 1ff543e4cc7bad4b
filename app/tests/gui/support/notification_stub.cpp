// The notification service stand-in: Notify, GetCapabilities, GetServerInformation, CloseNotification.
#include "notification_stub.h"

namespace vostal::shell::testing {

namespace {

// Notify's inputs are read by position in on_call: 0 app name, 2 icon, 3 summary, 4 body, 6 hints.
// Children 1, 5 and 7 are never read.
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
  // One static table serves every instance and handles only method calls, with no property
  // handlers. Each instance is told apart by the user_data pointer, which is `this`.
  static const GDBusInterfaceVTable vtable = {&NotificationStub::on_call, nullptr, nullptr, {}};
  // Calls held unanswered get an error as the stub ends, so no caller waits on a closed connection.
  auto answer_held = [this] {
    // This runs as on_end on the stub's thread after its loop has ended. That is the same thread
    // that fills unanswered_, which is why no lock is taken.
    for (GDBusMethodInvocation* invocation : unanswered_)
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "the stub ends");
  };
  // The object is built last in the body because the service thread may call on_call with `this`
  // as soon as the name is owned. The constructor blocks until owning succeeds or fails.
  bus_ = std::make_unique<BusServiceStub>(BusService{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     introspection, &vtable, this, answer_held});
}

NotificationStub::~NotificationStub() = default;

void NotificationStub::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* stub = static_cast<NotificationStub*>(self);
  std::string name = method;
  if (name == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr, *entry = nullptr;
    // "&s" borrows pointers into `parameters` without copying; they stay valid during the call and
    // are copied into std::string by the push_back below.
    g_variant_get_child(parameters, 0, "&s", &app);
    g_variant_get_child(parameters, 2, "&s", &icon);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    GVariant* hints = g_variant_get_child_value(parameters, 6);
    // When the hint is absent or not a string, the lookup leaves `entry` null, and it is recorded
    // as an empty string.
    g_variant_lookup(hints, "desktop-entry", "&s", &entry);
    {
      std::lock_guard lock(stub->mutex_);
      stub->sent_.push_back({app, icon, summary, body, entry ? entry : ""});
    }
    g_variant_unref(hints);
    // Waiters are woken after the lock is released, so wait_for can take the mutex at once.
    stub->changed_.notify_all();
    if (stub->answers_ == StubAnswers::Never) {
      // In Never mode the invocation is kept and the caller gets no reply until the stub ends and
      // answer_held returns an error.
      stub->unanswered_.push_back(invocation);
    } else {
      // Every answered Notify gets id 1, whatever it replaces.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }
  } else if (name == "GetCapabilities") {
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stub", "vostal tests", "1", "1.2"));
  } else {
    // CloseNotification, like any other method, gets an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

bool NotificationStub::owns() const { return bus_->owns(); }

std::vector<SentNotification> NotificationStub::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

bool NotificationStub::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Answers true as soon as at least `count` were recorded, at once if they already were, and
  // false on timeout. A count of 0 is always true.
  return changed_.wait_for(lock, limit, [&] { return sent_.size() >= count; });
}

}  // namespace vostal::shell::testing
