// The engine's files-on-demand seams, served by the placeholder operations.
#include "ondemand/engine_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "engine/on_demand_layer.h"
#include "engine/on_demand_upkeep.h"
#include "engine/placeholder_writer.h"
#include "ondemand/placeholders.h"
#include "platform/folder_listing.h"
#include "platform/placeholder_attributes.h"

namespace vostal {

namespace {

namespace fs = std::filesystem;

// A path that is no placeholder, or whose facts cannot be read, gives nullopt; the id and sha
// strings are moved into the view.
std::optional<PlaceholderView> view_of(const fs::path& path) {
  auto facts = ondemand::placeholder_state(path);
  if (!facts) return std::nullopt;
  return PlaceholderView{std::move(facts->id), std::move(facts->sha), facts->dehydrated, facts->in_sync};
}

// With the expected stat, the mark fails when the file is no longer a regular file of that size
// and modification time, checked on the exclusive handle.
Result<void> mark(const fs::path& path, std::string_view id, std::string_view sha, const LocalStat& expected) {
  return ondemand::set_placeholder_identity(path, id, sha, expected);
}

// The handle is opened for writing, which refuses a link. A failing pin call is turned into an Io
// error with trailing white space trimmed.
Result<void> reset_pin(const fs::path& folder) {
  auto handle = ondemand::open_cf_handle(folder, true);
  if (!handle) return fail(handle.error());
  if (auto done = cloud::set_pin_state(*handle, cloud::PinState::Unspecified); !done)
    return fail(ondemand::hresult_error(done.error()));
  return {};
}

// This uses the same handle rules and error conversion as reset_pin.
Result<void> revert(const fs::path& path) {
  auto handle = ondemand::open_cf_handle(path, true);
  if (!handle) return fail(handle.error());
  if (auto done = cloud::revert(*handle); !done) return fail(ondemand::hresult_error(done.error()));
  return {};
}

// Listings see placeholders and pin states as the layer keeps them.
class PlaceholderAttributes final : public AttributeSource {
 public:
  // Only entries with a layer record get new attributes and a reparse tag. A missing record, a
  // read error or a failed fstatat leaves the listed entry as it was. AT_SYMLINK_NOFOLLOW stats a
  // link itself.
  void complete(int folder_fd, const fs::path& folder, ListedEntry& entry) const override {
    auto record = cloud::read_record(folder / entry.name, false);
    if (!record || !*record) return;
    struct stat st {};
    if (::fstatat(folder_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const cloud::EntryAttributes seen = cloud::attributes_for(st, &**record);
    entry.attributes = seen.attributes;
    entry.reparse_tag = seen.reparse_tag;
  }
};

}  // namespace

// Both the placeholder writer and the upkeep mark through the expected-stat overload.
void install_on_demand() {
  set_attribute_source(std::make_shared<PlaceholderAttributes>());
  install_on_demand_layer(OnDemandLayer{view_of});
  install_placeholder_writer(PlaceholderWriter{ondemand::create_placeholder, mark});
  OnDemandUpkeep upkeep;
  upkeep.hydrate_placeholder = ondemand::hydrate_placeholder;
  upkeep.dehydrate_placeholder = ondemand::dehydrate_placeholder;
  upkeep.reset_pin = reset_pin;
  upkeep.set_placeholder_identity = mark;
  upkeep.revert_placeholder = revert;
  install_on_demand_upkeep(std::move(upkeep));
}

}  // namespace vostal
