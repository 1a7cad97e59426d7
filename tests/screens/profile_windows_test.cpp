// My profile, Add account and the customization window headless over a real signed-in store:
// the window sizes, the close rule of Add account while a creation runs, and the customization's
// snapshot and revert with its draft background files.
#include <gtest/gtest.h>

#include <tuple>

#include "app/messenger_app.hpp"
#include "screens/chat_appearance.hpp"
#include "screens/profile_windows.hpp"
#include "support/layer_frames.hpp"
#include "support/signed_in_store.hpp"
#include "ui/backgrounds.hpp"

namespace {

namespace ca = screens::chat_appearance;
namespace pw = screens::profile_windows;
namespace wl = screens::window_layer;
namespace fs = std::filesystem;
using ui::toolkit::Vec2;

class ProfileWindows : public velmora::testing::LayerFrames {
protected:
  void SetUp() override {
    start_app(velmora::testing::signed_in_core(false), {1000, 800});
    ASSERT_TRUE(app->active_profile);
    frame();
  }
};

TEST(ProfileWindowSizes, TheBoundsOfMyProfileAndTheCustomizationWindow) {
  const auto profile = pw::profile_window_bounds({1000, 800});
  EXPECT_EQ(profile.default_size, (Vec2{520, 520}));
  EXPECT_EQ(profile.min_size, (Vec2{180, 100}));
  EXPECT_EQ(profile.max_size, (Vec2{936, 704}));
  const auto small = pw::profile_window_bounds({400, 300});
  EXPECT_EQ(small.default_size, (Vec2{320, 204})) << "never above the maximum";
  const auto custom = pw::customization_window_bounds({1000, 800});
  EXPECT_EQ(custom.default_size, (Vec2{430, 560}));
  EXPECT_EQ(pw::customization_window_bounds({300, 200}).default_size, (Vec2{236, 104}));
  EXPECT_EQ(pw::customization_window_bounds({40, 50}).max_size, (Vec2{1, 1}));
}

TEST_F(ProfileWindows, MyProfileOpensAt520SquareAndStretchesInHeightOnly) {
  app->surfaces.profile_window = true;
  open_frames();
  ASSERT_TRUE(wl::current_size(host.ctx(), "my-profile"));
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 520}));
  drag("my-profile-resize", {-200, -900});
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 100}));
  drag("my-profile-resize", {300, 500});
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 600}));
  drag("my-profile-resize", {0, 150});
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 704}));
  click("my-profile-close");
  EXPECT_FALSE(app->surfaces.profile_window);
}

TEST_F(ProfileWindows, TheProfileEditorIsFilledOncePerSignedInProfile) {
  EXPECT_EQ(app->profile_windows.profile_editor.username, app->active_profile->username);
  app->profile_windows.profile_editor.about = "typed";
  app->active_profile->username_color = "#112233";
  frame();
  EXPECT_EQ(app->profile_windows.profile_editor.about, "typed") << "the same row keeps the edits";
  app->active_profile->id += 1; // another account's row
  frame();
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, "#112233");
  EXPECT_EQ(app->profile_windows.profile_editor.about, app->active_profile->about);
}

TEST_F(ProfileWindows, ClosingUnsavedRestoresTheAppearanceAndRemovesItsDrafts) {
  const std::string before = app->profile_windows.profile_editor.username_color;
  const auto old_draft = ui::backgrounds::save_draft_background_image(
      {2, 2, std::vector<std::uint8_t>(16, 90)}, "earlier");
  ASSERT_TRUE(old_draft);
  app->profile_windows.profile_customization_open = true;
  open_frames();
  ASSERT_TRUE(app->profile_windows.appearance_snapshot);
  click("customize-name-colour#2");
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, pw::username_color_presets[2]);
  const auto draft = ui::backgrounds::save_draft_background_image(
      {2, 2, std::vector<std::uint8_t>(16, 200)}, "preview");
  ASSERT_TRUE(draft);
  app->profile_windows.profile_editor.profile_background_photo = *draft;

  click("profile-customization-close");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_FALSE(app->profile_windows.appearance_snapshot);
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, before);
  EXPECT_EQ(app->profile_windows.profile_editor.profile_background_photo,
            app->active_profile->profile_background_photo);
  EXPECT_FALSE(fs::exists(*draft)) << "the preview's draft goes";
  EXPECT_TRUE(fs::exists(*old_draft)) << "an earlier draft stays";
}

