// velmora_dev_server [--env-file PATH] [--state DIR] [--offer-update] [--phone-game]
//                    [--slow-uploads]
//
// Runs the development server until SIGINT, SIGTERM or SIGHUP. It prints the lines that point
// `Velmora` at it, the seeded accounts, and then each sign-in code it "mails". With --env-file the
// environment lines are also written to PATH (removed again at the end). The phones' data lives in
// DIR, or in a temporary folder removed at the end. --offer-update offers a newer release signed
// with the tests' update key, whose installer installs nothing. --phone-game has Bob's phone play a
// game that his contacts hear of. --slow-uploads answers each uploaded chunk after 4 s, so a
// send's progress can be watched.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/dev_server/dev_server.hpp"

namespace {

namespace fs = std::filesystem;

std::mutex print_lock;

void print(const std::string &line) {
  std::lock_guard guard(print_lock);
  std::cout << line << std::endl;
}

// The environment lines at `path`, whole or not at all.
bool write_env_file(const fs::path &path, const std::vector<std::string> &lines) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const std::string &line : lines)
      out << line << "\n";
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

int usage() {
  std::cerr << "usage: velmora_dev_server [--env-file PATH] [--state DIR] [--offer-update] "
               "[--phone-game] [--slow-uploads]\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  std::optional<fs::path> env_file;
  std::optional<fs::path> state;
  bool offer_update = false;
  bool phone_game = false;
  bool slow_uploads = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--env-file" || arg == "--state") && i + 1 < argc)
      (arg == "--env-file" ? env_file : state) = fs::path(argv[++i]);
    else if (arg == "--offer-update")
      offer_update = true;
    else if (arg == "--phone-game")
      phone_game = true;
    else if (arg == "--slow-uploads")
      slow_uploads = true;
    else
      return usage();
  }

  // Blocked before any thread starts, so only the wait below takes them.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  bool temporary_state = false;
  if (!state) {
    std::string pattern = (fs::temp_directory_path() / "velmora-dev-server-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::cerr << "velmora_dev_server: cannot make a temporary folder: " << std::strerror(errno)
                << "\n";
      return 1;
    }
    state = fs::path(pattern);
    temporary_state = true;
  }

  int status = 0;
  {
    auto server = velmora::testing::dev_server::DevServer::start(
        {*state, print, offer_update, phone_game,
         std::chrono::milliseconds(slow_uploads ? 4000 : 0)});
    if (!server) {
      std::cerr << "velmora_dev_server: " << server.error() << "\n";
      status = 1;
    } else {
      const std::vector<std::string> environment = (*server)->environment_lines();
      // The file before the lines: whoever has read the lines finds it.
      if (env_file && !write_env_file(*env_file, environment)) {
        std::cerr << "velmora_dev_server: cannot write " << *env_file << "\n";
        status = 1;
      } else {
        print("Velmora development server (stop it with Ctrl+C). Point Velmora at it with:");
        for (const std::string &line : environment)
          print(line);
        print("Accounts:");
        for (const std::string &line : (*server)->account_lines())
          print("  " + line);
        print("Sign-in codes and chat deletion codes appear here as they are sent.");
        int signal = 0;
        sigwait(&stops, &signal);
      }
      if (env_file) {
        std::error_code ec;
        fs::remove(*env_file, ec);
      }
    }
  }
  if (temporary_state) {
    std::error_code ec;
    fs::remove_all(*state, ec);
  }
  return status;
}
