// Files on demand as a test scripts them: each call goes to the test's function where one is
// set, and to the folder it wraps ("off" unless the test gives another) where none is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/on_demand_folder.h"

namespace vostal::testing {

// Every overridden call except connect, disconnect and problem can be taken over by one public
// hook. Those three always go to the wrapped folder.
class FakeOnDemand final : public OnDemandFolder {
 public:
  // The wrapped folder is held by shared pointer, so a test may keep its own pointer to it.
  explicit FakeOnDemand(std::shared_ptr<OnDemandFolder> inner = files_on_demand_off()) : inner_(std::move(inner)) {}

  using PathCall = std::function<Result<void>(const std::filesystem::path&)>;

  // Takes over placeholder_state and receives the same path the caller asked about.
  std::function<std::optional<PlaceholderView>(const std::filesystem::path&)> state;
  // Takes over place with all its arguments, the session included, so a script can still act on
  // the session or return an error.
  std::function<Result<PlaceAnswer>(Session&, std::string_view, const std::optional<LocalFact>&, const RemoteEntry&,
                                    std::string_view)>
      place_as;
  // Takes over mark_in_sync, with the path, id, sha and expected stat as the caller gave them.
  std::function<Result<void>(const std::filesystem::path&, std::string_view, std::string_view, const LocalStat&)>
      mark_as;
  // Each path hook takes over the call it is named for: hydrate_as, reset_pin_as and revert_as,
  // and free_as for free_bytes.
  PathCall hydrate_as;
  std::function<Result<void>(const std::filesystem::path&, std::string_view)> dehydrate_as;
  PathCall reset_pin_as;
  PathCall revert_as;
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_as;
  FolderLister* listings = nullptr;  // none: the wrapped folder's listings

  std::optional<PlaceholderView> placeholder_state(const std::filesystem::path& path) const override;
  Result<PlaceAnswer> place(Session& session, std::string_view relative, const std::optional<LocalFact>& local,
                            const RemoteEntry& row, std::string_view sha) override;
  Result<void> mark_in_sync(const std::filesystem::path& path, std::string_view id, std::string_view sha,
                            const LocalStat& expected) override;
  Result<void> hydrate(const std::filesystem::path& path) override;
  Result<void> dehydrate(const std::filesystem::path& path, std::string_view sha) override;
  Result<void> reset_pin(const std::filesystem::path& folder) override;
  Result<void> revert(const std::filesystem::path& path) override;
  FolderLister* lister() override;
  Result<std::uint64_t> free_bytes(const std::filesystem::path& path) override;
  // These three have no hook, so the wrapped folder is connected to and disconnected from the
  // session even when every other call is scripted.
  void connect(Session& session) override { inner_->connect(session); }
  void disconnect(Session& session) override { inner_->disconnect(session); }
  std::optional<std::string> problem() const override { return inner_->problem(); }

 private:
  std::shared_ptr<OnDemandFolder> inner_;
};

}  // namespace vostal::testing
