// The real `Velmora` on the test's own X server with a private home: it opens its window, a second
// start hands "activate\n" on and ends, and a close from the window manager ends the program
// cleanly.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <optional>
#include <thread>

#include "client_core/child_process.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
namespace child_process = client_core::child_process;
namespace gui = velmora::testing::gui;

constexpr auto start_limit = 60s; // a sanitizer build on a busy machine starts slowly

std::expected<child_process::Child, std::string> start_velmora() {
  return child_process::spawn_at(VELMORA_PATH, {},
                                 {child_process::Stream::null, child_process::Stream::null, -1,
                                  child_process::Stream::inherit});
}

std::optional<child_process::Exit> wait_for_exit(child_process::Child &child,
                                                 std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    auto state = child.try_wait();
    if (!state) return std::nullopt;
    if (*state) return **state;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

std::optional<Window> find_window(Display *display, Window under, std::string_view class_name) {
  Window root = 0, parent = 0;
  Window *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint) != 0) {
      if (hint.res_class != nullptr && class_name == hint.res_class) found = children[i];
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    if (!found) found = find_window(display, children[i], class_name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

class ProgramWindow : public ::testing::Test {
protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // The program's mapped top-level window, waited for.
  std::optional<Window> wait_for_window(child_process::Child &child) {
    const auto give_up = std::chrono::steady_clock::now() + start_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (auto window = find_window(display_, DefaultRootWindow(display_), "org.orvane.Velmora"))
        if (gui::window_mapped(*window)) return window;
      if (auto state = child.try_wait(); !state || *state) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // What the window manager sends when the user closes the window.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  Display *display_ = nullptr;
};

TEST_F(ProgramWindow, OpensItsWindowTakesASecondStartAndClosesCleanly) {
  // No Secret Service on the bus: the store cannot open and the window shows the error screen.
  // (A keyring that waits for a prompt holds the first frame back: the store opens on the
  // interface thread.)
  velmora::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  auto first = start_velmora();
  ASSERT_TRUE(first) << first.error();
  const auto window = wait_for_window(*first);
  ASSERT_TRUE(window) << "no window appeared";
  EXPECT_EQ(gui::window_class(*window), "org.orvane.Velmora/org.orvane.Velmora");

  auto second = start_velmora();
  ASSERT_TRUE(second) << second.error();
  const auto second_exit = wait_for_exit(*second, 60s);
  ASSERT_TRUE(second_exit) << "the second start did not end";
  EXPECT_TRUE(second_exit->success());
  EXPECT_FALSE(*first->try_wait()) << "the first instance ended";

  request_close(*window);
  const auto first_exit = wait_for_exit(*first, 60s);
  ASSERT_TRUE(first_exit) << "the window's close did not end the program";
  EXPECT_TRUE(first_exit->success());
}

} // namespace
