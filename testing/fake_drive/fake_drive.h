// The fake drive and account service: a real HTTP server on 127.0.0.1 that
// speaks the drive's API, with controls that let a test seed it and break it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostal::fake {

// Route names used by the fault controls and the request log. A route is the
// endpoint without the address's base ("/api", "/k/<key>") or "/sync" prefix
// of content routes; `any_route` matches every request.
namespace route {
inline constexpr std::string_view any_route = "*";
inline constexpr std::string_view info = "/sync/info";
inline constexpr std::string_view computer = "/sync/computer";
inline constexpr std::string_view list = "/sync/list";
inline constexpr std::string_view changes = "/sync/changes";
inline constexpr std::string_view folders = "/sync/folders";
inline constexpr std::string_view move = "/sync/move";
inline constexpr std::string_view mkdir = "/sync/mkdir";
inline constexpr std::string_view remove = "/sync/delete";
inline constexpr std::string_view upload_start = "/upload/start";
inline constexpr std::string_view upload_piece = "/upload/piece";
inline constexpr std::string_view upload_finish = "/upload/finish";
inline constexpr std::string_view content = "/f";
inline constexpr std::string_view oauth_register = "/oauth/register";
inline constexpr std::string_view oauth_authorize = "/oauth/authorize";
inline constexpr std::string_view oauth_token = "/oauth/token";
inline constexpr std::string_view version = "/download/version.json";
}  // namespace route

// One file as the drive holds it.
struct FileInfo {
  std::string id;
  std::string path;  // drive path, '/'-separated, no leading '/'
  std::uint64_t size = 0;
  std::string sha;   // SHA-256 of the bytes, lowercase hex
  double mtime = 0;  // seconds since 1970
};

// One entry of the change log, as the feed gives it.
struct ChangeRecord {
  std::int64_t n = 0;
  std::string kind;  // "put", "move" or "delete"
  std::string id;
  std::string path;
  std::optional<std::string> was;
  std::optional<FileInfo> file;  // the file after a put or move
};

// One request the service received.
struct LoggedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string route;   // one of the names in `route`, or the path when unknown
  std::string range;   // the Range header, empty when absent
  bool has_range = false;
  bool has_authorization = false;
  int connection = 0;  // the peer's port: equal for requests on one TCP connection
  int status = 0;      // the status answered (0 while still being answered)
};

// Tokens handed out by the account side.
struct IssuedTokens {
  std::string client_id;
  std::string access;
  std::string refresh;
};

// What the account side saw of one /oauth/authorize call.
struct AuthorizeRecord {
  std::string client_id;
  std::string redirect_uri;
  std::string state;
  std::string code_challenge;
  std::string code_challenge_method;
  std::string scope;
  std::string code;  // the code handed to the redirect
};

struct FakeDriveOptions {
  std::uint16_t port = 0;              // 0: the system chooses
  std::string data_dir;                // empty: memory only; else files and state survive restarts there
  std::string tokenless_key = "open";  // the <key> of the "/k/<key>" address that needs no sign-in
};

class FakeDrive {
 public:
  FakeDrive();
  explicit FakeDrive(FakeDriveOptions options);
  ~FakeDrive();
  FakeDrive(const FakeDrive&) = delete;
  FakeDrive& operator=(const FakeDrive&) = delete;

  // Serving. start() binds 127.0.0.1 and returns once requests are accepted.
  std::expected<void, std::string> start();
  void stop();
  std::uint16_t port() const;
  std::string server_url() const;     // "http://127.0.0.1:PORT/api": needs a bearer token
  std::string tokenless_url() const;  // "http://127.0.0.1:PORT/k/<key>": needs none
  std::string account_url() const;    // "http://127.0.0.1:PORT"

  // Account side.
  IssuedTokens issue_tokens(const std::string& client_name = "test");  // register + tokens, no browser
  void expire_access();          // every access token handed out so far stops working (401)
  void revoke_refresh_tokens();  // every refresh token stops working (400 invalid_grant)
  std::size_t renewals() const;  // refresh_token grants answered with new tokens
  std::optional<AuthorizeRecord> last_authorize() const;
  void set_version_notice(const std::string& json_text);  // the body of /download/version.json
  void set_authorize_error(const std::string& error);     // non-empty: authorize redirects with ?error=

  // Drive content. Every change goes into the change log like a change by another computer.
  std::string put_file(const std::string& path, const std::string& bytes, double mtime = 1700000000.0);
  std::optional<std::string> file_bytes(const std::string& path) const;
  std::optional<FileInfo> file(const std::string& path) const;
  std::optional<FileInfo> file_by_id(const std::string& id) const;
  std::vector<FileInfo> files() const;          // ordered by path bytes
  std::vector<std::string> file_paths() const;  // ordered by path bytes
  std::vector<std::string> folders() const;     // explicit and implied, ordered
  void make_folder(const std::string& path);
  bool remove_file(const std::string& path);
  bool move_file(const std::string& from, const std::string& to);
  void add_computer(const std::string& name);  // a computer folder at the top
  std::vector<std::string> computers() const;
  void set_quota(std::uint64_t bytes);
  std::uint64_t used() const;
  void set_piece_size(std::uint64_t bytes);   // "piece" of /upload/start
  void set_changes_page(std::size_t events);  // events per /sync/changes answer
  std::int64_t cursor() const;                // the newest change number
  std::vector<ChangeRecord> changes() const;
  void reset_feed();  // every cursor given out so far gets "reset"

  // Faults, per route (see `route`). Each applies to the next `count` requests of that route.
  void fail_next(std::string_view route, int status, int count = 1, std::string body = {},
                 std::string content_type = "application/json");
  void cut_body(std::string_view route, std::size_t after_bytes, int count = 1);
  void stall(std::string_view route, std::chrono::milliseconds hold, int count = 1);
  void portal_page(std::string_view route, int count = 1);                // 200 with an HTML sign-in page
  void limit_rate(std::string_view route, std::size_t bytes_per_second);  // 0: no limit; stays until changed
  // The n-th request from now, of any route (1: the next), is answered with the status,
  // or has its body cut after that many bytes. One such fault is armed at a time.
  void fail_request(std::size_t nth, int status);
  void cut_request(std::size_t nth, std::size_t after_bytes);
  void clear_faults();
  // A broken or hostile drive; each stays until changed.
  void take_piece_bytes(std::size_t bytes);  // each upload piece keeps at most this many bytes (0: all)
  void endless_listing(bool on);             // every listing page names a further page
  void endless_feed(bool on);                // every feed answer says "more" and moves its cursor by one
  void claim_size(const std::string& path, std::uint64_t size);  // listings and the feed give this size

  // Request log and counters.
  std::vector<LoggedRequest> requests() const;
  std::size_t request_count(std::string_view route = route::any_route) const;
  std::size_t connection_count() const;  // distinct TCP connections seen
  // The most requests of the route answered at once (arrival to the end of the body) since
  // the log was last cleared.
  std::size_t peak_concurrent(std::string_view route) const;
  void clear_log();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vostal::fake
