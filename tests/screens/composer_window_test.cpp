// The composer in a real window on the test's X server, typed into through XTest: the panel with
// its four buttons, the mention list over a group of four, the edit menu opened by a right click
// on a misspelt word (Hunspell's English dictionary), and the header of an edit. Loose
// screenshots of each.
#include "support/gui/main_screen_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/spelling.hpp"
#include "ui/toolkit/ui.hpp"

namespace composer_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageStatus;

class ComposerOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(1000, 640);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    const int64_t now = common::clock::now_unix();
    client_core::models::NewChat c;
    c.remote_id = "r-team";
    c.title = "Velmora developers";
    c.kind = ChatKind::group;
    c.role = "owner";
    c.allow_message_editing = true;
    c.updated_at = now - 3600;
    team = store->upsert_remote_chat(c)->id;
    // Four members: one shows her colour, one hides it.
    const auto member = [&](int64_t id, std::string username, std::string first,
                            std::optional<std::string> colour, bool shown) {
      client_core::models::ChatMember m;
      m.chat_id = team;
      m.public_user_id = id;
      m.username = std::move(username);
      m.first_name = std::move(first);
      m.show_first_name = true;
      m.username_color = std::move(colour);
      m.show_username_color = shown;
      return m;
    };
    const std::vector<client_core::models::ChatMember> members{
        member(41, "ann", "Ann", std::nullopt, false),
        member(42, "bob", "Bob", std::nullopt, false),
        member(43, "cara", "Cara", "#C2410C", false),
        member(44, "dana", "Dana", "#0F9D58", true),
    };
    ASSERT_TRUE(store->replace_chat_members(team, members));
    const auto message = [&](std::string author, std::string body, int64_t at, bool outgoing) {
      client_core::models::NewMessage m;
      m.chat_id = team;
      m.server_message_id = "s-" + std::to_string(at);
      m.author_name = std::move(author);
      m.body = std::move(body);
      m.sent_at = at;
      m.outgoing = outgoing;
      m.status = MessageStatus::read;
      return store->insert_message(m)->id;
    };
    message("bob", "The composer has its buttons now.", 1'700'000'000, false);
    own = message("me", "Then the edit menu is next.", 1'700'000'060, true);
    ASSERT_TRUE(store->connection().execute_batch(
        "UPDATE chats SET updated_at = " + std::to_string(now - 3600) + ";"));

    start(std::move(*store), team);
    move_pointer(sx(990), sy(630));
    settle();
  }

  void type(std::string_view text) {
    type_text(text);
    settle();
  }
  const ui::probe::Record *widget(const std::string &id) { return ui::probe::find(ctx, id); }
  void shot(const std::string &name) {
    EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), name,
                                  {.per_channel = 40, .differing_pixels = 3000}));
  }

  int64_t team = 0, own = 0;
};

TEST_F(ComposerOnScreen, TheFourButtonsBesideADraft) {
  ASSERT_TRUE(app->composer_focused);
  type("Ready for review");
  for (const char *id : {"composer-attach", "composer-emoji", "composer-record", "composer-send"})
    EXPECT_NE(widget(id), nullptr) << id;
  EXPECT_TRUE(widget("composer-send")->enabled);
  shot("composer_buttons");
}

TEST_F(ComposerOnScreen, AnAtSignListsTheGroupsMembers) {
  type("Thanks @");
  const auto *list = widget("mentions");
  ASSERT_NE(list, nullptr) << app->composer_text << " focused " << app->composer_focused
                           << " members " << app->members_by_chat.count(team);
  for (int id = 41; id <= 44; ++id)
    EXPECT_NE(widget("mention#" + std::to_string(id)), nullptr) << id;
  shot("composer_mentions");
  type("da");
  EXPECT_EQ(widget("mention#41"), nullptr);
  const auto *dana = widget("mention#44");
  ASSERT_NE(dana, nullptr);
  click_at(dana->rect.center().x, dana->rect.center().y);
  EXPECT_EQ(app->composer_text, "Thanks <@44> ");
  EXPECT_TRUE(app->composer_focused);
}

TEST_F(ComposerOnScreen, ARightClickOnAMisspeltWordOffersItsSuggestions) {
  type("Helo there");
  // The checker answers on its own thread once the text has rested for 300 ms.
  const Id field = Id::from_text("composer-input").with(static_cast<std::uint64_t>(team));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    const auto *record = ui::spelling::find_editor(ctx, field);
    if (record && !record->errors.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    move_pointer(sx(990 - static_cast<float>(i % 2)), sy(630)); // a frame to poll the answer
    settle();
  }
  const auto *record = ui::spelling::find_editor(ctx, field);
  ASSERT_TRUE(record && !record->errors.empty()) << "Hunspell never marked the word";
  const auto *input = widget("composer-input");
  ASSERT_NE(input, nullptr);
  click_at(input->rect.min.x + 14, input->rect.center().y, 3);
  ASSERT_NE(widget("edit-menu"), nullptr);
  EXPECT_NE(widget("spelling-suggestion#Help"), nullptr) << "Hunspell's first suggestion";
  EXPECT_TRUE(widget("edit-menu#Paste    Ctrl+V")->enabled);
  EXPECT_FALSE(widget("edit-menu#Cut    Ctrl+X")->enabled) << "nothing is selected";
  shot("composer_edit_menu");
  const auto *add = widget("spelling-add");
  ASSERT_NE(add, nullptr);
  click_at(add->rect.center().x, add->rect.center().y);
  EXPECT_EQ(widget("edit-menu"), nullptr) << "the menu closes";
  const auto settings = ui::spelling::settings(ctx);
  std::lock_guard guard(settings->lock);
  EXPECT_TRUE(settings->value.words.contains("helo"));
}

TEST_F(ComposerOnScreen, EditingShowsItsHeaderAndSave) {
  app->editing_message_id = own;
  app->composer_text = "Then the edit menu is next, with spelling.";
  app->focus_composer = true;
  move_pointer(sx(980), sy(620));
  settle();
  const auto preview = screens::composer::composer_mode_preview(*app);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->title, "Editing");
  shot("composer_editing");
}

TEST_F(ComposerOnScreen, ALongDraftScrollsInsideTheInputToTheCaret) {
  // Seven lines typed: the input keeps three rows and shows the last ones, where the caret is.
  type("Line 1 of a long draft");
  for (int i = 2; i <= 7; ++i) {
    press_keys({"Shift_L", "Return"});
    type("Line " + std::to_string(i) + " of a long draft");
  }
  ASSERT_EQ(app->composer_text.substr(0, 22), "Line 1 of a long draft");
  const auto *input = widget("composer-input");
  ASSERT_NE(input, nullptr);
  EXPECT_LE(input->rect.height(), 68.5f);
  const auto caret = ctx.text_input_rect();
  ASSERT_TRUE(caret);
  EXPECT_GE(caret->min.y, input->rect.min.y - 0.5f);
  EXPECT_LE(caret->max.y, input->rect.max.y + 0.5f);
  shot("composer_long_draft");
}

TEST_F(ComposerOnScreen, TheNightHintIsPaleOnTheDarkGlass) {
  app->dark_mode = true;
  app::configure_style_for_theme(ctx, true); // as the frame driver does
  move_pointer(sx(980), sy(620));
  settle();
  shot("composer_night_hint");
}

} // namespace
} // namespace composer_window_test
