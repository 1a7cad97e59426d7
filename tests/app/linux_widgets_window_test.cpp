// The real `Velmora --desktop-widget-worker` on the test's own X server: its window is an
// override-redirect window placed by itself, close requests become action lines (or end the
// voice overlay), and the end of its input ends it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/linux_widgets.hpp"
#include "client_core/child_process.hpp"
#include "support/gui/gui_harness.hpp"

namespace {

using namespace std::chrono_literals;
namespace cp = client_core::child_process;
namespace gui = velmora::testing::gui;
namespace lw = linux_widgets;

// Used by wait_for_window and drawn_capture. Both loops return as soon as they have their result,
// so the long limit costs time only in a run that is failing.
constexpr auto start_limit = 60s;

// The fixture keeps its own X connection, separate from the child's, so that a test sees the
// window as another client on the server does. Each test starts one child and talks to it through
// its pipes and through this connection.
class WidgetWorkerWindow : public ::testing::Test {
protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Gives a running child that has already been sent its first content, or nothing if the spawn or
  // the write fails. Error output is piped only on request; otherwise it goes to the test's own
  // error output, where it can be read in the log.
  std::optional<cp::Child> start(const lw::Content &content, bool read_errors = false) {
    auto child = cp::spawn_at(VELMORA_PATH, {"--desktop-widget-worker"},
                              {.input = cp::Stream::pipe,
                               .output = cp::Stream::pipe,
                               .error = read_errors ? cp::Stream::pipe : cp::Stream::inherit});
    if (!child) return std::nullopt;
    // The worker reads line by line, so the newline is what completes the first content.
    if (!child->write_all(*lw::content_json(content) + "\n")) return std::nullopt;
    ::fcntl(child->output_fd(), F_SETFL, O_NONBLOCK);
    // Non-blocking reads let read_line return to its deadline check: an empty pipe gives -1, while
    // 0 still means the stream has ended.
    if (read_errors) ::fcntl(child->error_fd(), F_SETFL, O_NONBLOCK);
    return std::move(*child);
  }

  std::optional<Window> wait_for_window(cp::Child &child) {
    const auto give_up = std::chrono::steady_clock::now() + start_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (auto window = gui::find_window("VelmoraWidget"))
        if (gui::window_mapped(*window)) return window;
      // The outer value is missing when the state can't be asked for, the inner one when the child
      // still runs. Either a failure or an exit ends the wait at once instead of after the full
      // minute.
      if (auto state = child.try_wait(); !state || *state) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // The window's geometry on the screen once it stops moving: x, y, width, height.
  std::array<int, 4> settled_geometry(Window window, std::array<int, 4> want) {
    // On a timeout the last reading is returned, so the failed comparison prints where the window
    // really was.
    std::array<int, 4> got{};
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      XWindowAttributes a;
      XGetWindowAttributes(display_, window, &a);
      Window unused = 0;
      int x = 0, y = 0;
      // The attributes give a position relative to the parent window; translating the window's own
      // 0, 0 into the root window gives the place on the screen.
      XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &unused);
      got = {x, y, a.width, a.height};
      if (got == want) break;
      std::this_thread::sleep_for(20ms);
    }
    return got;
  }

  // The window's picture once something is drawn in it and it stops changing.
  static ui::toolkit::RgbaImage drawn_capture(Window window) {
    const auto give_up = std::chrono::steady_clock::now() + start_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      const auto image = gui::capture_window(window);
      // Steps through the picture four bytes at a time and looks at red, green and blue but not
      // alpha. One channel above 40 in one pixel counts as drawn, which skips the black picture
      // before the first paint.
      for (std::size_t i = 0; i < image.pixels.size(); i += 4)
        if (image.pixels[i] > 40 || image.pixels[i + 1] > 40 || image.pixels[i + 2] > 40)
          return gui::settled_capture(window);
      std::this_thread::sleep_for(50ms);
    }
    // Nothing bright appeared in time: the dark picture is handed on so that the comparison with
    // the reference reports it.
    return gui::capture_window(window);
  }

  bool override_redirect(Window window) {
    XWindowAttributes a;
    // A zero result means the attributes were not filled in, so the flag is read only after a
    // successful call.
    return XGetWindowAttributes(display_, window, &a) != 0 && a.override_redirect;
  }

  // Sends the message a window manager sends when the user closes a window. An override-redirect
  // window is not managed by one, so the test has to send it itself.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    // Format 32 says that the data is the array of longs, which is the member filled in below.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is the child.
    XSendEvent(display_, window, False, NoEventMask, &event);
    // Xlib buffers requests; without the flush the message could stay here while the test waits on
    // the child's pipe.
    XFlush(display_);
  }

  // One line of the child's output (or its error output), waited for.
  static std::optional<std::string> read_line(cp::Child &child, std::string &pending,
                                              bool errors = false) {
    const int fd = errors ? child.error_fd() : child.output_fd();
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
      // Bytes after the newline stay in pending for the next call, so a test must pass the same
      // string for the same stream each time. Two lines that arrive in one read are thus returned
      // by two calls.
      if (const auto end = pending.find('\n'); end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
      }
      // Waits at most 100 ms, so the deadline is checked regularly. The result of poll is not
      // needed, because the read below copes with an empty pipe.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 100);
      char buffer[512];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
      // The stream has ended. Complete lines were already taken at the top of the loop, so at most
      // an unfinished line is dropped.
      if (n == 0) return std::nullopt;
    }
    return std::nullopt;
  }

  // Polls instead of blocking, so a child that doesn't end gives an empty result after 30 seconds
  // rather than hanging the test run.
  static std::optional<cp::Exit> wait_for_exit(cp::Child &child) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto state = child.try_wait();
      if (!state) return std::nullopt;
      if (*state) return **state;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  int screen_width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int screen_height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

  Display *display_ = nullptr;
};

