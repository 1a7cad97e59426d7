// The desktop widget child: its placement, its frames on a headless host, and the real program's
// worker mode ending before any window.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/linux_widgets_worker.hpp"
#include "client_core/child_process.hpp"
#include "common/encoding.hpp"
#include "common/services.hpp"
#include "support/headless_frame_host.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace lw = linux_widgets;
namespace cp = client_core::child_process;
using common::channel::Channel;
using velmora::testing::HeadlessFrameHost;

// Fills in nothing but the names, since the number of rows and the widest name are what the
// placement cases vary.
lw::VoiceWidget voice_rows(std::vector<std::string> names) {
  lw::VoiceWidget v;
  for (auto &n : names) {
    calls_ui::VoiceWidgetRow row;
    row.name = std::move(n);
    v.rows.push_back(std::move(row));
  }
  return v;
}

// Names measure 10 points per byte.
float width_of(std::string_view text) { return 10.0f * static_cast<float>(text.size()); }

TEST(WidgetPlacement, FollowsTheContent) {
  // The origin is not 0, 0, so a placement that forgets to add the monitor's offset fails.
  const lw::Placement monitor{100, 50, 1000, 600};
  struct Case {
    const char *what;
    lw::Content content;
    lw::Placement want;
  };
  const float row = 58.0f * 0.9f;
  // A row is 52.2 high and 7.2 is added once. For three rows the longest name has 6 bytes, so the
  // width is 7.2 + 60 + 100.8 = 168, the height 163.8 and y 50 + (600 - 163.8) / 2 = 268.1. The
  // 500-byte name would need 5000 points and is cut to 960.8, which makes the window 968 wide.
  // Forty rows would need 2088 points and are held to 568, 16 from the top and bottom.
  const std::vector<Case> cases = {
      {"no rows", voice_rows({}), {112, 50 + (600 - 7.2f) * 0.5f, 7.2f, 7.2f}},
      {"three rows",
       voice_rows({"ab", "abcdef", "a"}),
       {112, 50 + (600 - (3 * row + 7.2f)) * 0.5f, 7.2f + 60 + 100.8f, 3 * row + 7.2f}},
      {"a name wider than the monitor",
       voice_rows({std::string(500, 'x')}),
       {112, 50 + (600 - (row + 7.2f)) * 0.5f, 7.2f + (1000 - 39.2f), row + 7.2f}},
      {"rows past the height",
       voice_rows(std::vector<std::string>(40, "a")),
       {112, 50 + 16, 7.2f + 10 + 100.8f, 600 - 32}},
      {"recording", lw::RecordingWidget{}, {100 + 375, 62, 250, 56}},
      {"proposal", lw::ProposalWidget{}, {100 + 560, 50 + 420, 420, 160}},
  };
  for (const auto &c : cases) {
    const lw::Placement got = lw::placement(c.content, monitor, width_of);
    // The sizes are computed in float, where products such as 58 x 0.9 are not exact, so a small
    // tolerance is used.
    EXPECT_NEAR(got.x, c.want.x, 1e-3) << c.what;
    EXPECT_NEAR(got.y, c.want.y, 1e-3) << c.what;
    EXPECT_NEAR(got.width, c.want.width, 1e-3) << c.what;
    EXPECT_NEAR(got.height, c.want.height, 1e-3) << c.what;
  }
  // A tiny screen keeps the minimums and never places off its origin.
  const lw::Placement tiny{0, 0, 100, 40};
  // 100 - 39.2 leaves 60.8 for the row, which is raised to the minimum of 80. 40 - 32 leaves 8 for
  // the height, which is raised to 32.
  const auto voice = lw::placement(voice_rows({std::string(50, 'x')}), tiny, width_of);
  EXPECT_NEAR(voice.width, 7.2f + 80, 1e-3);
  EXPECT_NEAR(voice.height, 32, 1e-3);
  // Without the lower bound the proposal would start at 100 - 440 = -340, and the recording
  // controls at (100 - 250) / 2 = -75.
  EXPECT_EQ(lw::placement(lw::ProposalWidget{}, tiny, width_of).x, 0);
  EXPECT_EQ(lw::placement(lw::RecordingWidget{}, tiny, width_of).x, 0);
}