TEST_F(ProfileWindows, ASavedChangeIsKeptAndAWindowClosedElsewhereIsReverted) {
  const std::string before = app->profile_windows.profile_editor.username_color;
  app->profile_windows.profile_customization_open = true;
  open_frames();
  app->profile_windows.profile_editor.username_color = "#E0572A";
  app->profile_windows.profile_customization_open = false;
  app->finish_customization(true);
  frame();
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, "#E0572A");

  app->profile_windows.profile_editor.username_color = before;
  app->profile_windows.profile_customization_open = true;
  open_frames();
  app->profile_windows.profile_editor.username_color = "#2AAE6B";
  app->profile_windows.profile_customization_open = false; // closed by other code
  frame();
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, before);
  EXPECT_FALSE(app->profile_windows.appearance_snapshot);
}

TEST_F(ProfileWindows, SaveStoresTheProfilesNewColourAndCloses) {
  // A profile without a token is saved in the store alone: there is no profile server here.
  app->active_profile->auth_token.reset();
  app->active_profile->first_name = "Ann"; // a profile needs a name to be saved
  app->profile_windows.profile_customization_open = true;
  open_frames();
  EXPECT_TRUE(painted("profile-customization", "Profile customization"));
  click("customize-name-colour#3");
  click("customize-save");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_FALSE(app->profile_windows.appearance_snapshot);
  EXPECT_FALSE(app->profile_windows.customization_error)
      << *app->profile_windows.customization_error;
  const auto stored = app->core->store().active_profile();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->username_color, pw::username_color_presets[3]);
  frame();
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, pw::username_color_presets[3]);
}

class ChatCustomization : public ProfileWindows {
protected:
  ca::State &chats() { return ca::state(host.ctx()); }
  int64_t local_chat(const std::string &title) {
    client_core::models::NewChat chat;
    chat.title = title;
    chat.kind = client_core::models::ChatKind::group;
    auto stored = app->core->store().upsert_remote_chat(chat);
    EXPECT_TRUE(stored);
    app->reload_chats();
    return stored ? stored->id : 0;
  }
  client_core::models::Chat stored_chat(int64_t id) {
    auto chat = app->core->store().chat(id);
    EXPECT_TRUE(chat && *chat);
    return chat && *chat ? **chat : client_core::models::Chat{};
  }
};

TEST_F(ChatCustomization, AChatsBackgroundIsEditedInItsOwnSlotAndSavedIntoTheChat) {
  const int64_t id = local_chat("Design team");
  const auto flags = [](const client_core::models::Chat &c) {
    return std::tuple(c.is_private, c.admin_only_messages, c.admin_only_invites,
                      c.allow_message_editing);
  };
  const auto before = stored_chat(id);
  const pw::ProfileEditor profile = app->profile_windows.profile_editor;
  ca::open_for_chat(*app, host.ctx(), id);
  open_frames();
  EXPECT_TRUE(painted("profile-customization", "Chat background"));
  EXPECT_TRUE(painted("profile-customization", "Design team"));
  EXPECT_EQ(widget("customize-name-colour#0"), nullptr) << "no name colour for a chat";
  click("customize-background#1");
  EXPECT_EQ(chats().chat.profile_background, pw::background_presets[1]);
  EXPECT_EQ(app->profile_windows.profile_editor.profile_background, profile.profile_background)
      << "the profile's own slot is untouched";
  click("customize-save");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(app->status, "Chat settings updated.");
  const auto saved = stored_chat(id);
  EXPECT_EQ(saved.profile_background, pw::background_presets[1]);
  EXPECT_EQ(flags(saved), flags(before)) << "the access flags are kept";
  EXPECT_EQ(saved.title, "Design team");

  // Cancel puts the slot back, photo included, and stores nothing.
  ca::open_for_chat(*app, host.ctx(), id);
  chats().chat.profile_background_photo = "avatar/background/kept.jpg";
  open_frames();
  EXPECT_TRUE(painted("profile-customization", "kept.jpg"));
  click("customize-background#2");
  click("profile-bg-remove");
  EXPECT_FALSE(chats().chat.profile_background_photo);
  click("customization-cancel");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(chats().chat.profile_background, pw::background_presets[1]);
  EXPECT_EQ(chats().chat.profile_background_photo, "avatar/background/kept.jpg");
  EXPECT_EQ(stored_chat(id).profile_background, pw::background_presets[1]);
}