TEST_F(WidgetWorkerWindow, RecordingControlsSitAtTheTopAndTurnClicksAndACloseIntoActions) {
  auto child = start(lw::RecordingWidget{false, screen_recording::State::Recording, 3725});
  ASSERT_TRUE(child);
  const auto window = wait_for_window(*child);
  ASSERT_TRUE(window) << "no widget window appeared";
  EXPECT_TRUE(override_redirect(*window));
  // Centred horizontally, 12 below the top edge: on a screen 1280 wide x is (1280 - 250) / 2 =
  // 515.
  const std::array<int, 4> want{(screen_width() - 250) / 2, 12, 250, 56};
  EXPECT_EQ(settled_geometry(*window, want), want);
  EXPECT_TRUE(gui::matches_reference(drawn_capture(*window), "recording_widget",
                                     {.per_channel = 24, .differing_pixels = 300}));

  std::string pending;
  // The offset 28 is half of the height of 56, so the click lands on the middle line of the pill.
  gui::click(want[0] + 35, want[1] + 28); // "Pause", the pill's first button
  EXPECT_EQ(read_line(*child, pending), R"({"Button":1})");
  request_close(*window);
  EXPECT_EQ(read_line(*child, pending), "\"Close\"");
  // Gives a window that wrongly reacts to the request time to disappear before the two checks that
  // it is still there.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(gui::window_mapped(*window)) << "the window closed";
  EXPECT_FALSE(child->try_wait().value_or(std::nullopt));

  child->close_input(); // the parent went away
  const auto exit = wait_for_exit(*child);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success());
}

TEST_F(WidgetWorkerWindow, TheProposalSitsBottomRightTakesAClickAndACloseDeclines) {
  auto child = start(lw::ProposalWidget{"Solitaire", "/games/sol.exe", "en", true});
  ASSERT_TRUE(child);
  const auto window = wait_for_window(*child);
  ASSERT_TRUE(window) << "no widget window appeared";
  EXPECT_TRUE(override_redirect(*window));
  // The 420 x 160 window keeps 20 from the right and bottom edges, hence 440 and 180. On 1280 x
  // 720 it sits at 840, 540.
  const std::array<int, 4> want{screen_width() - 440, screen_height() - 180, 420, 160};
  EXPECT_EQ(settled_geometry(*window, want), want);
  EXPECT_TRUE(gui::matches_reference(drawn_capture(*window), "proposal_widget",
                                     {.per_channel = 24, .differing_pixels = 600}));

  std::string pending;
  gui::click(want[0] + 90, want[1] + 104); // "Add to catalog"
  EXPECT_EQ(read_line(*child, pending),
            R"({"GameProposal":{"path":"/games/sol.exe","accept":true}})");
  // The accepted proposal leaves the window open, so the same child can then be asked to close and
  // answers with the opposite choice for the same path.
  request_close(*window);
  EXPECT_EQ(read_line(*child, pending),
            R"({"GameProposal":{"path":"/games/sol.exe","accept":false}})");
  child->close_input();
  const auto exit = wait_for_exit(*child);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success());
}

