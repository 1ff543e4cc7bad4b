// The sync-root registry file: read whole, changed under a lock, replaced atomically.
#include "cloud/sync_root_registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "cloud/root_mount.h"
#include "ground/hex.h"
#include "ground/path_text.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace vostal::cloud {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Removes a trailing separator that lexically_normal keeps, so that "/home/u/Drive/" is stored and
// compared as "/home/u/Drive". The root "/" has no relative part and stays as it is.
fs::path normal_folder(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

// ordered_json keeps the keys in this order in the written file. The context bytes go out as
// lowercase hex, which parse turns back with hex_decode.
ordered_json to_json(const SyncRootRecord& r) {
  return ordered_json{{"id", r.id},
                      {"path", r.path.string()},
                      {"display_name", r.display_name},
                      {"icon", r.icon},
                      {"version", r.version},
                      {"hydration_policy", r.hydration_policy},
                      {"hydration_policy_modifier", r.hydration_policy_modifier},
                      {"population_policy", r.population_policy},
                      {"in_sync_policy", r.in_sync_policy},
                      {"hardlink_policy", r.hardlink_policy},
                      {"show_siblings_as_group", r.show_siblings_as_group},
                      {"allow_pinning", r.allow_pinning},
                      {"context", hex_lower(r.context)}};
}

SyncError damaged(const fs::path& file, const std::string& why) {
  return SyncError::io_text("the sync-root registry " + file.string() + " cannot be read: " + why);
}

// Every key is required. A missing one throws out_of_range from at(), and a wrong type throws
// type_error from get (an "allow_pinning" of "yes", say). Both are caught below, so one bad entry
// makes the whole registry unreadable rather than dropping that root.
Result<std::vector<SyncRootRecord>> parse(const fs::path& file, const std::string& text) {
  std::vector<SyncRootRecord> out;
  try {
    ordered_json doc = ordered_json::parse(text);
    for (const auto& j : doc.at("roots")) {
      SyncRootRecord r;
      r.id = j.at("id").get<std::string>();
      r.path = j.at("path").get<std::string>();
      r.display_name = j.at("display_name").get<std::string>();
      r.icon = j.at("icon").get<std::string>();
      r.version = j.at("version").get<std::string>();
      r.hydration_policy = j.at("hydration_policy").get<std::uint32_t>();
      r.hydration_policy_modifier = j.at("hydration_policy_modifier").get<std::uint32_t>();
      r.population_policy = j.at("population_policy").get<std::uint32_t>();
      r.in_sync_policy = j.at("in_sync_policy").get<std::uint32_t>();
      r.hardlink_policy = j.at("hardlink_policy").get<std::uint32_t>();
      r.show_siblings_as_group = j.at("show_siblings_as_group").get<bool>();
      r.allow_pinning = j.at("allow_pinning").get<bool>();
      // A context that is not hexadecimal fails the whole read from inside the try, like a JSON
      // error.
      auto context = hex_decode(j.at("context").get<std::string>());
      if (!context) return fail(damaged(file, "a context is not hexadecimal"));
      r.context = *context;
      out.push_back(std::move(r));
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(damaged(file, e.what()));
  }
  return out;
}

// A registry holds a few hundred bytes per sync root; anything near this is no registry.
constexpr std::size_t kRegistryCap = 16u << 20;

// The registry's text; empty when there is no registry yet.
Result<std::string> read_text(const fs::path& file) {
  // 16u << 20 caps the read at 16 MiB.
  auto text = read_regular_file(file, kRegistryCap);
  // Only a missing file counts as an empty registry. Any other failure, such as EACCES, is passed
  // on.
  if (!text && text.error().os_code == ENOENT) return std::string();
  return text;
}

Result<void> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  // Parents are made with the default mode, and their errors are ignored here. If they could not
  // be made, the mkdir below reports ENOENT.
  fs::create_directories(folder.parent_path(), ec);
  // Only the last folder is made 0700. An existing one passes through EEXIST and keeps whatever
  // mode it has.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error());
  return {};
}

}  // namespace

