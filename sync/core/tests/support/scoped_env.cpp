// setenv/unsetenv with the old value put back, and TZ=UTC.
#include "support/scoped_env.h"

#include <cstdlib>
#include <ctime>

namespace vostal::testing {

// The delegating constructor below relies on this to save the old value before it changes
// anything. A variable that was unset leaves saved_ empty, so the destructor removes it again.
ScopedEnv::ScopedEnv(const char* name) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : ScopedEnv(name) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_, saved_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

// tzset makes the C library reread TZ, so local-time conversions use UTC at once and not a zone
// read earlier.
void use_utc_time_zone() {
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace vostal::testing
