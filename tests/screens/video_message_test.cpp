// The round video message's bubble: its sizes, the loading note, the shared sound switch and
// what it reports as visible, on a headless toolkit context.
#include <gtest/gtest.h>

#include <map>

#include "calls_ui/video_message.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace vm = video_message;
using client_core::models::Attachment;
using client_core::models::ForwardOrigin;
using client_core::models::Message;
using client_core::models::MessageKind;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

Message note(int64_t id, bool outgoing) {
  Message m;
  m.id = id;
  m.chat_id = 3;
  m.kind = MessageKind::video_note;
  m.author_name = "bob";
  m.outgoing = outgoing;
  m.sent_at = 1'700'000'000;
  Attachment a;
  a.id = 100 + id;
  a.file_name = "video_note.webm";
  a.mime_type = "video/webm";
  m.attachments.push_back(a);
  return m;
}

TEST(VideoMessageBubble, TheVideoSideFollowsTheWidthAndTheAvatarColumn) {
  struct Case {
    float width, factor, side;
  };
  for (const Case &c : {Case{400, 0, 280}, Case{200, 0, 112}, Case{400, 1, 270}, Case{50, 0, 1}})
    EXPECT_EQ(vm::video_side(c.width, c.factor), c.side) << c.width << " " << c.factor;
}

TEST(VideoMessageBubble, HeadersAndRepliesAddToTheHeight) {
  Message forwarded = note(1, true);
  forwarded.forwarded_from = ForwardOrigin{};
  EXPECT_EQ(vm::bubble_height(forwarded, 400, 0, false), 24 + 280 + 30);
  EXPECT_EQ(vm::bubble_height(note(2, false), 400, 0, false), 22 + 280 + 30);
  EXPECT_EQ(vm::bubble_height(note(2, false), 400, 0, true), 22 + 36 + 280 + 30);
  EXPECT_EQ(vm::bubble_height(note(3, true), 400, 0, false), 280 + 30);
}

// Two notes one above the other in a 400-wide timeline, drawn pass by pass.
class TwoNotes : public ::testing::Test {
protected:
  void SetUp() override { ui::probe::set_recording(headless_.ctx(), true); }
  std::vector<screens::message_bubble::MessageBubbleResponse> draw(float scroll = 0) {
    std::vector<screens::message_bubble::MessageBubbleResponse> out;
    headless_.run([&](ui::toolkit::Context &ctx) {
      ui::probe::begin_pass(ctx);
      float y = -scroll;
      for (const Message &m : notes_) {
        const float h = vm::bubble_height(m, 400, 0, false);
        const Rect row{{0, y}, {400, y + h}};
        ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                           ui::toolkit::Id::from_text("row").with(static_cast<std::uint64_t>(m.id)),
                           row, kScreen);
        vm::BubbleInputs in;
        in.max_width = 400;
        in.textures = &textures_;
        in.audible = &audible_;
        out.push_back(vm::message_bubble(ui, m, m.attachments.front(), in));
        y += h;
      }
    });
    return out;
  }
  void click(Vec2 at) {
    headless_.move_pointer(at);
    draw();
    headless_.set_button(ui::toolkit::PointerButton::primary, true);
    draw();
    headless_.set_button(ui::toolkit::PointerButton::primary, false);
    draw();
    draw(); // the frame the click asked for shows the new state on every note
  }
  bool labelled(const std::string &label, int64_t id) {
    return ui::probe::find(headless_.ctx(), "video-note-sound:" + label + "#" + std::to_string(id)) !=
           nullptr;
  }
  // The sound button of the other person's note n (0 or 1): right of the video, 22 above its foot.
  Vec2 sound_button(int n) const {
    const float top = n * (22 + 280 + 30) + 22;
    return {18 + 280 + 22, top + 280 - 22};
  }
  static constexpr Rect kScreen{{0, 0}, {400, 700}};
  ui::toolkit::Headless headless_;
  std::vector<Message> notes_{note(1, false), note(2, false)};
  std::map<int64_t, screens::avatars::SizedTexture> textures_;
  std::optional<int64_t> audible_;
};

TEST_F(TwoNotes, UnmutingOneSilencesTheOtherInTheSameFrame) {
  draw();
  EXPECT_TRUE(labelled("Unmute", 1));
  EXPECT_TRUE(labelled("Unmute", 2));
  click(sound_button(0));
  EXPECT_EQ(audible_, 101);
  EXPECT_TRUE(labelled("Mute", 1));
  click(sound_button(1));
  EXPECT_EQ(audible_, 102) << "the state names one video";
  EXPECT_TRUE(labelled("Unmute", 1));
  EXPECT_TRUE(labelled("Mute", 2));
  click(sound_button(1));
  EXPECT_FALSE(audible_) << "muting the audible one leaves all silent";
  EXPECT_TRUE(labelled("Unmute", 2));
}

// A note with no decoded picture (an undecodable file never gets one) stays "Loading video…";
// one whose picture came shows it instead.
TEST_F(TwoNotes, ANoteWithoutAPictureKeepsLoadingVideo) {
  textures_[102] = {7, 64, 64};
  draw();
  std::vector<float> loading; // the tops of the "Loading video…" texts
  const auto &shapes = headless_.shapes(ui::toolkit::LayerId::background());
  const std::size_t n = std::min(
      shapes.size(), headless_.ctx().layer_shape_count(ui::toolkit::LayerId::background()));
  for (std::size_t i = 0; i < n; ++i) {
    const auto *t = std::get_if<ui::toolkit::TextShape>(&shapes[i].shape);
    if (t && t->galley && t->galley->job && t->galley->job->text == "Loading video\u2026")
      loading.push_back(t->pos.y);
  }
  ASSERT_EQ(loading.size(), 1U) << "only the note without a picture";
  EXPECT_LT(loading[0], 22 + 280) << "in the first note's video";
}

TEST_F(TwoNotes, APartlyShownNoteIsVisibleAndOneOutOfViewIsNot) {
  auto out = draw(400);
  ASSERT_EQ(out.size(), 2U);
  EXPECT_TRUE(out[0].visible_videos.empty()) << "the first is scrolled out of view";
  ASSERT_EQ(out[1].visible_videos.size(), 1U);
  EXPECT_EQ(out[1].visible_videos.front().id, 102);
}

} // namespace
