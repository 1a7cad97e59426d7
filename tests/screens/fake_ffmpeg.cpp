// A stand-in for ffmpeg that the preparation tests point ORVANE_FFMPEG_PATH at. FAKE_FFMPEG_MODE
// says what it does: "fail" exits 1, "nothing" exits 0 and writes nothing, "hang" outlasts any
// limit the tests set. It writes its arguments, one a line, and its pid to FAKE_FFMPEG_LOG.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char **argv) {
  if (const char *log = std::getenv("FAKE_FFMPEG_LOG")) {
    std::ofstream out(log, std::ios::app);
    out << "pid " << ::getpid() << "\n";
    for (int i = 1; i < argc; ++i)
      out << argv[i] << "\n";
  }
  const char *mode = std::getenv("FAKE_FFMPEG_MODE");
  const std::string chosen = mode != nullptr ? mode : "fail";
  if (chosen == "nothing") return 0;
  if (chosen == "hang") std::this_thread::sleep_for(std::chrono::minutes(10));
  return 1;
}
