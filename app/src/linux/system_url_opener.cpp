// Opening through xdg-open.
#include "linux/system_url_opener.h"

#include "platform/url_opener.h"

namespace vostal {

// The qualified name calls the platform function, not this member, so the call does not recurse.
void SystemUrlOpener::open_url(std::string_view text) { vostal::open_url(text); }

void SystemUrlOpener::open_url_noting_failure(std::string_view text, std::function<void()> failed) {
  vostal::open_url_noting_failure(text, std::move(failed));
}

}  // namespace vostal
