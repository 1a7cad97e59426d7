// The active window's process on an X server of each test's own, and the scan around it: the
// test is the X client that owns the active window and names a child process on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <xcb/xcb.h>

#include "game_activity/detector.hpp"
#include "game_activity/platform.hpp"
#include "scan_fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace scan_window_test {
namespace {

namespace fs = std::filesystem;
using client_core::game_activity::GameState;
using velmora::testing::ScopedEnv;
using velmora::testing::test_folder;

// One X client with a window it can make the active one.
class WindowOwner {
public:
  // A null display name makes xcb use DISPLAY. xcb_connect returns an object even when it fails,
  // so the error has to be asked for, and the object still needs xcb_disconnect.
  WindowOwner() : connection_(xcb_connect(nullptr, nullptr), &xcb_disconnect) {
    // Leaves screen_ null, which is how connected() reports the failure. The methods that use the
    // root window read screen_ without checking, so tests assert connected() first.
    if (xcb_connection_has_error(connection_.get()) != 0) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
    window_ = xcb_generate_id(connection_.get());
    xcb_create_window(connection_.get(), XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 64, 64,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    xcb_map_window(connection_.get(), window_);
    sync();
  }

  bool connected() const { return screen_ != nullptr; }

  // The 0 asks the server to create the atom if it does not exist yet, so calling this alone
  // changes what the server knows. The reply is allocated by xcb and has to be released with free.
  xcb_atom_t atom(const char *name) {
    const auto cookie = xcb_intern_atom(connection_.get(), 0, std::strlen(name), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_.get(), cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // Sends exactly one element of the given format. With format 8 that is a single byte of value,
  // which the wrong-format case uses.
  void set(xcb_window_t window, const char *property, xcb_atom_t type, uint8_t format,
           uint32_t value) {
    xcb_change_property(connection_.get(), XCB_PROP_MODE_REPLACE, window, atom(property), type,
                        format, 1, &value);
    sync();
  }

  // Written on the root window, where a window manager would put it; here the test plays that part
  // itself.
  void make_active() { set(screen_->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, window_); }
  void set_pid(uint32_t pid, uint8_t format = 32) {
    set(window_, "_NET_WM_PID", XCB_ATOM_CARDINAL, format, pid);
  }
  xcb_window_t root() const { return screen_->root; }

private:
  // A round trip: every request before it has reached the server.
  void sync() {
    // Requests are buffered, and the code under test reads through another connection. Without
    // waiting for a reply here, it could look before the property has arrived.
    std::free(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()),
                                        nullptr));
  }

  // Closing the connection also makes the server destroy the window, so nothing else has to be
  // cleaned up.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
  xcb_screen_t *screen_ = nullptr;
  xcb_window_t window_ = 0;
};

// Adds one missing piece at a time: the atoms, the active window, a pid of the wrong format, then
// a proper one. An answer is due only when all of them are right.
TEST(ForegroundWindow, TheProcessIdOnTheActiveWindow) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  // A fresh server knows neither atom.
  EXPECT_EQ(game_activity::platform::foreground(), std::nullopt);
  WindowOwner owner;
  ASSERT_TRUE(owner.connected());
  owner.atom("_NET_WM_PID");
  EXPECT_EQ(game_activity::platform::foreground(), std::nullopt);
  owner.make_active();
  EXPECT_EQ(game_activity::platform::foreground(), std::nullopt); // no pid on the window
  owner.set_pid(4242, 8);
  EXPECT_EQ(game_activity::platform::foreground(), std::nullopt); // the wrong format
  owner.set_pid(4242);
  EXPECT_EQ(game_activity::platform::foreground(), 4242U);
  // The active window as the wrong type.
  owner.set(owner.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_CARDINAL, 32, 1);
  EXPECT_EQ(game_activity::platform::foreground(), std::nullopt);
  owner.make_active();
  EXPECT_EQ(game_activity::platform::foreground(), 4242U);
  {
    // Window and pid stay as they were, so the missing answer in this block and the next two comes
    // from the environment alone. Each variable is restored at the end of its block.
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    EXPECT_EQ(game_activity::platform::foreground(), std::nullopt);
  }
  {
    ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_EQ(game_activity::platform::foreground(), std::nullopt);
  }
  {
    // A display that cannot be opened counts as an unknown foreground, not as an error.
    ScopedEnv closed("DISPLAY", ":9999");
    EXPECT_EQ(game_activity::platform::foreground(), std::nullopt);
  }
}

TEST(ForegroundWindow, AKnownForegroundWithoutAGameMakesEveryGameBackground) {
  const fs::path game = scan_fixtures::copy_of_sleep(
      test_folder() / "s/Counter-Strike Global Offensive/game/bin/linuxsteamrt64/cs2");
  const fs::path puzzle = scan_fixtures::copy_of_sleep(test_folder() / "Games/Puzzle/puzzle");
  scan_fixtures::Child game_process(game);
  scan_fixtures::Child front(puzzle);
  ASSERT_TRUE(game_process.wait_for_exec(game));
  ASSERT_TRUE(front.wait_for_exec(puzzle));
  WindowOwner owner;
  ASSERT_TRUE(owner.connected());
  // The window belongs to the test program but names the child, so the child counts as the process
  // in front.
  owner.set_pid(front.pid());
  owner.make_active();

  auto [sender, receiver] = common::channel::Channel<game_activity::ScanResult>::unbounded();
  // The last argument leaves the repaint callback empty, so a scan has to work without one.
  ASSERT_TRUE(game_activity::start_scan(std::move(sender), game_activity::Detector{}, {}, {}));
  auto result = receiver.recv_for(std::chrono::seconds(60));
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->games);
  ASSERT_TRUE(std::any_of(result->games->begin(), result->games->end(),
                          [](const auto &g) { return g.game.id == "counter_strike_2"; }));
  // The real /proc may hold other games as well, so the check covers the whole list, not just the
  // copy started here.
  for (const auto &g : *result->games)
    EXPECT_EQ(g.state, GameState::background) << g.game.id;
  // Only the process in front is asked for a candidate.
  ASSERT_EQ(result->candidates.size(), 1U);
  EXPECT_EQ(result->candidates.front().path, puzzle);
  EXPECT_EQ(result->candidates.front().name, "puzzle");
  EXPECT_FALSE(result->candidates.front().confident);

  // The game in front.
  owner.set_pid(game_process.pid());
  auto [sender2, receiver2] = common::channel::Channel<game_activity::ScanResult>::unbounded();
  ASSERT_TRUE(game_activity::start_scan(std::move(sender2), std::move(result->detector), {}, {}));
  const auto second = receiver2.recv_for(std::chrono::seconds(60));
  ASSERT_TRUE(second && second->games);
  for (const auto &g : *second->games)
    EXPECT_EQ(g.state,
              g.game.id == "counter_strike_2" ? GameState::foreground : GameState::background);
  // The process in front is a catalog game already, and the puzzle is now behind it, so nobody is
  // asked about.
  EXPECT_TRUE(second->candidates.empty());
}

} // namespace
} // namespace scan_window_test
