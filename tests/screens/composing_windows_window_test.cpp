// The crop layer, the attachment draft panel and the article editor in a real window on the
// test's X server: loose screenshots of each, an XTest drag of the crop frame and XTest clicks on
// their buttons.
#include "support/gui/layer_screen.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <stb_image_write.h>

#include "app/messenger_app.hpp"
#include "screens/avatar_crop.hpp"
#include "screens/birthday_picker.hpp"
#include "screens/poll_bubble.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
namespace ac = screens::avatar_crop;
namespace fs = std::filesystem;

// Four coloured quarters with a white cross, so a turn or a flip shows.
fs::path write_quarters(const fs::path &path, int width, int height) {
  // Four bytes per pixel with no row padding, which is why the writer below gets a stride of width
  // * 4. The cast comes first so that the product is computed in size_t, not in int.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t *p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      const bool right = x >= width / 2, bottom = y >= height / 2;
      // Each arm of the cross is five pixels thick: at 400 x 240 it covers columns 198 to 202 and
      // rows 118 to 122.
      const bool cross = std::abs(x - width / 2) < 3 || std::abs(y - height / 2) < 3;
      // The quarters become (40, 90, 200), (230, 90, 200), (40, 180, 200) and (230, 180, 60), row
      // by row. No two are alike, so each turn or mirroring gives another picture.
      p[0] = cross ? 255 : (right ? 230 : 40);
      p[1] = cross ? 255 : (bottom ? 180 : 90);
      p[2] = cross ? 255 : (right && bottom ? 60 : 200);
      p[3] = 255;
    }
  fs::create_directories(path.parent_path());
  // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
  // The writer returns 0 on failure.
  EXPECT_NE(stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4), 0);
  return path;
}

// Probe rectangles are relative to the window while the test pointer moves on the whole screen.
// The helpers add the window's position, so tests only name widgets.
class ComposingOnScreen : public LayerScreen {
protected:
  void SetUp() override {
    open_screen(900, 640);
    settle();
    // Read once, after the window has settled. Every later pointer move adds it, so a window moved
    // afterwards would make the clicks miss.
    origin = window->position();
  }

  // An unknown id fails the test but still yields (0, 0), so the caller goes on without touching a
  // null pointer.
  Vec2 centre_of(const std::string &id) {
    const auto *found = ui::probe::find(ctx, id);
    EXPECT_NE(found, nullptr) << id;
    return found ? found->rect.center() : Vec2{};
  }
  void pointer_to(Vec2 at) {
    move_pointer(origin[0] + static_cast<int>(at.x), origin[1] + static_cast<int>(at.y));
  }
  // The widget is looked up at the moment of the click, so a layout that has changed since the
  // last click does no harm. Move, press and release are each followed by a settle, which lets the
  // window handle one before the next is sent.
  void click_on(const std::string &id) {
    pointer_to(centre_of(id));
    settle();
    press_button();
    settle(0.01);
    release_button();
    settle(0.01);
    settle();
  }
  // Ten pixels inside the bottom-right corner of the 900 x 640 window. Called before each picture
  // so that no widget under test is drawn hovered.
  void pointer_away() {
    move_pointer(origin[0] + 890, origin[1] + 630);
    settle();
  }

  std::array<int, 2> origin{};
};

TEST_F(ComposingOnScreen, TheCropLayerFramesTheCentreAndTheFrameFollowsADrag) {
  const fs::path source =
      write_quarters(velmora::testing::test_folder() / "pick" / "q.png", 400, 240);
  ASSERT_TRUE(app->open_avatar_crop_editor(source, ac::AvatarCropTarget::new_chat_avatar, 0));
  settle();
  pointer_away();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2), "crop_layer",
                                {.per_channel = 24, .differing_pixels = 400}));

  // A copy, not a reference: the drag below changes the crop in place.
  const ac::CropRect before = app->avatar_crop->crop;
  const Vec2 start = centre_of("avatar-crop-frame");
  pointer_to(start);
  settle();
  press_button();
  settle(0.01);
  // Each step is an offset from the fixed start, not from the last position, so the pointer ends
  // exactly 80 pixels to the left although the frame moves along with it.
  for (int step = 1; step <= 8; ++step) {
    pointer_to(start + Vec2{-10.0f * step, 0.0f});
    settle(0.01);
  }
  release_button();
  settle();
  const ac::CropRect after = app->avatar_crop->crop;
  EXPECT_LT(after.left, before.left);
  // Dragging the frame moves it without resizing it, and the left edge stays inside the picture.
  EXPECT_NEAR(after.width(), before.width(), 1e-3);
  EXPECT_GE(after.left, 0.0f);

  // The top-left handle dragged inwards: the bottom-right corner stays, the frame shrinks.
  const ac::CropRect moved = app->avatar_crop->crop;
  // Looked up only now, because the first drag moved the handles together with the frame.
  const Vec2 corner = centre_of("avatar-crop-handle-0");
  pointer_to(corner);
  settle();
  press_button();
  settle(0.01);
  for (int step = 1; step <= 8; ++step) {
    pointer_to(corner + Vec2{6.0f * step, 6.0f * step});
    settle(0.01);
  }
  release_button();
  settle();
  const ac::CropRect resized = app->avatar_crop->crop;
  EXPECT_LT(resized.width(), moved.width());
  EXPECT_NEAR(resized.right, moved.right, 1e-3);
  EXPECT_NEAR(resized.bottom, moved.bottom, 1e-3);
  EXPECT_NEAR(resized.width(), resized.height(), 1e-3);

  click_on("avatar-crop-rotate");
  // The quarter turn swaps 400 x 240 to 240 x 400, and the crop starts again from the default for
  // the new size, so the drag and the resize above are gone.
  EXPECT_EQ(app->avatar_crop->image.width, 240);
  EXPECT_EQ(app->avatar_crop->crop, ac::initial_crop_rect(240, 400, 1.0f));
  click_on("avatar-crop-flip");
  EXPECT_EQ(app->avatar_crop->revision, 2u);
  click_on("avatar-crop-set");
  EXPECT_EQ(app->status, "Draft chat avatar prepared.");
  EXPECT_FALSE(app->avatar_crop_open);
  settle();
  EXPECT_FALSE(app->avatar_crop);
}