TEST_F(ChatCustomization, AChatGoneBeforeSaveKeepsTheWindowWithTheError) {
  ca::open_for_chat(*app, host.ctx(), 4242);
  EXPECT_FALSE(app->profile_windows.profile_customization_open) << "no such chat is loaded";

  const int64_t id = local_chat("Design team");
  ca::open_for_chat(*app, host.ctx(), id);
  open_frames();
  // Gone from the store too: a job's answer that reloads the list does not bring it back.
  ASSERT_TRUE(app->core->store().delete_chat(id));
  app->chats.clear();
  click("customize-save");
  EXPECT_TRUE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(app->profile_windows.customization_error, "Choose a chat first");
}

TEST_F(ChatCustomization, ANewChatsLookIsAppliedWithoutTheStore) {
  const auto chats_before = app->core->store().chats();
  ASSERT_TRUE(chats_before);
  ca::open_for_new_chat(*app);
  open_frames();
  EXPECT_TRUE(painted("profile-customization", "Chat profile customization"));
  EXPECT_TRUE(painted("profile-customization", "New chat"));
  click("customize-background#3");
  click("customize-save");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(chats().new_chat.profile_background, pw::background_presets[3]);
  EXPECT_EQ(app->core->store().chats()->size(), chats_before->size());

  // Its close control reverts like Cancel.
  ca::open_for_new_chat(*app);
  open_frames();
  click("customize-background#0");
  click("profile-customization-close");
  EXPECT_EQ(chats().new_chat.profile_background, pw::background_presets[3]);
  EXPECT_EQ(chats().chat.profile_background, ca::Slot{}.profile_background)
      << "the other chat slot is untouched";
}

TEST_F(ProfileWindows, AFailedSaveKeepsTheWindowAndItsError) {
  app->profile_windows.profile_customization_open = true;
  open_frames();
  click("customize-name-colour#1");
  click("customize-save"); // the endpoint is a closed port
  EXPECT_TRUE(app->profile_windows.profile_customization_open);
  EXPECT_TRUE(app->profile_windows.customization_error);
  EXPECT_EQ(app->profile_windows.profile_editor.username_color, pw::username_color_presets[1]);
}

TEST_F(ProfileWindows, AddAccountCannotCloseWhileACreationRuns) {
  app->child_account_open = true;
  app->child_account_draft.first_name = "Kid";
  app->child_account_draft.password = "secret words";
  app->child_account_error = "earlier";
  auto sender = app->security_job.start();
  open_frames();
  click("child-account-close");
  EXPECT_TRUE(app->child_account_open) << "ignored while the job runs";
  EXPECT_EQ(app->child_account_draft.first_name, "Kid");
  app->security_job.clear();
  click("child-account-close");
  EXPECT_FALSE(app->child_account_open);
  EXPECT_TRUE(app->child_account_draft.first_name.empty());
  EXPECT_TRUE(app->child_account_draft.password.empty());
  EXPECT_FALSE(app->child_account_error);

  app->active_profile.reset();
  app->child_account_open = true;
  open_frames();
  EXPECT_EQ(widget("child-account-close"), nullptr) << "only when signed in";
}

} // namespace
