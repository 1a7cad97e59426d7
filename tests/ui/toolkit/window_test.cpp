// Windows on the X server: real pointer and keyboard input through XTest, routing between several
// windows, window-system properties, the clipboard, zoom, and the plain GL path.
#include "support/gui/gui_harness.hpp"
#include "support/gui/xdnd_source.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <variant>

namespace {

using namespace std::chrono_literals;
using namespace velmora::testing::gui;
using Pixel = std::array<std::uint8_t, 4>;

// A window showing one toolkit button at a fixed place; counts its clicks.
struct ButtonScreen {
  // Goes up in the frame where ImGui reports the button as pressed, not at the moment input is
  // sent, so a test has to serve frames after click() before it reads the count.
  int clicks = 0;
  ImVec2 min{};
  ImVec2 max{};
  // The window sits at the origin and has no decoration, so the button spans (10, 10) to (50, 30)
  // in points, with its centre at (30, 20). Tests that click at a fixed offset rely on these
  // numbers.
  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    ImGui::SetCursorPos(ImVec2(10, 10));
    if (ImGui::Button("Press", ImVec2(40, 20))) ++clicks;
    // The item rectangle belongs to the last item submitted, so it must be read before anything
    // else is added after the button. It is in points, and both corners stay zero until the first
    // frame has run.
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
    ImGui::End();
  }
};

// Draws premultiplied half-transparent red over a blue background; the pixel that results.
Pixel half_red_over_blue(ui::toolkit::Window &window) {
  // Blue fills the frame first, then the half-transparent square goes over it. Premultiplied
  // blending adds the source as it stands: red stays 128, and blue becomes 255 * (1 - 128/255) =
  // 127. Treating the colour as straight alpha would multiply red again, to about 64, so the pixel
  // tells the two blend modes apart.
  draw_frame(window, [](ImDrawList &list) {
    list.AddRectFilled(ImVec2(0, 0), ImVec2(64, 48), IM_COL32(0, 0, 255, 255));
    list.AddRectFilled(ImVec2(8, 8), ImVec2(40, 40), IM_COL32(128, 0, 0, 128));
  });
  // The sample lies well inside the square from 8 to 40, so softened edges can't affect it.
  return window.renderer().read_frame().at(20, 20);
}

// Serves the loop until done() or a bounded number of wake-ups.
template <class Done>
bool serve_until(ui::toolkit::EventLoop &loop,
                 const std::function<void(ui::toolkit::Window &)> &draw, Done done) {
  // The bound makes a condition that never comes true end in a failed test instead of a hang.
  // done() is asked between rounds, not between windows, so each window due in a round still gets
  // its whole frame.
  for (int round = 0; round < 40 && !done(); ++round)
    for (auto *w : loop.wait(2s)) {
      // The callback must run between begin_frame and end_frame: callers issue ImGui calls in it
      // and read raw_events(), which a finished frame leaves empty.
      w->begin_frame();
      draw(*w);
      w->end_frame();
    }
  // Asked once more because the condition may have come true in the last round.
  return done();
}

TEST(Window, PointerClickThroughTheXServerPressesAButton) {
  for (const float zoom : {1.0f, 2.0f}) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    auto options = small_window(120, 80);
    options.zoom = zoom;
    auto window = make_window(*loop, options);
    ASSERT_TRUE(window);
    EXPECT_FLOAT_EQ(window->pixels_per_point(), zoom);
    ButtonScreen screen;
    const auto draw = [&](ui::toolkit::Window &) { screen.draw(); };
    // The first frames fill in the button's rectangle, which the click position below is computed
    // from.
    settle(*loop, draw);
    ASSERT_EQ(screen.clicks, 0);

    // The button's centre in screen pixels: points times the zoom, from the window's corner.
    const auto at = window->position();
    // With the centre at (30, 20) points, zoom 1 clicks 30 and 20 pixels from the window's corner,
    // zoom 2 clicks 60 and 40. Leaving the zoom out would still pass the first round but not the
    // second.
    const int x = at[0] + static_cast<int>((screen.min.x + screen.max.x) / 2 * zoom);
    const int y = at[1] + static_cast<int>((screen.min.y + screen.max.y) / 2 * zoom);
    click(x, y);
    EXPECT_TRUE(serve_until(*loop, draw, [&] { return screen.clicks == 1; })) << "zoom " << zoom;
    // A click beside the button does nothing.
    click(at[0] + static_cast<int>(100 * zoom) - 3, at[1] + static_cast<int>(70 * zoom) - 3);
    settle(*loop, draw);
    EXPECT_EQ(screen.clicks, 1);
  }
}

