// What a turn asks of the files-on-demand layer: bring content in, free it, reset pins,
// write identities, turn placeholders back into plain files, and the free space of a
// disk. The layer installs its operations; a test installs a fake one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "ground/error.h"
#include "platform/folder_listing.h"
#include "scan/local_scan.h"

namespace vostal {

struct OnDemandUpkeep {
  using PathCall = std::function<Result<void>(const std::filesystem::path&)>;

  PathCall hydrate_placeholder;  // returns once the content is on the disk
  // Frees the content of a file in step, once its bytes are found to be that content (sha).
  std::function<Result<void>(const std::filesystem::path&, std::string_view sha)> dehydrate_placeholder;
  PathCall reset_pin;  // the folder's pin state back to unspecified
  // Marks in sync only while the file has the size and time of its base row (`expected`).
  std::function<Result<void>(const std::filesystem::path&, std::string_view id, std::string_view sha,
                             const LocalStat& expected)>
      set_placeholder_identity;
  PathCall revert_placeholder;  // a placeholder file or folder becomes a plain one
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_bytes;
  // Listings that carry the placeholder attribute bits.
  std::function<FolderLister&()> lister;
};

// The installed operations. Until the layer installs its own, every placeholder call
// fails as unavailable, free space comes from the file system and listings are plain.
const OnDemandUpkeep& on_demand_upkeep();

// Installs the operations for the process; missing ones keep their unavailable form.
void install_on_demand_upkeep(OnDemandUpkeep upkeep);

// Puts back the unavailable forms (for tests that installed a fake).
void reset_on_demand_upkeep();

}  // namespace vostal
