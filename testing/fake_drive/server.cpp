// The HTTP side of the fake service: how an address is read (account site,
// "/api" with a bearer token, "/k/<key>" without), the request log, the armed
// faults, and file contents with byte ranges.
#include "fake_drive/server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <functional>
#include <thread>

#include "fake_drive/thread_per_task.h"

namespace vostal::fake {
namespace {

using nlohmann::json;

// What goes back for one request, before faults shape how it is written.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  httplib::Headers headers;
  // A file's bytes from `first` on, sent in `body`'s place without a copy.
  std::shared_ptr<const std::string> content = nullptr;
  // `first` and `length` index into *content and are read only when content is set.
  std::size_t first = 0;
  std::size_t length = 0;
};

// The bytes are shared through the pointer instead of copied, and `body` stays empty.
Reply content_of(std::shared_ptr<const std::string> bytes, std::size_t first, std::size_t length, int status) {
  Reply reply{status, {}, "application/octet-stream", {}, std::move(bytes), first, length};
  return reply;
}

Reply json_reply(const Answer& answer) {
  // A non-empty `text` is sent as it stands; otherwise the JSON `body` is serialized.
  return {answer.status, answer.text.empty() ? answer.body.dump() : answer.text, "application/json", {}};
}

// This page is sent with status 200 when a portal fault is armed, so the client receives HTML
// where it expects its usual answer.
constexpr const char* portal_html =
    "<!doctype html><html><head><title>Sign in to the network</title></head><body>"
    "<h1>Welcome to the guest network</h1><form method=post action=/login>"
    "<input name=room><button>Connect</button></form></body></html>";

enum class Side { account, drive_with_token, drive_with_key, unknown_key, unknown };

// Where a request goes: the side, and the path within it.
struct Target {
  Side side = Side::unknown;
  std::string path;         // within the side: "/oauth/token", "/sync/list", "/upload/start", "/f/<id>"
  std::string route;        // the name faults and the log use
  bool bad_prefix = false;  // a content path without "/sync" on the token address
};

bool starts_with(const std::string& text, std::string_view start) { return text.compare(0, start.size(), start) == 0; }

// Content and upload paths carry "/sync" when the client holds tokens and
// nothing when it runs on a key address; "/sync/..." endpoints always carry it.
std::string drive_path(const std::string& rest, bool token_side, bool& bad_prefix) {
  // For example, "/sync/upload/x" loses its first five characters and becomes "/upload/x", the
  // same path a key address uses.
  if (starts_with(rest, "/sync/upload/") || starts_with(rest, "/sync/f/")) return rest.substr(5);
  // On a key address the bare "/upload/" and "/f/" forms are the right ones, so only the token
  // side marks them.
  if (starts_with(rest, "/upload/") || starts_with(rest, "/f/")) bad_prefix = token_side;
  return rest;
}

// For example, with key "abc", "/k/abc/sync/list" gives drive_with_key and "/sync/list". "/k/abc"
// with nothing after it gives "/". "/api/f/7" lacks "/sync" on the token side and is marked
// bad_prefix.
Target read_target(const std::string& path, const std::string& key) {
  Target target;
  if (starts_with(path, "/api/")) {
    target.side = Side::drive_with_token;
    target.path = drive_path(path.substr(4), true, target.bad_prefix);
    target.route = route_of_drive_path(target.path);
  } else if (starts_with(path, "/k/")) {
    std::size_t end = path.find('/', 3);
    // The key is the text between "/k/" and the next slash, or the rest of the path if there is no
    // slash.
    std::string given = path.substr(3, end == std::string::npos ? std::string::npos : end - 3);
    target.side = given == key ? Side::drive_with_key : Side::unknown_key;
    target.path = end == std::string::npos ? "/" : drive_path(path.substr(end), false, target.bad_prefix);
    target.route = route_of_drive_path(target.path);
  } else {
    // Anything outside "/api/" and "/k/" goes to the account site, and its route is the whole
    // path.
    target.side = Side::account;
    target.path = path;
    target.route = path;
  }
  return target;
}

FormFields form_fields(const std::string& text) {
  FormFields fields;
  std::size_t start = 0;
  // Using `<=` here lets a trailing piece after the last '&' be read too. Pieces without '=' are
  // dropped, so "a=1&b" yields only a=1.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    std::size_t equals = piece.find('=');
    if (equals != std::string::npos) {
      // The `true` argument decodes '+' as a space, as form encoding requires.
      fields.emplace(httplib::detail::decode_url(piece.substr(0, equals), true),
                     httplib::detail::decode_url(piece.substr(equals + 1), true));
    }
    start = end + 1;
  }
  return fields;
}