TEST(WidgetWindow, AttributesFollowTheFirstContent) {
  const auto v = lw::window_options(lw::VoiceWidget{});
  EXPECT_EQ(v.title, "Velmora · Call overlay");
  EXPECT_TRUE(lw::click_through(lw::VoiceWidget{}));
  EXPECT_FALSE(lw::click_through(lw::RecordingWidget{}));
  // The overlay starts hidden, because its place is known only when the first frame has measured
  // the rows; that frame then shows it. It must not take the focus from the program in use.
  EXPECT_TRUE(v.hidden && v.always_on_top && v.skip_taskbar && !v.activate_when_shown &&
              !v.resizable && !v.decorated);
  // Zero in all four channels, alpha included, leaves the area around the rows transparent.
  EXPECT_EQ(v.clear_color, (std::array<float, 4>{0, 0, 0, 0}));
  const auto r = lw::window_options(lw::RecordingWidget{});
  EXPECT_EQ(r.title, "Velmora · Screen recording");
  EXPECT_TRUE(r.hidden);
  // This is just the width at creation; the first frame resizes the window to 250 x 56 before
  // showing it.
  EXPECT_EQ(r.width, 320);
  // The language tag is written in mixed case with a region and still selects the English title.
  const auto p = lw::window_options(lw::ProposalWidget{"g", "/g", "EN-us", false});
  EXPECT_EQ(p.title, "Add detected game?");
  // The proposal is created visible and already has its final size of 420 x 160.
  EXPECT_FALSE(p.hidden);
  EXPECT_EQ(p.width, 420);
  EXPECT_EQ(p.height, 160);
  EXPECT_EQ(lw::window_options(lw::ProposalWidget{"g", "/g", "ru", false}).title,
            "Добавить обнаруженную игру?");
}

// ---- frames on a headless host ------------------------------------------------------------------

class WidgetFrames : public ::testing::Test {
protected:
  WidgetFrames() {
    // The channel stands in for the reader of the child's input: a content is a line to show, an
    // empty optional is a null line, and a dropped sender is the end of the input.
    auto [s, r] = Channel<std::optional<lw::Content>>::unbounded();
    sender_.emplace(std::move(s));
    receiver_.emplace(std::move(r));
  }
  lw::WidgetApp make(lw::Content first) {
    // Moves the receiver out of the fixture, so a second app in the same test needs a new channel
    // first. The callback writes to the fixture's sent_, where the tests look for actions.
    return lw::WidgetApp(std::move(first), std::move(*receiver_),
                         [this](const lw::Action &a) { sent_.push_back(a); });
  }
  void frame(lw::WidgetApp &app) {
    // Runs logic before ui within one host frame, so input that logic takes from the channel is
    // already in place when ui draws.
    host_.run_frame([&](app::FrameHost &h) {
      app.logic(h);
      app.ui(h);
    });
  }
  // The commands of the last frame.
  std::vector<app::ViewportCommand> last() const {
    // The host keeps the commands of all frames with their frame number, so they are filtered
    // here. Its count, by contrast, adds up over the whole life of the host.
    std::vector<app::ViewportCommand> out;
    for (const auto &c : host_.commands())
      if (c.frame == host_.frames()) out.push_back(c.command);
    return out;
  }

  HeadlessFrameHost host_;
  // Optional so that a test can drop the sender and thereby end the input.
  std::optional<common::channel::Sender<std::optional<lw::Content>>> sender_;
  std::optional<lw::ContentReceiver> receiver_;
  std::vector<lw::Action> sent_;
};

// Gives null when the command is of another kind, so a test asserts on the pointer before it reads
// the fields.
template <class C> const C *as(const app::ViewportCommand &c) { return std::get_if<C>(&c); }

TEST_F(WidgetFrames, TheFirstFramePlacesAndShowsAndAnUnchangedOneSendsNothing) {
  // The four values are x, y, width and height; the controls are therefore expected at (1000 -
  // 250) / 2 = 375.
  host_.viewport_script.monitor = std::array<int, 4>{0, 0, 1000, 800};
  auto app = make(lw::RecordingWidget{});
  frame(app);
  const auto first = last();
  // The order matters as well as the number: size and position come before visible, so the window
  // doesn't flash up in the wrong place.
  ASSERT_EQ(first.size(), 3u);
  ASSERT_TRUE(as<app::command::InnerSize>(first[0]));
  EXPECT_EQ(as<app::command::InnerSize>(first[0])->width, 250);
  EXPECT_EQ(as<app::command::InnerSize>(first[0])->height, 56);
  ASSERT_TRUE(as<app::command::OuterPosition>(first[1]));
  EXPECT_EQ(as<app::command::OuterPosition>(first[1])->x, 375);
  EXPECT_EQ(as<app::command::OuterPosition>(first[1])->y, 12);
  ASSERT_TRUE(as<app::command::Visible>(first[2]));
  EXPECT_TRUE(as<app::command::Visible>(first[2])->visible);

  // Equal content arrives as a new line, yet the placement is the same and the window is already
  // shown, so no command is due.
  ASSERT_TRUE(sender_->send(lw::Content(lw::RecordingWidget{})));
  frame(app);
  EXPECT_TRUE(last().empty());
}

