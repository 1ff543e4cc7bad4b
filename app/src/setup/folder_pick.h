// The folder picker's words: its title for each kind of pick, and its two buttons, in the
// page's language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "ports.h"

namespace vostal {

struct FolderPickTexts {
  std::string_view title;
  std::string_view cancel;  // with GTK's mnemonic underscore, as the desktop words it
  std::string_view select;
};

// The texts in "en", "ko" or "es"; any other language gets the English ones.
FolderPickTexts folder_pick_texts(FolderPickFor what, std::string_view lang);

// The language the page shows once the set-up wrote config.json; none before, while the page
// follows the desktop's language.
std::optional<std::string> configured_language(App& app);

}  // namespace vostal
