// The sync worker in a process of its own, for the tests that kill it: runs the run loop on
// the state folder given, takes commands as lines on standard input ("sync", "stop"; the
// end of input stops it too) and writes every status as a line: its state number and note.
// "own" writes "own-requests N", the requests its mount got from the worker's own process, as
// does its end.
// With --no-watches it gets no folder watches at all, as where they have run out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "cloud/cloud_layer.h"
#include "cloud/own_requests.h"
#include "engine/session.h"
#include "lib/config.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "run/run_loop.h"

namespace {

void print_own_requests() {
  const std::string line = "own-requests " + std::to_string(vostal::cloud::requests_from_own_process());
  std::puts(line.c_str());
  std::fflush(stdout);
}

void print_status(const vostal::Status& status) {
  std::string line = "status " + std::to_string(static_cast<int>(status.state)) + " " + status.note;
  if (status.report) {
    for (const auto& [path, text] : status.report->problems) line += " | problem " + path + ": " + text;
  }
  std::puts(line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vostal;
  const bool no_watches = argc == 3 && std::string(argv[2]) == "--no-watches";
  if (argc != 2 && !no_watches) {
    std::fputs("usage: fuse_worker STATE_FOLDER [--no-watches]\n", stderr);
    return 2;
  }
  auto config = load_config(argv[1]);
  if (!config) {
    std::fputs("fuse_worker: config.json cannot be read\n", stderr);
    return 1;
  }
  // Tests that would otherwise wait out a minute give the fetch timeout in seconds.
  if (const char* seconds = std::getenv("VOSTAL_FETCH_TIMEOUT_SECONDS")) {
    const int n = std::atoi(seconds);
    if (n <= 0) {
      std::fputs("fuse_worker: VOSTAL_FETCH_TIMEOUT_SECONDS must be a number of seconds\n", stderr);
      return 2;
    }
    cloud::set_fetch_timeout(std::chrono::seconds(n));
  }
  auto session = open_session(std::move(*config), system_file_system(), system_clock());
  if (!session) {
    std::fprintf(stderr, "fuse_worker: %s\n", sync_error_text(session.error()).c_str());
    return 1;
  }
  auto [sender, receiver] = make_channel<WorkerCommand>(system_clock());
  std::thread input([commands = sender]() mutable {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "sync") commands.send(WorkerCommand::SyncNow);
      if (line == "own") print_own_requests();
      if (line == "stop") break;
    }
    commands.send(WorkerCommand::Stop);
  });
  input.detach();
  RunOptions options;
  if (no_watches) {
    options.add_watch = [](int, const char*, std::uint32_t) {
      errno = ENOSPC;
      return -1;
    };
  }
  run_loop(std::move(*session), std::move(sender), std::move(receiver), print_status, std::move(options));
  print_own_requests();
  std::puts("ended");
  std::fflush(stdout);
  return 0;
}