TEST_F(WidgetFrames, WithoutAMonitorTheScreenIs1280By720) {
  auto app = make(lw::ProposalWidget{"g", "/g", "en", true});
  // The script names no monitor, so the fallback size decides: 1280 - 440 = 840 and 720 - 180 =
  // 540.
  frame(app);
  const auto commands = last();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(as<app::command::OuterPosition>(commands[1])->x, 1280 - 440);
  EXPECT_EQ(as<app::command::OuterPosition>(commands[1])->y, 720 - 180);
}

TEST_F(WidgetFrames, TheLastOfSeveralLinesWinsAndNullHides) {
  auto app = make(lw::RecordingWidget{false, std::nullopt, 1});
  frame(app);
  // All three are queued before the next frame, which has to drain the channel and keep the 4;
  // taking one per frame would leave 2.
  for (std::uint64_t s : {2, 3, 4})
    ASSERT_TRUE(sender_->send(lw::Content(lw::RecordingWidget{false, std::nullopt, s})));
  frame(app);
  EXPECT_EQ(std::get<lw::RecordingWidget>(*app.current()).elapsed, 4u);
  ASSERT_TRUE(sender_->send(std::nullopt));
  frame(app);
  // Hiding needs one command, and the frame after it sends none because the window is already
  // hidden.
  ASSERT_EQ(last().size(), 1u);
  EXPECT_FALSE(as<app::command::Visible>(last()[0])->visible);
  frame(app);
  EXPECT_TRUE(last().empty());
  // Shown again: placed anew.
  ASSERT_TRUE(sender_->send(lw::Content(lw::RecordingWidget{})));
  frame(app);
  EXPECT_EQ(last().size(), 3u);
}

// The three blocks share one host, so the CancelClose count carries over: 1 after the recording
// controls, 2 after the proposal, and still 2 after the overlay, whose close is not cancelled.
TEST_F(WidgetFrames, CloseRequestsBecomeActionsExceptForTheVoiceOverlay) {
  {
    auto app = make(lw::RecordingWidget{});
    host_.close_next_frame();
    frame(app);
    EXPECT_EQ(host_.count<app::command::CancelClose>(), 1u);
    EXPECT_EQ(sent_, (std::vector<lw::Action>{lw::action::Close{}}));
  }
  sent_.clear();
  {
    // The first app took the receiver with it, so a new channel is made before make is called
    // again.
    auto [s, r] = Channel<std::optional<lw::Content>>::unbounded();
    sender_.emplace(std::move(s));
    receiver_.emplace(std::move(r));
    auto app = make(lw::ProposalWidget{"g", "/games/g", "en", false});
    host_.close_next_frame();
    frame(app);
    EXPECT_EQ(host_.count<app::command::CancelClose>(), 2u);
    // Closing counts as declining: the path is that of the proposal and accept is false.
    EXPECT_EQ(sent_, (std::vector<lw::Action>{lw::action::GameProposal{"/games/g", false}}));
  }
  sent_.clear();
  {
    auto [s, r] = Channel<std::optional<lw::Content>>::unbounded();
    sender_.emplace(std::move(s));
    receiver_.emplace(std::move(r));
    auto app = make(voice_rows({"Ann"}));
    host_.close_next_frame();
    frame(app);
    EXPECT_EQ(host_.count<app::command::CancelClose>(), 2u); // the close goes ahead
    EXPECT_TRUE(sent_.empty());
  }
}

TEST_F(WidgetFrames, TheEndOfTheInputClosesTheWindow) {
  auto app = make(lw::RecordingWidget{});
  ASSERT_TRUE(sender_->send(lw::Content(lw::RecordingWidget{false, std::nullopt, 9})));
  // A content is still queued when the sender goes. The end of the input wins over it: the frame
  // asks for a close and doesn't show the window first.
  sender_.reset();
  frame(app);
  EXPECT_EQ(host_.count<app::command::Close>(), 1u);
  EXPECT_EQ(host_.count<app::command::Visible>(), 0u);
}