FormFields query_fields(const httplib::Request& request) {
  // httplib has already split and decoded the query into params.
  return FormFields(request.params.begin(), request.params.end());
}

Reply account_reply(FakeDrive::State& state, const httplib::Request& request, const Target& target) {
  if (target.path == route::oauth_register && request.method == "POST") {
    Reply reply = json_reply(state.accounts.register_client(request.body));
    // Every change to the accounts calls touched(), which wakes waiters and saves to the data
    // folder. A refused authorize returns before that.
    state.touched();
    return reply;
  }
  if (target.path == route::oauth_authorize && request.method == "GET") {
    auto outcome = state.accounts.authorize(query_fields(request));
    if (auto* refused = std::get_if<Answer>(&outcome)) return json_reply(*refused);
    state.touched();
    Reply reply{302, {}, "text/plain", {}};
    // The redirect target is whatever Accounts::authorize returned on success.
    reply.headers.emplace("Location", std::get<std::string>(outcome));
    return reply;
  }
  if (target.path == route::oauth_token && request.method == "POST") {
    Reply reply = json_reply(state.accounts.token(form_fields(request.body)));
    state.touched();
    return reply;
  }
  if (target.path == route::version && request.method == "GET") {
    return {200, state.accounts.version_notice, "application/json", {}};
  }
  // An unknown account path gets HTML, not JSON.
  return {404, "<html><body>Not found</body></html>", "text/html", {}};
}

// "bytes=N-" (and "bytes=N-M") of a file of `size` bytes; none for anything else.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(const std::string& header, std::uint64_t size) {
  const std::string unit = "bytes=";
  // Only a single range is taken. The suffix form "bytes=-N" is refused because its dash sits at
  // position 0.
  if (!starts_with(header, unit) || header.find(',') != std::string::npos) return std::nullopt;
  std::string spec = header.substr(unit.size());
  std::size_t dash = spec.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  std::uint64_t first = 0;
  auto [end, code] = std::from_chars(spec.data(), spec.data() + dash, first);
  if (code != std::errc() || end != spec.data() + dash) return std::nullopt;
  // An open end means up to the last byte. For a 100-byte file, "bytes=10-" gives (10, 99),
  // "bytes=10-500" is clamped to (10, 99), and "bytes=50-20" is refused.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (dash + 1 < spec.size()) {
    auto [end2, code2] = std::from_chars(spec.data() + dash + 1, spec.data() + spec.size(), last);
    if (code2 != std::errc() || end2 != spec.data() + spec.size() || last < first) return std::nullopt;
    if (size > 0) last = std::min(last, size - 1);
  }
  return std::pair{first, last};
}