TEST(Window, KeyboardTextArrivesAsRawEvents) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  window->focus();
  // Collected across frames, since the two characters may arrive in different ones.
  std::string typed;
  const auto draw = [&](ui::toolkit::Window &w) {
    for (const auto &event : w.raw_events())
      if (const auto *text = std::get_if<ui::toolkit::TextInputEvent>(&event)) typed += text->text;
  };
  // Keyboard focus arrives through the X server too.
  EXPECT_TRUE(serve_until(*loop, draw, [&] {
    // The X server sends keys to the window that holds the focus, so typing has to wait until SDL
    // reports it; characters sent earlier could go elsewhere and be lost.
    return (SDL_GetWindowFlags(SDL_GetWindowFromID(window->id())) & SDL_WINDOW_INPUT_FOCUS) != 0;
  }));
  type_character('v');
  type_character('7');
  // Compares the whole string, so a character that is lost, doubled or out of order keeps the
  // condition false until the rounds run out.
  EXPECT_TRUE(serve_until(*loop, draw, [&] { return typed == "v7"; })) << typed;
}

TEST(Window, EventsGoToTheirOwnWindow) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto left_options = small_window(120, 80);
  auto right_options = small_window(120, 80);
  // Gives the right window a place of its own; at the same position the two would overlap and a
  // screen coordinate could not pick one of them.
  right_options.x = 300;
  auto left = make_window(*loop, left_options);
  auto right = make_window(*loop, right_options);
  ASSERT_TRUE(left && right);
  ASSERT_NE(left->id(), right->id());
  ButtonScreen left_screen;
  ButtonScreen right_screen;
  // Picks the counter by the window's address, so a click routed to the wrong window shows up in
  // the other counter.
  const auto draw = [&](ui::toolkit::Window &w) {
    (&w == left.get() ? left_screen : right_screen).draw();
  };
  settle(*loop, draw);

  const auto at = right->position();
  // The centre of the right window's button, as laid out by ButtonScreen.
  click(at[0] + 30, at[1] + 20);
  EXPECT_TRUE(serve_until(*loop, draw, [&] { return right_screen.clicks == 1; }));
  EXPECT_EQ(left_screen.clicks, 0);

  // Only the window that got input draws again.
  settle(*loop, draw);
  // Counted only after settling, so that frames still owed to the click above are not mistaken for
  // frames caused by the move below.
  const auto left_frames = left->frames();
  const auto right_frames = right->frames();
  // (5, 70) is inside the 120 by 80 window but off the button, so plain pointer motion has to be
  // enough to make the window draw.
  move_pointer(at[0] + 5, at[1] + 70);
  EXPECT_TRUE(serve_until(*loop, draw, [&] { return right->frames() > right_frames; }));
  EXPECT_EQ(left->frames(), left_frames);
}

TEST(Window, OptionsReachTheWindowSystem) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto options = small_window(100, 70);
  // Starts hidden so that the state before and after show() can be compared, both in the toolkit
  // and on the server.
  options.hidden = true;
  options.resizable = true; // a fixed-size window gets its size as the minimum
  options.app_id = "velmora-test";
  options.min_width = 90;
  options.min_height = 60;
  // Two rows of two RGBA pixels: red and green, then blue and white at alpha 128. Reading (1, 0)
  // as green shows that columns and rows are not swapped, which would give blue; the last pixel
  // shows that partial alpha is kept.
  options.icon = ui::toolkit::RgbaImage{2,
                                        2,
                                        {255, 0, 0, 255, 0, 255, 0, 255, //
                                         0, 0, 255, 255, 255, 255, 255, 128}};
  auto window = make_window(*loop, options);
  ASSERT_TRUE(window);
  const auto xid = window->native_handle();
  ASSERT_NE(xid, 0u);
  EXPECT_EQ(window_class(xid), "velmora-test/velmora-test");
  EXPECT_FALSE(window_mapped(xid));
  EXPECT_FALSE(window->visible());

  const auto icon = window_icon(xid);
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->width, 2);
  EXPECT_EQ(icon->at(1, 0), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(icon->at(1, 1)[3], 128);

  ::Display *display = XOpenDisplay(nullptr);
  // A connection of the test's own, so the hints come from the server as another client would see
  // them and not from state kept by SDL.
  ASSERT_NE(display, nullptr);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(display, xid, &hints, &supplied), 0);
  // The minimum fields mean something only when this flag is set, so it is checked along with
  // them.
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 90);
  EXPECT_EQ(hints.min_height, 60);
  XCloseDisplay(display);

  window->show();
  EXPECT_TRUE(window->visible());
  EXPECT_TRUE(window_mapped(xid));
}