TEST_F(WidgetFrames, TheRecordingControlsReportShortcuts) {
  auto app = make(lw::RecordingWidget{});
  frame(app);
  // Ctrl+X is reported as a shortcut. The plain X in the following frame adds nothing, so one
  // action remains in the list.
  host_.headless().press_key(ui::toolkit::Key::x, {.ctrl = true});
  frame(app);
  host_.headless().press_key(ui::toolkit::Key::x, {});
  frame(app);
  EXPECT_EQ(sent_,
            (std::vector<lw::Action>{recording_ui::Shortcut{"X", true, false, false, false}}));
}

TEST(WidgetShortcut, FromKey) {
  using recording_ui::Shortcut;
  // The flags after the key stand for ctrl, shift, alt and the mac command key, in that order. The
  // key is stored in upper case.
  EXPECT_EQ(Shortcut::from_key("r", {.alt = true}), (Shortcut{"R", false, false, true, false}));
  EXPECT_EQ(Shortcut::from_key("7", {.mac_cmd = true}), (Shortcut{"7", false, false, false, true}));
  EXPECT_EQ(Shortcut::from_key("f12", {.ctrl = true}), (Shortcut{"F12", true}));
  EXPECT_EQ(Shortcut::from_key("F24", {.shift = true, .alt = true}),
            (Shortcut{"F24", false, true, true}));
  // The first three keys are valid but come with shift alone, which is not enough for a shortcut.
  // The others have ctrl and fail because of the key: F24 is accepted above, while F25, F0 and the
  // zero-padded F05 are not, nor are a named key, an empty text or two letters.
  for (const char *key : {"r", "7", "F12", "F25", "F0", "F05", "Enter", "", "ab"})
    EXPECT_FALSE(Shortcut::from_key(key, key[0] == 'r' || key[0] == '7' || key == std::string("F12")
                                             ? recording_ui::ShortcutModifiers{.shift = true}
                                             : recording_ui::ShortcutModifiers{.ctrl = true}))
        << key;
}

TEST(WidgetRecording, ElapsedText) {
  EXPECT_EQ(recording_ui::elapsed_text(0), "00:00:00");
  // 3725 is 1 x 3600 + 2 x 60 + 5.
  EXPECT_EQ(recording_ui::elapsed_text(3725), "01:02:05");
  EXPECT_EQ(recording_ui::elapsed_text(90000), "25:00:00"); // not wrapped at a day
}

// ---- the real program ---------------------------------------------------------------------------

TEST(WidgetWorkerProgram, EndsWithoutAWindowWhenTheFirstLineIsNoContent) {
  // No display at all: a window would fail to open and end with an error status.
  velmora::testing::ScopedEnv display("DISPLAY", std::nullopt);
  // Both variables have to go, since a window could otherwise still open through the other display
  // system.
  velmora::testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  // A null line, text that is not JSON, no line at all, and JSON with an unknown name: each ends
  // the worker quietly with status 0.
  for (const std::string input : {"null\n", "garbage\n", "", "{\"Jump\":1}\n"}) {
    auto child = cp::spawn_at(
        VELMORA_PATH, {"--desktop-widget-worker", "ignored"},
        {.input = cp::Stream::pipe, .output = cp::Stream::pipe, .error = cp::Stream::inherit});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(input.empty() || child->write_all(input));
    // For the empty input this is the only thing the child gets to see; with the pipe left open it
    // would go on waiting for a first line.
    child->close_input();
    std::string out;
    char buffer[256];
    ssize_t n = 0;
    // Reads until the child closes its output, and only then waits for its exit, so the child
    // can't get stuck on a full pipe.
    while ((n = ::read(child->output_fd(), buffer, sizeof buffer)) > 0)
      out.append(buffer, n);
    EXPECT_EQ(child->wait(), 0) << input;
    EXPECT_EQ(out, "") << input;
  }
  // Without the worker argument there is no exit status to return, which tells the caller to carry
  // on as the normal program.
  EXPECT_EQ(lw::run_from_args(std::vector<std::string>{"Velmora", "--background"}), std::nullopt);
  EXPECT_EQ(lw::run_from_args(std::vector<std::string>{"Velmora"}), std::nullopt);
}

} // namespace

