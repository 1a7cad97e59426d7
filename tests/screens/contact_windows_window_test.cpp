// The user card, the QR code window and the chat action confirmation in a real window on the
// test's X server: loose screenshots of them, and the QR card copied to the X clipboard, read back
// by another X client (xclip) as "image/png".
#include "support/gui/layer_screen.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "screens/chat_deletion.hpp"
#include "screens/contact_windows.hpp"
#include "screens/qr_export.hpp"
#include "screens/secondary_windows.hpp"

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
namespace sw = screens::secondary_windows;

// Everything the command prints on its standard output (binary), or none when it fails.
std::optional<std::string> run_output(const std::string &command) {
  // popen hands the command to a shell and the pipe carries only its standard output, so anything
  // the command prints as an error is not part of the result.
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  // The count from fread decides how much is appended, so zero bytes inside a PNG survive and the
  // last, shorter block adds no stale buffer bytes. 5000 bytes of output, for example, may arrive
  // as 4096 and then 904.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    out.append(buffer.data(), n);
  // pclose waits for the command and returns its exit status. A non-zero status discards whatever
  // was read, so a caller can tell a failed command (none) from one that succeeded and printed
  // nothing (an empty string).
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

class ContactWindowsOnScreen : public LayerScreen {
protected:
  // Runs before each test, so the bodies below can use ctx, app and window straight away.
  void SetUp() override { open_screen(); }
};

TEST_F(ContactWindowsOnScreen, TheUserCard) {
  client_core::models::ChatMember bo;
  bo.public_user_id = 42;
  bo.username = "bo";
  bo.first_name = "Bo";
  bo.last_name = "Lind";
  bo.about = "Designs the release notes.";
  bo.phone = "+1 555 0100";
  bo.status = "online";
  bo.username_color = "#FFD54F";
  // The values and their show flags are separate fields: each optional part of the card filled in
  // above also gets its flag set here.
  bo.show_first_name = bo.show_last_name = bo.show_about = bo.show_phone = true;
  bo.show_username_color = bo.show_last_seen = true;
  sw::state(ctx).user_card.open = true;
  sw::state(ctx).user_card.profile_background = "gradient2:parallel:#7A3FE0|#2A6BE0";
  app->user_card_member = bo;
  app->user_card_refreshed_at = 1e9; // no refresh worker during the test
  away();
  settle();
  // EXPECT rather than ASSERT, so the picture is still compared when the probe finds no such
  // element, and one run reports both results.
  EXPECT_NE(ui::probe::find(ctx, "user-card-chat"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2), "user_card",
                                {.per_channel = 24, .differing_pixels = 300}));
}

TEST_F(ContactWindowsOnScreen, TheQrWindowAndItsCopyToTheClipboard) {
  settle();
  app->open_user_qr_code(ctx, 11, "@ann", std::nullopt);
  // The image is dereferenced further down to build the expected PNG, so the test has to stop here
  // if there is none.
  ASSERT_TRUE(app->qr_image);
  away();
  settle();
  EXPECT_NE(ui::probe::find(ctx, "qr-copy"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2), "qr_window",
                                {.per_channel = 24, .differing_pixels = 300}));

  sw::copy_qr_code(*app, ctx, fixed_time);
  EXPECT_EQ(app->status, "QR code copied.");
  // The expected file is encoded again from the pixels the app holds. Comparing it with the
  // clipboard therefore relies on the encoder giving the same bytes for the same pixels.
  const auto expected = screens::qr_export::png_bytes(
      app->qr_image->width, app->qr_image->height, app->qr_image->rgba);
  ASSERT_TRUE(expected);
  // TARGETS asks the selection's owner which formats it offers. This thread blocks in run_output
  // until xclip ends, so the owner has to answer without any event handling on this thread.
  const auto targets = run_output("xclip -selection clipboard -t TARGETS -o");
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find("image/png"), std::string::npos);
  const auto read = run_output("xclip -selection clipboard -t image/png -o");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *expected);
}

TEST_F(ContactWindowsOnScreen, TheChatActionConfirmation) {
  client_core::models::NewChat chat;
  chat.title = "Bo Lind";
  chat.kind = client_core::models::ChatKind::direct;
  auto stored = app->core->store().upsert_remote_chat(chat);
  ASSERT_TRUE(stored);
  // The chat went straight into the store, so the app's own list is reloaded before the window
  // refers to it.
  app->reload_chats();
  screens::chat_deletion::state(ctx).ask(stored->id,
                                         screens::chat_deletion::ChatAction::delete_or_leave);
  away();
  settle();
  EXPECT_NE(ui::probe::find(ctx, "chat-action-confirm"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_action_warning",
                                {.per_channel = 24, .differing_pixels = 300}));
}

