// The vostal://app/ scheme: the web view's requests answered from the embedded page files.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "page_files.h"

namespace vostal::shell {

inline constexpr const char* page_scheme = "vostal";

// Serves `files` for vostal://app/…; HTML goes out under `policy` as its Content-Security-Policy
// header. Any other host of the scheme is not found. The files and the policy must outlive the context.
void register_page_scheme(WebKitWebContext* context, FileTable files, std::string_view policy);

}  // namespace vostal::shell
