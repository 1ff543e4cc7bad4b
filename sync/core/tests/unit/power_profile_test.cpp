// The power-profile question against a private bus with a stand-in daemon
// that serves "ActiveProfile" the way the power-profiles daemon does.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/power.h"
#include "support/temp_dir.h"

// Declared so that posix_spawnp can hand the test's own environment to the spawned dbus-daemon,
// which is how it finds dbus-daemon on PATH.
extern char** environ;

namespace vostal {
namespace {

namespace fs = std::filesystem;

// Introspection data for one string property, ActiveProfile, on the interface that power_saver_on
// asks about. StandInDaemon registers its object with the first and only interface parsed from
// this text.
constexpr const char* kIntrospection =
    "<node><interface name='net.hadess.PowerProfiles'>"
    "<property name='ActiveProfile' type='s' access='readwrite'/>"
    "</interface></node>";

// A dbus-daemon of our own on a socket in the test's folder.
class PrivateBus {
 public:
  // The bus listens on a socket file named "bus" inside the given folder. The same address string
  // is later handed both to the daemon object and to power_saver_on.
  explicit PrivateBus(const fs::path& folder) : address_("unix:path=" + (folder / "bus").string()) {
    const std::string address_arg = "--address=" + address_;
    // --nofork keeps dbus-daemon in the foreground, so the spawned pid is the daemon itself. That
    // is what lets the destructor's kill and waitpid reach it.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", address_arg.c_str(), nullptr};
    // A failed spawn leaves pid_ at -1. running() then reports false, and the test skips instead
    // of failing.
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    // Polls every 5 ms, for at most ten seconds, until the socket file appears, so that the first
    // connection does not race the daemon's start. If the file never appears, the loop gives up
    // silently at the deadline.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !fs::exists(folder / "bus") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only a daemon that was really spawned is stopped. It is sent SIGTERM and then reaped with
  // waitpid, so no zombie outlives the test.
  ~PrivateBus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// Serves the profile on its own thread and main loop until destroyed.
class StandInDaemon {
 public:
  // The private context is pushed as thread default while connecting and registering. GDBus
  // dispatches the registered object's callbacks in the context that was thread default at
  // registration, which is the one the loop thread runs later.
  StandInDaemon(const std::string& address, std::string profile) : profile_(std::move(profile)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    // MESSAGE_BUS_CONNECTION makes the connection register with the bus before returning. A
    // failure yields null, which connected() reports and the test asserts on.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {nullptr, &StandInDaemon::get_property, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/net/hadess/PowerProfiles", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(node);
      // Owning the well-known name lets power_saver_on reach this object by name. Flags 0 and a
      // 5000 ms timeout; the reply is only released.
      GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "net.hadess.PowerProfiles", 0u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    g_main_context_pop_thread_default(context_);
    // The loop thread pushes the same context for itself and runs it until the quit source in the
    // destructor fires.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~StandInDaemon() {
    // Quitting from inside the loop: a quit that came before the thread entered g_main_loop_run
    // would be forgotten, and the join would wait for ever.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    // Attaching wakes the loop, and the context keeps its own reference, so ours is dropped at
    // once.
    g_source_attach(quit, context_);
    g_source_unref(quit);
    // Joining first means no callback is still running when the connection, loop and context are
    // released below.
    thread_.join();
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool connected() const { return connection_ != nullptr; }

 private:
  // Only ActiveProfile is answered, with the profile the object was built with; any other name
  // gets null.
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                gpointer self) {
    if (std::string(name) != "ActiveProfile") return nullptr;
    return g_variant_new_string(static_cast<StandInDaemon*>(self)->profile_.c_str());
  }

  std::string profile_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

TEST(PowerProfile, PowerSaverProfileIsLowPowerAndOthersAreNot) {
  testing::TempDir dir;
  PrivateBus bus(dir.path());
  if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not installed";
  // Before any daemon owns the name, the question is answered false.
  EXPECT_FALSE(power_saver_on(bus.address())) << "no daemon on the bus";
  for (const auto& [profile, low] : {std::pair{"power-saver", true}, {"balanced", false}, {"performance", false}}) {
    // Each pass builds a fresh daemon object and destroys it at the end of the pass; closing its
    // connection frees the name for the next one.
    StandInDaemon daemon(bus.address(), profile);
    ASSERT_TRUE(daemon.connected());
    EXPECT_EQ(power_saver_on(bus.address()), low) << profile;
  }
}

}  // namespace
}  // namespace vostal
