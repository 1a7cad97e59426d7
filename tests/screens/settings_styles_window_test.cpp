// The Style settings page and the message styles in a real window on the test's X server: the
// page in the light theme with a panel's editors open, then in the dark theme at the own message
// style's section; and a chat whose selected message and quoted reply wear their authors'
// styles. Loose screenshots of each.
#include "support/gui/main_screen_window.hpp"

#include <gtest/gtest.h>

#include "app/messenger_app.hpp"
#include "common/clock.hpp"
#include "screens/settings_window.hpp"
#include "support/signed_in_store.hpp"
#include "ui/probe.hpp"

namespace settings_styles_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageStatus;
using client_core::models::NewMessage;
using message_style_types::MessageStyle;

// As the development server seeds Bob's, and a green one for Ann.
const MessageStyle bob_style{{224, 112, 40}, {252, 226, 204}, {74, 32, 70}};
const MessageStyle ann_style{{30, 150, 90}, {210, 240, 220}, {20, 60, 40}};

class StylesOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(1000, 700);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    velmora::testing::add_signed_in_account(*store, false);
    const int64_t now = common::clock::now_unix();
    const int64_t today = now - now % 86400;
    client_core::models::NewChat c;
    c.remote_id = "r-bob";
    c.title = "Bob";
    c.kind = ChatKind::direct;
    c.updated_at = now;
    const int64_t chat = store->upsert_remote_chat(c)->id;
    int serial = 0;
    const auto add = [&](NewMessage m) {
      m.chat_id = chat;
      m.server_message_id = "s-" + std::to_string(++serial);
      m.status = MessageStatus::read;
      auto row = store->insert_message(m);
      EXPECT_TRUE(row);
      return row ? row->id : 0;
    };
    NewMessage m;
    m.author_name = "bob";
    m.body = "Shall we ship the release on Friday?";
    m.sent_at = today + 9 * 3600;
    question = add(m);
    m = {};
    m.author_name = "ann";
    m.outgoing = true;
    m.body = "Yes, the notes are ready.";
    m.sent_at = today + 9 * 3600 + 60;
    m.reply_to_message_id = question;
    m.reply_to_body = "Shall we ship the release on Friday?";
    answer = add(m);
    m = {};
    m.author_name = "bob";
    m.body = "Great, I will tag it.";
    m.sent_at = today + 9 * 3600 + 120;
    m.reply_to_message_id = answer;
    m.reply_to_body = "Yes, the notes are ready.";
    add(m);
    start(std::move(*store), chat);
    ASSERT_TRUE(app->active_profile);
    // The cache as a fetch leaves it.
    auto &styles = app->message_styles;
    styles.account = app->active_profile->id;
    styles.styles = {{"ann", ann_style}, {"bob", bob_style}};
    styles.own_style_loaded = true;
    styles.editor_style = ann_style;
  }

  // The window's visuals follow the program's theme, as the root view sets them.
  void draw(Context &c) override {
    c.set_visuals(app && app->dark_mode ? Visuals::dark() : Visuals::light());
    MainScreenWindow::draw(c);
  }

  RgbaImage settings_window_image() {
    const auto *state = ctx.area_state(Id::from_text(screens::settings_window::window_key));
    EXPECT_NE(state, nullptr);
    const RgbaImage image = settled_capture(window->native_handle());
    if (state == nullptr) return image;
    const Rect r = state->rect();
    return crop(image, static_cast<int>(r.min.x), static_cast<int>(r.min.y),
                static_cast<int>(r.width()), static_cast<int>(r.height()));
  }

  int64_t question = 0, answer = 0;
};

TEST_F(StylesOnScreen, ThePageInTheLightAndTheDarkTheme) {
  app->surfaces.settings_window = true;
  app->window_layer.settings_page = screens::SettingsPage::styles;
  // A move of the pointer makes the window draw what the test changed.
  move_pointer(sx(990), sy(690));
  settle();
  click_on("chat-style-top");
  move_pointer(sx(995), sy(695));
  settle();
  EXPECT_TRUE(matches_reference(settings_window_image(), "style_page_light",
                                {.per_channel = 40, .differing_pixels = 2500}));

  // The dark window, its profile chosen, scrolled to the own message style.
  app->dark_mode = true;
  move_pointer(sx(990), sy(690));
  settle();
  click_on("styles-theme-dark");
  const auto *save = ui::probe::find(ctx, "save-message-style");
  ASSERT_NE(save, nullptr);
  for (int i = 0; i < 40 && ui::probe::find(ctx, "save-message-style")->rect.max.y > 600; ++i) {
    move_pointer(sx(500), sy(400));
    settle(0.05);
    click(sx(500), sy(400), 5);
    settle(0.05);
  }
  move_pointer(sx(995), sy(695));
  settle();
  EXPECT_TRUE(matches_reference(settings_window_image(), "style_page_dark",
                                {.per_channel = 40, .differing_pixels = 2500}));
}

TEST_F(StylesOnScreen, ASelectedMessageAndTheQuotesInTheirAuthorsColours) {
  app->selection_mode = true;
  app->selected_message_ids = {question};
  move_pointer(sx(990), sy(690));
  settle();
  move_pointer(sx(995), sy(695));
  settle();
  const RgbaImage image = settled_capture(window->native_handle());
  const auto *bubble = ui::probe::find(ctx, "timeline-message#" + std::to_string(question));
  ASSERT_NE(bubble, nullptr);
  // The timeline's part with the three messages.
  const int top = std::max(0, static_cast<int>(bubble->rect.min.y) - 20);
  EXPECT_TRUE(matches_reference(crop(image, 320, top, 680, 700 - top),
                                "styled_selection_and_quotes",
                                {.per_channel = 40, .differing_pixels = 2500}));
}

} // namespace
} // namespace settings_styles_window_test
