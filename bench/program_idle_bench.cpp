// The real `Velmora` on a display (run it under tests/support/run-with-xvfb.sh): the time from the
// start to its mapped window, and the processor time it uses in 10 s of idling once the start's
// animation is over (target: under 1 % of a core, which no drawn frame fits into), beside a bare
// toolkit window idling in this process for the same 10 s.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "client_core/child_process.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/window.hpp"
#include "ui/toolkit/window_pass.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto idle_span = 10s;

bool mapped_window_of_class(Display *display, Window under, const char *name) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint) != 0) {
      XWindowAttributes attributes{};
      found = hint.res_class != nullptr && std::string(hint.res_class) == name &&
              XGetWindowAttributes(display, children[i], &attributes) != 0 &&
              attributes.map_state == IsViewable;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    if (!found) found = mapped_window_of_class(display, children[i], name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// User and system time of a process, seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = text.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(text.substr(at + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i)
    fields >> skip; // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_ProgramStartAndIdle(benchmark::State &state) {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("no display (run under tests/support/run-with-xvfb.sh)");
    return;
  }
  namespace child_process = client_core::child_process;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto child = child_process::spawn_at(VELMORA_PATH, {},
                                         {child_process::Stream::null, child_process::Stream::null,
                                          -1, child_process::Stream::inherit});
    if (!child) {
      state.SkipWithError(child.error().c_str());
      break;
    }
    while (!mapped_window_of_class(display, DefaultRootWindow(display), "org.orvane.Velmora") &&
           Clock::now() - start < 60s)
      std::this_thread::sleep_for(2ms);
    const double to_window = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(4s); // the start's animation
    const pid_t pid = child->pid();
    const double before = cpu_seconds(pid);
    std::this_thread::sleep_for(idle_span);
    const double used = cpu_seconds(pid) - before;
    state.SetIterationTime(to_window);
    state.counters["start_to_window_s"] = to_window;
    state.counters["idle_cpu_percent"] = 100.0 * used / 10.0;
    child->abandon();
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_ProgramStartAndIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareWindowIdle(benchmark::State &state) {
  auto loop = ui::toolkit::EventLoop::create();
  if (!loop) {
    state.SkipWithError(loop.error().c_str());
    return;
  }
  auto window = ui::toolkit::Window::create(**loop, {});
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return;
  }
  ui::toolkit::Context ctx;
  for (auto _ : state) {
    // Past its first frames the window waits for input it never gets.
    for (auto *w : (*loop)->wait(100ms))
      ui::toolkit::run_pass(*w, ctx, [](ui::toolkit::Context &) {});
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    int frames = 0;
    const auto until = Clock::now() + idle_span;
    while (Clock::now() < until)
      for (auto *w : (*loop)->wait(
               std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) {
        ui::toolkit::run_pass(*w, ctx, [](ui::toolkit::Context &) {});
        ++frames;
      }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    const double used = seconds(after.ru_utime) + seconds(after.ru_stime) -
                        seconds(before.ru_utime) - seconds(before.ru_stime);
    state.SetIterationTime(10.0);
    state.counters["idle_cpu_percent"] = 100.0 * used / 10.0;
    state.counters["idle_frames"] = frames;
  }
}
BENCHMARK(BM_BareWindowIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
