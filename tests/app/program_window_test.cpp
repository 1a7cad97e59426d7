// The real `Velmora` on the test's own X server with a private home: it opens its window, a second
// start hands "activate\n" on and ends, and a close from the window manager ends the program
// cleanly.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "client_core/child_process.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"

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

// Frames drawn so far: the probe file holds one line per frame.
std::size_t probe_passes(const std::filesystem::path &file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  return lines;
}

bool wait_for_passes(child_process::Child &child, const std::filesystem::path &file,
                     std::size_t passes) {
  const auto give_up = std::chrono::steady_clock::now() + start_limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (probe_passes(file) >= passes) return true;
    if (auto state = child.try_wait(); !state || *state) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class ProgramWindow : public ::testing::Test {
public:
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

// The program's window after the splash, at a fixed frame time, compared loosely (at a quarter of
// its size) with a reference; then closed.
void expect_screen_after_splash(ProgramWindow &test, const std::string &reference) {
  // The splash at 0 s, every later frame at 10 s: past the startup fade, one fixed background.
  velmora::testing::ScopedEnv clock("VELMORA_FRAME_CLOCK", "0,10");
  const auto probe = velmora::testing::test_folder() / "probe.jsonl";
  velmora::testing::ScopedEnv probe_file("VELMORA_PROBE_FILE", probe.string());
  auto child = start_velmora();
  ASSERT_TRUE(child) << child.error();
  const auto window = test.wait_for_window(*child);
  ASSERT_TRUE(window) << "no window appeared";
  ASSERT_TRUE(wait_for_passes(*child, probe, 2)) << "the frame after the splash was not drawn";

  const auto image = gui::settled_capture(*window);
  EXPECT_EQ(image.width, 1180);
  EXPECT_EQ(image.height, 760);
  EXPECT_TRUE(gui::matches_reference(gui::shrink(image, 4), reference,
                                     {.per_channel = 8, .differing_pixels = 400}));

  test.request_close(*window);
  const auto exit = wait_for_exit(*child, 60s);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success());
}

TEST_F(ProgramWindow, TheErrorScreenAtAFixedFrameTime) {
  velmora::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  expect_screen_after_splash(*this, "reference/root_error_screen");
}

TEST_F(ProgramWindow, AnEmptyMainScreenAtAFixedFrameTime) {
  // Never the user's own keyring: only the private one the test runner starts.
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  {
    // The program opens this store through the same keyring.
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    velmora::testing::add_signed_in_account(*store, false);
  }
  expect_screen_after_splash(*this, "reference/root_empty_main_screen");
}

} // namespace
