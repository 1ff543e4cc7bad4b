// The sync-root support answer, and the folders' remembered probe answers.
#include "platform/cloud/sync_root_support.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/cloud/cloud_layer.h"
#include "platform/cloud/root_mount.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

std::mutex g_answers_mu;
std::map<std::string, bool> g_answers;  // by the folder's normal form; guarded by g_answers_mu

std::string folder_key(const fs::path& folder) {
  std::string key = folder.lexically_normal().native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

void remember(const fs::path& folder, bool keeps) {
  std::lock_guard lock(g_answers_mu);
  g_answers[folder_key(folder)] = keeps;
}

std::optional<bool> remembered(const fs::path& folder) {
  std::lock_guard lock(g_answers_mu);
  auto found = g_answers.find(folder_key(folder));
  if (found == g_answers.end()) return std::nullopt;
  return found->second;
}

}  // namespace

bool sync_roots_supported() { return cloud::root_mounts_work(); }

PlaceholderStorageProbe placeholder_storage_probe() { return cloud::probe_placeholder_storage; }

Result<bool> probe_sync_root_folder(const fs::path& folder, const PlaceholderStorageProbe& probe) {
  auto keeps = probe(folder);
  if (keeps) remember(folder, *keeps);
  return keeps;
}

bool folder_keeps_placeholders(const fs::path& folder) {
  if (auto known = remembered(folder)) return *known;
  // A folder of this process's own mount always has an answer: every connection probes first.
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return true;
  auto keeps = probe_sync_root_folder(folder, placeholder_storage_probe());
  return !keeps || *keeps;
}

}  // namespace vostal
