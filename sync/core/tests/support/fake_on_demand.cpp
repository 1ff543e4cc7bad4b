// The scripted files on demand: the test's function, else the wrapped folder.
#include "support/fake_on_demand.h"

namespace vostal::testing {

namespace fs = std::filesystem;

// An empty std::function tests false, so setting a hook back to {} returns that one call to the
// wrapped folder.
std::optional<PlaceholderView> FakeOnDemand::placeholder_state(const fs::path& path) const {
  return state ? state(path) : inner_->placeholder_state(path);
}

Result<PlaceAnswer> FakeOnDemand::place(Session& session, std::string_view relative,
                                        const std::optional<LocalFact>& local, const RemoteEntry& row,
                                        std::string_view sha) {
  // A set hook replaces the wrapped call entirely; inner_ never sees that call.
  if (place_as) return place_as(session, relative, local, row, sha);
  return inner_->place(session, relative, local, row, sha);
}

Result<void> FakeOnDemand::mark_in_sync(const fs::path& path, std::string_view id, std::string_view sha,
                                        const LocalStat& expected) {
  if (mark_as) return mark_as(path, id, sha, expected);
  return inner_->mark_in_sync(path, id, sha, expected);
}

Result<void> FakeOnDemand::hydrate(const fs::path& path) {
  return hydrate_as ? hydrate_as(path) : inner_->hydrate(path);
}

Result<void> FakeOnDemand::dehydrate(const fs::path& path, std::string_view sha) {
  return dehydrate_as ? dehydrate_as(path, sha) : inner_->dehydrate(path, sha);
}

Result<void> FakeOnDemand::reset_pin(const fs::path& folder) {
  return reset_pin_as ? reset_pin_as(folder) : inner_->reset_pin(folder);
}

Result<void> FakeOnDemand::revert(const fs::path& path) { return revert_as ? revert_as(path) : inner_->revert(path); }

// A null listings pointer falls back to whatever lister the wrapped folder gives.
FolderLister* FakeOnDemand::lister() { return listings ? listings : inner_->lister(); }

Result<std::uint64_t> FakeOnDemand::free_bytes(const fs::path& path) {
  return free_as ? free_as(path) : inner_->free_bytes(path);
}

}  // namespace vostal::testing
