// The approving browser: each address it is handed is visited apart, as a browser would.
#include "support/approving_browser.h"

#include <httplib.h>

namespace vostal::testing {

ApprovingBrowser::~ApprovingBrowser() {
  for (auto& visit : visits_) visit.join();
}

void ApprovingBrowser::open_url(std::string_view text) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(text);
  // The sign-in waits for the callback after handing over the address: visit it apart.
  visits_.emplace_back([url = std::string(text)] {
    std::string_view rest = std::string_view(url).substr(url.find("//") + 2);
    const std::string host(rest.substr(0, rest.find('/')));
    auto page = httplib::Client("http://" + host).Get(std::string(rest.substr(rest.find('/'))));
    if (!page || page->status != 302) return;
    const std::string callback = page->get_header_value("Location");
    std::string_view back = std::string_view(callback).substr(callback.find("//") + 2);
    httplib::Client("http://" + std::string(back.substr(0, back.find('/'))))
        .Get(std::string(back.substr(back.find('/'))));
  });
}

std::vector<std::string> ApprovingBrowser::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace vostal::testing
