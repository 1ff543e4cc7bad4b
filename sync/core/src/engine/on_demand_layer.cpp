// The installed files-on-demand layer.
#include "engine/on_demand_layer.h"

namespace vostal {

namespace {
OnDemandLayer& installed() {
  static OnDemandLayer layer;
  return layer;
}
}  // namespace

const OnDemandLayer& on_demand_layer() { return installed(); }

// Copies the whole struct, so a null member in the argument replaces an installed function.
void install_on_demand_layer(const OnDemandLayer& layer) { installed() = layer; }

std::optional<PlaceholderView> placeholder_at(const std::filesystem::path& path) {
  // Null until a layer is installed, and then every path reads as no placeholder.
  auto fn = installed().placeholder_state;
  if (fn == nullptr) return std::nullopt;
  return fn(path);
}

}  // namespace vostal
