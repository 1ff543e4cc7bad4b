// The application's URL opener: the sync side's open_url (xdg-open with an argument vector;
// web addresses, and folders only while they are folders, as file:// URIs).
#pragma once

#include "ports.h"

namespace vostal {

class SystemUrlOpener final : public UrlPort {
 public:
  void open_url(std::string_view text) override;
  void open_url_noting_failure(std::string_view text, std::function<void()> failed) override;
};

}  // namespace vostal
