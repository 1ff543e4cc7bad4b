// Plays the user's browser for a sign-in: it follows the authorize address of the fake
// account site, which approves at once, back to this computer's loopback callback.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ports.h"

namespace vostal::testing {

class ApprovingBrowser final : public UrlPort {
 public:
  ~ApprovingBrowser() override;
  void open_url(std::string_view text) override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::thread> visits_;
};

}  // namespace vostal::testing
