// A loop and one small window at a known place on the test's X server.
#pragma once

#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/window.hpp"
#include "ui/toolkit/window_pass.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <functional>
#include <memory>

namespace velmora::testing::gui {

// Bounds in time, not in passes: on an idle machine passes come fast and an animation of half a
// second spans more of them than on a loaded one.
inline constexpr std::chrono::seconds kQuietWithin{15};

inline std::unique_ptr<ui::toolkit::EventLoop>
make_loop(ui::toolkit::EventLoopOptions options = {}) {
  auto loop = ui::toolkit::EventLoop::create(std::move(options));
  if (!loop) ADD_FAILURE() << loop.error();
  return loop ? std::move(*loop) : nullptr;
}

inline ui::toolkit::WindowOptions small_window(int width = 64, int height = 48) {
  ui::toolkit::WindowOptions options;
  options.title = "toolkit test";
  options.width = width;
  options.height = height;
  options.x = 40;
  options.y = 30;
  options.resizable = false;
  options.clear_color = {0, 0, 0, 1};
  return options;
}

inline std::unique_ptr<ui::toolkit::Window> make_window(ui::toolkit::EventLoop &loop,
                                                        ui::toolkit::WindowOptions options) {
  auto window = ui::toolkit::Window::create(loop, std::move(options));
  if (!window) ADD_FAILURE() << window.error();
  return window ? std::move(*window) : nullptr;
}

// One frame whose content is drawn straight into the background draw list.
inline void draw_frame(ui::toolkit::Window &window,
                       const std::function<void(ImDrawList &)> &content) {
  window.begin_frame();
  content(*ImGui::GetBackgroundDrawList());
  window.end_frame();
}

// Draws every due frame until the loop sleeps through a wait untouched, so a test starts quiet:
// on a loaded machine the server's last events after a window maps can come late, and a wait
// they cut short is not quiet yet.
inline void settle(ui::toolkit::EventLoop &loop,
                   const std::function<void(ui::toolkit::Window &)> &draw) {
  const auto deadline = std::chrono::steady_clock::now() + kQuietWithin;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto wakeups = loop.wakeups();
    const auto due = loop.wait(std::chrono::milliseconds(30));
    if (due.empty() && loop.wakeups() == wakeups + 1) return;
    for (auto *w : due) {
      w->begin_frame();
      draw(*w);
      w->end_frame();
    }
  }
  ADD_FAILURE() << "the loop never went quiet";
}

// Runs a context's passes in every due frame until done() or a bounded time.
template <class Content, class Done>
bool serve_passes_until(ui::toolkit::EventLoop &loop, ui::toolkit::Context &ctx, Content &content,
                        Done done) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + kQuietWithin;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    for (auto *w : loop.wait(200ms))
      ui::toolkit::run_pass(*w, ctx, [&](ui::toolkit::Context &c) { content(c); });
  return done();
}

// Runs a context's passes in due frames until the loop has nothing more to draw.
template <class Content>
void serve_passes_until_quiet(ui::toolkit::EventLoop &loop, ui::toolkit::Context &ctx,
                              Content &content) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + kQuietWithin;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto due = loop.wait(100ms);
    if (due.empty()) return;
    for (auto *w : due)
      ui::toolkit::run_pass(*w, ctx, [&](ui::toolkit::Context &c) { content(c); });
  }
  ADD_FAILURE() << "the loop never went quiet";
}

} // namespace velmora::testing::gui