Reply content_reply(FakeDrive::State& state, const httplib::Request& request, const std::string& id) {
  const StoredFile* file = state.drive.by_id(id);
  if (!file) return {404, R"({"error":"no such file"})", "application/json", {}};
  auto bytes = state.drive.content(*file);
  if (!bytes) return {500, R"({"error":"the file's kept content cannot be read"})", "application/json", {}};
  const std::uint64_t size = bytes->size();
  // Without a Range header, or with one parse_range refuses, the whole file goes out with status
  // 200.
  if (!request.has_header("Range")) return content_of(bytes, 0, size, 200);
  auto range = parse_range(request.get_header_value("Range"), size);
  if (!range) return content_of(bytes, 0, size, 200);  // an unreadable Range is ignored
  // A start at or past the end, including any range on an empty file, gets 416 and the total size.
  if (range->first >= size) {
    Reply reply{416, {}, "application/octet-stream", {}};
    reply.headers.emplace("Content-Range", "bytes */" + std::to_string(size));
    return reply;
  }
  // For a 100-byte file and the range (10, 99), this sends 90 bytes with "Content-Range: bytes
  // 10-99/100".
  Reply reply = content_of(bytes, range->first, range->second - range->first + 1, 206);
  reply.headers.emplace("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->second) +
                                             "/" + std::to_string(size));
  return reply;
}

Reply unauthorized() { return {401, R"({"error":"sign in again"})", "application/json", {}}; }

Reply drive_reply(FakeDrive::State& state, std::unique_lock<std::mutex>& lock, const httplib::Request& request,
                  const Target& target) {
  // The checks run in order. A wrong key or a bad token gets 401 before bad_prefix is looked at,
  // so a request that is not signed in never learns which paths exist.
  if (target.side == Side::unknown_key) return unauthorized();
  if (target.side == Side::drive_with_token &&
      !state.accounts.access_valid(request.get_header_value("Authorization"))) {
    return unauthorized();
  }
  if (target.bad_prefix) return {404, R"({"error":"no such endpoint"})", "application/json", {}};
  // Only a GET on "/f/<id>" streams content. Everything else goes to the JSON handlers, which may
  // wait on `lock`.
  if (starts_with(target.path, "/f/") && request.method == "GET") {
    return content_reply(state, request, target.path.substr(3));
  }
  return json_reply(handle_drive_call(state, lock, {request.method, target.path, &request}));
}

void hold(FakeDrive::State& state, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds time) {
  // The lock is released while waiting, so other requests proceed. Only `stopping` ends the wait
  // early; other notifications just recheck it.
  state.changed.wait_for(lock, time, [&] { return state.stopping; });
}

// Writes the reply; a file's bytes, a cut or a rate limit send the body piece by piece.
// `done` runs once the body has gone (or the connection broke).
void write_reply(FakeDrive::State& state, Reply reply, const FaultPlan& plan, httplib::Response& response,
                 std::function<void()> done) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  const bool faulty = plan.cut_after || plan.bytes_per_second > 0;
  // A plain reply with no cut or rate is handed over whole, and `done` runs at once.
  if (!reply.content && !faulty) {
    response.set_content(reply.body, reply.content_type);
    done();
    return;
  }
  const std::size_t first = reply.content ? reply.first : 0;
  const std::size_t length = reply.content ? reply.length : reply.body.size();
  // The JSON body is moved into a shared string so that the provider below owns it after this
  // function returns.
  std::shared_ptr<const std::string> bytes =
      reply.content ? std::move(reply.content) : std::make_shared<const std::string>(std::move(reply.body));
  // An empty body with no fault goes out at once, without a provider.
  if (length == 0 && !faulty) {
    response.set_content(std::string(), reply.content_type);
    done();
    return;
  }
  // The full `length` is still announced, so a cut gives the client a short body. With a length of
  // 1000 and a cut_after of 300, the first call sends 300 bytes; the next starts at offset 300,
  // returns false, and the connection drops.
  std::size_t limit = plan.cut_after ? std::min(*plan.cut_after, length) : length;
  std::size_t rate = plan.bytes_per_second;
  // Unpaced, the body goes in large pieces: the drive should not be what limits a download.
  std::size_t piece = rate ? std::max<std::size_t>(rate / 20, 1) : std::size_t{1} << 20;
  response.set_content_provider(
      length, reply.content_type,
      [bytes, first, limit, rate, piece, &state](std::size_t offset, std::size_t left, httplib::DataSink& sink) {
        if (offset >= limit) return false;  // drop the connection mid-body
        std::size_t chunk = std::min<std::size_t>({left, limit - offset, piece});
        if (rate) {
          // The mutex is taken only for the wait, so stop_server's notify can end a paced body
          // early.
          std::unique_lock lock(state.mutex);
          hold(state, lock, std::chrono::milliseconds(chunk * 1000 / rate));
          if (state.stopping) return false;
        }
        return sink.write(bytes->data() + first + offset, chunk);
      },
      [done = std::move(done)](bool) { done(); });
}

