// An unbounded queue from many sending threads to one receiver, with timed
// receives that take their time from a Clock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/clock.h"

namespace vostal {

enum class RecvStatus { Received, Timeout, Closed };

template <class T>
struct Received {
  RecvStatus status = RecvStatus::Closed;
  std::optional<T> value;  // set only with Received
};

namespace channel_detail {

template <class T>
struct Shared {
  explicit Shared(Clock& c) : clock(&c) {}

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  Clock* clock;
};

}  // namespace channel_detail

template <class T>
class Receiver;

// One sending end. Copies are further senders; the channel counts as closed
// for the receiver once the last of them is gone.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) { attach(); }
  Sender(const Sender& other) : shared_(other.shared_) { attach(); }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { detach(); }

  // Never blocks; false only when the receiver is gone (or this sender is empty).
  bool send(T value) const {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(value));
    }
    shared_->ready.notify_one();
    return true;
  }

  explicit operator bool() const { return shared_ != nullptr; }

 private:
  void attach() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->ready.notify_all();
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// The one receiving end. Values sent before the last sender went are still
// handed out before the channel reports itself closed.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      detach();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { detach(); }

  // Blocks until a value arrives or every sender is gone (none).
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return has_news(); });
    return take();
  }

  // Waits at most `limit` on the channel's clock.
  Received<T> recv_for(Clock::Duration limit) {
    std::unique_lock lock(shared_->mutex);
    const auto deadline = shared_->clock->now() + limit;
    if (!shared_->clock->wait_until(lock, shared_->ready, deadline, [&] { return has_news(); }))
      return {RecvStatus::Timeout, std::nullopt};
    auto value = take();
    if (!value) return {RecvStatus::Closed, std::nullopt};
    return {RecvStatus::Received, std::move(value)};
  }

  // Takes what is queued without waiting.
  Received<T> try_recv() { return recv_for(Clock::Duration::zero()); }

 private:
  bool has_news() const { return !shared_->queue.empty() || shared_->senders == 0; }

  std::optional<T> take() {
    if (shared_->queue.empty()) return std::nullopt;
    T value = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return value;
  }

  void detach() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    // Commands nobody will read are let go now rather than with the last sender.
    shared_->queue.clear();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(Clock& clock = system_clock()) {
  auto shared = std::make_shared<channel_detail::Shared<T>>(clock);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace vostal
