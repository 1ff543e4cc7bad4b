// The one running browser sign-in.
#include "sign_in_turns.h"

namespace vostal {

std::optional<std::stop_token> SignInTurns::begin() {
  std::unique_lock lock(mutex_);
  const unsigned long long ticket = ++issued_;
  while (running_ && ticket == issued_) {
    running_->request_stop();
    ended_.wait(lock);
  }
  // A third sign-in came while this one waited for the first: the latest one goes on.
  if (ticket != issued_) return std::nullopt;
  running_.emplace();
  return running_->get_token();
}

void SignInTurns::end() {
  {
    std::lock_guard lock(mutex_);
    running_.reset();
  }
  ended_.notify_all();
}

}  // namespace vostal
