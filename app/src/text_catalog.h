// The words of the tray, the notifications and the page, in the three languages: one catalog,
// written by the build from ui/texts/*.json, which the page reads too.
#pragma once

#include <span>
#include <string_view>

namespace vostal {

struct CatalogText {
  std::string_view key;
  std::string_view en;
  std::string_view ko;
  std::string_view es;
};

// Every entry, ordered by key.
std::span<const CatalogText> text_catalog();

// The text of a key: "ko" and "es" select Korean and Spanish, any other code English; an
// unknown key gives the empty text.
std::string_view tr(std::string_view lang, std::string_view key);

}  // namespace vostal
