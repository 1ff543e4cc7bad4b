// Preferred languages from the locale variables.
#include "languages.h"

#include <cstdlib>

namespace vostal::shell {

namespace {

// "ko_KR.UTF-8@euro" → "ko-KR"; empty for "C", "POSIX" and nothing.
std::string language_tag(std::string_view locale) {
  // Codeset and modifier go first: "ko_KR.UTF-8@euro" keeps "ko_KR", and a name with neither is
  // kept whole.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

// Entries keep their order, and empty ones or ones naming no language are skipped, so
// "de_DE::C:fr" gives {"de-DE", "fr"}.
std::vector<std::string> tags_of(std::string_view list) {
  std::vector<std::string> tags;
  while (!list.empty()) {
    auto colon = list.find(':');
    std::string tag = language_tag(list.substr(0, colon));
    if (!tag.empty()) tags.push_back(std::move(tag));
    // With no further colon the list ends; a trailing colon leaves an empty view, which ends the
    // loop too.
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  return tags;
}

}  // namespace

std::vector<std::string> preferred_languages(const LocaleVariables& variables) {
  std::vector<std::string> tags = tags_of(variables.language);
  // A LANGUAGE that names no language, such as "C" alone, falls through to the locale.
  if (!tags.empty()) return tags;
  std::string_view locale = variables.lc_all;
  if (locale.empty()) locale = variables.lc_messages;
  if (locale.empty()) locale = variables.lang;
  // Only the first colon-separated part of the locale counts: LANG="en_US:fr" gives just
  // {"en-US"}.
  return tags_of(locale.substr(0, locale.find(':')));
}

std::vector<std::string> preferred_languages_from_env() {
  auto read = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  return preferred_languages({read("LANGUAGE"), read("LC_ALL"), read("LC_MESSAGES"), read("LANG")});
}

}  // namespace vostal::shell
