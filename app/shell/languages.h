// The desktop's preferred languages, for the web view, so that the page's language before
// set-up follows the desktop's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vostal::shell {

// From LANGUAGE (a colon-separated list) when it names any, else from LANG; "ko_KR.UTF-8" becomes
// "ko-KR"; "C" and "POSIX" name no language. Empty when neither names one.
std::vector<std::string> preferred_languages(std::string_view language_var, std::string_view lang_var);

// The same from the process's environment.
std::vector<std::string> preferred_languages_from_env();

}  // namespace vostal::shell
