// Armed faults per route and the request log of the fake drive.
#include "fake_drive/faults.h"

#include <algorithm>

namespace vostal::fake {

// Storing with insert_or_assign replaces any failure already armed for this route, count included.
// The fault applies to `count` requests. A count of 0 or below still applies once, because use()
// decrements first and only then erases.
void Faults::fail(std::string_view route, int status, int count, std::string body, std::string content_type) {
  failures_.insert_or_assign(std::string(route),
                             Armed<Failure>{{status, std::move(body), std::move(content_type)}, count});
}

void Faults::cut(std::string_view route, std::size_t after, int count) {
  cuts_.insert_or_assign(std::string(route), Armed<std::size_t>{after, count});
}

void Faults::stall(std::string_view route, std::chrono::milliseconds hold, int count) {
  stalls_.insert_or_assign(std::string(route), Armed<std::chrono::milliseconds>{hold, count});
}

void Faults::portal(std::string_view route, int count) {
  portals_.insert_or_assign(std::string(route), Armed<bool>{true, count});
}

// A rate has no count: it stays in force until it is set to 0 or until clear(), and take() never
// uses it up.
void Faults::rate(std::string_view route, std::size_t bytes_per_second) {
  if (bytes_per_second == 0) {
    rates_.erase(std::string(route));
  } else {
    rates_.insert_or_assign(std::string(route), bytes_per_second);
  }
}

// This replaces any countdown already armed. An `n` of 0 arms nothing, since take() only counts
// down from above zero.
void Faults::at_request(std::size_t n, FaultPlan fault) {
  countdown_ = n;
  counted_ = std::move(fault);
}

// counted_ is kept but no longer reachable, because a countdown of 0 never returns it.
void Faults::clear() {
  countdown_ = 0;
  failures_.clear();
  cuts_.clear();
  stalls_.clear();
  portals_.clear();
  rates_.clear();
}

template <typename T>
std::optional<T> Faults::use(std::map<std::string, Armed<T>, std::less<>>& armed, const std::string& route) {
  // The exact route is tried before route::any_route, and at most one entry is consumed per call.
  // A fault armed for this route therefore shadows a wildcard one until it runs out.
  for (const std::string& key : {route, std::string(route::any_route)}) {
    auto found = armed.find(key);
    if (found == armed.end()) continue;
    // The value is copied before the erase below destroys the entry. With a count of 2, the first
    // call leaves a count of 1, and the second returns the value and erases it.
    T value = found->second.value;
    if (--found->second.count <= 0) armed.erase(found);
    return value;
  }
  return std::nullopt;
}

FaultPlan Faults::take(const std::string& route) {
  // With n = 3, the first two calls bring the countdown to 2 and then 1, and the third reaches 0
  // and returns counted_. No per-route fault is consumed for that request.
  if (countdown_ > 0 && --countdown_ == 0) return counted_;
  FaultPlan plan;
  // Each kind of fault is consumed on its own, so one request can be failed, cut and stalled
  // together.
  if (auto failure = use(failures_, route)) {
    plan.status = failure->status;
    plan.body = failure->body;
    plan.content_type = failure->content_type;
  }
  plan.portal = use(portals_, route).value_or(false);
  plan.cut_after = use(cuts_, route);
  plan.stall = use(stalls_, route).value_or(std::chrono::milliseconds{0});
  for (const std::string& key : {route, std::string(route::any_route)}) {
    auto found = rates_.find(key);
    if (found != rates_.end()) {
      plan.bytes_per_second = found->second;
      break;
    }
  }
  return plan;
}

std::size_t RequestLog::add(LoggedRequest request) {
  connections_.insert(request.connection);
  entries_.push_back(std::move(request));
  // Indexes keep rising across clear(), so an index handed out before a clear never points at a
  // later entry.
  return offset_ + entries_.size() - 1;
}

void RequestLog::set_status(std::size_t index, int status) {
  // Indexes from before the last clear fall below offset_ and are ignored.
  if (index >= offset_ && index - offset_ < entries_.size()) entries_[index - offset_].status = status;
}

std::size_t RequestLog::count(std::string_view route) const {
  if (route == route::any_route) return entries_.size();
  std::size_t total = 0;
  for (const auto& entry : entries_) total += entry.route == route ? 1 : 0;
  return total;
}

void RequestLog::clear() {
  offset_ += entries_.size();
  entries_.clear();
  connections_.clear();
  // Peak drops to the number still in flight, so requests that outlast a clear still count toward
  // the next peak.
  for (auto& [route, busy] : busy_) busy.peak = busy.now;
}

void RequestLog::begin(const std::string& route) {
  Busy& busy = busy_[route];
  busy.peak = std::max(busy.peak, ++busy.now);
}

void RequestLog::end(const std::string& route) {
  // operator[] creates the entry when the route is new. An end() without a begin() leaves `now` at
  // 0 instead of wrapping.
  Busy& busy = busy_[route];
  if (busy.now > 0) --busy.now;
}

std::size_t RequestLog::peak(std::string_view route) const {
  auto found = busy_.find(route);
  return found == busy_.end() ? 0 : found->second.peak;
}

}  // namespace vostal::fake
