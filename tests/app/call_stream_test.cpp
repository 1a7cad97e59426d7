// Going live and watching a share: the picker's texts and checks as tables, and the "Go live"
// window and the stream stage drawn in the call window on a headless frame host over a
// scripted call worker.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/messenger_app.hpp"
#include "calls_ui/calls_ui.hpp"
#include "calls_ui/stream_picker.hpp"
#include "screens/context_menu.hpp"
#include "support/call_doubles.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "ui/probe.hpp"

namespace {

namespace sp = calls_ui::stream_picker;
namespace ca = client_core::call_types::call_action;
namespace cc = client_core::calls;
namespace mc = media_protocol::media_command;
using client_core::call_types::Call;
using client_core::call_types::CallAction;
using client_core::call_types::CallMember;
using client_core::call_types::CallStream;
using client_core::call_types::StreamSourceKind;
using media_protocol::StreamSource;
using velmora::testing::HeadlessFrameHost;
using velmora::testing::ScriptedCallWorker;

TEST(StreamPicker, EstimatesLabelsAndSourcesReadAsShown) {
  struct Case {
    uint32_t height, fps;
    std::string english;
  };
  // The estimate depends on height and frame rate together: 1080 lines give 12 Mbps at 60 FPS and
  // 6 at 30. A height that is not offered, such as 999, still gets a figure.
  const Case cases[] = {{1080, 60, "Up to 12 Mbps"}, {720, 30, "Up to 3 Mbps"},
                        {2160, 60, "Up to 40 Mbps"}, {1080, 30, "Up to 6 Mbps"},
                        {1440, 15, "Up to 10 Mbps"}, {999, 15, "Up to 20 Mbps"}};
  for (const Case &c : cases)
    EXPECT_EQ(sp::estimate_text(c.height, c.fps, true), c.english) << c.height << "p" << c.fps;
  // The last argument chooses English or Russian. The same 720 lines are estimated at 3 Mbps for
  // 30 FPS and 6 for 60.
  EXPECT_EQ(sp::estimate_text(720, 60, false), "До 6 Mbps");
  EXPECT_EQ(sp::quality_label(2160), "4K");
  // Values that are not offered fall back to a label that is: 900 reads as 1080p, and 24 below as
  // 15 FPS.
  EXPECT_EQ(sp::quality_label(900), "1080p");
  EXPECT_EQ(sp::fps_label(24), "15 FPS");
  EXPECT_EQ(sp::source_label({StreamSourceKind::screen, 1, "HDMI-1"}, true), "Display · HDMI-1");
  EXPECT_EQ(sp::source_label({StreamSourceKind::window, 2, "Notes"}, false), "Окно · Notes");
  EXPECT_EQ(sp::source_label({StreamSourceKind::system_picker, {}, "Any"}, false), "OS · Any");
}

TEST(StreamPicker, GoLiveCopiesTheSourceAndChecksQualityBeforeTheSource) {
  const std::vector<StreamSource> sources = {{StreamSourceKind::system_picker, {}, "Portal"},
                                             {StreamSourceKind::screen, {}, "Lost"},
                                             {StreamSourceKind::window, 42, "Notes"}};
  // Starts with a screen and id 7, so the checks below can tell that both were overwritten from
  // the chosen list entry.
  sp::StreamSettings settings{StreamSourceKind::screen, 7, 1080, 30, false, {}};
  EXPECT_EQ(sp::prepare_go_live(settings, sources, 0), sp::GoLive::send)
      << "the desktop's own picker needs no id";
  EXPECT_EQ(settings.source, StreamSourceKind::system_picker);
  EXPECT_EQ(settings.source_id, std::nullopt);
  // A screen without an id can't be captured, so it is refused, unlike the system picker above.
  EXPECT_EQ(sp::prepare_go_live(settings, sources, 1).error(), sp::select_source_text);
  EXPECT_EQ(sp::prepare_go_live(settings, sources, 2), sp::GoLive::send);
  EXPECT_EQ(settings.source_id, 42U);
  // Index 3 is one past the end of the list. That is no error to show, there is simply nothing to
  // send.
  EXPECT_EQ(sp::prepare_go_live(settings, sources, 3), sp::GoLive::nothing);
  // The quality is now wrong while entry 1 still lacks its id. Two faults at once reveal which
  // check comes first.
  settings.fps = 24;
  EXPECT_EQ(sp::prepare_go_live(settings, sources, 1).error(), sp::unsupported_quality_text)
      << "the quality is checked first";
  // Back to a supported rate, so that only the height of 1000 can be the reason for the refusal.
  settings.fps = 60;
  settings.height = 1000;
  EXPECT_EQ(sp::prepare_go_live(settings, sources, 2).error(), sp::unsupported_quality_text);
}

TEST(StreamStage, StatisticsLines) {
  media_protocol::StreamMetrics m;
  m.width = 1920;
  m.height = 1080;
  // The figures are picked for their rounding: 29.6 becomes 30, 41.4 becomes 41 and 3.06 becomes
  // 3.1. Both 5.25 and 0.25 are exact halves in binary and go to the even digit, giving 5.2 and
  // 0.2.
  m.fps = 29.6;
  m.bitrate = 5'250'000;
  m.rtt_ms = 41.4;
  m.loss_percent = 0.25;
  m.jitter_ms = 3.06;
  m.dropped_frames = 4;
  EXPECT_EQ(sp::stage_statistics(m), "1920×1080 · 30 FPS · 5.2 Mbps");
  EXPECT_EQ(sp::stage_statistics_detail(m), "RTT 41 ms · loss 0.2% · jitter 3.1 ms · dropped 4");
}

constexpr int64_t own_id = 11;

// Session and share ids are derived from the user id, so a test can predict them: user 11 has
// session-11 and, when sharing, share-11.
CallMember member(int64_t user, std::string name, bool sharing = false) {
  CallMember m;
  m.user_id = user;
  m.username = std::move(name);
  m.joined = true;
  m.session_id = "session-" + std::to_string(user);
  if (sharing) {
    CallStream s;
    s.id = "share-" + std::to_string(user);
    m.stream = s;
  }
  return m;
}

// Sets up a signed-in app in a call with two members, drawn on a host without a screen. Tests
// change the state through ui(), call frame() to draw it, look up what was drawn by its probe id,
// and read from worker_ what would have gone to the call service.
class CallStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    app_ = app::MessengerApp::new_with_core(host_, {{"/usr/bin/Velmora"}}, std::nullopt,
                                            std::nullopt, velmora::testing::signed_in_core(false));
    app_->first_run_setup.reset();
    // Fixed because many probe ids contain the visible text, which would differ in another
    // language.
    app_->language = client_core::localization::AppLanguage::English;
    ui().account_user_id = own_id;
    // The worker is made by the scripted factory, so commands sent by the UI end up in worker_,
    // where actions() reads them.
    ui().worker.emplace(ScriptedCallWorker::factory(worker_)({}, "t", own_id, {}, true, {}));
    host_.viewport_script.focused = true;
    in_call({member(own_id, "ann"), member(7, "bo", true)});
    ui().window_open = true;
    // shown() and click() find widgets through these records, so recording has to be on before the
    // first frame.
    ui::probe::set_recording(host_.ctx(), true);
  }

  calls_ui::CallsUi &ui() { return app_->calls.ui; }
  // Replaces the whole list of calls with this single one. Calling it again in a test is how the
  // share moves from one member to another.
  void in_call(std::vector<CallMember> members) {
    Call call;
    call.id = "c1";
    call.connected_once = true;
    call.members = std::move(members);
    ui().snapshot.available = true;
    ui().snapshot.calls = {call};
    ui().media_connected = true;
  }
  void frame() {
    host_.run_frame([&](app::FrameHost &h) {
      ui::probe::begin_pass(h.ctx());
      app_->recording_and_call_windows(h, h.now());
    });
  }
  bool shown(std::string_view id) { return ui::probe::find(host_.ctx(), id) != nullptr; }
  // Uses the position from the last drawn frame, so the widget must have been drawn already.
  // Moving, pressing and releasing each get a frame of their own, so the UI sees them as separate
  // steps. A failed ASSERT leaves only this helper, and the test goes on after it.
  void click(std::string_view id) {
    const auto *record = ui::probe::find(host_.ctx(), id);
    ASSERT_NE(record, nullptr) << id;
    const ui::toolkit::Vec2 at = record->rect.center();
    host_.headless().move_pointer(at);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    frame();
  }
  // Keeps only the call actions and skips the other commands, so counts in the tests are not upset
  // by unrelated traffic.
  std::vector<CallAction> actions() {
    std::vector<CallAction> out;
    for (auto &c : worker_->sent())
      if (auto *a = std::get_if<cc::call_command::Action>(&c.value)) out.push_back(a->action);
    return out;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  // Declared before app_, which is built on it. Members are destroyed in reverse order, so the app
  // goes first and its host outlives it.
  HeadlessFrameHost host_;
  std::unique_ptr<app::MessengerApp> app_;
  std::shared_ptr<ScriptedCallWorker> worker_ = std::make_shared<ScriptedCallWorker>();
};