// No window manager runs on the test's X server, so the window moves itself: the point pressed
// stays under the pointer until the release, and the pointer moves the window no more after it.
TEST(Window, AMoveBegunWhileTheButtonIsHeldFollowsThePointerUntilTheRelease) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto options = small_window(120, 80);
  options.x = 100;
  options.y = 100;
  auto window = make_window(*loop, options);
  ASSERT_TRUE(window);
  bool held = false;
  // Records the button as ImGui saw it in the latest frame, which lets the test wait until the
  // press or release has really been handled.
  const auto draw = [&](ui::toolkit::Window &) { held = ImGui::GetIO().MouseDown[0]; };
  settle(*loop, draw);
  window->begin_move();
  const auto start = window->position();
  EXPECT_EQ(start, (std::array<int, 2>{100, 100})) << "no button held: nothing moves";

  // Pressing at (30, 20) inside the window fixes the grip: from here on the window's corner should
  // be the pointer's position minus that offset.
  move_pointer(start[0] + 30, start[1] + 20);
  press_button();
  // The press must have reached a frame before begin_move(), because without a held button the
  // call leaves the window where it is, as checked above.
  ASSERT_TRUE(serve_until(*loop, draw, [&] { return held; }));
  window->begin_move();
  // Pointer offset (90, 60) minus the grip (30, 20) puts the window at (60, 40) from its start.
  move_pointer(start[0] + 90, start[1] + 60);
  EXPECT_TRUE(
      serve_until(*loop, draw,
                  [&] {
                    return window->position() == std::array<int, 2>{start[0] + 60, start[1] + 40};
                  }))
      << window->position()[0] << ", " << window->position()[1];
  // A second step, (130, 70) minus (30, 20), gives (100, 50). It would miss if the grip were
  // measured anew after each move or the steps were added up wrongly.
  move_pointer(start[0] + 130, start[1] + 70);
  EXPECT_TRUE(
      serve_until(*loop, draw,
                  [&] {
                    return window->position() == std::array<int, 2>{start[0] + 100, start[1] + 50};
                  }))
      << window->position()[0] << ", " << window->position()[1];
  release_button();
  // Waits for the release to be handled before moving on, otherwise the next motion could still
  // count as part of the drag.
  ASSERT_TRUE(serve_until(*loop, draw, [&] { return !held; }));
  move_pointer(start[0] + 200, start[1] + 200);
  settle(*loop, draw);
  EXPECT_EQ(window->position(), (std::array<int, 2>{start[0] + 100, start[1] + 50}));

  window->set_fullscreen(true);
  EXPECT_TRUE(window->fullscreen());
  window->set_fullscreen(false);
  EXPECT_FALSE(window->fullscreen());
}

TEST(Window, ClipboardTextRoundTrips) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  // Mixes one-byte, two-byte and four-byte UTF-8 sequences, so a conversion that handles only some
  // lengths would change the text.
  const std::string text = "Привет, мир! \xF0\x9F\x91\x8B";
  ASSERT_TRUE(ui::toolkit::EventLoop::set_clipboard_text(text));
  EXPECT_EQ(ui::toolkit::EventLoop::clipboard_text(), text);
}

TEST(Window, DroppedFilesAndCloseRequestsReachTheFrame) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  // Serves the window's first frames now, so that the wait further down returns because of the
  // pushed events.
  settle(*loop, [](ui::toolkit::Window &) {});
  // A drag source needs a second client speaking XDND; the routing is what is ours.
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.windowID = window->id();
  // SDL expects this string to come from its own allocator, as the receiver of the event releases
  // it with SDL_free; a literal here would be freed wrongly.
  drop.drop.file = SDL_strdup("/tmp/photo one.png");
  SDL_PushEvent(&drop);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = window->id();
  SDL_PushEvent(&close);
  // Both events are queued before the loop waits, so the window is reported once and carries them
  // together, in the order they were pushed.
  const auto due = loop->wait(5s);
  ASSERT_EQ(due.size(), 1u);
  const auto &events = window->raw_events();
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ui::toolkit::FileDropEvent>(events[0]));
  EXPECT_EQ(std::get<ui::toolkit::FileDropEvent>(events[0]).path, "/tmp/photo one.png");
  EXPECT_TRUE(std::holds_alternative<ui::toolkit::CloseRequestEvent>(events[1]));
  // Finishing a frame consumes the raw events; without that the next frame would see the same drop
  // and close request again.
  draw_frame(*window, [](ImDrawList &) {});
  EXPECT_TRUE(window->raw_events().empty());
}

