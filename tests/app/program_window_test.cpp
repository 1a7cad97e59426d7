// The real `Velmora` on the test's own X server with a private home: it opens its window, a second
// start hands "activate\n" on and ends, and a close from the window manager ends the program
// cleanly; its notification popup shows its card in the corner, and a click on it starts the
// program again, which hands the chat link to the running instance.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/notification_popup.hpp"
#include "app/single_instance.hpp"
#include "client_core/child_process.hpp"
#include "common/channel.hpp"
#include "support/fake_api/fake_api.hpp"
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

// A payload file as the parent writes it.
std::filesystem::path write_payload(const notifications::MessageNotification &n) {
  const std::filesystem::path path =
      *notifications::payload_directory() / "notification-00112233445566778899aabbccddeeff.json";
  std::ofstream(path) << notifications::payload_json(n);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  return path;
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
  std::optional<Window> wait_for_window(child_process::Child &child,
                                        std::string_view class_name = "org.orvane.Velmora") {
    const auto give_up = std::chrono::steady_clock::now() + start_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (auto window = gui::find_window(class_name))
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

  // Waits until the popup has drawn its card, and then past its slide-in.
  static bool wait_for_card(Window window) {
    const auto give_up = std::chrono::steady_clock::now() + start_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      const auto image = gui::capture_window(window);
      if (image.width > 60 && image.height > 56 && image.at(60, 56)[2] > 100) {
        std::this_thread::sleep_for(400ms);
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The window's top-left on the screen.
  std::array<int, 2> screen_position(Window window) {
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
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

TEST_F(ProgramWindow, NotificationPopupShowsItsCardAndOpensTheChatOnClick) {
  // The test plays the running instance: the program the click starts hands its link to it.
  auto listener = app::single_instance::bind_instance_listener();
  ASSERT_TRUE(listener) << listener.error();
  const std::filesystem::path socket = listener->path();
  auto [link_sender, links] = common::channel::Channel<std::string>::unbounded();
  auto [stop_sender, stop] = common::channel::Channel<app::single_instance::Stop>::unbounded();
  std::thread listening = app::single_instance::spawn_chat_link_ipc_listener(
      std::move(*listener), std::move(link_sender), std::move(stop));

  const auto payload = write_payload({"Anna Petrova",
                                      "Are we still meeting at the station tomorrow "
                                      "morning or should we move it to the afternoon?",
                                      true, "logo_Velmoro.png", " team "});
  auto popup = child_process::spawn_at(VELMORA_PATH, {"--notification-popup", payload.string()},
                                       {child_process::Stream::null, child_process::Stream::null,
                                        -1, child_process::Stream::inherit});
  ASSERT_TRUE(popup) << popup.error();
  const auto window = wait_for_window(*popup, "Velmora");
  ASSERT_TRUE(window) << "no popup appeared";
  EXPECT_FALSE(std::filesystem::exists(payload)) << "the popup keeps its payload";

  // Placed once in the bottom-right corner of the 1280 x 800 screen.
  std::array<int, 2> place{};
  for (int i = 0; i < 100; ++i) {
    place = screen_position(*window);
    if (place == std::array<int, 2>{900, 616}) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(place, (std::array<int, 2>{900, 616}));
  ASSERT_TRUE(wait_for_card(*window)) << "the popup drew no card";
  EXPECT_TRUE(gui::matches_reference(gui::capture_window(*window), "notification_popup",
                                     {.per_channel = 24, .differing_pixels = 1200}));

  gui::click(place[0] + 178, place[1] + 56);
  auto link = links.recv_for(60s);
  ASSERT_TRUE(link) << "the click started no program that reached the instance";
  EXPECT_EQ(*link, "team");
  const auto exit = wait_for_exit(*popup, 30s);
  ASSERT_TRUE(exit) << "the popup stayed after the click";
  EXPECT_TRUE(exit->success());

  (void)stop_sender.send(app::single_instance::Stop{});
  app::single_instance::wake_listener(socket);
  listening.join();
}

TEST_F(ProgramWindow, NotificationPopupDrawsTheInitialAndClosesByItself) {
  // An avatar that does not decode: the card draws the title's initial instead.
  const auto payload =
      write_payload({"!!42 agents", "", false, "data:image/png;base64,@@@@", std::nullopt});
  auto popup = child_process::spawn_at(VELMORA_PATH, {"--notification-popup", payload.string()},
                                       {child_process::Stream::null, child_process::Stream::null,
                                        -1, child_process::Stream::inherit});
  ASSERT_TRUE(popup) << popup.error();
  const auto window = wait_for_window(*popup, "Velmora");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_for_card(*window)) << "the popup drew no card";
  EXPECT_TRUE(gui::matches_reference(gui::capture_window(*window), "notification_popup_initial",
                                     {.per_channel = 24, .differing_pixels = 1200}));
  const auto exit = wait_for_exit(*popup, 60s);
  ASSERT_TRUE(exit) << "the popup never closed";
  EXPECT_TRUE(exit->success());
}

// The program's window after the splash, at a fixed frame time, compared loosely (at a quarter of
// its size) with a reference; then closed.
void expect_screen_after_splash(ProgramWindow &test, const std::string &reference,
                                bool signed_in = false) {
  // The splash at 0 s, every later frame at 10 s: past the startup fade, one fixed background.
  velmora::testing::ScopedEnv clock("VELMORA_FRAME_CLOCK", "0,10");
  // At 10 s a signed-in window looks for updates: the release it finds is older than itself, so
  // no update banner comes into the picture.
  velmora::testing::fake_api::FakeApi update_host;
  update_host.route(
      "GET", "/download/latest-linux.json",
      velmora::testing::fake_api::Reply::json(
          200, R"({"project":"messenger","version":"0.0.1","download_url":"a.run"})"));
  velmora::testing::ScopedEnv manifest("ORVANE_UPDATE_MANIFEST_URL",
                                       update_host.base_url() + "/download/latest-linux.json");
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

  if (signed_in) {
    // Signed in, closing the window only hides it in the tray: the test ends the program.
    ::kill(child->pid(), SIGTERM);
    EXPECT_TRUE(wait_for_exit(*child, 60s));
    return;
  }
  test.request_close(*window);
  const auto exit = wait_for_exit(*child, 60s);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success());
}

TEST_F(ProgramWindow, TheErrorScreenAtAFixedFrameTime) {
  velmora::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  expect_screen_after_splash(*this, "root_error_screen");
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
  expect_screen_after_splash(*this, "root_empty_main_screen", true);
}

} // namespace