// Three rows: a speaker, a muted sharer with a gradient name and a deafened member whose long
// name is cut before the icons. Lines the reader refuses leave the window as it was.
TEST_F(WidgetWorkerWindow, TheVoiceOverlayLetsClicksThroughKeepsItsLastGoodRowsAndEndsOnAClose) {
  lw::VoiceWidget voice;
  voice.opacity = 1.0f;
  calls_ui::VoiceWidgetRow anna;
  anna.name = "@anna";
  anna.speaking = true;
  anna.start = {120, 200, 255, 255};
  calls_ui::VoiceWidgetRow boris;
  boris.name = "@boris";
  boris.muted = true;
  boris.live = true;
  boris.start = {255, 120, 80, 255};
  boris.end = calls_ui::Rgba{80, 160, 255, 255};
  calls_ui::VoiceWidgetRow cara;
  cara.name = "@cara";
  // Twelve times 18 characters after the first five make a name of 221, long enough for the screen
  // and not the text to decide the width.
  for (int i = 0; i < 12; ++i)
    cara.name += "_and_a_longer_name";
  cara.muted = true;
  cara.deafened = true;
  voice.rows = {anna, boris, cara};
  // Error output is piped here because the refusals further down are read from it.
  auto child = start(voice, true);
  ASSERT_TRUE(child);
  const auto window = wait_for_window(*child);
  ASSERT_TRUE(window) << "no widget window appeared";
  EXPECT_TRUE(override_redirect(*window));
  // Starts at -1 so that a call which fails without setting it can't pass for an empty input
  // region.
  int count = -1;
  int ordering = 0;
  XRectangle *rects = XShapeGetRectangles(display_, *window, ShapeInput, &count, &ordering);
  if (rects != nullptr) XFree(rects);
  EXPECT_EQ(count, 0) << "the overlay takes clicks";
  // Three rows of 52.2 points, vertically centred, no wider than the screen allows.
  const int height = static_cast<int>(std::lround(3 * 58 * 0.9 + 7.2));
  XWindowAttributes a;
  XGetWindowAttributes(display_, *window, &a);
  // 3 x 58 x 0.9 is 156.6, and 7.2 more gives 163.8, which rounds to 164.
  EXPECT_EQ(a.height, height);
  EXPECT_EQ(a.width, screen_width() - 32) << "the long name's row is as wide as the screen allows";
  // The reference holds the picture after shrinking, so this comparison and the later one must
  // both shrink by 2.
  EXPECT_TRUE(gui::matches_reference(gui::shrink(drawn_capture(*window), 2), "voice_widget",
                                     {.per_channel = 24, .differing_pixels = 400}));

  // A key twice, a colour of 256 and a row of eight values: each refused with the reader's text.
  const std::string style = R"({"Voice":{"style":{"border":[1,2,3,4],"background":[5,6,7,8]},)";
  const std::string row_rest = R"("speaking":false,"muted":false,"deafened":false,"live":false,)"
                               R"("start":[1,2,3,4],"end":null,"effect":{}})";
  // The first row lacks its avatar as well, and the expected text shows that the repeated key is
  // what gets reported. The last row is written as an array and stops after the eighth value,
  // without the effect.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {style + R"("opacity":1.0,"rows":[{"name":"@x","name":"@y",)" + row_rest + "]}}",
       "duplicate field `name`"},
      {style + R"("opacity":1.0,"rows":[{"name":"@x","avatar":null,"speaking":false,)"
               R"("muted":false,"deafened":false,"live":false,"start":[1,2,3,256],"end":null,)"
               R"("effect":{}}]}})",
       "invalid value: integer `256`, expected u8"},
      {style + R"("opacity":1.0,"rows":[["@x",null,false,false,false,false,[1,2,3,4],null]]}})",
       "invalid length 8, expected struct VoiceWidgetRow with 9 elements"},
  };
  std::string errors;
  // Each answer is read before the next line is written, so a message is matched with the line
  // that caused it.
  for (const auto &[line, text] : refused) {
    ASSERT_TRUE(child->write_all(line + "\n"));
    const auto said = read_line(*child, errors, true);
    ASSERT_TRUE(said) << "nothing said about " << line;
    EXPECT_NE(said->find(text), std::string::npos) << *said;
  }
  EXPECT_TRUE(gui::window_mapped(*window));
  EXPECT_TRUE(gui::matches_reference(gui::shrink(drawn_capture(*window), 2), "voice_widget",
                                     {.per_channel = 24, .differing_pixels = 400}))
      << "the last good rows stay";

  // The child's input is still open here, so the exit comes from the close request and not from
  // the end of input.
  request_close(*window);
  const auto exit = wait_for_exit(*child);
  ASSERT_TRUE(exit) << "the voice overlay stayed after a close";
  EXPECT_TRUE(exit->success());
}

} // namespace