TEST_F(ComposingOnScreen, TheDraftPanelListsTheFilesAndItsOptions) {
  const fs::path folder = velmora::testing::test_folder() / "media";
  fs::create_directories(folder);
  // Both files hold 3000 bytes of filler, so the panel is drawn here without a video that could be
  // decoded.
  for (const char *name : {"walkthrough.mp4", "notes.txt"})
    std::ofstream(folder / name) << std::string(3000, 'x');
  app->media_jobs.attachment_draft.emplace();
  app->media_jobs.attachment_draft->paths = {(folder / "walkthrough.mp4").string(),
                                             (folder / "notes.txt").string()};
  settle();
  pointer_away();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "attachment_draft_panel",
                                {.per_channel = 24, .differing_pixels = 400}));
  click_on("attachment-draft-cancel");
  // Cancelling empties the whole optional, paths included.
  EXPECT_FALSE(app->media_jobs.attachment_draft);
}

TEST_F(ComposingOnScreen, TheArticleEditorShowsTheChatsDraftAndClosesOnItsControl) {
  client_core::models::NewChat team;
  team.title = "Team";
  const auto stored = app->core->store().upsert_remote_chat(team);
  ASSERT_TRUE(stored);
  app->reload_chats();
  app->current_chat_id = stored->id;
  app->open_article();
  // Drafts are kept per chat, so the current chat has to be set before open_article. at() throws
  // if no draft was made for it.
  auto &draft = app->articles.drafts.at(stored->id);
  draft.title = "Release notes";
  draft.source = "The **new** editor keeps a draft per chat.\n\n- lists\n- quotes";
  settle();
  pointer_away();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "article_editor", {.per_channel = 24, .differing_pixels = 400}));
  click_on("article-editor-close");
  // Closing clears only which chat's editor is open; the draft stays in the map with its text.
  EXPECT_FALSE(app->articles.open_chat);
  EXPECT_EQ(app->articles.drafts.at(stored->id).title, "Release notes");
}

TEST_F(ComposingOnScreen, ThePollWindowMarksAQuizsCorrectAnswers) {
  client_core::models::NewChat team;
  team.title = "Velmora developers";
  const auto stored = app->core->store().upsert_remote_chat(team);
  ASSERT_TRUE(stored);
  app->reload_chats();
  app->current_chat_id = stored->id;
  app->open_poll();
  ASSERT_TRUE(app->polls.draft);
  // A reference into the optional, valid until the cancel click at the end empties it.
  auto &draft = *app->polls.draft;
  draft.question = "Which planets have rings?";
  draft.options = {"Saturn", "Mars", "Uranus", "Venus"};
  draft.quiz = true;
  draft.multiple = true;
  // Indices into the options: 0 is Saturn and 2 is Uranus.
  draft.correct = {0, 2};
  settle();
  pointer_away();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "poll_window_quiz", {.per_channel = 24, .differing_pixels = 400}));
  EXPECT_FALSE(app->polls.draft->allow_change);
  // Two answers leave room for the switch rows, the disabled vote changes among them.
  draft.remove_option(3);
  // Going from the highest index down keeps the remaining indices valid: Venus, Mars and Saturn
  // go, Uranus stays, and Jupiter makes two.
  draft.remove_option(1);
  draft.remove_option(0);
  draft.options.emplace_back("Jupiter");
  // The draft was changed without any input event, so the window has to be told to draw again.
  window->request_repaint();
  settle();
  pointer_away();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "poll_window_switches",
                                {.per_channel = 24, .differing_pixels = 400}));
  click_on("poll-cancel");
  settle();
  EXPECT_FALSE(app->polls.draft);
}

