// The call overlay and the recording widget as real windows of the program on the test's own X
// server: the frame asks for them, the frame host makes them beside the main window, and they
// are override-redirect windows of their size and place (the overlay letting clicks through).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/messenger_app.hpp"
#include "app/window_frame_host.hpp"
#include "calls_ui/window.hpp"
#include "screen_recording/screen_recording.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/window.hpp"
#include "ui/toolkit/window_pass.hpp"

namespace {

using namespace std::chrono_literals;
namespace tk = ui::toolkit;
namespace gui = velmora::testing::gui;

// A window as the X server reports it, with x and y counted from the root window's corner rather
// than from a parent.
struct Placed {
  int x = 0, y = 0, width = 0, height = 0;
  bool override_redirect = false;
  bool mapped = false;
};

// XGetWindowAttributes gives a position relative to the parent, which may be a window manager's
// frame, so only the size and state are taken from it. Translating the window's own corner (0, 0)
// to the root gives the place on the screen. IsViewable also needs every ancestor to be mapped, so
// `mapped` is stricter than the window's own map request.
Placed placed(Display *display, ::Window window) {
  XWindowAttributes a;
  XGetWindowAttributes(display, window, &a);
  ::Window unused = 0;
  int x = 0, y = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &unused);
  return {x, y, a.width, a.height, a.override_redirect != 0, a.map_state == IsViewable};
}

