// Velmora: the messenger's main program.
#include <csignal>
#include <string>
#include <vector>

#include "app/program.hpp"

int main(int argc, char **argv) {
  // A write to a peer that went away is an error value, never the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  return app::program::run(args);
}
