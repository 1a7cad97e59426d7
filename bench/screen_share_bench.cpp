// The share's capture path: grabbing a 2560×1440 screen and converting it to a 1920×1080 I420
// frame pushed into the share's source, beside grabbing the same screen and copying the grab
// unconverted. Without DISPLAY the benchmark starts an X server of that size of its own.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/screen.hpp"
#include "ratio_reporter.hpp"

namespace {

// Times two ways of handling a screen grab and prints the first as a ratio of the second. Both
// benchmarks create their own capturer, register a callback once, and then call capture_frame in
// the timed loop, so the work done in the callback belongs to the measured time. main settles
// DISPLAY before either runs, and xvfb stays -1 unless start_xvfb forked a server, which tells
// main at the end whether there is a child to stop.
pid_t xvfb = -1;

// Xvfb writes its display number once it accepts connections.
bool start_xvfb() {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    return false;
  }
  xvfb = fork();
  if (xvfb == 0) {
    close(pipe_fds[0]);
    const std::string fd = std::to_string(pipe_fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2560x1440x24", "-nolisten",
           "tcp", static_cast<char *>(nullptr));
    // Reached only if exec fails. The exit closes the child's write end, so the parent's read
    // returns 0.
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would wait forever on a server that
  // died. After a failed fork it also leads to a read of 0.
  close(pipe_fds[1]);
  char number[16] = {};
  const ssize_t got = read(pipe_fds[0], number, sizeof(number) - 1);
  close(pipe_fds[0]);
  if (got <= 0) {
    return false;
  }
  std::string display = ":" + std::string(number, static_cast<std::size_t>(got));
  // Output of "1\n" becomes ":1".
  while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) {
    display.pop_back();
  }
  setenv("DISPLAY", display.c_str(), 1);
  return true;
}

void BM_ShareCapture(benchmark::State &state) {
  auto capturer = rtc::DesktopCapturer::create({rtc::DesktopCaptureSourceType::Screen, true});
  if (!capturer) {
    state.SkipWithError("no X server");
    return;
  }
  rtc::NativeVideoSource source({1920, 1080}, true);
  std::optional<engine::screen::Size> pushed;
  capturer->start_capture([&](rtc::DesktopCaptureResult result) {
    if (const auto *frame = std::get_if<rtc::DesktopFrame>(&result)) {
      pushed = engine::screen::deliver(*frame, 1080, source);
    }
  });
  for (auto _ : state) {
    capturer->capture_frame();
    benchmark::DoNotOptimize(pushed);
  }
  // 2560 × 1080 / 1440 = 1920. A failed grab leaves pushed as it was.
  if (!pushed || pushed->width != 1920) {
    state.SkipWithError("the screen is not 2560x1440");
  }
}
BENCHMARK(BM_ShareCapture)->Name("share_capture")->Unit(benchmark::kMicrosecond);

void BM_GrabCopy(benchmark::State &state) {
  auto capturer = rtc::DesktopCapturer::create({rtc::DesktopCaptureSourceType::Screen, true});
  if (!capturer) {
    state.SkipWithError("no X server");
    return;
  }
  std::vector<uint8_t> copy;
  capturer->start_capture([&](rtc::DesktopCaptureResult result) {
    if (const auto *frame = std::get_if<rtc::DesktopFrame>(&result)) {
      copy.resize(frame->data().size());
      std::memcpy(copy.data(), frame->data().data(), copy.size());
    }
  });
  for (auto _ : state) {
    capturer->capture_frame();
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_GrabCopy)->Name("grab_copy")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (std::getenv("DISPLAY") == nullptr && !start_xvfb()) {
    std::fprintf(stderr, "screen_share_bench: no X server could be started\n");
    return 1;
  }
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("share_capture", "grab_copy", "3.00");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  // The guard matters: kill with pid -1 would signal every process this user may signal.
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  return 0;
}
