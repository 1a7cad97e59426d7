// The event loop: repaint requests from other threads wake it, and an idle loop sleeps.
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace velmora::testing::gui;

const auto nothing = [](ui::toolkit::Window &) {};

// Field of /proc/self/task/<tid>/status, for the calling thread.
long task_status(pid_t tid, const std::string &field) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

char task_state(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(EventLoop, RepaintFromAnotherThreadWakesTheLoop) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  settle(*loop, nothing);

  const pid_t loop_tid = static_cast<pid_t>(syscall(SYS_gettid));
  const auto signal = window->repaint_signal();
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    // Ask only once the loop thread sleeps in its wait, so the request must wake it.
    while (task_state(loop_tid) != 'S')
      std::this_thread::yield();
    signal.request();
    sent = true;
  });
  const auto due = loop->wait(20s);
  worker.join();
  ASSERT_TRUE(sent);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0], window.get());
}

TEST(EventLoop, DelayedRepaintFallsDueAndTheEarliestRequestWins) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  settle(*loop, nothing);

  std::thread worker([signal = window->repaint_signal()] {
    signal.request_after(std::chrono::milliseconds::max()); // no overflow
    signal.request_after(10min);
    signal.request_after(40ms);
    signal.request_after(5min);
  });
  worker.join();
  const auto due = loop->wait(20s);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0], window.get());
  // Served once: nothing is left to draw.
  EXPECT_TRUE(loop->wait(0ms).empty());
}

TEST(EventLoop, IdleLoopStaysAsleep) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  settle(*loop, nothing);

  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  // A late event of the X server's can cut one idle wait short on a loaded machine; a polling
  // loop fails every try.
  for (int attempt = 1;; ++attempt) {
    const long switches = task_status(tid, "voluntary_ctxt_switches");
    const auto frames = window->frames();
    const auto wakeups = loop->wakeups();
    const auto due = loop->wait(300ms);
    if (loop->wakeups() != wakeups + 1 && due.empty() && attempt < 3) continue;
    EXPECT_TRUE(due.empty());
    EXPECT_EQ(window->frames(), frames);
    EXPECT_EQ(loop->wakeups(), wakeups + 1);
    // One sleep in the kernel, not a polling loop (which would switch hundreds of times).
    EXPECT_LE(task_status(tid, "voluntary_ctxt_switches") - switches, 4);
    break;
  }
}

TEST(EventLoop, SignalsOutliveTheLoopHarmlessly) {
  ui::toolkit::RepaintSignal signal;
  {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    auto window = make_window(*loop, small_window());
    ASSERT_TRUE(window);
    signal = window->repaint_signal();
  }
  std::thread([&] { signal.request(); }).join();
  ui::toolkit::RepaintSignal{}.request();
}

TEST(EventLoop, InputClockIsTheTestsOwn) {
  double now = 100.0;
  auto loop = make_loop({.clock = [&] { return now; }, .app_id = {}});
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  draw_frame(*window, [](ImDrawList &) {});
  now = 100.25;
  float dt = 0;
  draw_frame(*window, [&](ImDrawList &) { dt = ImGui::GetIO().DeltaTime; });
  EXPECT_FLOAT_EQ(dt, 0.25f);
  EXPECT_DOUBLE_EQ(window->input_time(), 100.25);
  // A clock that stands still still gives the toolkit a positive step.
  draw_frame(*window, [&](ImDrawList &) { dt = ImGui::GetIO().DeltaTime; });
  EXPECT_GT(dt, 0.0f);
}

} // namespace
