// The account-switch restart as the tests see it, in processes of their own:
//   restart_probe restart [--safe-graphics]   restarts itself with the memory keyring (a token is
//                                              issued when a selection file exists); an inherited
//                                              descriptor 7 without close-on-exec is left open
//   restart_probe <anything else>              the restarted child: writes its arguments, its
//                                              standard input and its open descriptors to the file
//                                              named by VELMORA_RESTART_RECORD
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <fcntl.h>

#include "client_core/account_ui.hpp"
#include "support/memory_keyring.hpp"

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args[1] == "restart") {
    const auto keyring = velmora::testing::MemoryKeyring::install();
    const int leaked = ::open("/dev/null", O_RDONLY);
    if (leaked < 0 || ::dup2(leaked, 7) != 7) return 3;
    auto restarted = account_ui::restart(args);
    if (!restarted) {
      std::fprintf(stderr, "%s\n", restarted.error().c_str());
      return 1;
    }
    return 0;
  }
  const char *record = std::getenv("VELMORA_RESTART_RECORD");
  if (record == nullptr) return 2;
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::vector<int> descriptors;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
    descriptors.push_back(std::stoi(entry.path().filename().string()));
  const std::string temporary = std::string(record) + ".tmp";
  {
    std::ofstream out(temporary);
    out << "args";
    for (std::size_t i = 1; i < args.size(); ++i)
      out << ' ' << args[i];
    out << "\nstdin " << input << "\nfds";
    for (const int fd : descriptors)
      out << ' ' << fd;
    out << '\n';
  }
  std::filesystem::rename(temporary, record);
  return 0;
}
