// Reading the drive's listing and change feed, and the folder and file operations.
#include "api/drive.h"

#include <limits>

#include "ground/hex.h"

namespace vostal {

using nlohmann::json;

namespace {

// The pointer points into `object`, so it is good only while that value lives unchanged; a value
// that is not an object, such as an array item, gives nullptr like an absent key.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

// One static null stands for every absent member, so the returned reference stays valid after the
// call, and readers such as json_text or `== true` treat it as missing.
const json& member_or_null(const json& object, const char* key) {
  static const json null_value;
  const json* found = member(object, key);
  return found ? *found : null_value;
}

std::optional<double> json_number(const json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

// With there "Docs" and relative "a/b.txt" the drive path is "Docs/a/b.txt"; an empty there leaves
// the path as it is.
std::string remote_path(const ApiClient& client, std::string_view relative) {
  if (client.there.empty()) return std::string(relative);
  return client.there + "/" + std::string(relative);
}

// With folder "Docs": "Docs/a" has size 6 above 5, the prefix matches and byte 4 is '/', giving
// "a". "Docs" itself fails the size test, and "Docsx/a" fails at byte 4. An empty folder passes
// every path through.
std::optional<std::string> local_path_of(std::string_view folder, std::string_view drive_path) {
  if (folder.empty()) return std::string(drive_path);
  if (drive_path.size() <= folder.size() + 1) return std::nullopt;
  if (drive_path.substr(0, folder.size()) != folder || drive_path[folder.size()] != '/') return std::nullopt;
  return std::string(drive_path.substr(folder.size() + 1));
}

std::optional<std::string> json_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

json optional_text_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// nlohmann stores a parsed non-negative integer as unsigned, so that case is tried first and
// refused above INT64_MAX; a float such as 3.0 is neither case and gives none.
std::optional<std::int64_t> json_int64(const json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Negative integers and floats give none.
std::optional<std::uint64_t> json_uint64(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::string> json_sha(const json& value) {
  auto text = json_text(value);
  if (!text || !is_content_hash(*text)) return std::nullopt;
  return text;
}

// id and a path are required. Size and mtime fall back to 0 when absent or of the wrong type, and
// a sha that fails the check becomes none rather than rejecting the entry.
std::optional<RemoteEntry> remote_entry_from_json(const json& value, const std::optional<std::string>& path) {
  auto id = json_text(member_or_null(value, "id"));
  if (!id) return std::nullopt;
  auto entry_path = path ? path : json_text(member_or_null(value, "path"));
  if (!entry_path) return std::nullopt;
  RemoteEntry entry;
  entry.id = std::move(*id);
  entry.path = std::move(*entry_path);
  entry.size = json_uint64(member_or_null(value, "size")).value_or(0);
  entry.mtime = json_number(member_or_null(value, "mtime")).value_or(0);
  entry.sha = json_sha(member_or_null(value, "sha"));
  return entry;
}

// Only n, kind, id and path are required; the other members stay none when absent or malformed,
// unlike a listing entry, which falls back to 0.
std::optional<ChangeEvent> change_event_from_json(const json& value) {
  auto n = json_int64(member_or_null(value, "n"));
  auto kind = json_text(member_or_null(value, "kind"));
  auto id = json_text(member_or_null(value, "id"));
  auto path = json_text(member_or_null(value, "path"));
  if (!n || !kind || !id || !path) return std::nullopt;
  ChangeEvent event;
  event.n = *n;
  event.kind = std::move(*kind);
  event.id = std::move(*id);
  event.path = std::move(*path);
  event.was = json_text(member_or_null(value, "was"));
  event.size = json_uint64(member_or_null(value, "size"));
  event.mtime = json_number(member_or_null(value, "mtime"));
  event.sha = json_sha(member_or_null(value, "sha"));
  return event;
}

// One malformed event rejects the whole answer. reset and more are set only by the boolean true; 1
// or "true" leaves them false.
std::optional<Changes> changes_from_json(const json& value) {
  const json* events = member(value, "events");
  auto cursor = json_int64(member_or_null(value, "cursor"));
  if (!events || !events->is_array() || !cursor) return std::nullopt;
  Changes changes;
  changes.cursor = *cursor;
  changes.reset = member_or_null(value, "reset") == true;
  changes.more = member_or_null(value, "more") == true;
  for (const json& item : *events) {
    auto event = change_event_from_json(item);
    if (!event) return std::nullopt;
    changes.events.push_back(std::move(*event));
  }
  return changes;
}

std::optional<ChangeEvent> event_relative_to(ChangeEvent event, std::string_view there) {
  if (there.empty()) return event;
  std::optional<std::string> was;
  // was is mapped before the branch so both outcomes can use it; a was outside the folder becomes
  // none.
  if (event.was) was = local_path_of(there, *event.was);
  // With there "Docs", a move from "Other/x" to "Docs/a" comes back with path "a" and no was, so
  // it reads as an arrival.
  if (auto inside = local_path_of(there, event.path)) {
    event.path = std::move(*inside);
    event.was = std::move(was);
    return event;
  }
  // Gone from this folder: a new file elsewhere is none of its business; a
  // move out of it is a removal of its old place.
  if (event.kind == "put") return std::nullopt;
  // A move from "Docs/x" to "Other/a" becomes a delete with an empty path and was "x"; any other
  // kind that ends outside the folder is turned into a delete the same way.
  event.kind = "delete";
  event.path.clear();
  event.was = std::move(was);
  return event;
}

Result<Changes> fetch_changes(const ApiClient& client, std::int64_t cursor, std::uint32_t wait) {
  // A request the server may hold goes on poll_agent; wait 0 uses the ordinary agent.
  auto agent = wait > 0 ? client.poll_agent : client.agent;
  auto answer = send_read_json(client, changes_request(agent, endpoint_url(client, "/sync/changes"), cursor, wait),
                               feed_answer_cap);
  if (!answer) return fail(answer.error());
  auto& [status, value] = *answer;
  if (status != 200) return fail(SyncError::server(status, answer_error_text(value)));
  // Events are filtered only after the whole answer is read, so the returned cursor also passes
  // events that were dropped for lying outside the folder.
  auto changes = changes_from_json(value);
  if (!changes) return fail(not_from_service_error());
  std::vector<ChangeEvent> relative;
  relative.reserve(changes->events.size());
  for (auto& event : changes->events) {
    if (auto kept = event_relative_to(std::move(event), client.there)) relative.push_back(std::move(*kept));
  }
  changes->events = std::move(relative);
  return std::move(*changes);
}

// A non-string item fails the whole list, while folders outside `there` and `there` itself are
// left out.
Result<std::vector<std::string>> list_folders(const ApiClient& client) {
  auto answer = get_json(client, "/sync/folders", {}, folder_list_answer_cap);
  if (!answer) return fail(answer.error());
  const json* folders = member(*answer, "folders");
  if (!folders || !folders->is_array()) return fail(not_from_service_error());
  std::vector<std::string> relative;
  for (const json& item : *folders) {
    if (!item.is_string()) return fail(not_from_service_error());
    if (auto inside = local_path_of(client.there, item.get<std::string>())) relative.push_back(std::move(*inside));
  }
  return relative;
}

Result<JsonAnswer> move_remote(const ApiClient& client, std::string_view from, std::string_view to,
                               const std::optional<std::string>& base) {
  // An absent base is sent as JSON null; both paths are mapped into the client's drive folder.
  json body = {
      {"base", optional_text_json(base)}, {"from", remote_path(client, from)}, {"to", remote_path(client, to)}};
  return post_json(client, "/sync/move", body);
}

Result<JsonAnswer> make_remote_dir(const ApiClient& client, std::string_view relative) {
  return post_json(client, "/sync/mkdir", json{{"path", remote_path(client, relative)}});
}

Result<JsonAnswer> delete_remote_dir(const ApiClient& client, std::string_view relative) {
  // Unlike delete_remote, this sends "empty": true and no base.
  return post_json(client, "/sync/delete", json{{"empty", true}, {"path", remote_path(client, relative)}});
}

Result<JsonAnswer> delete_remote(const ApiClient& client, std::string_view relative,
                                 const std::optional<std::string>& base) {
  return post_json(client, "/sync/delete",
                   json{{"base", optional_text_json(base)}, {"path", remote_path(client, relative)}});
}

}  // namespace vostal
