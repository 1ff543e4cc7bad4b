// Time of "set_folders" with a long list of switched-off drive folders, on the main thread as
// the page calls it: the cleaning of the list alone, and the whole command (arguments read,
// config.json read and written), as min – median – max over the rounds: the time on the clock
// and the processor time the process spent, which a busy machine inflates less.
// Usage: set_folders_bench [entries] [rounds]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rounds.h"
#include "settings/text_lists.h"
#include "support/app_fixture.h"

namespace {

constexpr int kEntries = 200'000;
constexpr double kGoalSeconds = 0.5;

// A drive of 1,000 top folders with 200 folders each, some of them switched off below a
// switched-off parent, in no particular order and with a few repeats and stray slashes.
std::vector<std::string> make_skip_list(int entries) {
  std::vector<std::string> skip;
  skip.reserve(entries);
  for (int i = 0; i < entries; ++i) {
    const int top = (i * 7919) % 1000;
    const std::string parent = "Projects " + std::to_string(top) + "/Year " + std::to_string(i % 200);
    switch (i % 10) {
      case 0:
        skip.push_back(parent);
        break;
      case 1:
        skip.push_back("/" + parent + "/Raw " + std::to_string(i) + "/");
        break;
      case 2:
        skip.push_back("Projects " + std::to_string(top));
        break;
      default:
        skip.push_back(parent + "/Folder " + std::to_string(i) + "/Inner");
    }
  }
  return skip;
}

// Seconds of processor time of the whole process (every thread) that the work took.
template <class Work>
double processor_seconds_of(Work&& work) {
  const std::clock_t start = std::clock();
  work();
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : kEntries;
  const int rounds = bench::rounds_from(argc > 2 ? argv[2] : nullptr, bench::least_rounds);
  const std::vector<std::string> skip = make_skip_list(entries);
  const std::vector<std::string> computers = {"Laptop", "Desk"};

  // Signed in with a worker running (a stand-in that runs no pass), as when the user switches
  // folders off in the settings.
  vostal::testing::AppFixture fx;
  fx.set_up();
  fx.sign_in();
  fx.start_worker_now();
  const nlohmann::json args = {{"skip", skip}};

  bench::Spread cleaning, cleaning_cpu;
  bench::Spread command, command_cpu;
  std::size_t stored = 0;
  for (int round = 0; round < rounds; ++round) {
    auto clean = [&] { stored = vostal::choose_folders(skip, {}, computers, "Desk").skip.size(); };
    cleaning.add(bench::seconds_of(clean));
    cleaning_cpu.add(processor_seconds_of(clean));
    bool answered = false;
    auto call = [&] {
      auto reply = fx.call("set_folders", args);
      answered = reply && reply->ok;
    };
    command.add(bench::seconds_of(call));
    command_cpu.add(processor_seconds_of(call));
    if (!answered) {
      std::fprintf(stderr, "set_folders did not answer\n");
      return 1;
    }
  }
  std::printf("set_folders_bench: %d entries sent, %zu stored, %d rounds\n", entries, stored, rounds);
  std::printf("cleaning the list    %s s, processor %s s\n", cleaning.text().c_str(), cleaning_cpu.text().c_str());
  std::printf("the whole command    %s s, processor %s s, %s\n", command.text().c_str(), command_cpu.text().c_str(),
              command.median() < kGoalSeconds ? "within 0.5 s" : "OVER 0.5 s");
  return 0;
}
