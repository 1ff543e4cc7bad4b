// The sync-root support answer, and the folders' remembered probe answers.
#include "cloud/sync_root_support.h"

#include <map>
#include <mutex>
#include <string>

#include "cloud/cloud_layer.h"
#include "cloud/root_mount.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Held across every probe as well: a folder is probed by one thread at a time, and one that a
// connection has probed (and may then mount over) is never probed again from another thread.
std::mutex g_probe_mu;
std::map<std::string, bool> g_answers;  // by the folder's normal form; guarded by g_probe_mu

std::string folder_key(const fs::path& folder) {
  std::string key = folder.lexically_normal().native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// With g_probe_mu held.
Result<bool> probe_and_remember(const fs::path& folder, const PlaceholderStorageProbe& probe) {
  auto keeps = probe(folder);
  if (keeps) g_answers[folder_key(folder)] = *keeps;
  return keeps;
}

}  // namespace

bool sync_roots_supported() { return cloud::root_mounts_work(); }

PlaceholderStorageProbe placeholder_storage_probe() { return cloud::probe_placeholder_storage; }

Result<bool> probe_sync_root_folder(const fs::path& folder, const PlaceholderStorageProbe& probe) {
  std::lock_guard lock(g_probe_mu);
  return probe_and_remember(folder, probe);
}

bool folder_keeps_placeholders(const fs::path& folder) {
  std::lock_guard lock(g_probe_mu);
  // A folder of this process's own mount always has an answer: every connection probes first.
  if (auto known = g_answers.find(folder_key(folder)); known != g_answers.end()) return known->second;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return true;
  auto keeps = probe_and_remember(folder, placeholder_storage_probe());
  return !keeps || *keeps;
}

}  // namespace vostal
