// The desktop's preferred languages, for the web view, so that the page's language before
// set-up follows the desktop's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vostal::shell {

// The environment's locale variables that choose the language of messages; empty when unset.
struct LocaleVariables {
  std::string_view language;     // LANGUAGE
  std::string_view lc_all;       // LC_ALL
  std::string_view lc_messages;  // LC_MESSAGES
  std::string_view lang;         // LANG
};

// From LANGUAGE (a colon-separated list) when it names any; else from the locale of messages,
// which is the first of LC_ALL, LC_MESSAGES and LANG that is not empty, as the C library takes
// it. "ko_KR.UTF-8" becomes "ko-KR"; "C" and "POSIX" name no language. Empty when none names one.
std::vector<std::string> preferred_languages(const LocaleVariables& variables);

// The same from the process's environment.
std::vector<std::string> preferred_languages_from_env();

}  // namespace vostal::shell