TEST(CallWindowsOnScreen, TheOverlayAndTheRecordingWidgetAreWindowsOnTopOfTheirSizeAndPlace) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  // The test's own connection, apart from the program's: what is asked here shows the server's
  // view of the windows, not the toolkit's.
  Display *display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  auto loop = tk::EventLoop::create({});
  ASSERT_TRUE(loop) << loop.error();
  tk::WindowOptions options;
  options.width = 900;
  options.height = 620;
  options.hidden = true; // no window of the program has the focus: the overlay shows
  auto main_window = tk::Window::create(**loop, options);
  ASSERT_TRUE(main_window) << main_window.error();
  // The context is declared outside the inner block, so the host and the state that use it are
  // destroyed first, while the context, main window, loop and display still exist.
  tk::Context ctx;
  {
    app::WindowFrameHost host(**main_window, ctx, {}, loop->get());
    auto state =
        app::MessengerApp::new_with_core(host, {{"/usr/bin/Velmora"}}, std::nullopt, std::nullopt,
                                         velmora::testing::signed_in_core(false));
    // The windows are looked up below by their English titles, so the language is fixed rather
    // than left to the environment.
    state->first_run_setup.reset();
    state->language = client_core::localization::AppLanguage::English;
    calls_ui::CallsUi &calls = state->calls.ui;
    // The account is one of the two members added below, so the call holds this user and one
    // other, both joined.
    calls.account_user_id = 11;
    client_core::call_types::Call call;
    call.id = "c1";
    for (const auto &[id, name] : {std::pair{11, "ann"}, std::pair{7, "bo"}}) {
      client_core::call_types::CallMember m;
      m.user_id = id;
      m.username = name;
      m.joined = true;
      call.members.push_back(m);
    }
    calls.snapshot.calls = {call};
    calls.media_connected = true;
    calls.window_open = true;

    // Another client holds the keyboard focus; the overlay must leave it there.
    const ::Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 300, 200, 200,
                                               120, 0, 0, 0xffffff);
    XMapRaised(display, other);
    // The server refuses the focus to a window that is not viewable, so the map request is
    // completed before the focus is set.
    XSync(display, False);
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    // Asks the server anew at each call, so the same check serves before and after the windows
    // open.
    const auto focus = [&] {
      ::Window focused = 0;
      int revert = 0;
      XGetInputFocus(display, &focused, &revert);
      return focused;
    };

    std::optional<::Window> overlay, widget, call_window;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    // Each turn asks for a repaint, because the three windows are requested only inside a main
    // window frame. The loop ends when all three are found or after 30 seconds; the assertions
    // further down tell the two apart before anything is dereferenced.
    while (std::chrono::steady_clock::now() < give_up && !(overlay && widget && call_window)) {
      (*main_window)->request_repaint();
      for (tk::Window *due : (*loop)->wait(50ms)) {
        // Secondary windows get their content within the main window's pass, so they are not given
        // a pass of their own here.
        if (host.is_secondary(due)) continue;
        host.begin_frame();
        tk::run_pass(*due, ctx,
                     [&](tk::Context &) { state->recording_and_call_windows(host, host.now()); });
        (void)host.end_frame();
      }
      XSync(display, False);
      overlay = gui::window_named("", "Velmora · Call overlay");
      widget = gui::window_named("", "Screen recording · Velmora");
      call_window = gui::window_named("", "Call · Velmora");
    }
    ASSERT_TRUE(call_window) << "the call window";
    EXPECT_EQ(focus(), *call_window) << "the call window takes the focus when it opens";
    // The call window has just taken the focus. It is handed back so that the later check can tell
    // whether the overlay or the widget takes it in the frames that follow.
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    // Undecorated, on the call background inside a thin light border.
    const auto drawn = [&](int x, int y) {
      std::array<int, 3> got{};
      for (int i = 0; i < 100; ++i) {
        (*main_window)->request_repaint();
        for (tk::Window *due : (*loop)->wait(20ms)) {
          if (host.is_secondary(due)) continue;
          host.begin_frame();
          tk::run_pass(*due, ctx,
                       [&](tk::Context &) { state->recording_and_call_windows(host, host.now()); });
          (void)host.end_frame();
        }
        const auto image = gui::capture_window(*call_window);
        if (image.width <= x || image.height <= y) continue;
        const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
        got = {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
        if (got != std::array<int, 3>{0, 0, 0}) break;
      }
      return got;
    };
    // Allows a difference of 12 in each channel, so a wanted 16 accepts 4 to 28. A pixel that
    // stayed black therefore fails against both colours used below.
    const auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
      for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > 12) return false;
      return true;
    };
    // Column 0 lies on the border and column 6 is past it, so the pair shows that the border is
    // thin as well as present.
    const auto border = drawn(0, 300);
    EXPECT_TRUE(near(border, {123, 131, 144})) << border[0] << "," << border[1] << "," << border[2];
    const auto inside = drawn(6, 300);
    EXPECT_TRUE(near(inside, {16, 21, 30})) << inside[0] << "," << inside[1] << "," << inside[2];
    ASSERT_TRUE(widget) << "the recording widget's window";
    ASSERT_TRUE(overlay) << "the overlay's window";

    const Placed w = placed(display, *widget);
    EXPECT_TRUE(w.mapped);
    EXPECT_TRUE(w.override_redirect) << "above the others, left alone by the window manager";
    EXPECT_EQ(w.width, 250);
    EXPECT_EQ(w.height, 56);
    // Centred on a screen 1280 wide: (1280 - 250) / 2 = 515.
    EXPECT_EQ(w.x, (1280 - 250) / 2);
    EXPECT_EQ(w.y, 12);

    const Placed o = placed(display, *overlay);
    // Two rows, one for each member of the call: 2 * 58 * 0.9 + 7.2 = 111.6, which rounds to a
    // height of 112. Centred on a screen 800 high, the top is (800 - 111.6) / 2 = 344.2, so 344.
    // The unrounded height goes into both, and each is rounded once.
    const float height = 2 * 58 * 0.9f + 7.2f;
    EXPECT_TRUE(o.mapped);
    EXPECT_TRUE(o.override_redirect);
    EXPECT_EQ(o.x, 12);
    EXPECT_EQ(o.y, static_cast<int>(std::lround((800 - height) / 2)));
    EXPECT_EQ(o.height, static_cast<int>(std::lround(height)));
    int count = 0, ordering = 0;
    // A window with no input shape set reports its default region as a rectangle, so a count of
    // zero means the region was made empty.
    XRectangle *input = XShapeGetRectangles(display, *overlay, ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0) << "clicks pass through the overlay";
    if (input != nullptr) XFree(input);
    // Finding the overlay by its title only shows that it exists; these further frames give it
    // time to be drawn before its pixels are read.
    for (int i = 0; i < 10; ++i) {
      (*main_window)->request_repaint();
      for (tk::Window *due : (*loop)->wait(20ms)) {
        if (host.is_secondary(due)) continue;
        host.begin_frame();
        tk::run_pass(*due, ctx,
                     [&](tk::Context &) { state->recording_and_call_windows(host, host.now()); });
        (void)host.end_frame();
      }
    }
    XSync(display, False);
    {
      // The rows are drawn: the first row's avatar, 23.4 points in, is not the empty screen.
      const auto image = gui::capture_window(*overlay);
      // Keeps column 27 inside its row, as a narrower image would make the index land on another
      // one.
      ASSERT_GT(image.width, 30);
      const std::size_t at = (static_cast<std::size_t>(30) * image.width + 27) * 4;
      EXPECT_GT(image.pixels[at] + image.pixels[at + 1] + image.pixels[at + 2], 60);
    }
    EXPECT_EQ(focus(), other) << "the focus stays with the other client (overlay " << *overlay
                              << ", widget " << *widget << ", call window " << *call_window << ")";

    // A recording at an hour, two minutes and five seconds: the widget's pill and the call
    // window's, each with pause, stop and the time.
    {
      // The far ends stay in this block while the frames run, so the recorder's channels keep a
      // partner although nothing is sent.
      auto [commands, far_commands] =
          common::channel::Channel<screen_recording::Command>::unbounded();
      auto [far_updates, updates] = common::channel::Channel<screen_recording::Update>::unbounded();
      auto progress = std::make_shared<screen_recording::Progress>();
      // In nanoseconds: 3,725.4 seconds, or 1:02:05 and a fraction. Nothing here advances it, so
      // the time shown can be compared with a stored picture.
      progress->video_end = 3'725'400'000'000;
      state->recording.recorder.emplace(std::move(commands), std::move(updates), progress);
      state->recording.state = screen_recording::State::Recording;
      for (int i = 0; i < 10; ++i) {
        (*main_window)->request_repaint();
        for (tk::Window *due : (*loop)->wait(20ms)) {
          if (host.is_secondary(due)) continue;
          host.begin_frame();
          tk::run_pass(*due, ctx,
                       [&](tk::Context &) { state->recording_and_call_windows(host, host.now()); });
          (void)host.end_frame();
        }
      }
      XSync(display, False);
      EXPECT_TRUE(gui::matches_reference(gui::settled_capture(*widget, 3'000),
                                         "recording_widget_recording", {10, 150}));
      const auto call_image = gui::settled_capture(*call_window, 3'000);
      // Only the top 132 rows are compared, so the rest of the call window has no say in the
      // result.
      EXPECT_TRUE(gui::matches_reference(gui::crop(call_image, 0, 0, call_image.width, 132),
                                         "call_window_recording_pill", {10, 300}));
      // The recorder goes before the far ends of its channels do, and the later frames run without
      // it.
      state->recording.recorder.reset();
      state->recording.state.reset();
    }

    // The call ends: the next frame asks for no overlay, and its window goes.
    calls.snapshot.calls.clear();
    calls.media_connected = false;
    calls.window_open = false;
    // The widget was already up before there was a recorder, so resetting the recorder does not by
    // itself close it; the preference is turned off too.
    state->recording.preferences.show_system_widget = false;
    // These frames run directly, without waiting for the loop to report the main window as due.
    for (int i = 0; i < 3; ++i) {
      host.begin_frame();
      tk::run_pass(**main_window, ctx,
                   [&](tk::Context &) { state->recording_and_call_windows(host, host.now()); });
      (void)host.end_frame();
    }
    XSync(display, False);
    EXPECT_FALSE(gui::window_named("", "Velmora · Call overlay"));
    EXPECT_FALSE(gui::window_named("", "Screen recording · Velmora"));
  }
  XCloseDisplay(display);
}

} // namespace

