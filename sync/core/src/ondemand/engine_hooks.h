// Plugs the placeholder operations into the engine's files-on-demand seams.
#pragma once

namespace vostal {

// Installs placeholder_state, create_placeholder, set_placeholder_identity, hydration,
// dehydration, pin resets and reverts for the process. Called once, before any turn.
void install_on_demand();

}  // namespace vostal
