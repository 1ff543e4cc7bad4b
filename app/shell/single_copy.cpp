// The single running copy through GApplication's uniqueness on the session bus.
#include "single_copy.h"

#include <iostream>

namespace vostal::shell {

SingleCopy::SingleCopy(const std::string& id, std::function<void()> on_show) : on_show_(std::move(on_show)) {
  // An id that GApplication refuses leaves the object without an application, in the Alone role.
  if (!g_application_id_is_valid(id.c_str())) return;
  application_ = adopt(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  // The signal keeps `this`, so the object must stay at its address while the application lives.
  g_signal_connect(application_.get(), "activate", G_CALLBACK(&SingleCopy::on_activate), this);
  GError* raw_error = nullptr;
  if (!g_application_register(application_.get(), nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    std::cerr << "vostal: running without the session bus's check for a copy already running: "
              << (error ? error->message : "the bus did not answer") << std::endl;
    application_.reset();
    return;
  }
  // Registered and not remote means this process now owns the name on the bus.
  if (!g_application_get_is_remote(application_.get())) {
    role_ = CopyRole::First;
    return;
  }
  role_ = CopyRole::Second;
  g_application_activate(application_.get());
  // The request must be on its way before this copy ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application_.get()))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void SingleCopy::on_activate(GApplication*, gpointer self) {
  auto* copy = static_cast<SingleCopy*>(self);
  // Only the first copy shows its window. In the Second and Alone roles, activation does nothing
  // here.
  if (copy->role_ == CopyRole::First && copy->on_show_) copy->on_show_();
}

}  // namespace vostal::shell
