// Faults a test arms per route, and the log of requests the service received.
// Not locked itself: the service calls it under its one mutex.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_drive/fake_drive.h"

namespace vostal::fake {

// What the service does to one request, decided when it arrives.
struct FaultPlan {
  std::optional<int> status;  // answer this status instead
  std::string body;
  std::string content_type;
  bool portal = false;  // a 200 HTML page instead of the answer
  std::optional<std::size_t> cut_after;
  std::chrono::milliseconds stall{0};
  std::size_t bytes_per_second = 0;
};

class Faults {
 public:
  void fail(std::string_view route, int status, int count, std::string body, std::string content_type);
  void cut(std::string_view route, std::size_t after, int count);
  void stall(std::string_view route, std::chrono::milliseconds hold, int count);
  void portal(std::string_view route, int count);
  void rate(std::string_view route, std::size_t bytes_per_second);
  // The n-th request from now, whatever its route (1: the next one), gets this fault.
  void at_request(std::size_t n, FaultPlan fault);
  void clear();

  FaultPlan take(const std::string& route);  // uses up one count of every fault that matches

 private:
  template <typename T>
  struct Armed {
    T value;
    int count;
  };
  struct Failure {
    int status;
    std::string body;
    std::string content_type;
  };
  template <typename T>
  static std::optional<T> use(std::map<std::string, Armed<T>, std::less<>>& armed, const std::string& route);

  std::map<std::string, Armed<Failure>, std::less<>> failures_;
  std::map<std::string, Armed<std::size_t>, std::less<>> cuts_;
  std::map<std::string, Armed<std::chrono::milliseconds>, std::less<>> stalls_;
  std::map<std::string, Armed<bool>, std::less<>> portals_;
  std::map<std::string, std::size_t, std::less<>> rates_;
  std::size_t countdown_ = 0;  // requests until `counted_` applies; 0: none armed
  FaultPlan counted_;
};

class RequestLog {
 public:
  std::size_t add(LoggedRequest request);  // its index, for set_status
  void set_status(std::size_t index, int status);
  std::vector<LoggedRequest> all() const { return entries_; }
  std::size_t count(std::string_view route) const;
  std::size_t connections() const { return connections_.size(); }
  void clear();
  // Requests of a route being answered now: counted from arrival to the end of the body.
  void begin(const std::string& route);
  void end(const std::string& route);
  std::size_t peak(std::string_view route) const;  // the most at once since the last clear

 private:
  struct Busy {
    std::size_t now = 0;
    std::size_t peak = 0;
  };
  std::map<std::string, Busy, std::less<>> busy_;
  std::vector<LoggedRequest> entries_;
  std::size_t offset_ = 0;  // entries cleared so far, so old indexes stay harmless
  std::set<int> connections_;
};

}  // namespace vostal::fake
