// Environment variables set for one test's scope, and the fixed time zone of the tests.
#pragma once

#include <optional>
#include <string>

namespace vostal::testing {

// Sets a variable (or removes it, given no value) for as long as the object lives,
// then puts back what was there before, or removes it again.
class ScopedEnv {
 public:
  // Only keeps the present value, for a test that changes the variable itself.
  explicit ScopedEnv(const char* name);
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Local time is UTC from here on, whatever the machine's zone: the tests write dates.
void use_utc_time_zone();

}  // namespace vostal::testing
