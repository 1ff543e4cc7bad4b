// What the drive holds and how it changes: listing records, the change feed,
// drive paths of a synced folder, and the folder and file operations.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "ground/error.h"
#include "lib/remote_entry.h"

namespace vostal {

struct ChangeEvent {
  std::int64_t n = 0;
  std::string kind;  // "put", "move", "delete"; others pass unchanged
  std::string id;
  std::string path;  // after the event
  std::optional<std::string> was;
  std::optional<std::uint64_t> size;
  std::optional<double> mtime;
  std::optional<std::string> sha;

  bool operator==(const ChangeEvent&) const = default;
};

struct Changes {
  std::vector<ChangeEvent> events;
  std::int64_t cursor = 0;
  bool reset = false;
  bool more = false;
};

// The drive path of a relative path of the client's folder.
std::string remote_path(const ApiClient& client, std::string_view relative);
// The relative path of a drive path within a drive folder; none outside it or for the folder itself.
std::optional<std::string> local_path_of(std::string_view folder, std::string_view drive_path);

// JSON readings of drive answers.
// The member `key` of an object; null when absent or when `object` is no object.
const nlohmann::json& member_or_null(const nlohmann::json& object, const char* key);
std::optional<std::string> json_text(const nlohmann::json& value);
std::optional<double> json_number(const nlohmann::json& value);
nlohmann::json optional_text_json(const std::optional<std::string>& text);
// An integer that fits a signed 64-bit value (never a float).
std::optional<std::int64_t> json_int64(const nlohmann::json& value);
// A non-negative integer.
std::optional<std::uint64_t> json_uint64(const nlohmann::json& value);
// A content sha: 64 lowercase hexadecimal digits, nothing else.
std::optional<std::string> json_sha(const nlohmann::json& value);

// One drive file; `path` given by the caller replaces the answer's "path".
std::optional<RemoteEntry> remote_entry_from_json(const nlohmann::json& value,
                                                  const std::optional<std::string>& path = std::nullopt);
std::optional<ChangeEvent> change_event_from_json(const nlohmann::json& value);
// An answer of the change feed; none when a required part is missing or wrong.
std::optional<Changes> changes_from_json(const nlohmann::json& value);
// The event seen from the drive folder `there`; none when it is dropped.
std::optional<ChangeEvent> event_relative_to(ChangeEvent event, std::string_view there);

// Changes after the cursor; with wait > 0 the server may hold the answer that long.
Result<Changes> fetch_changes(const ApiClient& client, std::int64_t cursor, std::uint32_t wait);
// The drive's folders within the client's folder, as relative paths.
Result<std::vector<std::string>> list_folders(const ApiClient& client);

Result<JsonAnswer> move_remote(const ApiClient& client, std::string_view from, std::string_view to,
                               const std::optional<std::string>& base);
Result<JsonAnswer> make_remote_dir(const ApiClient& client, std::string_view relative);
Result<JsonAnswer> delete_remote_dir(const ApiClient& client, std::string_view relative);
Result<JsonAnswer> delete_remote(const ApiClient& client, std::string_view relative,
                                 const std::optional<std::string>& base);

}  // namespace vostal
