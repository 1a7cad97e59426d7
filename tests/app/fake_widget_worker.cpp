// A stand-in for the desktop widget child: started as "{exe} --desktop-widget-worker", it follows
// the script in VELMORA_FAKE_WIDGET_SCRIPT (steps separated by ';') and appends each line it reads
// as "{pid} {line}" to the file VELMORA_FAKE_WIDGET_LOG.
//
// Steps: "sleep=MS" waits before reading on; "emit=TEXT" writes TEXT and a line break to standard
// output; "flood=N:TEXT" writes that line N times; "read=N" reads N lines; "close-input" closes
// standard input; "exit=CODE" ends; "crash" ends by SIGKILL. After the script it reads and logs
// lines until its input ends.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void log_line(const std::string &line) {
  const char *path = std::getenv("VELMORA_FAKE_WIDGET_LOG");
  if (path == nullptr) return;
  if (FILE *f = std::fopen(path, "a")) {
    std::fprintf(f, "%d %s\n", static_cast<int>(::getpid()), line.c_str());
    std::fclose(f);
  }
}

bool read_one() {
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  log_line(line);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2 || std::strcmp(argv[1], "--desktop-widget-worker") != 0) return 2;
  const char *script = std::getenv("VELMORA_FAKE_WIDGET_SCRIPT");
  std::string steps = script != nullptr ? script : "";
  std::size_t pos = 0;
  while (pos < steps.size()) {
    const std::size_t end = std::min(steps.find(';', pos), steps.size());
    const std::string step = steps.substr(pos, end - pos);
    pos = end + 1;
    const std::string value = step.substr(std::min(step.find('=') + 1, step.size()));
    if (step.starts_with("sleep=")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(value.c_str())));
    } else if (step.starts_with("emit=")) {
      std::cout << value << '\n' << std::flush;
    } else if (step.starts_with("flood=")) {
      const std::size_t colon = std::min(value.find(':'), value.size());
      const std::string line = value.substr(std::min(colon + 1, value.size())) + '\n';
      for (int i = std::atoi(value.substr(0, colon).c_str()); i > 0; --i)
        std::cout << line;
      std::cout << std::flush;
    } else if (step.starts_with("read=")) {
      for (int i = std::atoi(value.c_str()); i > 0; --i)
        if (!read_one()) break;
    } else if (step == "close-input") {
      ::close(STDIN_FILENO);
      log_line("closed");
      std::this_thread::sleep_for(std::chrono::seconds(60));
    } else if (step.starts_with("exit=")) {
      return std::atoi(value.c_str());
    } else if (step == "crash") {
      ::kill(::getpid(), SIGKILL);
    }
  }
  while (read_one()) {
  }
  log_line("eof");
  return 0;
}
