// The installed placeholder operations, with the answers that hold while none is installed.
#include "engine/placeholder_writer.h"

#include <cerrno>
#include <mutex>

#include "engine/session.h"

namespace vostal {

namespace {

// The operations installed for the process, with the mutex that every read and every install
// takes.
struct Installed {
  std::mutex mutex;
  PlaceholderWriter writer;
};

// A function-local static, so the state is built on first use, whichever caller comes first.
Installed& installed() {
  static Installed state;
  return state;
}

// Gives a copy taken under the lock, so a caller runs its operation without holding the mutex and
// is unaffected by an install made meanwhile.
PlaceholderWriter current() {
  std::lock_guard lock(installed().mutex);
  return installed().writer;
}

}  // namespace

void install_placeholder_writer(PlaceholderWriter writer) {
  std::lock_guard lock(installed().mutex);
  installed().writer = std::move(writer);
}

Result<PlaceAnswer> create_placeholder(Session& session, std::string_view relative,
                                       const std::optional<LocalFact>& fact, const RemoteEntry& row,
                                       std::string_view sha) {
  auto writer = current();
  // With no create operation installed, every fetch is answered DownloadNeeded.
  if (!writer.create_placeholder) return PlaceAnswer::DownloadNeeded;
  return writer.create_placeholder(session, relative, fact, row, sha);
}

Result<void> set_placeholder_identity(const std::filesystem::path& path, std::string_view id, std::string_view sha,
                                      const LocalStat& expected) {
  auto writer = current();
  // With no identity operation installed, writing an identity fails with ENOTSUP.
  if (!writer.set_placeholder_identity) return fail(SyncError::io(ENOTSUP));
  return writer.set_placeholder_identity(path, id, sha, expected);
}

}  // namespace vostal
