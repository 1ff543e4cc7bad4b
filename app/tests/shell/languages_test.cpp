// The web view's preferred languages from the locale variables.
#include "languages.h"

#include <gtest/gtest.h>

namespace vostal::shell {
namespace {

using Tags = std::vector<std::string>;

TEST(PreferredLanguages, FromLanguageThenTheLocaleOfMessages) {
  struct Case {
    LocaleVariables vars;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    Tags tags;
  } cases[] = {
      {{"", "", "", "ko_KR.UTF-8"}, {"ko-KR"}},
      {{"", "", "", "es_ES@euro"}, {"es-ES"}},
      {{"", "", "", "en"}, {"en"}},
      {{"ko_KR:en_US:en", "", "", "de_DE.UTF-8"}, {"ko-KR", "en-US", "en"}},
      {{"::es", "", "", "en_GB.UTF-8"}, {"es"}},
      {{"C", "", "", "ko_KR.UTF-8"}, {"ko-KR"}},  // LANGUAGE naming nothing falls back to the locale
      {{"", "", "", "C.UTF-8"}, {}},
      {{"", "", "", "POSIX"}, {}},
      {{"", "", "", ""}, {}},
      // LC_ALL overrides every other locale variable, LC_MESSAGES overrides LANG.
      {{"", "es_ES.UTF-8", "", "en_US.UTF-8"}, {"es-ES"}},
      {{"", "es_ES.UTF-8", "ko_KR.UTF-8", "en_US.UTF-8"}, {"es-ES"}},
      {{"", "", "ko_KR.UTF-8", "en_US.UTF-8"}, {"ko-KR"}},
      {{"ko", "es_ES.UTF-8", "", "en_US.UTF-8"}, {"ko"}},
      // The locale that is set decides, also when it names no language.
      {{"", "C", "", "ko_KR.UTF-8"}, {}},
      {{"", "", "POSIX", "ko_KR.UTF-8"}, {}},
  };
  for (const auto& c : cases) {
    const auto& v = c.vars;
    SCOPED_TRACE(std::string(v.language) + " / " + std::string(v.lc_all) + " / " + std::string(v.lc_messages) + " / " +
                 std::string(v.lang));
    EXPECT_EQ(preferred_languages(c.vars), c.tags);
  }
}

}  // namespace
}  // namespace vostal::shell
