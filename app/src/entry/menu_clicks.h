// The clicks on the tray menu's items.
#pragma once

#include <string_view>

#include "app.h"

namespace vostal {

// Carries out a click on the item with that id (exact ids; any other id does nothing).
// On the main thread.
void on_menu_event(App& app, std::string_view id);

}  // namespace vostal
