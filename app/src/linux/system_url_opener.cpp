// Opening through xdg-open.
#include "linux/system_url_opener.h"

#include "platform/url_opener.h"

namespace vostal {

void SystemUrlOpener::open_url(std::string_view text) { vostal::open_url(text); }

}  // namespace vostal
