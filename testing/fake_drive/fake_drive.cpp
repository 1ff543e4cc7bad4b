// The test-facing face of the fake drive: serving, seeding, faults and the log.
#include "fake_drive/fake_drive.h"

#include "fake_drive/server.h"

namespace vostal::fake {

// Delegating to the options constructor gives a default drive that lets the system choose its
// port, keeps everything in memory and uses "open" as its tokenless key.
FakeDrive::FakeDrive() : FakeDrive(FakeDriveOptions{}) {}

// state_ is allocated before the options are moved in and load_state runs, so load_state sees the
// options just stored; no server runs until start() is called.
FakeDrive::FakeDrive(FakeDriveOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  load_state(*state_);
}

// Stopping here keeps the server from running on after state_ is destroyed with the FakeDrive.
FakeDrive::~FakeDrive() { stop(); }

std::expected<void, std::string> FakeDrive::start() {
  // While a server exists, a second start() returns success without binding again, so the port
  // stays the one first bound.
  if (state_->server) return {};
  return start_server(*state_);
}

void FakeDrive::stop() { stop_server(*state_); }

std::uint16_t FakeDrive::port() const { return state_->port; }
std::string FakeDrive::account_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
std::string FakeDrive::server_url() const { return account_url() + "/api"; }
std::string FakeDrive::tokenless_url() const { return account_url() + "/k/" + state_->options.tokenless_key; }

// Every control takes the one lock and, when it changes something, wakes long polls.
#define FAKE_LOCKED std::lock_guard lock(state_->mutex)

// The account side both registers client_name and issues the tokens, and the result is copied out
// while the lock is still held.
IssuedTokens FakeDrive::issue_tokens(const std::string& client_name) {
  FAKE_LOCKED;
  IssuedTokens tokens = state_->accounts.issue(client_name);
  state_->touched();
  return tokens;
}

void FakeDrive::expire_access() {
  FAKE_LOCKED;
  state_->accounts.expire_access();
  state_->touched();
}

void FakeDrive::revoke_refresh_tokens() {
  FAKE_LOCKED;
  state_->accounts.revoke_refresh();
  state_->touched();
}

// Read-only queries lock as well and return by value, so a test gets a snapshot rather than
// references into State.
std::size_t FakeDrive::renewals() const {
  FAKE_LOCKED;
  return state_->accounts.renewals;
}

std::optional<AuthorizeRecord> FakeDrive::last_authorize() const {
  FAKE_LOCKED;
  return state_->accounts.last_authorize;
}

void FakeDrive::set_version_notice(const std::string& json_text) {
  FAKE_LOCKED;
  state_->accounts.version_notice = json_text;
  state_->touched();
}

// Unlike the other account setters this does not call touched(), so waiting long polls are not
// woken; only later authorize calls see the error.
void FakeDrive::set_authorize_error(const std::string& error) {
  FAKE_LOCKED;
  state_->accounts.authorize_error = error;
}

// put returns the stored record, but only its id is kept, and it is copied out before the lock is
// released.
std::string FakeDrive::put_file(const std::string& path, const std::string& bytes, double mtime) {
  FAKE_LOCKED;
  std::string id = state_->drive.put(path, bytes, mtime).id;
  state_->touched();
  return id;
}

// Gives nullopt both when no file is at path and when content yields null for a stored file;
// otherwise it returns a copy of the bytes.
std::optional<std::string> FakeDrive::file_bytes(const std::string& path) const {
  FAKE_LOCKED;
  const StoredFile* file = state_->drive.at(path);
  auto bytes = file ? state_->drive.content(*file) : nullptr;
  return bytes ? std::optional(*bytes) : std::nullopt;
}

std::optional<FileInfo> FakeDrive::file(const std::string& path) const {
  FAKE_LOCKED;
  const StoredFile* file = state_->drive.at(path);
  return file ? std::optional(file->info) : std::nullopt;
}

std::optional<FileInfo> FakeDrive::file_by_id(const std::string& id) const {
  FAKE_LOCKED;
  const StoredFile* file = state_->drive.by_id(id);
  return file ? std::optional(file->info) : std::nullopt;
}

std::vector<FileInfo> FakeDrive::files() const {
  FAKE_LOCKED;
  return state_->drive.files();
}

// Built from files(), so the paths come in the same order by path bytes.
std::vector<std::string> FakeDrive::file_paths() const {
  FAKE_LOCKED;
  std::vector<std::string> paths;
  for (const auto& info : state_->drive.files()) paths.push_back(info.path);
  return paths;
}

std::vector<std::string> FakeDrive::folders() const {
  FAKE_LOCKED;
  return state_->drive.folders();
}

void FakeDrive::make_folder(const std::string& path) {
  FAKE_LOCKED;
  state_->drive.make_folder(path);
  state_->touched();
}

// touched() runs even when nothing was removed, so long polls wake whether or not the call
// returned true.
bool FakeDrive::remove_file(const std::string& path) {
  FAKE_LOCKED;
  bool removed = state_->drive.remove(path);
  state_->touched();
  return removed;
}

// As with remove_file, a failed move still wakes long polls.
bool FakeDrive::move_file(const std::string& from, const std::string& to) {
  FAKE_LOCKED;
  bool moved = state_->drive.move(from, to);
  state_->touched();
  return moved;
}

void FakeDrive::add_computer(const std::string& name) {
  FAKE_LOCKED;
  state_->drive.add_computer(name);
  state_->touched();
}

std::vector<std::string> FakeDrive::computers() const {
  FAKE_LOCKED;
  return state_->drive.computers;
}

void FakeDrive::set_quota(std::uint64_t bytes) {
  FAKE_LOCKED;
  state_->drive.quota = bytes;
  state_->touched();
}

std::uint64_t FakeDrive::used() const {
  FAKE_LOCKED;
  return state_->drive.used();
}

void FakeDrive::set_piece_size(std::uint64_t bytes) {
  FAKE_LOCKED;
  state_->drive.piece = bytes;
  state_->touched();
}

// The misbehaviour switches set here and below leave touched() uncalled, because they change later
// answers rather than stored content.
void FakeDrive::take_piece_bytes(std::size_t bytes) {
  FAKE_LOCKED;
  state_->drive.misbehaviour.piece_take = bytes;
}

void FakeDrive::endless_listing(bool on) {
  FAKE_LOCKED;
  state_->drive.misbehaviour.endless_listing = on;
}

void FakeDrive::endless_feed(bool on) {
  FAKE_LOCKED;
  state_->drive.misbehaviour.endless_feed = on;
}

void FakeDrive::claim_size(const std::string& path, std::uint64_t size) {
  FAKE_LOCKED;
  state_->drive.misbehaviour.claimed_sizes[path] = size;
}

void FakeDrive::set_changes_page(std::size_t events) {
  FAKE_LOCKED;
  // A request for 0 events per page is clamped to 1, so every changes answer carries at least one
  // event.
  state_->drive.changes_page = std::max<std::size_t>(events, 1);
}

std::int64_t FakeDrive::cursor() const {
  FAKE_LOCKED;
  return state_->drive.head();
}

std::vector<ChangeRecord> FakeDrive::changes() const {
  FAKE_LOCKED;
  return state_->drive.log();
}

void FakeDrive::reset_feed() {
  FAKE_LOCKED;
  state_->drive.reset_feed();
  state_->touched();
}

// Per-route faults are handed to the fault table with their count; the request log records what
// each faulted request received.
void FakeDrive::fail_next(std::string_view route, int status, int count, std::string body, std::string content_type) {
  FAKE_LOCKED;
  state_->faults.fail(route, status, count, std::move(body), std::move(content_type));
}

void FakeDrive::cut_body(std::string_view route, std::size_t after_bytes, int count) {
  FAKE_LOCKED;
  state_->faults.cut(route, after_bytes, count);
}

void FakeDrive::stall(std::string_view route, std::chrono::milliseconds hold, int count) {
  FAKE_LOCKED;
  state_->faults.stall(route, hold, count);
}

void FakeDrive::portal_page(std::string_view route, int count) {
  FAKE_LOCKED;
  state_->faults.portal(route, count);
}

void FakeDrive::limit_rate(std::string_view route, std::size_t bytes_per_second) {
  FAKE_LOCKED;
  state_->faults.rate(route, bytes_per_second);
}

// Only the status varies, and every injected failure carries the same small JSON error body; nth
// counts from 1 for the next request.
void FakeDrive::fail_request(std::size_t nth, int status) {
  FAKE_LOCKED;
  FaultPlan fault;
  fault.status = status;
  fault.body = R"({"error":"injected failure"})";
  fault.content_type = "application/json";
  state_->faults.at_request(nth, std::move(fault));
}

// Only cut_after is set; the rest of the FaultPlan keeps its defaults, so the normal answer is
// sent and then cut.
void FakeDrive::cut_request(std::size_t nth, std::size_t after_bytes) {
  FAKE_LOCKED;
  FaultPlan fault;
  fault.cut_after = after_bytes;
  state_->faults.at_request(nth, std::move(fault));
}

void FakeDrive::clear_faults() {
  FAKE_LOCKED;
  state_->faults.clear();
}

std::vector<LoggedRequest> FakeDrive::requests() const {
  FAKE_LOCKED;
  return state_->log.all();
}

std::size_t FakeDrive::request_count(std::string_view route) const {
  FAKE_LOCKED;
  return state_->log.count(route);
}

std::size_t FakeDrive::connection_count() const {
  FAKE_LOCKED;
  return state_->log.connections();
}

std::size_t FakeDrive::peak_concurrent(std::string_view route) const {
  FAKE_LOCKED;
  return state_->log.peak(route);
}

void FakeDrive::clear_log() {
  FAKE_LOCKED;
  state_->log.clear();
}

#undef FAKE_LOCKED

}  // namespace vostal::fake
