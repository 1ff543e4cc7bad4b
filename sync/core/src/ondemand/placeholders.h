// Placeholders of the sync folder and their identity: reading what a placeholder is, marking
// files in sync, bringing content in and freeing it, and making placeholders instead of downloads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/placeholder_handle.h"
#include "engine/on_demand_folder.h"
#include "ground/error.h"
#include "lib/remote_entry.h"
#include "scan/local_scan.h"

namespace vostal {

struct Session;

// The engine reaches these through the files-on-demand folder (ondemand/files_on_demand_folder.h).
namespace ondemand {

// The bytes stored with a placeholder: the drive file id, one line feed, the content sha.
// Folders made placeholders on the way to a file carry a single line feed.
struct PlaceholderIdentity {
  std::string bytes;

  static PlaceholderIdentity of(std::string_view id, std::string_view sha);
  static PlaceholderIdentity folder() { return {"\n"}; }
};

// What a placeholder is at this moment.
struct PlaceholderFacts {
  std::string id;
  std::string sha;
  bool dehydrated = false;  // its content is not on the disk
  bool in_sync = false;
  bool keep_as_copy = false;  // see PlaceholderView
};

using CfHandle = cloud::PlaceholderHandle;

// Opened just for one call. For writing the open is exclusive and a link is refused, so
// nothing is ever written through a link.
Result<CfHandle> open_cf_handle(const std::filesystem::path& path, bool for_writing);

// A failed placeholder call as the Io error the engine reports: the layer's own message.
SyncError hresult_error(const SyncError& failure);

// (id, sha) of identity bytes; invalid UTF-8 becomes U+FFFD.
std::pair<std::string, std::string> parse_identity(std::string_view bytes);

// None for a plain file, a folder that is no placeholder, or anything unreadable.
std::optional<PlaceholderFacts> placeholder_state(const std::filesystem::path& path);

// Writes the identity and marks the file in sync, making it a placeholder when it is none.
Result<void> set_placeholder_identity(const std::filesystem::path& path, std::string_view id, std::string_view sha);
// The same, but only while the file still has the size and time it was last synced with
// (`expected`), checked on the open handle right before marking: an edit the engine has not
// seen yet must never be marked in sync, or freeing the file later would throw it away.
Result<void> set_placeholder_identity(const std::filesystem::path& path, std::string_view id, std::string_view sha,
                                      const LocalStat& expected);

// Makes the folder and every folder between it and its connected sync root placeholders,
// top down. Failures are ignored.
void convert_to_placeholder(const std::filesystem::path& folder);

// Returns once the content is on the disk (served through the fetch callback).
Result<void> hydrate_placeholder(const std::filesystem::path& path);
// Frees the content and resets the pin state, but only after reading the file: "in sync"
// knows the size, time and inode, not the bytes, so a rewrite that keeps all three would
// otherwise become holes. When the content is not `sha`, the file loses its in-sync mark
// and stays whole.
Result<void> dehydrate_placeholder(const std::filesystem::path& path, std::string_view sha);

// Places a placeholder for the drive row instead of downloading it, when files on demand is
// active; records the base row of what was placed.
Result<PlaceAnswer> create_placeholder(Session& session, std::string_view relative,
                                       const std::optional<LocalFact>& local, const RemoteEntry& row,
                                       std::string_view sha);

}  // namespace ondemand
}  // namespace vostal