Result<SyncRootRegistry> SyncRootRegistry::for_user() {
  fs::path base;
  // XDG_DATA_HOME and HOME are used only when absolute. Otherwise the password entry's home is
  // used. With XDG_DATA_HOME unset and HOME=/home/u, the file is
  // /home/u/.local/share/vostal-cf/sync-roots.json.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || *home != '/') return fail(SyncError::io_text("the user's home folder is unknown"));
    base = fs::path(home) / ".local" / "share";
  }
  return SyncRootRegistry(base / "vostal-cf" / "sync-roots.json");
}

Result<std::vector<SyncRootRecord>> SyncRootRegistry::roots() const {
  auto text = read_text(file_);
  if (!text) return fail(text.error());
  // An existing but empty file also reads as no roots.
  if (text->empty()) return std::vector<SyncRootRecord>{};
  return parse(file_, *text);
}

Result<std::optional<SyncRootRecord>> SyncRootRegistry::root_holding(const fs::path& folder) const {
  auto all = roots();
  if (!all) return fail(all.error());
  // The engine names the files of a mounted root underneath the mount.
  const fs::path named = folder_path_of(folder);
  // The first registered root containing the folder wins. register_root refuses overlapping roots,
  // so normally no second one could match.
  for (auto& r : *all) {
    if (path_lies_in(named, r.path)) return std::optional<SyncRootRecord>(std::move(r));
  }
  return std::optional<SyncRootRecord>{};
}

namespace {

// Writers take this lock; readers need none, since the file is only ever replaced whole.
Result<UniqueFd> lock_registry(const fs::path& file) {
  if (auto made = make_private_folder(file.parent_path()); !made) return fail(made.error());
  // The lock is taken on a separate file because the registry itself is replaced whole, so a lock
  // held on its old descriptor would not bind the next writer.
  fs::path lock_file = file;
  lock_file += ".lock";
  UniqueFd fd(open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(last_os_error());
  // flock is retried when a signal interrupts it. The lock lasts until the returned descriptor is
  // closed.
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  return fd;
}

}  // namespace

Result<void> SyncRootRegistry::register_root(const SyncRootRecord& record) {
  // These checks run before the lock. stat follows links, so a link to a folder passes.
  if (record.id.empty()) return fail(SyncError::io_text("a sync root needs an id"));
  if (!record.path.is_absolute()) return fail(SyncError::io_text("a sync root needs a full path"));
  struct stat st {};
  if (stat(record.path.c_str(), &st) != 0) return fail(last_os_error());
  if (!S_ISDIR(st.st_mode)) return fail(SyncError::io(ENOTDIR));

  auto lock = lock_registry(file_);
  if (!lock) return fail(lock.error());
  // The roots are read again under the lock, so two writers cannot lose each other's changes.
  auto all = roots();
  if (!all) return fail(all.error());
  SyncRootRecord added = record;
  added.path = normal_folder(record.path);
  std::vector<SyncRootRecord> kept;
  for (auto& r : *all) {
    // A record with the same id is replaced, not duplicated.
    if (r.id == added.id) continue;
    // Overlap is checked both ways. Adding /home/u/Drive/Work while /home/u/Drive is registered
    // fails, and so does the reverse.
    if (path_lies_in(added.path, r.path) || path_lies_in(r.path, added.path))
      return fail(
          SyncError::io_text("the folder " + added.path.string() + " overlaps the sync root " + r.path.string()));
    kept.push_back(std::move(r));
  }
  kept.push_back(std::move(added));
  return save(kept);
}

Result<void> SyncRootRegistry::unregister_root(std::string_view id) {
  auto lock = lock_registry(file_);
  if (!lock) return fail(lock.error());
  auto all = roots();
  if (!all) return fail(all.error());
  auto it = std::find_if(all->begin(), all->end(), [&](const SyncRootRecord& r) { return r.id == id; });
  // Removing an id that is not registered is an error, not a no-op.
  if (it == all->end()) return fail(SyncError::io_text("no sync root is registered as " + std::string(id)));
  all->erase(it);
  return save(*all);
}

// Called only with the writers' lock held. The text is indented by two spaces and written with
// mode 0600.
Result<void> SyncRootRegistry::save(const std::vector<SyncRootRecord>& roots) const {
  ordered_json list = ordered_json::array();
  for (const auto& r : roots) list.push_back(to_json(r));
  std::string text = ordered_json{{"roots", list}}.dump(2);
  return replace_file(file_, text, 0600);
}

}  // namespace vostal::cloud
