// The drive's JSON endpoints: service information, computer folders, the
// listing, the change feed, folder operations, moves, removals and uploads.
#include <charconv>
#include <chrono>

#include "fake_drive/hashing.h"
#include "fake_drive/service_state.h"

namespace vostal::fake {
namespace {

using nlohmann::json;

Answer error(int status, const std::string& text) { return {status, {{"error", text}}}; }

// The whole text must be a decimal int64. Empty text, "12x" and "+3" are rejected; negatives pass
// here and are refused by the callers.
std::optional<std::int64_t> parse_int(const std::string& text) {
  std::int64_t value = 0;
  auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (code != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A body that cannot be parsed, or is not an object, gives nullopt.
std::optional<json> body_object(const DriveCall& call) {
  json body = json::parse(call.request->body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

std::optional<std::string> text_field(const json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// `base` must be a text or null; anything else is a malformed request.
bool read_base(const json& body, std::optional<std::string>& base) {
  auto found = body.find("base");
  // An absent base and a null base both leave `base` empty, which means the client claims no
  // earlier version.
  if (found == body.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  base = found->get<std::string>();
  return true;
}

// The listing's "next" is opaque to the client: the last path of the page, hex-coded.
std::string encode_after(const std::string& path) {
  // Writes "p" followed by two lower-case hex digits per byte. For example, "a/b" becomes
  // "p612f62".
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "p";
  for (unsigned char c : path) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

std::optional<std::string> decode_after(const std::string& token) {
  // An empty token means the first page. Anything else must be "p" plus whole hex pairs, so its
  // length is odd.
  if (token.empty()) return std::string();
  if (token[0] != 'p' || token.size() % 2 != 1) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < token.size(); i += 2) {
    unsigned value = 0;
    auto [end, code] = std::from_chars(token.data() + i, token.data() + i + 2, value, 16);
    if (code != std::errc() || end != token.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

// A size that misbehaviour claims applies only where this is called: listings and feed events.
// Answers built straight from entry_json keep the true size.
std::uint64_t claimed_size(const DriveModel& drive, const FileInfo& info) {
  auto claimed = drive.misbehaviour.claimed_sizes.find(info.path);
  return claimed == drive.misbehaviour.claimed_sizes.end() ? info.size : claimed->second;
}

json listed_json(const DriveModel& drive, const FileInfo& info) {
  json entry = entry_json(info);
  entry["size"] = claimed_size(drive, info);
  return entry;
}

Answer info(FakeDrive::State& state) {
  const DriveModel& drive = state.drive;
  return {200,
          {{"cursor", drive.head()},
           {"computers", drive.computers},
           {"used", drive.used()},
           {"quota", drive.quota},
           {"piece", drive.piece}}};
}

Answer computer(FakeDrive::State& state, const DriveCall& call) {
  auto body = body_object(call);
  auto name = body ? text_field(*body, "name") : std::nullopt;
  // A computer folder has exactly one name, with no '/'.
  if (!name || !is_drive_path(*name) || name->find('/') != std::string::npos) {
    return error(400, "a computer folder needs a name");
  }
  if (state.drive.at(*name)) return error(409, "a file has that name");
  state.drive.add_computer(*name);
  state.touched();
  return {200, {{"name", *name}, {"path", *name}}};
}

Answer list(FakeDrive::State& state, const DriveCall& call) {
  auto& misbehaviour = state.drive.misbehaviour;
  // The "n" pages can never be decoded, since decode_after needs "p", so they are answered before
  // decoding.
  if (misbehaviour.endless_listing && call.request->get_param_value("after").starts_with("n")) {
    // A page of nothing that names yet another page.
    return {200, {{"files", json::array()}, {"next", "n" + std::to_string(++misbehaviour.endless_pages)}}};
  }
  auto after = decode_after(call.request->get_param_value("after"));
  // The limit is checked before the position, so a request where both are bad is refused for its
  // limit. A limit is capped at 5000.
  std::int64_t limit = 5000;
  if (call.request->has_param("limit")) {
    auto parsed = parse_int(call.request->get_param_value("limit"));
    if (!parsed || *parsed < 1) return error(400, "limit must be a positive number");
    limit = std::min<std::int64_t>(*parsed, 5000);
  }
  if (!after) return error(400, "unknown listing position");
  json files = json::array();
  std::string last;
  bool more = false;
  // One more than the page holds tells whether another page follows.
  for (const FileInfo& info : state.drive.files_after(*after, static_cast<std::size_t>(limit) + 1)) {
    // Up to limit+1 files are asked for. Getting the extra one sets `more` without listing it, and
    // `last` stays at the page's final path.
    if (static_cast<std::int64_t>(files.size()) == limit) {
      more = true;
      break;
    }
    files.push_back(listed_json(state.drive, info));
    last = info.path;
  }
  json answer = {{"files", files}};
  if (after->empty()) answer["cursor"] = state.drive.head();  // only the first page carries it
  if (more) answer["next"] = encode_after(last);
  if (!more && misbehaviour.endless_listing) answer["next"] = "n" + std::to_string(++misbehaviour.endless_pages);
  return {200, answer};
}

// JSON text written value by value into one string, with no tree of values between. Each
// text and number goes through the library's own serializer, so it is escaped and written
// exactly as a dump of the same tree would write it.
class JsonWriter {
 public:
  // The serializer writes into out_, which is declared before it and so is constructed first.
  JsonWriter() : serializer_(nlohmann::detail::output_adapter<char>(out_), ' ') {}

  void raw(std::string_view text) { out_.append(text); }
  // `"key":`, after a comma unless it opens the object.
  void key(std::string_view key, bool first = false) {
    if (!first) out_.push_back(',');
    out_.push_back('"');
    out_.append(key);
    out_.append("\":");
  }
  void text(const std::string& value) {
    // Each holder is reused with a fixed JSON type, so that get_ref's type matches and no value is
    // built anew for each field.
    text_.get_ref<std::string&>() = value;
    // The arguments mean not pretty and not ASCII-only, with an indent of 0.
    serializer_.dump(text_, false, false, 0);
  }
  void number(std::int64_t value) {
    integer_.get_ref<json::number_integer_t&>() = value;
    serializer_.dump(integer_, false, false, 0);
  }
  void number(std::uint64_t value) {
    unsigned_.get_ref<json::number_unsigned_t&>() = value;
    serializer_.dump(unsigned_, false, false, 0);
  }
  void number(double value) {
    real_.get_ref<json::number_float_t&>() = value;
    serializer_.dump(real_, false, false, 0);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  nlohmann::detail::serializer<json> serializer_;
  json text_ = "";
  json integer_ = std::int64_t{0};
  json unsigned_ = std::uint64_t{0};
  json real_ = 0.0;
};

// One event of the feed, its keys in the order a dump of an object gives them.
void write_change(JsonWriter& out, const DriveModel& drive, const ChangeRecord& record) {
  // The keys go in sorted order (id, kind, mtime, n, path, sha, size, was), which is the order
  // nlohmann::json's map-backed objects give.
  out.key("id", true);
  out.text(record.id);
  out.key("kind");
  out.text(record.kind);
  // Only records with a file, meaning everything but deletes, carry mtime, sha and size.
  if (record.file) {
    out.key("mtime");
    out.number(record.file->mtime);
  }
  out.key("n");
  out.number(record.n);
  out.key("path");
  out.text(record.path);
  if (record.file) {
    out.key("sha");
    out.text(record.file->sha);
    out.key("size");
    out.number(static_cast<std::uint64_t>(claimed_size(drive, *record.file)));
  }
  if (record.was) {
    out.key("was");
    out.text(*record.was);
  }
}

// A page of the feed as JSON text, written straight from the log.
std::string changes_text(const DriveModel& drive, std::span<const ChangeRecord> records, std::int64_t cursor,
                         bool more) {
  JsonWriter out;
  out.raw("{");
  // The top-level keys are also sorted: cursor, events, more, reset. A page written here is never
  // a reset.
  out.key("cursor", true);
  out.number(cursor);
  out.key("events");
  out.raw("[");
  for (std::size_t i = 0; i < records.size(); ++i) {
    out.raw(i == 0 ? "{" : ",{");
    write_change(out, drive, records[i]);
    out.raw("}");
  }
  out.raw("]");
  out.key("more");
  out.raw(more ? "true" : "false");
  out.key("reset");
  out.raw("false}");
  return out.take();
}

Answer changes(FakeDrive::State& state, std::unique_lock<std::mutex>& lock, const DriveCall& call) {
  // The wait is checked before the cursor, so a request where both are bad is refused for its
  // wait. A wait is capped at 300 seconds.
  auto cursor = parse_int(call.request->get_param_value("cursor"));
  std::int64_t wait = 0;
  if (call.request->has_param("wait")) {
    auto parsed = parse_int(call.request->get_param_value("wait"));
    if (!parsed || *parsed < 0) return error(400, "wait must be a number of seconds");
    wait = std::min<std::int64_t>(*parsed, 300);
  }
  if (!cursor) return error(400, "cursor must be a number");
  if (state.drive.misbehaviour.endless_feed) {
    // The cursor moves by one each time and "more" is always true, so a client that follows it
    // never reaches an end.
    return {200, {{"events", json::array()}, {"cursor", *cursor + 1}, {"reset", false}, {"more", true}}};
  }
  if (!state.drive.cursor_known(*cursor)) {
    return {200, {{"events", json::array()}, {"cursor", state.drive.head()}, {"reset", true}, {"more", false}}};
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  // wait_until releases the lock while waiting. It wakes on stopping, on a newer record, or when a
  // reset makes the cursor unknown, and otherwise when the deadline passes.
  state.changed.wait_until(lock, deadline, [&] {
    return state.stopping || state.drive.head() > *cursor || !state.drive.cursor_known(*cursor);
  });
  // A reset during the wait is checked again here, so the client is told to start over.
  if (!state.drive.cursor_known(*cursor)) {
    return {200, {{"events", json::array()}, {"cursor", state.drive.head()}, {"reset", true}, {"more", false}}};
  }
  bool more = false;
  // The records view points into the log and stays valid only while the lock is held. It is
  // therefore turned into text here, before returning.
  const auto records = state.drive.changes_after(*cursor, state.drive.changes_page, more);
  // With no event left, the cursor moves to the head (it may lie past a gap left by a reset).
  const std::int64_t next = records.empty() ? state.drive.head() : records.back().n;
  Answer answer;
  // Filling text makes the prepared JSON go out in place of body.
  answer.text = changes_text(state.drive, records, next, more);
  return answer;
}

Answer folders(FakeDrive::State& state) { return {200, {{"folders", state.drive.folders()}}}; }

Answer mkdir(FakeDrive::State& state, const DriveCall& call) {
  auto body = body_object(call);
  auto path = body ? text_field(*body, "path") : std::nullopt;
  if (!path || !is_drive_path(*path)) return error(400, "a folder needs a valid path");
  // A file at the path, or at any parent of it, blocks the folder; an existing folder is accepted
  // again.
  if (state.drive.blocked_by_file(*path)) return error(409, "a file has that name");
  state.drive.make_folder(*path);
  state.touched();
  return {200, {{"path", *path}}};
}

// A change to a file is refused when the drive's copy is no longer the one the client synced.
std::optional<Answer> base_conflict(const StoredFile& file, const std::optional<std::string>& base) {
  // Without a base nothing is checked. Otherwise the answer carries the drive's current entry so
  // the client can see what changed.
  if (!base || *base == file.info.sha) return std::nullopt;
  return Answer{409, {{"error", "changed"}, {"current", entry_json(file.info)}}};
}

Answer move(FakeDrive::State& state, const DriveCall& call) {
  auto body = body_object(call);
  std::optional<std::string> base;
  auto from = body ? text_field(*body, "from") : std::nullopt;
  auto to = body ? text_field(*body, "to") : std::nullopt;
  // Reading *body is safe here: from and to are nullopt when there is no body, so the || stops
  // before read_base is reached.
  if (!from || !to || !is_drive_path(*from) || !is_drive_path(*to) || !read_base(*body, base)) {
    return error(400, "a move needs from, to and base");
  }
  const StoredFile* file = state.drive.at(*from);
  if (!file) return error(404, "no such file");
  if (auto conflict = base_conflict(*file, base)) return *conflict;
  // A move onto itself succeeds without logging anything, once the base has been checked.
  if (*from == *to) return {200, entry_json(file->info)};
  if (state.drive.blocked_by_file(*to) || state.drive.is_folder(*to)) return error(409, "the new name is taken");
  state.drive.move(*from, *to);
  state.touched();
  return {200, entry_json(state.drive.at(*to)->info)};
}

Answer remove(FakeDrive::State& state, const DriveCall& call) {
  auto body = body_object(call);
  auto path = body ? text_field(*body, "path") : std::nullopt;
  std::optional<std::string> base;
  if (!path || !is_drive_path(*path) || !read_base(*body, base)) return error(400, "a removal needs a path");
  auto empty = body->find("empty");
  // With "empty": true, the path names a folder. The base is ignored, and only a folder with no
  // files and no explicit subfolders is removed.
  if (empty != body->end() && *empty == true) {
    if (!state.drive.is_folder(*path)) return error(404, "no such folder");
    if (state.drive.folder_has_content(*path)) return error(409, "the folder is not empty");
    state.drive.remove_empty_folder(*path);
    state.touched();
    return {200, {{"path", *path}}};
  }
  const StoredFile* file = state.drive.at(*path);
  if (!file) return error(404, "no such file");
  if (auto conflict = base_conflict(*file, base)) return *conflict;
  state.drive.remove(*path);
  state.touched();
  return {200, {{"path", *path}}};
}

std::optional<std::uint64_t> non_negative(const json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end()) return std::nullopt;
  // Accepts unsigned values or non-negative integers. Floats, negatives, other types and an absent
  // key give nullopt.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return std::nullopt;
}

bool over_quota(const DriveModel& drive, const std::string& path, std::uint64_t size) {
  const StoredFile* existing = drive.at(path);
  // The size of the file being replaced is not counted against the quota. For example, with 100
  // bytes used, a quota of 150 and 30 bytes at the path, a new size of 80 fits exactly, while 81
  // bytes is too many.
  std::uint64_t used = drive.used() - (existing ? existing->info.size : 0);
  return used + size > drive.quota;
}

Answer upload_start(FakeDrive::State& state, const DriveCall& call) {
  auto body = body_object(call);
  auto path = body ? text_field(*body, "path") : std::nullopt;
  auto name = body ? text_field(*body, "name") : std::nullopt;
  auto sha = body ? text_field(*body, "sha") : std::nullopt;
  auto given_size = body ? non_negative(*body, "size") : std::nullopt;
  std::optional<std::string> base;
  if (!path || !is_drive_path(*path) || !name || !sha || !is_sha_hex(*sha) || !given_size || !read_base(*body, base)) {
    return error(400, "an upload needs path, name, sha, size and base");
  }
  const std::uint64_t size = given_size.value();
  // If the path has no '/', rfind gives npos and npos + 1 wraps to 0, so the name must equal the
  // whole path. For "a/b.txt", the name must be "b.txt".
  if (*name != path->substr(path->rfind('/') + 1)) return error(400, "name is not the last part of path");
  std::optional<double> mtime;
  // A non-numeric mtime is ignored rather than refused, and the time is then taken when the upload
  // finishes.
  if (body->contains("mtime") && (*body)["mtime"].is_number()) mtime = (*body)["mtime"].get<double>();

  DriveModel& drive = state.drive;
  const StoredFile* existing = drive.at(*path);
  // Content the drive already holds needs no upload. The base is not checked in that case.
  if (existing && existing->info.sha == *sha) return {200, {{"same", true}, {"id", existing->info.id}}};
  // Replacing an existing file needs its current sha as the base; a missing base counts as a
  // mismatch.
  if (existing && base != existing->info.sha) {
    return {409, {{"error", "changed"}, {"current", entry_json(existing->info)}}};
  }
  if (drive.is_folder(*path) || (!existing && drive.blocked_by_file(*path))) {
    return error(409, "a folder has that name");
  }
  if (over_quota(drive, *path, size)) return error(507, "the drive is full");

  // The same content to the same place resumes what arrived before.
  for (auto& [id, upload] : drive.uploads) {
    // A match on path, sha and size takes over the earlier upload with its received bytes,
    // updating only its base and mtime.
    if (upload.path == *path && upload.sha == *sha && upload.size == size) {
      upload.base = base;
      upload.mtime = mtime;
      return {200, {{"id", id}, {"have", upload.bytes.size()}, {"piece", drive.piece}}};
    }
  }
  Upload upload{drive.new_id("u"), *path, *sha, size, base, mtime, {}};
  std::string id = upload.id;
  drive.uploads.emplace(id, std::move(upload));
  return {200, {{"id", id}, {"have", 0}, {"piece", drive.piece}}};
}

Answer upload_piece(FakeDrive::State& state, const DriveCall& call, const std::string& id) {
  auto found = state.drive.uploads.find(id);
  if (found == state.drive.uploads.end()) return error(404, "no such upload");
  Upload& upload = found->second;
  auto at = parse_int(call.request->get_param_value("at"));
  if (!at || *at < 0) return error(400, "at must be an offset");
  const std::string& bytes = call.request->body;
  // Each piece must start exactly where the received bytes end. The 409 answer tells the client
  // where to continue.
  if (static_cast<std::uint64_t>(*at) != upload.bytes.size()) {
    return {409, {{"error", "the upload continues elsewhere"}, {"have", upload.bytes.size()}}};
  }
  if (upload.bytes.size() + bytes.size() > upload.size) return error(400, "the piece runs past the size");
  const std::size_t take = state.drive.misbehaviour.piece_take;
  // With piece_take set, at most that many bytes of the piece are kept, and the "have" in the
  // answer shows what was actually kept.
  upload.bytes.append(take > 0 ? std::string_view(bytes).substr(0, take) : std::string_view(bytes));
  return {200, {{"have", upload.bytes.size()}}};
}

Answer upload_finish(FakeDrive::State& state, const std::string& id) {
  DriveModel& drive = state.drive;
  auto found = drive.uploads.find(id);
  if (found == drive.uploads.end()) return error(404, "no such upload");
  Upload& upload = found->second;
  // An incomplete upload is kept, so more pieces can still arrive.
  if (upload.bytes.size() < upload.size) {
    return {409, {{"error", "the upload is incomplete"}, {"have", upload.bytes.size()}}};
  }
  // A mismatch in size or sha throws the upload away; the client must start again.
  if (upload.bytes.size() != upload.size || sha256_hex(upload.bytes) != upload.sha) {
    drive.uploads.erase(found);
    return error(422, "the content does not match its sha and size");
  }
  const StoredFile* existing = drive.at(upload.path);
  // The base is checked again because the drive may have changed since upload_start.
  if (existing && upload.base != existing->info.sha) {
    Answer conflict{409, {{"error", "changed"}, {"current", entry_json(existing->info)}}};
    drive.uploads.erase(found);
    return conflict;
  }
  if (drive.is_folder(upload.path) || (!existing && drive.blocked_by_file(upload.path))) {
    drive.uploads.erase(found);
    return error(409, "a folder has that name");
  }
  // A full drive leaves the upload in place, unlike the other refusals here, so finish can be
  // tried again.
  if (over_quota(drive, upload.path, upload.size)) return error(507, "the drive is full");
  double mtime =
      upload.mtime.value_or(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  // The received bytes are moved into the drive, and only after that is the upload removed.
  FileInfo info = drive.put(upload.path, std::move(upload.bytes), mtime);
  drive.uploads.erase(found);
  state.touched();
  return {200, entry_json(info)};
}

bool starts_with(const std::string& text, std::string_view start) { return text.compare(0, start.size(), start) == 0; }

}  // namespace

// Maps a request path to the route it is logged under: /sync/ paths as they are, and each upload
// or content path collapsed to one named route, so ids do not split the counts.
std::string route_of_drive_path(const std::string& path) {
  if (starts_with(path, "/sync/")) return path;
  if (path == "/upload/start") return std::string(route::upload_start);
  if (starts_with(path, "/upload/")) {
    return path.size() > 7 && path.ends_with("/finish") ? std::string(route::upload_finish)
                                                        : std::string(route::upload_piece);
  }
  if (starts_with(path, "/f/")) return std::string(route::content);
  return path;
}

Answer handle_drive_call(FakeDrive::State& state, std::unique_lock<std::mutex>& lock, const DriveCall& call) {
  const std::string& path = call.path;
  bool get = call.method == "GET";
  bool post = call.method == "POST";
  if (path == "/sync/info" && get) return info(state);
  if (path == "/sync/computer" && post) return computer(state, call);
  if (path == "/sync/list" && get) return list(state, call);
  // Only the change feed gets the lock, because it waits on the condition variable.
  if (path == "/sync/changes" && get) return changes(state, lock, call);
  if (path == "/sync/folders" && get) return folders(state);
  if (path == "/sync/move" && post) return move(state, call);
  if (path == "/sync/mkdir" && post) return mkdir(state, call);
  if (path == "/sync/delete" && post) return remove(state, call);
  if (path == "/upload/start" && post) return upload_start(state, call);
  if (starts_with(path, "/upload/") && post) {
    // This strips the leading "/upload/". A rest with "/finish" ends an upload; a rest with no '/'
    // is a piece; any other shape falls through to 404.
    std::string rest = path.substr(8);
    if (rest.ends_with("/finish")) return upload_finish(state, rest.substr(0, rest.size() - 7));
    if (rest.find('/') == std::string::npos) return upload_piece(state, call, rest);
  }
  return error(404, "no such endpoint");
}

}  // namespace vostal::fake
