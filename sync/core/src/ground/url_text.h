// Percent-encoding for the addresses, forms and file URIs the program writes.
#pragma once

#include <string>
#include <string_view>

namespace vostal {

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) and those in `also_kept`
// as '%' and two upper-case hex digits. A path keeps "/" so that it stays a path.
std::string percent_encode(std::string_view text, std::string_view also_kept = {});

}  // namespace vostal
