// Rounds of a benchmark: every figure is taken in several rounds, each paired with its
// reference in the same round so that both meet the same load on the machine, and is
// printed as min – median – max over the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

inline constexpr int least_rounds = 3;

// Seconds the work took on the steady clock.
template <class Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One figure over the rounds.
class Spread {
 public:
  void add(double value) { values_.push_back(value); }
  bool empty() const { return values_.empty(); }
  std::size_t count() const { return values_.size(); }
  // Rounds whose value is at most `bound`.
  std::size_t count_at_most(double bound) const {
    return static_cast<std::size_t>(
        std::count_if(values_.begin(), values_.end(), [&](double v) { return v <= bound; }));
  }

  double min() const { return *std::min_element(values_.begin(), values_.end()); }
  double max() const { return *std::max_element(values_.begin(), values_.end()); }
  // The middle value; the mean of the two middle ones for an even count.
  double median() const {
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  }

  // "min – median – max", each value printed with `format` (one printf conversion).
  std::string text(const char* format = "%.3f") const {
    if (values_.empty()) return "none";
    return number(format, min()) + " – " + number(format, median()) + " – " + number(format, max());
  }

 private:
  static std::string number(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
  }

  std::vector<double> values_;
};

// Rounds asked for on the command line, at least least_rounds.
inline int rounds_from(const char* text, int otherwise) {
  const int asked = text ? std::atoi(text) : 0;
  return std::max(asked > 0 ? asked : otherwise, least_rounds);
}

}  // namespace bench