// The card drawn alone on the light background, from a state the test gives it.
class PollCardOnScreen : public ComposingOnScreen {
protected:
  // Draws only a plain background and the one bubble, in place of the application's own frame. The
  // 20 rounds move the test clock on by 5 seconds in all, so timed changes can come to rest before
  // the capture.
  void show_card() {
    for (int round = 0; round < 20; ++round) {
      fixed_time += 0.25;
      window->request_repaint();
      for (auto *w : loop->wait(std::chrono::milliseconds(40)))
        ui::toolkit::run_pass(*w, ctx, [this](Context &c) {
          ui::probe::begin_pass(c);
          const Rect screen = c.screen_rect();
          c.layer_painter(LayerId::background())
              .rect_filled(screen, {}, Color32::from_rgb(60, 72, 88));
          Ui ui(c, LayerId::background(), Id::from_text("root"), screen, screen);
          screens::message_bubble::BubbleFrame style;
          style.author_paint.start = Color32::from_rgb(255, 200, 120);
          screens::message_bubble::MessageBubbleResponse out;
          poll_ui::bubble(ui, *app, message, poll, true, app->polls, {560.0f, 4000.0f}, style,
                          Rect{{20, 20}, {580, 620}}, out);
        });
    }
  }
  // The base comes first because it opens the screen, and the closing time below is taken from the
  // app's clock. The body is encoded last, once the rules are complete.
  void SetUp() override {
    ComposingOnScreen::SetUp();
    poll = {"Which release name do we pick?",
            "Voting ends on Friday.",
            {"Aurora", "Borealis", "Cirrus"},
            {}};
    poll.rules.option_count = 3;
    poll.rules.public_votes = true;
    poll.rules.allow_change = true;
    poll.rules.closes_at = app->now_unix() + 3 * 3600;
    message.id = 9;
    message.kind = client_core::models::MessageKind::poll;
    message.body = poll.encode();
    message.author_name = "Bob";
    message.sent_at = 1'700'000'000;
  }
  // The key belongs to message id 9 set above; operator[] creates the card on first use.
  poll_ui::PollCard &card() { return app->polls.cards["local-9"]; }
  // With nothing chosen, bob's vote for option 1 stands alone: counts {0, 1, 0}, one voter. With
  // {0}, ann is added: counts {1, 1, 0}, two voters. Only the first choice is counted.
  shared::polls::PollSnapshot snapshot(std::vector<uint64_t> mine) {
    shared::polls::PollSnapshot s;
    s.rules = poll.rules;
    s.counts = {0, 1, 0};
    s.total_voters = 1;
    s.voters = {{51, "bob", {1}}};
    if (!mine.empty()) {
      ++s.counts[mine[0]];
      ++s.total_voters;
      s.voters.push_back({42, "ann", mine});
    }
    // Moved last, because the counts and ann's voter entry above still read it.
    s.selected = std::move(mine);
    s.can_close = true;
    return s;
  }
  shared::polls::PollDefinition poll;
  client_core::models::Message message;
};

TEST_F(PollCardOnScreen, BeforeAndAfterTheVoteWithItsVotersAndTheCloseQuestion) {
  // The pointer rests off the card before it is drawn, so no frame of the bare layer follows.
  pointer_away();
  // Option 0 is picked on the card but not yet voted: the snapshot's own selection is empty.
  card().snapshot = snapshot({});
  card().selection = {0};
  show_card();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "poll_card_before_vote",
                                {.per_channel = 24, .differing_pixels = 400}));
  card().snapshot = snapshot({0});
  card().confirm_close = true;
  // The voter list's open state lives in the context's temporary data under an id made from the
  // card's key. It is set directly, so no click is needed.
  ctx.insert_temp(Id::from_text("poll-voters-open").with(std::string_view("local-9")), true);
  show_card();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "poll_card_after_vote",
                                {.per_channel = 24, .differing_pixels = 400}));
}

TEST_F(ComposingOnScreen, TheBirthdayCalendarOpensOnTheChosenMonthAndWritesTheDay) {
  std::string birthday = "1990-07-05";
  // The lambda holds the local string by reference, so it has to be taken off the window again
  // before the test returns.
  extra_content = [&](Ui &ui) {
    Ui form = ui.child_ui(Rect{{40.0f, 30.0f}, {400.0f, 620.0f}}, Layout::top_down(),
                          Id::from_text("birthday-form"));
    // A fixed date is handed in, so the picture does not depend on the day the test runs.
    birthday_picker::birthday_field(form, birthday, true, {2026, 12, 29});
  };
  window->request_repaint();
  settle();
  click_on("birthday-button");
  pointer_away();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "birthday_calendar", {.per_channel = 24, .differing_pixels = 400}));
  // Only the day is replaced: year and month of 1990-07-05 stay.
  click_on("birthday-day-21");
  EXPECT_EQ(birthday, "1990-07-21");
  EXPECT_EQ(ui::probe::find(ctx, "birthday-day-1"), nullptr) << "the popup closed";
  extra_content = nullptr;
}

} // namespace
