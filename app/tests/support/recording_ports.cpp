// The recording fakes of the ports and the headless main thread.
#include "support/recording_ports.h"

#include <algorithm>
#include <utility>

namespace vostal::testing {

// The thread binds the queue to itself and then runs tasks until wait_for_work returns false. The
// destructor joins only after close(), so that loop must end once the queue is closed.
HeadlessMainThread::HeadlessMainThread() {
  thread_ = std::thread([this] {
    queue_.bind_to_this_thread();
    while (queue_.wait_for_work()) queue_.drain();
  });
  // Nothing is posted before the thread knows it is the main one.
  queue_.run_and_wait([] {});
}

HeadlessMainThread::~HeadlessMainThread() {
  // Closing comes before the join so the drain loop can leave wait_for_work and the join can
  // return.
  queue_.close();
  // The last task may have held the last handle of the application, and so of this
  // object: the thread cannot wait for itself; it ends with its loop.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

// Virtual time moves by exactly `d`, while the real pause is always 1 ms. For example, a 30 s
// virtual sleep advances now() by 30 s and costs 1 ms of wall time.
void YieldingClock::sleep_for(Duration d) {
  virtual_.advance(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The notify comes after the lock is released, so a thread woken in wait_for can take the mutex at
// once and recount.
void CallLog::add(PortCall call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  changed_.notify_all();
}

// A copy is returned so the caller can read it without holding the lock while fakes keep adding.
std::vector<PortCall> CallLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Names match exactly, and the result keeps the log order.
std::vector<PortCall> CallLog::calls_of(std::string_view what) const {
  std::lock_guard lock(mutex_);
  std::vector<PortCall> out;
  for (const PortCall& call : calls_)
    if (call.what == what) out.push_back(call);
  return out;
}

// This counts a fresh copy, so two count() calls may differ if a fake logs in between.
std::size_t CallLog::count(std::string_view what) const { return calls_of(what).size(); }

// Nothing is notified here, and a waiter counts only the calls still in the log, so a clear()
// pushes a pending wait_for further away.
void CallLog::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Calls logged before the wait began count too. For example, with two "notify" entries already
// logged, wait_for("notify", 2) returns true at once. It returns false if the limit passes first.
bool CallLog::wait_for(std::string_view what, std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(
               std::count_if(calls_.begin(), calls_.end(), [&](const PortCall& c) { return c.what == what; })) >= n;
  });
}

// The call is logged before the lock and before any failure, so a failed set_menu still shows in
// the log with its thread. The injected failure is used once: std::exchange clears it, and the
// next set_menu succeeds. Only the first successful menu sets the tooltip to "vostal"; later menus
// keep whatever tooltip was set.
Result<void> RecordingTray::set_menu(const TrayMenuModel& menu) {
  log_->add({"tray.set_menu", "", "", on_main()});
  std::lock_guard lock(mutex_);
  if (menu_failure_) return fail(SyncError::message(*std::exchange(menu_failure_, std::nullopt)));
  if (!menu_) tooltip_ = "vostal";
  menu_ = menu;
  return {};
}

// The call is logged even when it fails. It fails until some set_menu has succeeded.
Result<void> RecordingTray::set_status_text(std::string_view text) {
  log_->add({"tray.set_status_text", std::string(text), "", on_main()});
  std::lock_guard lock(mutex_);
  if (!menu_) return fail(SyncError::message("no tray menu"));
  status_text_ = std::string(text);
  return {};
}

// Like set_status_text, this is refused until a menu exists, which stands for the icon existing.
Result<void> RecordingTray::set_tooltip(std::string_view text) {
  log_->add({"tray.set_tooltip", std::string(text), "", on_main()});
  std::lock_guard lock(mutex_);
  if (!menu_) return fail(SyncError::message("no tray icon"));
  tooltip_ = std::string(text);
  return {};
}

std::optional<TrayMenuModel> RecordingTray::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

// The icon exists once any set_menu has succeeded, and never goes away again.
bool RecordingTray::icon_exists() const {
  std::lock_guard lock(mutex_);
  return menu_.has_value();
}

std::string RecordingTray::status_text() const {
  std::lock_guard lock(mutex_);
  return status_text_;
}

std::string RecordingTray::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

// Only one failure is pending at a time, so a second call replaces the first text.
void RecordingTray::fail_next_menu(std::string text) {
  std::lock_guard lock(mutex_);
  menu_failure_ = std::move(text);
}

bool RecordingTray::held_by_host() {
  std::lock_guard lock(mutex_);
  return held_;
}

void RecordingTray::set_held_by_host(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
}

// Window calls are logged with on_main false, whichever thread made them. After remove(), every
// call is still logged but fails. Only show and hide change visibility; unminimize and focus are
// only logged.
Result<void> RecordingWindow::record(std::string_view what) {
  log_->add({std::string("window.") + std::string(what), "", ""});
  std::lock_guard lock(mutex_);
  if (!exists_) return fail(SyncError::message("no window"));
  if (what == "show") visible_ = true;
  if (what == "hide") visible_ = false;
  return {};
}

Result<void> RecordingWindow::show() { return record("show"); }
Result<void> RecordingWindow::unminimize() { return record("unminimize"); }
Result<void> RecordingWindow::focus() { return record("focus"); }
Result<void> RecordingWindow::hide() { return record("hide"); }

bool RecordingWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

// Removing the window is not logged, and it also makes the window invisible.
void RecordingWindow::remove() {
  std::lock_guard lock(mutex_);
  exists_ = false;
  visible_ = false;
}

// This never fails. The event name goes in `first` and the payload in `second`.
Result<void> RecordingEvents::emit(std::string_view event, std::string_view json_payload) {
  log_->add({"event", std::string(event), std::string(json_payload)});
  return {};
}

// The payloads come from the shared log, so CallLog::clear() drops them as well.
std::vector<std::string> RecordingEvents::payloads(std::string_view event) const {
  std::vector<std::string> out;
  for (const PortCall& call : log_->calls_of("event"))
    if (call.first == event) out.push_back(call.second);
  return out;
}

Result<void> RecordingNotifier::notify(std::string_view title, std::string_view body) {
  log_->add({"notify", std::string(title), std::string(body)});
  return {};
}

// Only the bodies are kept; the titles stay in `first` of each logged call.
std::vector<std::string> RecordingNotifier::bodies() const {
  std::vector<std::string> out;
  for (const PortCall& call : log_->calls_of("notify")) out.push_back(call.second);
  return out;
}

// Unlike the tray's one-shot failure, failure_ stays set until set_failure(nullopt). Each call is
// logged first, and a failing call leaves enabled_ unchanged.
Result<void> RecordingStartAtLogin::enable() {
  log_->add({"login.enable", "", ""});
  std::lock_guard lock(mutex_);
  if (failure_) return fail(SyncError::message(*failure_));
  enabled_ = true;
  return {};
}

Result<void> RecordingStartAtLogin::disable() {
  log_->add({"login.disable", "", ""});
  std::lock_guard lock(mutex_);
  if (failure_) return fail(SyncError::message(*failure_));
  enabled_ = false;
  return {};
}

// Queries are logged too, so a count of login calls includes them.
Result<bool> RecordingStartAtLogin::is_enabled() {
  log_->add({"login.is_enabled", "", ""});
  std::lock_guard lock(mutex_);
  if (failure_) return fail(SyncError::message(*failure_));
  return enabled_;
}

// This sets the state without logging, as if it had been changed outside the application.
void RecordingStartAtLogin::set_enabled(bool on) {
  std::lock_guard lock(mutex_);
  enabled_ = on;
}

void RecordingStartAtLogin::set_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

namespace {

// "?" covers a value outside the three cases handled in the switch.
std::string pick_name(FolderPickFor what) {
  switch (what) {
    case FolderPickFor::SyncFolder:
      return "sync folder";
    case FolderPickFor::FolderPair:
      return "folder pair";
    case FolderPickFor::NewPlace:
      return "new place";
  }
  return "?";
}

}  // namespace

// Every pick returns the same stored answer until answer() changes it. The default nullopt acts as
// a cancelled pick.
Result<std::optional<std::filesystem::path>> RecordingFolderPicker::pick_folder(FolderPickFor what,
                                                                                std::string_view lang) {
  log_->add({"picker.pick_folder", pick_name(what), std::string(lang)});
  std::lock_guard lock(mutex_);
  return answer_;
}

void RecordingFolderPicker::answer(Result<std::optional<std::filesystem::path>> next) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(next);
}

void RecordingUrls::open_url(std::string_view text) { log_->add({"open_url", std::string(text), ""}); }

std::vector<std::string> RecordingUrls::opened() const {
  std::vector<std::string> out;
  for (const PortCall& call : log_->calls_of("open_url")) out.push_back(call.first);
  return out;
}

// The exit code is only recorded, and the process keeps running. A later call overwrites the
// earlier code.
void RecordingExit::exit(int code) {
  log_->add({"exit", std::to_string(code), ""});
  std::lock_guard lock(mutex_);
  code_ = code;
}

std::optional<int> RecordingExit::code() const {
  std::lock_guard lock(mutex_);
  return code_;
}

// Members are built in their declaration order, and `log` and `main` come before `tray`, so the
// tray gets both already made.
FakeShell::FakeShell(std::shared_ptr<Clock> app_clock)
    : log(std::make_shared<CallLog>()),
      main(std::make_shared<HeadlessMainThread>()),
      tray(std::make_shared<RecordingTray>(log, main)),
      window(std::make_shared<RecordingWindow>(log)),
      events(std::make_shared<RecordingEvents>(log)),
      notifier(std::make_shared<RecordingNotifier>(log)),
      login(std::make_shared<RecordingStartAtLogin>(log)),
      picker(std::make_shared<RecordingFolderPicker>(log)),
      urls(std::make_shared<RecordingUrls>(log)),
      exit(std::make_shared<RecordingExit>(log)),
      clock(std::move(app_clock)) {}

// The last AppPorts slot is passed as nullptr. The clock is passed on as given to the constructor.
AppPorts FakeShell::ports() const {
  return AppPorts{main, tray, window, events, notifier, login, picker, urls, exit, clock, nullptr};
}

}  // namespace vostal::testing