TEST_F(CallStreamTest, AnEmptySourceListShowsTheNoteAndNoWayToGoLive) {
  ui().stream.picker_open = true;
  frame();
  frame();
  EXPECT_TRUE(shown("stream-picker-loading"));
  // The part after the colon is the text on display, so finding the id checks the wording as well.
  EXPECT_TRUE(shown("stream-source:Select a source"));
  EXPECT_TRUE(shown("stream-go-live-disabled"));
  EXPECT_FALSE(shown("stream-go-live"));
  EXPECT_TRUE(shown("stream-estimate:Up to 6 Mbps")) << "1080p at 15 FPS by default";
  constexpr std::string_view sixty_note =
      "stream-note:At 60 FPS the selected resolution is preserved; detail adapts to connection "
      "speed.";
  constexpr std::string_view audio_note =
      "stream-note:Audio from the default output is shared with a filter for returning call "
      "audio.";
  EXPECT_FALSE(shown(sixty_note)) << "only at 60 FPS";
  EXPECT_TRUE(shown(audio_note)) << "whether or not system audio is ticked";

  // The preset changes only the frame rate that matters here: 1080 lines at 60 FPS is the 12 Mbps
  // row of the estimate table above.
  click("stream-preset-motion");
  EXPECT_EQ(ui().stream.settings.fps, 60U);
  EXPECT_TRUE(shown("stream-estimate:Up to 12 Mbps"));
  EXPECT_TRUE(shown(sixty_note));
  EXPECT_TRUE(shown(audio_note));
  // Goes back to 15 FPS, which also has to take the note about 60 FPS off the screen again.
  click("stream-preset-clarity");
  EXPECT_EQ(ui().stream.settings.fps, 15U);
  EXPECT_EQ(ui().stream.settings.height, 1080U);
  EXPECT_FALSE(shown(sixty_note));
}

