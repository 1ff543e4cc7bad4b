// Looking up a text of the catalog.
#include "text_catalog.h"

#include <algorithm>

namespace vostal {

std::string_view tr(std::string_view lang, std::string_view key) {
  const std::span<const CatalogText> catalog = text_catalog();
  const auto entry = std::ranges::find(catalog, key, &CatalogText::key);
  if (entry == catalog.end()) return {};
  if (lang == "ko") return entry->ko;
  if (lang == "es") return entry->es;
  return entry->en;
}

}  // namespace vostal