TEST_F(ContactWindowsOnScreen, TheDeleteChatWindowAskingForTheCode) {
  client_core::models::NewChat chat;
  chat.title = "Team";
  chat.kind = client_core::models::ChatKind::group;
  auto stored = app->core->store().upsert_remote_chat(chat);
  ASSERT_TRUE(stored);
  app->reload_chats();
  // The state is filled in by hand instead of through ask(), which puts the window directly at the
  // step where a challenge already exists and a code was refused.
  auto &d = screens::chat_deletion::state(ctx);
  d.open = true;
  d.target = stored->id;
  client_core::models::LoginChallenge challenge;
  challenge.challenge_id = "delete-1";
  challenge.masked_email = "a***@example.com";
  challenge.delivery_method = "email";
  d.challenge = challenge;
  d.error = "invalid code";
  away();
  settle();
  EXPECT_NE(ui::probe::find(ctx, "confirm-destructive-chat-delete"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_delete_window",
                                {.per_channel = 24, .differing_pixels = 300}));
}

// Only the two name flags are set here. A test that needs other optional fields shown must set
// their flags itself.
client_core::models::ChatMember contact(int64_t id, std::string first, std::string last,
                                        std::string username, std::string status) {
  client_core::models::ChatMember m;
  m.public_user_id = id;
  m.first_name = std::move(first);
  m.last_name = std::move(last);
  m.username = std::move(username);
  m.show_first_name = m.show_last_name = true;
  m.status = std::move(status);
  m.last_seen_label = "last seen recently";
  return m;
}

TEST_F(ContactWindowsOnScreen, TheContactsWindow) {
  app->contacts = {contact(42, "Bo", "Lind", "bo", "online"),
                   contact(43, "Cara", "Lee", "cara", "offline"),
                   contact(44, "Dan", "Moss", "dan", "offline")};
  app->window_layer.contacts_open = true;
  away();
  settle();
  // The number after # is the contact's public_user_id, not its position: 43 is Cara, the second
  // entry.
  EXPECT_NE(ui::probe::find(ctx, "contacts-row#43"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "contacts_window", {.per_channel = 24, .differing_pixels = 300}));
}

TEST_F(ContactWindowsOnScreen, TheCallAContactWindow) {
  app->contacts = {contact(42, "Bo", "Lind", "bo", "online"),
                   contact(43, "Cara", "Lee", "cara", "offline")};
  app->window_layer.call_contacts_open = true;
  away();
  settle();
  EXPECT_NE(ui::probe::find(ctx, "call-contacts-row#43"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "call_contacts_window",
                                {.per_channel = 24, .differing_pixels = 300}));
}

TEST_F(ContactWindowsOnScreen, TheUserCardOfAGroupMemberInTheOwnersView) {
  client_core::models::NewChat chat;
  chat.title = "Team";
  chat.kind = client_core::models::ChatKind::group;
  chat.role = "owner";
  chat.created_by_public_user_id = 11;
  auto stored = app->core->store().upsert_remote_chat(chat);
  ASSERT_TRUE(stored);
  app->reload_chats();
  auto bo = contact(42, "Bo", "Lind", "bo", "online");
  bo.role = "moderator";
  bo.chat_id = stored->id;
  sw::open_user_card(*app, ctx, bo, true, stored->id);
  // Set after open_user_card, so that nothing done while opening can replace it.
  app->user_card_refreshed_at = 1e9;
  settle();
  // The section sits under the location map: the wheel scrolls the card down to it.
  const auto origin = window->position();
  const auto size = window->size_points();
  for (int i = 0; i < 12; ++i) {
    // Button 5 is one wheel step down in X. The point is the window's centre in screen
    // coordinates: an origin of 100 and a width of 400 give x = 300.
    click(origin[0] + size[0] / 2, origin[1] + size[1] / 2, 5);
    settle();
  }
  away();
  settle();
  EXPECT_NE(ui::probe::find(ctx, "user-card-role-member"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "user_card_management",
                                {.per_channel = 24, .differing_pixels = 300}));
}

TEST_F(ContactWindowsOnScreen, TheShareWindowWithAChatSelected) {
  for (const char *title : {"Team", "Family", "Book club"}) {
    client_core::models::NewChat chat;
    chat.title = title;
    chat.kind = client_core::models::ChatKind::group;
    // A failed ASSERT leaves the whole test, not just this turn of the loop.
    ASSERT_TRUE(app->core->store().upsert_remote_chat(chat));
  }
  app->reload_chats();
  auto &share = sw::state(ctx).share_contact;
  share.pending =
      screens::contact_windows::card_payload(contact(42, "Bo", "Lind", "bo", ""), "", std::nullopt);
  // The selection is a chat id taken from the reloaded list, so the chosen chat is whichever the
  // app puts second, not necessarily "Family". at() throws if fewer than two chats were loaded.
  share.selection = app->chats.at(1).id;
  share.open = true;
  away();
  settle();
  EXPECT_NE(ui::probe::find(ctx, "share-contact-send"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "share_contact_window",
                                {.per_channel = 24, .differing_pixels = 300}));
}

} // namespace
