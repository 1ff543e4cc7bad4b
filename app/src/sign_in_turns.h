// One browser sign-in at a time: a new one ends the wait of the one before and waits for it to be
// over, so there is never more than one loopback listener and one exchange of a code.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vostal {

class SignInTurns {
 public:
  // Asks the running sign-in to stop, waits until it is over, and makes this one the running
  // one; its stop is requested by the next call. None when a later call came meanwhile: the
  // latest sign-in is the one the user waits for.
  std::optional<std::stop_token> begin();
  // The running sign-in is over, however it ended.
  void end();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<std::stop_source> running_;
  unsigned long long issued_ = 0;
};

// Holds a turn for as long as it lives.
class SignInTurn {
 public:
  explicit SignInTurn(SignInTurns& turns) : turns_(turns), stop_(turns.begin()) {}
  ~SignInTurn() {
    if (stop_) turns_.end();
  }
  SignInTurn(const SignInTurn&) = delete;
  SignInTurn& operator=(const SignInTurn&) = delete;

  // False when a later sign-in took over before this one began.
  bool running() const { return stop_.has_value(); }
  std::stop_token stop() const { return stop_.value_or(std::stop_token()); }

 private:
  SignInTurns& turns_;
  std::optional<std::stop_token> stop_;
};

}  // namespace vostal
