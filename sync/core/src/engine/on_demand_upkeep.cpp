// The installed files-on-demand operations and their unavailable defaults.
#include "engine/on_demand_upkeep.h"

#include "platform/host_facts.h"

namespace vostal {

namespace {

SyncError unavailable() { return SyncError::io_text("Files on demand are not available on this computer."); }

// Built fresh on each call; it gives the installed set its first contents and is the base that
// install and reset start from.
OnDemandUpkeep unavailable_upkeep() {
  OnDemandUpkeep u;
  u.hydrate_placeholder = [](const std::filesystem::path&) -> Result<void> { return fail(unavailable()); };
  u.dehydrate_placeholder = [](const std::filesystem::path&, std::string_view) -> Result<void> {
    return fail(unavailable());
  };
  // Both take only a path and fail the same way, so they reuse the hydrate lambda.
  u.reset_pin = u.hydrate_placeholder;
  u.revert_placeholder = u.hydrate_placeholder;
  u.set_placeholder_identity = [](const std::filesystem::path&, std::string_view, std::string_view,
                                  const LocalStat&) -> Result<void> { return fail(unavailable()); };
  // Free space and listings work without the layer, through the file system and the plain system
  // lister.
  u.free_bytes = [](const std::filesystem::path& p) { return free_space_bytes(p); };
  u.lister = []() -> FolderLister& { return system_folder_lister(); };
  return u;
}

// Written once at start-up or by a test before its turns; read by the turn's thread.
OnDemandUpkeep& installed() {
  // Filled with the unavailable forms on first use, so on_demand_upkeep never hands out an empty
  // std::function.
  static OnDemandUpkeep upkeep = unavailable_upkeep();
  return upkeep;
}

}  // namespace

const OnDemandUpkeep& on_demand_upkeep() { return installed(); }

void install_on_demand_upkeep(OnDemandUpkeep upkeep) {
  // Merging starts from the defaults, not from what is installed: installing only hydrate after
  // hydrate and free_bytes puts free_bytes back to the file system's form.
  OnDemandUpkeep merged = unavailable_upkeep();
  if (upkeep.hydrate_placeholder) merged.hydrate_placeholder = std::move(upkeep.hydrate_placeholder);
  if (upkeep.dehydrate_placeholder) merged.dehydrate_placeholder = std::move(upkeep.dehydrate_placeholder);
  if (upkeep.reset_pin) merged.reset_pin = std::move(upkeep.reset_pin);
  if (upkeep.set_placeholder_identity) merged.set_placeholder_identity = std::move(upkeep.set_placeholder_identity);
  if (upkeep.revert_placeholder) merged.revert_placeholder = std::move(upkeep.revert_placeholder);
  if (upkeep.free_bytes) merged.free_bytes = std::move(upkeep.free_bytes);
  if (upkeep.lister) merged.lister = std::move(upkeep.lister);
  installed() = std::move(merged);
}

void reset_on_demand_upkeep() { installed() = unavailable_upkeep(); }

}  // namespace vostal