void serve(FakeDrive::State& state, const httplib::Request& request, httplib::Response& response) {
  // Ranges are answered here; httplib would otherwise slice every answer, JSON too.
  const_cast<httplib::Request&>(request).ranges.clear();
  Target target = read_target(request.path, state.options.tokenless_key);
  LoggedRequest entry{request.method,
                      request.target,
                      target.route,
                      request.get_header_value("Range"),
                      request.has_header("Range"),
                      request.has_header("Authorization"),
                      request.remote_port,
                      0};
  std::unique_lock lock(state.mutex);
  // The request is logged and counted as busy before any stall, so a stalled request already shows
  // in count() and peak().
  std::size_t index = state.log.add(std::move(entry));
  state.log.begin(target.route);
  FaultPlan plan = state.faults.take(target.route);
  if (plan.stall.count() > 0) hold(state, lock, plan.stall);
  Reply reply;
  // A forced status takes priority over a portal, which takes priority over real handling. Neither
  // of the first two checks tokens or touches the drive.
  if (plan.status) {
    reply = {*plan.status, plan.body, plan.content_type, {}};
  } else if (plan.portal) {
    reply = {200, portal_html, "text/html; charset=utf-8", {}};
  } else if (target.side == Side::account) {
    reply = account_reply(state, request, target);
  } else {
    reply = drive_reply(state, lock, request, target);
  }
  // The status is logged before the body is written, so a cut reply is still logged with its
  // status.
  state.log.set_status(index, reply.status);
  // The lock is released before writing, so a slow or paced body does not block other requests.
  lock.unlock();
  // `done` may run on another thread after serve returns, so the route is captured by value and
  // the mutex is taken again.
  write_reply(state, std::move(reply), plan, response, [&state, route = target.route] {
    std::lock_guard done_lock(state.mutex);
    state.log.end(route);
  });
}

}  // namespace

std::expected<void, std::string> start_server(FakeDrive::State& state) {
  auto server = std::make_unique<httplib::Server>();
  // Each connection gets its own thread from ThreadPerTask.
  server->new_task_queue = [] { return new ThreadPerTask(); };
  int listening = -1;
  // This callback records the listening socket so that its backlog can be raised after binding.
  server->set_socket_options([&listening](int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // FD_CLOEXEC keeps the listening socket out of any process started by exec.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    listening = fd;
  });
  server->set_tcp_nodelay(true);
  // A very high keep-alive count lets a client keep one connection for as many requests as it
  // sends.
  server->set_keep_alive_max_count(1000000);
  server->set_keep_alive_timeout(2);  // an idle connection ends soon, so that stop() does not wait long
  server->set_read_timeout(120);
  server->set_write_timeout(120);
  auto handler = [&state](const httplib::Request& request, httplib::Response& response) {
    serve(state, request, response);
  };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Delete(".*", handler);

  int port = state.options.port;
  if (port == 0) {
    // Port 0 lets the system pick a free port, which bind_to_any_port returns.
    port = server->bind_to_any_port("127.0.0.1");
    if (port < 0) return std::unexpected("cannot listen on 127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  if (listening >= 0) ::listen(listening, 128);  // httplib's own backlog is tiny
  state.port = static_cast<std::uint16_t>(port);
  // stopping is reset so that a server started again after stop_server does not begin in the
  // stopped state.
  state.stopping = false;
  state.server = std::move(server);
  // The listener gets a raw pointer, while state.server keeps ownership until stop_server joins
  // this thread.
  state.listener = std::thread([server = state.server.get()] { server->listen_after_bind(); });
  // The server's stop() does nothing until its loop runs, so a quick start-stop would hang
  // in join: hand the server out only once it is serving.
  while (!state.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void stop_server(FakeDrive::State& state) {
  // Calling this before start or a second time does nothing, because `server` is null then.
  if (!state.server) return;
  {
    std::lock_guard lock(state.mutex);
    // stopping is set under the mutex so that a hold() cannot check its predicate and then miss
    // this change.
    state.stopping = true;
  }
  state.changed.notify_all();
  state.server->stop();
  // The join comes before reset, so the accept loop never outlives the server it uses.
  if (state.listener.joinable()) state.listener.join();
  state.server.reset();
}

}  // namespace vostal::fake
