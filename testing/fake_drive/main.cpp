// vostal-fake-drive: runs the fake drive and account service on 127.0.0.1
// until it is killed, for local runs of the program. With --commands it also
// takes commands on its standard input (see commands.h) and stops when that ends.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "fake_drive/commands.h"
#include "fake_drive/fake_drive.h"

namespace {

int usage() {
  std::cerr << "usage: vostal-fake-drive [--port N] [--data DIR] [--commands]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vostal::fake::FakeDriveOptions options;
  bool commands = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--data" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (arg == "--commands") {
      commands = true;
    } else {
      return usage();
    }
  }
  // Block the stop signals before any thread starts, then wait for one here.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  vostal::fake::FakeDrive drive(options);
  auto started = drive.start();
  if (!started) {
    std::cerr << "vostal-fake-drive: " << started.error() << "\n";
    return 1;
  }
  std::cout << "server " << drive.server_url() << "\n"
            << "account " << drive.account_url() << "\n"
            << "tokenless " << drive.tokenless_url() << std::endl;
  if (commands) {
    // The end of the input stops the service like a signal would.
    std::thread([&drive] {
      vostal::fake::serve_commands(drive, std::cin, std::cout);
      kill(getpid(), SIGTERM);
    }).detach();
  }
  int signal = 0;
  sigwait(&stop_signals, &signal);
  drive.stop();
  if (commands) {
    // The command thread may still be reading: end without destroying what it uses.
    std::cout.flush();
    std::_Exit(0);
  }
  return 0;
}
