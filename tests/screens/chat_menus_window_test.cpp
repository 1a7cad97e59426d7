// The chat menus and the chat-level windows in a real window on the test's X server, as a person
// sees them: loose screenshots of the context menu with its mute submenu and the custom minutes,
// the "Leave chat?" confirmation, the deletion window asking for the code and the export window
// with a finished export's report.
#include "support/gui/layer_screen.hpp"

#include <gtest/gtest.h>

#include "screens/chat_deletion.hpp"
#include "support/signed_in_store.hpp"

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;

constexpr Tolerance loose{.per_channel = 24, .differing_pixels = 300};

class ChatMenusOnScreen : public LayerScreen {
protected:
  void SetUp() override {
    open_screen(900, 620, [](client_core::storage::SqliteStore &store) {
      velmora::testing::add_signed_in_account(store, false);
    });
    ASSERT_TRUE(app && app->active_profile);
  }
  int64_t stored_chat(const std::string &title, ChatKind kind) {
    client_core::models::NewChat chat;
    chat.remote_id = "remote-" + title;
    chat.title = title;
    chat.kind = kind;
    auto stored = app->core->store().upsert_remote_chat(chat);
    EXPECT_TRUE(stored);
    app->reload_chats();
    return stored ? stored->id : 0;
  }
};

TEST_F(ChatMenusOnScreen, TheContextMenuWithItsMuteSubmenu) {
  const int64_t chat = stored_chat("Alice Park", ChatKind::direct);
  // Placed so that the pointer's resting place, the window's corner, lies on the submenu.
  app->window_layer.context_menu_chat_id = chat;
  app->window_layer.chat_context_menu_anchor = {250, 300};
  app->window_layer.menu_opened_at = fixed_time;
  app->window_layer.mute_submenu_open = true;
  app->window_layer.mute_submenu_in_more_menu = false;
  app->window_layer.custom_mute_minutes = 90;
  app->surfaces.chat_context_menu = true;
  const RgbaImage image = shot();
  ASSERT_TRUE(app->window_layer.mute_submenu_open);
  EXPECT_NE(ui::probe::find(ctx, "chat-menu-block"), nullptr);
  EXPECT_NE(ui::probe::find(ctx, "chat-mute-custom-minutes"), nullptr);
  EXPECT_TRUE(matches_reference(image, "chat_context_menu_mute", loose));
}

TEST_F(ChatMenusOnScreen, TheLeaveChatConfirmation) {
  const int64_t chat = stored_chat("Design team", ChatKind::group);
  screens::chat_deletion::state(ctx).ask(chat, screens::chat_deletion::ChatAction::delete_or_leave);
  const RgbaImage image = shot();
  EXPECT_NE(ui::probe::find(ctx, "chat-action-cancel"), nullptr);
  EXPECT_TRUE(matches_reference(image, "chat_leave_confirmation", loose));
}

TEST_F(ChatMenusOnScreen, TheDeletionWindowAskingForTheCode) {
  const int64_t chat = stored_chat("Design team", ChatKind::group);
  auto &d = screens::chat_deletion::state(ctx);
  d.open = true;
  d.target = chat;
  d.challenge = client_core::models::LoginChallenge{"c-1",   "a***@example.test", 600, 5,
                                                    "email", std::nullopt};
  d.code = client_core::crypto::SecretText(std::string("4K7Q2M9X1Z"));
  d.error = "invalid code";
  const RgbaImage image = shot();
  EXPECT_NE(ui::probe::find(ctx, "confirm-destructive-chat-delete"), nullptr);
  EXPECT_TRUE(matches_reference(image, "chat_delete_code", loose));
}

TEST_F(ChatMenusOnScreen, TheExportWindowWithAReport) {
  const int64_t chat = stored_chat("Design team", ChatKind::group);
  const auto loaded = std::ranges::find(app->chats, chat, &client_core::models::Chat::id);
  ASSERT_NE(loaded, app->chats.end());
  app->open_chat_export(*loaded);
  app->export_window.folder = "/home/ann/Exports";
  app->export_window.include[static_cast<std::size_t>(chat_export::ExportAttachmentKind::file)] =
      true;
  app->last_export_report =
      chat_export::ChatExportReport{"/home/ann/Exports/Design team-1798494000", 42, 7, 2};
  const RgbaImage image = shot();
  EXPECT_NE(ui::probe::find(ctx, "chat-export-open-folder"), nullptr);
  EXPECT_TRUE(matches_reference(image, "chat_export_report", loose));
}

} // namespace