// A window of the program's other than the main one, drawn within the main window's frames: a
// press and its release that reach it together (the main frame was busy meanwhile) still make a
// click, because a due window of its runs the main frame before the loop reads on.
TEST(OtherWindowsOnScreen, APressAndReleaseReadTogetherStillClickInAnotherWindow) {
  Display *display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  auto loop = tk::EventLoop::create({});
  ASSERT_TRUE(loop) << loop.error();
  tk::WindowOptions options;
  options.width = 400;
  options.height = 300;
  auto main_window = tk::Window::create(**loop, options);
  ASSERT_TRUE(main_window) << main_window.error();
  tk::Context ctx;
  {
    app::WindowFrameHost host(**main_window, ctx, {}, loop->get());
    app::NativeWindowSpec spec;
    spec.id = "other";
    spec.title = "Another window";
    spec.inner_size = {300, 200};
    spec.position = std::array<float, 2>{500, 100};
    int clicks = 0;
    // What the program's loop does with what is due.
    const auto turn = [&](std::chrono::milliseconds wait) {
      // The host is given the whole list of due windows and decides whether the main frame must
      // run, so the other window being due can bring one about. Returns false when no frame ran,
      // which is what `settle` counts.
      const std::vector<tk::Window *> due = (*loop)->wait(wait);
      if (!host.frame_due(**main_window, due)) return false;
      host.begin_frame();
      tk::run_pass(**main_window, ctx, [&](tk::Context &) {
        (void)host.show_native_window(spec, [&](tk::Ui &ui) {
          // The whole window is one click target under a fixed id, so a press and a release
          // handled in different frames still belong to the same target.
          if (ui.interact(ui.max_rect(), tk::Id::from_text("whole-window"), tk::Sense::click_only())
                  .clicked)
            ++clicks;
        });
      });
      (void)host.end_frame();
      return true;
    };
    // Until nothing is due for a while.
    const auto settle = [&] {
      // Three turns in a row without a frame end it, and any frame sets the count back to zero:
      // quiet, quiet, frame, then three quiet turns make six. The limit of 400 turns stops it if
      // the frames never cease.
      for (int quiet = 0, n = 0; quiet < 3 && n < 400; ++n)
        quiet = turn(50ms) ? 0 : quiet + 1;
    };
    (*main_window)->request_repaint();
    std::optional<::Window> other;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!other && std::chrono::steady_clock::now() < give_up) {
      (void)turn(50ms);
      XSync(display, False);
      other = gui::window_named("", "Another window");
    }
    ASSERT_TRUE(other) << "the other window was not made";
    settle();
    const Placed at = placed(display, *other);
    // Aims at the middle of the window as the server placed it; at (500, 100) with a size of 300
    // by 200 that is (650, 200).
    gui::move_pointer(at.x + at.width / 2, at.y + at.height / 2);
    settle();
    // The pointer's arrival is handled in frames of its own and must not count, so the click below
    // is measured from zero.
    ASSERT_EQ(clicks, 0);
    // Both reach the program before its loop turns again.
    gui::press_button(1);
    gui::release_button(1);
    settle();
    // Exactly one: zero would mean the pair was lost, and two that it was counted twice.
    EXPECT_EQ(clicks, 1);
  }
  XCloseDisplay(display);
}