TEST_F(CallStreamTest, GoLiveSendsOnlyValidSettingsAndKeepsThePickerOpenOtherwise) {
  ui().stream.picker_open = true;
  // The first entry has no id and is the one selected at the start, so the first click must be
  // refused.
  ui().stream.sources = {{StreamSourceKind::screen, {}, "Lost"},
                         {StreamSourceKind::screen, 3, "HDMI-1"}};
  frame();
  frame();
  EXPECT_TRUE(shown("stream-source:Display · Lost"));
  (void)worker_->sent();
  // The button is enabled for a source that can't be used; the check happens on the click, and the
  // refusal ends up in ui().error.
  click("stream-go-live");
  EXPECT_EQ(ui().error, std::string(sp::select_source_text));
  EXPECT_TRUE(actions().empty());
  EXPECT_TRUE(ui().stream.picker_open);

  ui().stream.selected_source = 1;
  frame();
  click("stream-go-live");
  const auto sent = actions();
  ASSERT_EQ(sent.size(), 1U);
  const auto &start = std::get<ca::StreamStart>(sent[0].value);
  EXPECT_EQ(start.call_id, "c1");
  // The session is that of the local member, user 11, and not that of the other member who is
  // already sharing.
  EXPECT_EQ(start.session_id, "session-11");
  EXPECT_EQ(start.settings.source_id, 3U);
  EXPECT_FALSE(ui().stream.picker_open);
}

