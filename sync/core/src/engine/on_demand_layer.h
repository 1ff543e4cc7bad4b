// What the engine asks of the files-on-demand layer. The layer plugs itself in when
// it exists; until then nothing is a placeholder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vostal {

// What the plan needs to know of one placeholder.
struct PlaceholderView {
  std::string id;
  std::string sha;
  bool dehydrated = false;  // its content is not on the disk
  bool in_sync = false;
};

struct OnDemandLayer {
  // The placeholder at a full local path; none for a plain file or when unreadable.
  std::optional<PlaceholderView> (*placeholder_state)(const std::filesystem::path& path) = nullptr;
};

// The layer in use; its functions are null while none is installed.
const OnDemandLayer& on_demand_layer();
// Installs the layer for the process; called once, before any plan is made.
void install_on_demand_layer(const OnDemandLayer& layer);

// The placeholder at the path, through the installed layer; none without one.
std::optional<PlaceholderView> placeholder_at(const std::filesystem::path& path);

}  // namespace vostal
