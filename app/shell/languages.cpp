// Preferred languages from the locale variables.
#include "languages.h"

#include <cstdlib>

namespace vostal::shell {

namespace {

// "ko_KR.UTF-8@euro" → "ko-KR"; empty for "C", "POSIX" and nothing.
std::string language_tag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::vector<std::string> tags_of(std::string_view list) {
  std::vector<std::string> tags;
  while (!list.empty()) {
    auto colon = list.find(':');
    std::string tag = language_tag(list.substr(0, colon));
    if (!tag.empty()) tags.push_back(std::move(tag));
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  return tags;
}

}  // namespace

std::vector<std::string> preferred_languages(std::string_view language_var, std::string_view lang_var) {
  std::vector<std::string> tags = tags_of(language_var);
  if (tags.empty()) tags = tags_of(lang_var.substr(0, lang_var.find(':')));
  return tags;
}

std::vector<std::string> preferred_languages_from_env() {
  const char* language = std::getenv("LANGUAGE");
  const char* lang = std::getenv("LANG");
  return preferred_languages(language ? language : "", lang ? lang : "");
}

}  // namespace vostal::shell
