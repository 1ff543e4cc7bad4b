// The application's URL opener: the sync side's open_url (xdg-open with an argument vector;
// web addresses, and folders only while they are folders, as file:// URIs).
#pragma once

#include "ports.h"

namespace vostal {

class SystemUrlOpener final : public UrlPort {
 public:
  void open_url(std::string_view text) override;
};

}  // namespace vostal