// Another X client drags two files: while they hover the window counts them (the list asked of
// the source on a connection of the toolkit's own), a leave ends the hover, and a drop delivers
// both paths to the frame and ends the hover too.
TEST(Window, FilesDraggedByAnotherClientHoverAndDrop) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  settle(*loop, [](ui::toolkit::Window &) {});
  EXPECT_EQ(window->hovered_files(), 0u);
  // The space and the '#' have special meaning in URIs, so the paths only come back unchanged if
  // escaping and unescaping both work.
  const std::vector<std::string> paths{"/tmp/photo one.png", "/tmp/notes#2.txt"};
  XdndSource drag("", paths);
  ASSERT_TRUE(drag.connected());
  std::vector<std::string> dropped;
  const auto frames = [&](ui::toolkit::Window &w) {
    w.begin_frame();
    for (const auto &event : w.raw_events())
      if (const auto *file = std::get_if<ui::toolkit::FileDropEvent>(&event))
        dropped.push_back(file->path);
    w.end_frame();
  };
  const auto serve = [&](auto done) {
    // Short waits and many rounds: the drag's progress does not have to make a window due, so
    // done() is asked again even after a round that drew nothing.
    for (int round = 0; round < 100 && !done(); ++round)
      for (auto *w : loop->wait(100ms))
        frames(*w);
    return done();
  };

  drag.hover(window->native_handle(), 10, 10);
  // SDL answers the drag's messages while the loop reads events.
  EXPECT_TRUE(serve([&] { return drag.accepted(0ms); }));
  EXPECT_TRUE(serve([&] { return window->hovered_files() == 2; }))
      << "the hover counted " << window->hovered_files();
  drag.leave();
  EXPECT_TRUE(serve([&] { return window->hovered_files() == 0; }));

  // Hovering again after the leave shows that the count starts afresh and that the list is
  // requested a second time.
  drag.hover(window->native_handle(), 12, 12);
  EXPECT_TRUE(serve([&] { return window->hovered_files() == 2; }));
  drag.drop();
  EXPECT_TRUE(serve([&] { return dropped.size() == 2; }));
  // Compares content and order; the condition above waits only for the number of paths.
  EXPECT_EQ(dropped, paths);
  EXPECT_EQ(window->hovered_files(), 0u);
  // Under XDND the target tells the source when it is done with the data; this checks that the
  // message goes out after the drop.
  EXPECT_TRUE(serve([&] { return drag.finished(0ms); }));
  EXPECT_GE(drag.requests(), 3) << "two hovers and the drop each ask for the list";
}

TEST(Window, ZoomScalesPointsToPixels) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto options = small_window(64, 48);
  options.zoom = 2;
  auto window = make_window(*loop, options);
  ASSERT_TRUE(window);
  // The requested size is in pixels: 64 by 48 at zoom 2 is 32 by 24 points.
  EXPECT_EQ(window->size_points(), (std::array<int, 2>{32, 24}));
  draw_frame(*window, [](ImDrawList &list) {
    // Points 10 to 20 cover pixels 20 to 40 at zoom 2. The samples at 20 and 39 lie just inside
    // and those at 19 and 41 just outside, so an unscaled or shifted rectangle fails at least one.
    list.AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), IM_COL32(255, 255, 255, 255));
  });
  const auto frame = window->renderer().read_frame();
  EXPECT_EQ(frame.at(20, 20), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(frame.at(39, 39), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(frame.at(41, 41), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(frame.at(19, 19), (Pixel{0, 0, 0, 255}));
}

// Mesa reads its version override when the first context is made: each test has its own process.
TEST(Window, RefusedCoreContextFallsBackToThePlainPath) {
  // Set before the loop and the window exist, so the first context already sees it. Core profiles
  // begin with OpenGL 3.2, so a driver that reports 3.0 can't supply one.
  setenv("MESA_GL_VERSION_OVERRIDE", "3.0", 1);
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->renderer().path(), ui::toolkit::GlPath::legacy30);
  EXPECT_EQ(half_red_over_blue(*window), (Pixel{128, 0, 127, 255}));
  // Reads the pixel from the X window as well as from the renderer, which shows that the frame was
  // presented and not merely drawn.
  EXPECT_EQ(capture_window(window->native_handle()).at(20, 20), (Pixel{128, 0, 127, 255}));
}

TEST(Window, NoUsableContextIsAClearError) {
  setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  // Calls create() directly, because this test needs the error text and not just the fact that no
  // window came back.
  auto window = ui::toolkit::Window::create(*loop, small_window());
  ASSERT_FALSE(window.has_value());
  EXPECT_NE(window.error().find("OpenGL"), std::string::npos) << window.error();
}

TEST(Window, OffscreenDriverNeedsNoXServer) {
  // The driver is chosen from the environment, so both variables change before the loop is made;
  // with DISPLAY gone, any attempt to reach an X server would fail.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  unsetenv("DISPLAY");
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  // No X window stands behind it, so the handle is zero, yet drawing and reading back still have
  // to work.
  EXPECT_EQ(window->native_handle(), 0u);
  EXPECT_EQ(half_red_over_blue(*window), (Pixel{128, 0, 127, 255}));
}

} // namespace
