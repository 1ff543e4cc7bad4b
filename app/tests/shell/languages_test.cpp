// The web view's preferred languages from the locale variables.
#include "languages.h"

#include <gtest/gtest.h>

namespace vostal::shell {
namespace {

using Tags = std::vector<std::string>;

TEST(PreferredLanguages, FromLanguageElseLang) {
  struct Case {
    const char* language;
    const char* lang;
    Tags tags;
  } cases[] = {
      {"", "ko_KR.UTF-8", {"ko-KR"}},
      {"", "es_ES@euro", {"es-ES"}},
      {"", "en", {"en"}},
      {"ko_KR:en_US:en", "de_DE.UTF-8", {"ko-KR", "en-US", "en"}},
      {"::es", "en_GB.UTF-8", {"es"}},
      {"C", "ko_KR.UTF-8", {"ko-KR"}},  // LANGUAGE naming nothing falls back to LANG
      {"", "C.UTF-8", {}},
      {"", "POSIX", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " / " + c.lang);
    EXPECT_EQ(preferred_languages(c.language, c.lang), c.tags);
  }
}

}  // namespace
}  // namespace vostal::shell
