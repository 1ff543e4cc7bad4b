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

constexpr const char* kUsage = "usage: vostal-fake-drive [--port N] [--data DIR] [--commands] [--help]\n";

int usage() {
  std::cerr << kUsage << "Try vostal-fake-drive --help.\n";
  return 2;
}

int help() {
  std::cout << kUsage << R"(
Runs a drive and account service for vostal on 127.0.0.1 until it is stopped (Ctrl+C, SIGTERM).
It prints the addresses to point the program at:
  server URL     the drive's API (VOSTAL_SERVER)
  account URL    the account site with its sign-in page, which says yes at once (VOSTAL_ACCOUNT)
  tokenless URL  the drive's API at an address that needs no sign-in (for tests)

Options:
  --port N       listen on port N (default: a free port chosen by the system)
  --data DIR     keep the drive's files in DIR, so that they are there after a restart
                 (default: in memory only)
  --commands     also take commands on standard input, one JSON object a line, each answered by
                 one line on standard output; the end of the input stops the service
  --help         print this text

Commands (with --commands), changing the drive as another computer would:
)" << vostal::fake::commands_help()
            << R"(
Example, a file put into the drive from another computer:
  {"op":"put","path":"Notes/hello.txt","text":"hello from the other computer\n"}
)";
  return 0;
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
    } else if (arg == "--help" || arg == "-h") {
      return help();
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
