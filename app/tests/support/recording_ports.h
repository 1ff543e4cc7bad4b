// Recording fakes of every port, and a headless main thread: a plain thread that drains
// the main-thread queue as the shell's event loop would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "main_queue.h"
#include "ports.h"

namespace vostal::testing {

// A main thread of its own that runs posted tasks in order until destroyed.
class HeadlessMainThread final : public MainThread {
 public:
  HeadlessMainThread();
  ~HeadlessMainThread() override;
  HeadlessMainThread(const HeadlessMainThread&) = delete;
  HeadlessMainThread& operator=(const HeadlessMainThread&) = delete;

  void post(MainTask task) override { queue_.post(std::move(task)); }
  void run_and_wait(MainTask task) override { queue_.run_and_wait(std::move(task)); }
  bool is_main() const override { return queue_.is_main(); }

  // Runs `task` on the main thread and waits for it (a test acting as the shell).
  void run(MainTask task) { queue_.run_and_wait(std::move(task)); }
  // Returns once every task posted before it has run.
  void settle() {
    run([] {});
  }

 private:
  MainTaskQueue queue_;
  std::thread thread_;
};

// A port call: its name and its texts, in the order they came.
struct PortCall {
  std::string what;
  std::string first;
  std::string second;
  bool on_main = false;

  bool operator==(const PortCall&) const = default;
};

// One log for every fake, so a test sees the order across ports.
class CallLog {
 public:
  void add(PortCall call);
  std::vector<PortCall> calls() const;
  std::vector<PortCall> calls_of(std::string_view what) const;
  std::size_t count(std::string_view what) const;
  void clear();
  // Waits in real time until at least `n` calls of that name were made.
  bool wait_for(std::string_view what, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<PortCall> calls_;
};

class RecordingTray final : public TrayPort {
 public:
  RecordingTray(std::shared_ptr<CallLog> log, std::shared_ptr<MainThread> main)
      : log_(std::move(log)), main_(std::move(main)) {}
  Result<void> set_menu(const TrayMenuModel& menu) override;
  Result<void> set_status_text(std::string_view text) override;
  Result<void> set_tooltip(std::string_view text) override;

  std::optional<TrayMenuModel> menu() const;
  bool icon_exists() const;
  std::string status_text() const;
  std::string tooltip() const;
  // The next set_menu fails with this text.
  void fail_next_menu(std::string text);
  // Whether a tray host holds the icon (it does unless a test says otherwise).
  bool held_by_host() override;
  void set_held_by_host(bool held);

 private:
  bool on_main() const { return main_ && main_->is_main(); }

  std::shared_ptr<CallLog> log_;
  std::shared_ptr<MainThread> main_;
  mutable std::mutex mutex_;
  std::optional<TrayMenuModel> menu_;
  std::string status_text_;
  std::string tooltip_;
  std::optional<std::string> menu_failure_;
  bool held_ = true;
};

class RecordingWindow final : public WindowPort {
 public:
  explicit RecordingWindow(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Result<void> show() override;
  Result<void> unminimize() override;
  Result<void> focus() override;
  Result<void> hide() override;
  bool visible() const;
  // Every later call fails, as when the window is gone.
  void remove();

 private:
  Result<void> record(std::string_view what);

  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  bool visible_ = false;
  bool exists_ = true;
};

class RecordingEvents final : public PageEvents {
 public:
  explicit RecordingEvents(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Result<void> emit(std::string_view event, std::string_view json_payload) override;
  // The payloads of one event, in order.
  std::vector<std::string> payloads(std::string_view event) const;

 private:
  std::shared_ptr<CallLog> log_;
};

class RecordingNotifier final : public Notifier {
 public:
  explicit RecordingNotifier(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Result<void> notify(std::string_view title, std::string_view body) override;
  // Bodies of the notifications, in order.
  std::vector<std::string> bodies() const;

 private:
  std::shared_ptr<CallLog> log_;
};

class RecordingStartAtLogin final : public StartAtLogin {
 public:
  explicit RecordingStartAtLogin(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;

  void set_enabled(bool on);
  // Every call fails with this text (none: calls succeed).
  void set_failure(std::optional<std::string> text);

 private:
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::string> failure_;
};

class RecordingFolderPicker final : public FolderPicker {
 public:
  explicit RecordingFolderPicker(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  // Logged with what the pick is for ("sync folder", "folder pair", "new place") and the language.
  Result<std::optional<std::filesystem::path>> pick_folder(FolderPickFor what, std::string_view lang) override;
  // What the next picks answer (cancelled until set).
  void answer(Result<std::optional<std::filesystem::path>> next);

 private:
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  Result<std::optional<std::filesystem::path>> answer_{std::nullopt};
};

class RecordingUrls final : public UrlPort {
 public:
  explicit RecordingUrls(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void open_url(std::string_view text) override;
  std::vector<std::string> opened() const;

 private:
  std::shared_ptr<CallLog> log_;
};

class RecordingExit final : public AppExit {
 public:
  explicit RecordingExit(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void exit(int code) override;
  std::optional<int> code() const;

 private:
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::optional<int> code_;
};

// Virtual time whose sleeps also give other threads a real millisecond, so a thread
// that sleeps between looks (stop_worker) sees another thread's progress while the
// virtual time it waited stays exact.
class YieldingClock final : public Clock {
 public:
  Instant now() const override { return virtual_.now(); }
  std::int64_t unix_nanos() const override { return virtual_.unix_nanos(); }
  void sleep_for(Duration d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& ready) override {
    return virtual_.wait_until(lock, cv, deadline, ready);
  }

 private:
  FakeClock virtual_;
};

// Every fake wired together, plus the ports in the shape the application takes.
struct FakeShell {
  // With no clock given, the application gets a YieldingClock.
  explicit FakeShell(std::shared_ptr<Clock> clock = std::make_shared<YieldingClock>());

  AppPorts ports() const;

  std::shared_ptr<CallLog> log;
  std::shared_ptr<HeadlessMainThread> main;
  std::shared_ptr<RecordingTray> tray;
  std::shared_ptr<RecordingWindow> window;
  std::shared_ptr<RecordingEvents> events;
  std::shared_ptr<RecordingNotifier> notifier;
  std::shared_ptr<RecordingStartAtLogin> login;
  std::shared_ptr<RecordingFolderPicker> picker;
  std::shared_ptr<RecordingUrls> urls;
  std::shared_ptr<RecordingExit> exit;
  std::shared_ptr<Clock> clock;
};

}  // namespace vostal::testing