namespace {

// A 1 x 1 PNG.
constexpr std::string_view tiny_png_base64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQ"
                                             "VR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

TEST(VoiceOverlayAvatars, OnlyInlineImagesTheLogoAndOwnCacheFilesAreLoaded) {
  // A picture a peer could name anywhere on the disk.
  const auto elsewhere = velmora::testing::test_folder() / "elsewhere.png";
  {
    // The inner block closes the stream, so the whole picture is on the disk before anything tries
    // to load it.
    std::ofstream out(elsewhere, std::ios::binary);
    const auto bytes = *common::encoding::decode_base64(tiny_png_base64);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  ui::toolkit::Headless headless;
  int uploads = 0;
  // Each picture that gets as far as a texture passes through here, so the counter tells how many
  // were loaded. The ids differ from upload to upload.
  ui::icons::set_texture_upload(headless.ctx(),
                                [&](std::string_view, int w, int h, std::span<const std::uint8_t>)
                                    -> std::optional<ui::toolkit::TextureId> {
                                  EXPECT_GT(w, 0);
                                  EXPECT_GT(h, 0);
                                  return static_cast<ui::toolkit::TextureId>(100 + ++uploads);
                                });
  // The file elsewhere exists and holds a valid picture, so its 0 comes from the refusal of the
  // path and not from a failed read. The last data address has the right form but no valid base64
  // in it.
  const std::vector<std::pair<std::optional<std::string>, int>> cases = {
      {"data:image/png;base64," + std::string(tiny_png_base64), 1},
      {"logo_Velmoro.png", 1},
      {elsewhere.string(), 0},
      {"../elsewhere.png", 0},
      {"https://example.invalid/a.png", 0},
      {"data:image/png;base64,@@@", 0},
      {std::nullopt, 0},
  };
  for (const auto &[value, want] : cases) {
    uploads = 0;
    lw::VoiceWidget voice;
    calls_ui::VoiceWidgetRow row;
    row.name = "Ann";
    row.avatar = value;
    // Two rows with the same picture, painted in two frames, ask for it four times; the shared
    // cache must turn that into one upload.
    voice.rows = {row, row};
    // A new cache for each case, so a picture loaded for an earlier one can't hide an upload.
    calls_ui::AvatarTextures cache;
    for (int frame = 0; frame < 2; ++frame)
      headless.run([&](ui::toolkit::Context &ctx) {
        ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                           ui::toolkit::Id::from_text("voice"), ctx.screen_rect(),
                           ctx.screen_rect());
        lw::VoiceWidget::paint(voice, ui, ui::toolkit::Rect::from_min_size({0, 0}, {200, 120}),
                               cache);
      });
    EXPECT_EQ(uploads, want) << value.value_or("none"); // once, whatever the rows and frames
  }
}

// A cache file that is not there yet gives no picture; it is looked for again after a rest, not
// on every frame.
TEST(VoiceOverlayAvatars, AMissingPictureIsTriedAgainAfterARest) {
  ui::toolkit::Headless headless;
  int uploads = 0;
  ui::icons::set_texture_upload(headless.ctx(),
                                [&](std::string_view, int, int, std::span<const std::uint8_t>) {
                                  return std::optional<ui::toolkit::TextureId>(100 + ++uploads);
                                });
  calls_ui::AvatarTextures cache;
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  // Reads the local variable by reference, so the test moves the cache's time forward by changing
  // now, without sleeping.
  cache.clock = [&] { return now; };
  lw::VoiceWidget voice;
  calls_ui::VoiceWidgetRow row;
  row.name = "Ann";
  row.avatar = "data/files/ann.png";
  voice.rows = {row};
  const auto frame = [&] {
    headless.run([&](ui::toolkit::Context &ctx) {
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("voice"), ctx.screen_rect(), ctx.screen_rect());
      lw::VoiceWidget::paint(voice, ui, ui::toolkit::Rect::from_min_size({0, 0}, {200, 120}),
                             cache);
    });
  };
  // The file doesn't exist yet. This miss has to come before the file is written, because it is
  // what starts the rest.
  frame();
  // The relative avatar path in the row is looked up below the app's data directory, so the file
  // is put in the same place there.
  const auto folder = services::app_data_directory() / "data" / "files";
  std::filesystem::create_directories(folder);
  const auto bytes = *common::encoding::decode_base64(tiny_png_base64);
  // The temporary stream is closed at the end of the statement, so the next frame can't meet a
  // half-written file.
  std::ofstream(folder / "ann.png", std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // The picture is there now, but no time has passed on the cache's clock, so it isn't looked for.
  frame();
  EXPECT_EQ(uploads, 0) << "resting";
  // Five seconds are enough to end the rest. The first of the two frames then loads the picture
  // and the second finds it in the cache, so the count stops at 1.
  now += std::chrono::seconds(5);
  frame();
  frame();
  EXPECT_EQ(uploads, 1);
}

} // namespace