TEST_F(CallStreamTest, TheStageWaitsForTheFirstFrameAndOffersNoVolumeForOnesOwnShare) {
  // Holds the user id of the member being watched, not the id of the stream.
  ui().stream.watching = 7;
  frame();
  frame();
  EXPECT_TRUE(shown("call-stream-connecting"));
  EXPECT_TRUE(shown("call-stream-volume"));
  // While waiting, the window asks to be redrawn within 100 ms, so it doesn't depend on input to
  // move on.
  EXPECT_TRUE(host_.last_repaint() && *host_.last_repaint() <= std::chrono::milliseconds(100));

  // One 32-bit value a pixel, 64 * 36 = 2,304 of them; the count has to match the size passed
  // along.
  std::vector<uint32_t> pixels(64 * 36, 0xFF3366CCu);
  ASSERT_TRUE(ui().stream.set_pixels(host_, "t1", 64, 36, std::move(pixels)));
  frame();
  EXPECT_FALSE(shown("call-stream-connecting"));

  // The share moves from the other member to the local one, so the same stage is now looking at
  // one's own share.
  in_call({member(own_id, "ann", true), member(7, "bo")});
  ui().stream.watching = own_id;
  frame();
  frame();
  EXPECT_TRUE(shown("call-stream-back"));
  EXPECT_FALSE(shown("call-stream-volume")) << "no volume of one's own share";
  // Pixels were set earlier in this test, yet no picture is drawn for one's own share.
  EXPECT_FALSE(shown("call-stream-image"));
  click("call-stream-back");
  EXPECT_FALSE(ui().stream.watching);
}

TEST_F(CallStreamTest, StoppingTheOwnShareTwiceSendsOneStop) {
  in_call({member(own_id, "ann", true), member(7, "bo")});
  ui().stream.live_stream_id = "share-11";
  ui().stream.picker_open = true;
  (void)worker_->sent();
  // The snapshot is not updated between the two calls and still lists share-11. The second call
  // must nevertheless send nothing, which rests on live_stream_id having been cleared by the
  // first.
  app_->stop_call_stream();
  app_->stop_call_stream();
  const auto sent = actions();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<ca::StreamStop>(sent[0].value).stream_id, "share-11");
  EXPECT_FALSE(ui().stream.picker_open);
  EXPECT_FALSE(ui().stream.live_stream_id);
}

TEST(ContextMenuFallback, ShiftF10AloneAsksForTheMenu) {
  ui::toolkit::Headless headless;
  bool asked = false;
  headless.press_key(ui::toolkit::Key::f10, {.shift = true});
  headless.run([&](ui::toolkit::Context &ctx) {
    asked = screens::context_menu::context_menu_fallback_requested(ctx);
  });
  EXPECT_TRUE(asked);
  // The same key without Shift must not count, so the modifier is part of the test.
  headless.press_key(ui::toolkit::Key::f10);
  headless.run([&](ui::toolkit::Context &ctx) {
    asked = screens::context_menu::context_menu_fallback_requested(ctx);
  });
  EXPECT_FALSE(asked);
  // No key is pressed before this pass, so a request must not carry over from earlier ones.
  headless.run([&](ui::toolkit::Context &ctx) {
    asked = screens::context_menu::context_menu_fallback_requested(ctx);
  });
  EXPECT_FALSE(asked);
}

} // namespace
