// My profile, Add account and the customization window headless over a real signed-in store:
// the window sizes, My profile's rows, about field, banner and personal channel, the close rule
// of Add account while a creation runs, the customization's presets, snapshot and revert with
// its draft background files, and a save and a refused save against the fake server's profile
// route.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/messenger_app.hpp"
#include "screens/chat_appearance.hpp"
#include "screens/profile_windows.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/layer_frames.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/backgrounds.hpp"
#include "ui/input_frame.hpp"
#include "ui/theme.hpp"

namespace {

namespace ca = screens::chat_appearance;
namespace pw = screens::profile_windows;
namespace wl = screens::window_layer;
namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
using shared::name_effects::NameStyle;
using ui::toolkit::Color32;
using ui::toolkit::Vec2;

class ProfileWindows : public velmora::testing::LayerFrames {
protected:
  void SetUp() override {
    start_app(velmora::testing::signed_in_core(false), {1000, 800});
    ASSERT_TRUE(app->active_profile);
    frame();
  }
  // Scrolls the open window's body (the customization window when it is open, else My profile,
  // both centred on the 1000 x 800 screen) until the widget's centre is well inside it; a widget
  // outside the scrolled body (the footer, the close control) stays where it is.
  void reveal(std::string_view id) {
    const bool custom = app->profile_windows.profile_customization_open;
    const float top = custom ? 180.0f : 200.0f;
    const float bottom = custom ? 540.0f : 600.0f;
    for (int i = 0; i < 60; ++i) {
      frame();
      const auto *found = widget(id);
      if (found == nullptr) return;
      const float y = found->rect.center().y;
      if (y >= top && y <= bottom) return;
      host.headless().move_pointer({500.0f, custom ? 300.0f : 400.0f});
      host.headless().scroll({0.0f, y > bottom ? -80.0f : 80.0f});
      frame();
      frame(1.0);
      const auto *moved = widget(id);
      if (moved == nullptr || moved->rect.center().y == y) return;
    }
  }
  void click(std::string_view id) {
    reveal(id);
    LayerFrames::click(id);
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
  app->active_profile->username_color = R"(#112233..#445566;fx1={"style":"fire"})";
  app->active_profile->profile_background = "gradient2:cone:#D65860|#7854DA";
  frame();
  EXPECT_EQ(app->profile_windows.profile_editor.about, "typed") << "the same row keeps the edits";
  app->active_profile->id += 1; // another account's row
  frame();
  const pw::ProfileEditor &e = app->profile_windows.profile_editor;
  EXPECT_EQ(e.username_start_color, Color32::from_rgb(0x11, 0x22, 0x33));
  EXPECT_EQ(e.username_end_color, Color32::from_rgb(0x44, 0x55, 0x66));
  EXPECT_TRUE(e.username_gradient);
  EXPECT_EQ(e.username_effect.style, NameStyle::fire);
  EXPECT_EQ(e.username_color_value(), "#112233..#445566;fx1=" + e.username_effect.to_json());
  EXPECT_EQ(e.profile_background_value(), "gradient2:cone:#D65860|#7854DA");
  EXPECT_EQ(e.about, app->active_profile->about);
}

class Customization : public ProfileWindows {
protected:
  pw::ProfileEditor &editor() { return app->profile_windows.profile_editor; }
  ca::State &chats() { return ca::state(*app); }
  // Scrolls the window's body by `dy` with the pointer over it.
  void scroll_body(float dy) {
    const ui::toolkit::Rect save = probe("customization-done");
    host.headless().move_pointer({save.min.x + 40.0f, save.min.y - 120.0f});
    host.headless().scroll({0.0f, dy});
    frame();
    frame(1.0); // the scroll glides there
    frame(1.0);
  }
  fs::path background_file(const std::string &name) {
    const fs::path path = ui::backgrounds::background_directory() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "jpeg";
    return path;
  }
};

TEST_F(Customization, ClosingUnsavedRestoresTheProfileAndDeletesOnlyItsDraftPhoto) {
  const auto earlier = ui::backgrounds::save_draft_background_image(
      {2, 2, std::vector<std::uint8_t>(16, 90)}, "earlier");
  ASSERT_TRUE(earlier);
  editor().profile_background_photo = *earlier; // the photo the profile has now
  const Color32 colour = editor().username_start_color;
  app->profile_windows.profile_customization_open = true;
  open_frames();
  ASSERT_TRUE(app->profile_windows.appearance_snapshot);
  click("username-preset#3");
  EXPECT_EQ(editor().username_start_color, Color32::from_rgb(0xDA, 0x5B, 0x54));
  click("profile-bg-preset#3");
  const auto picked = ui::backgrounds::save_draft_background_image(
      {2, 2, std::vector<std::uint8_t>(16, 200)}, "preview");
  ASSERT_TRUE(picked);
  editor().profile_background_photo = *picked;

  click("customization-cancel");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_FALSE(app->profile_windows.appearance_snapshot);
  EXPECT_EQ(editor().username_start_color, colour);
  EXPECT_EQ(editor().profile_background_value(), "solid:parallel:#C47A38");
  EXPECT_EQ(editor().profile_background_photo, *earlier);
  EXPECT_FALSE(fs::exists(*picked)) << "the photo picked meanwhile goes";
  EXPECT_TRUE(fs::exists(*earlier)) << "the restored photo stays";
}

TEST_F(Customization, ARestoreNeverDeletesAnotherFileALinkOrTheKeptPhoto) {
  const fs::path store = fs::path(velmora::testing::test_folder()) / "account" / "precious.db";
  fs::create_directories(store.parent_path());
  std::ofstream(store) << "data";
  const fs::path named = background_file("holiday.jpg");
  const fs::path outside = ui::backgrounds::background_directory().parent_path() / "draft_bg_x.jpg";
  std::ofstream(outside) << "jpeg";
  const fs::path link = ui::backgrounds::background_directory() / "draft_bg_link.jpg";
  fs::create_symlink(store, link);
  const fs::path kept = background_file("draft_bg_kept.jpg");
  const std::vector<std::pair<fs::path, std::optional<std::string>>> cases = {
      {named, std::nullopt},   // not a draft
      {outside, std::nullopt}, // a draft name outside the background folder
      {link, std::nullopt},    // a link named like a draft
      {kept, kept.string()},   // the photo the snapshot puts back
  };
  for (const auto &[photo, before] : cases) {
    SCOPED_TRACE(photo.string());
    editor().profile_background_photo = before;
    app->profile_windows.profile_customization_open = true;
    open_frames();
    editor().profile_background_photo = photo.string();
    app->profile_windows.profile_customization_open = false;
    frame();
    EXPECT_EQ(editor().profile_background_photo, before);
    EXPECT_TRUE(fs::exists(fs::symlink_status(photo)));
  }
  EXPECT_TRUE(fs::exists(store));
  EXPECT_FALSE(pw::is_abandoned_draft_photo(link.string(), std::nullopt));
  EXPECT_TRUE(pw::is_abandoned_draft_photo(kept.string(), named.string()));
  // A FIFO under a draft's name is no regular file.
  const fs::path fifo = ui::backgrounds::background_directory() / "draft_bg_fifo.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(pw::is_abandoned_draft_photo(fifo.string(), std::nullopt));
}

TEST_F(Customization, ASavedChangeIsKeptAndAWindowClosedElsewhereIsReverted) {
  const Color32 before = editor().username_start_color;
  const Color32 orange = Color32::from_rgb(0xE0, 0x57, 0x2A);
  app->profile_windows.profile_customization_open = true;
  open_frames();
  editor().username_start_color = orange;
  app->profile_windows.profile_customization_open = false;
  app->finish_customization(true);
  frame();
  EXPECT_EQ(editor().username_start_color, orange);

  editor().username_start_color = before;
  app->profile_windows.profile_customization_open = true;
  open_frames();
  editor().username_start_color = Color32::from_rgb(1, 2, 3);
  editor().username_effect.style = NameStyle::glitch;
  app->profile_windows.profile_customization_open = false; // closed by other code
  frame();
  EXPECT_EQ(editor().username_start_color, before);
  EXPECT_EQ(editor().username_effect.style, NameStyle::classic);
  EXPECT_FALSE(app->profile_windows.appearance_snapshot);
}

TEST_F(Customization, SaveStoresTheProfilesColourBackgroundAndEffect) {
  // A profile without a token is saved in the store alone: there is no profile server here.
  app->active_profile->auth_token.reset();
  app->active_profile->first_name = "Ann"; // a profile needs a name to be saved
  app->profile_windows.profile_customization_open = true;
  open_frames();
  EXPECT_TRUE(painted("profile-customization", "Profile customization"));
  click("username-preset#2");
  click("profile-bg-preset#2");
  editor().username_effect.style = NameStyle::frost;
  click("customization-done");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_FALSE(app->profile_windows.appearance_snapshot);
  EXPECT_FALSE(app->profile_windows.customization_error)
      << *app->profile_windows.customization_error;
  const auto stored = app->core->store().active_profile();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->username_color,
            "#2A8BE0..#3EB4C6;fx1=" + editor().username_effect.to_json());
  EXPECT_EQ((*stored)->profile_background, "gradient2:cone:#D65860|#7854DA");
  frame();
  EXPECT_EQ(editor().username_effect.style, NameStyle::frost);
}

TEST_F(Customization, TheEffectEditorHidesAndKeepsItsControls) {
  EXPECT_EQ(pw::effect_slider_width(400), 180.0f);
  EXPECT_EQ(pw::effect_slider_width(150), 78.0f);
  EXPECT_EQ(pw::effect_slider_width(50), 32.0f); // the slider itself is never under 72 wide
  editor().username = "";
  app->profile_windows.profile_customization_open = true;
  open_frames();
  scroll_body(-3000);
  EXPECT_EQ(probe("name-effect-intensity").width(), 180.0f) << "a window wide enough";
  EXPECT_TRUE(painted("profile-customization", "@username")) << "a blank name's preview";
  EXPECT_EQ(widget("name-effect-density"), nullptr);
  EXPECT_EQ(widget("name-effect-count"), nullptr);
  click("name-effect-style#4"); // fire draws particles by itself
  EXPECT_EQ(editor().username_effect.style, NameStyle::fire);
  EXPECT_FALSE(editor().username_effect.particles);
  scroll_body(-3000);
  EXPECT_NE(widget("name-effect-density"), nullptr);

  // Six palette colours, two, then six again: the hidden ones keep their values.
  auto &effect = editor().username_effect;
  effect.animated_gradient = true;
  effect.count = 6;
  frame();
  reveal("name-effect-count");
  const auto colours = effect.colors;
  ASSERT_NE(widget("name-effect-color#5"), nullptr);
  const ui::toolkit::Rect count = probe("name-effect-count");
  click_at({count.min.x + 1.0f, count.center().y});
  EXPECT_EQ(effect.count, 2);
  EXPECT_EQ(widget("name-effect-color#2"), nullptr);
  EXPECT_NE(widget("name-effect-color#1"), nullptr);
  click_at({count.max.x - 1.0f, count.center().y});
  EXPECT_EQ(effect.count, 6);
  EXPECT_NE(widget("name-effect-color#5"), nullptr);
  EXPECT_EQ(effect.colors, colours);
  EXPECT_TRUE(effect.valid());
}

class ChatCustomization : public Customization {
protected:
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
  const std::string profile_background = editor().profile_background_value();
  ca::open_for_chat(*app, id);
  open_frames();
  EXPECT_EQ(app->profile_windows.appearance_snapshot->target,
            (pw::AppearanceTarget{pw::AppearanceTarget::Chat, id}));
  EXPECT_TRUE(painted("profile-customization", "Chat background"));
  EXPECT_TRUE(painted("profile-customization", "Design team"));
  EXPECT_EQ(widget("username-preset#0"), nullptr) << "no username colour for a chat";
  click("profile-bg-preset#1");
  EXPECT_EQ(chats().chat.value(), "gradient2:parallel:#3B96E2|#5BCD9A");
  EXPECT_EQ(editor().profile_background_value(), profile_background)
      << "the profile's own background is untouched";
  scroll_body(-3000);
  click("name-effect-style#7");
  click("customization-done");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(app->status, "Chat settings updated.");
  const auto saved = stored_chat(id);
  EXPECT_EQ(saved.profile_background,
            "gradient2:parallel:#3B96E2|#5BCD9A;fx1=" + chats().chat.effect.to_json());
  EXPECT_EQ(shared::name_effects::split(saved.profile_background).effect.style,
            NameStyle::gradient_flow);
  EXPECT_EQ(flags(saved), flags(before)) << "the access flags are kept";
  EXPECT_EQ(saved.title, "Design team");

  // Cancel puts the slot back, photo and effect included, leaves the profile's colours alone and
  // stores nothing.
  ca::open_for_chat(*app, id);
  chats().chat.profile_background_photo = "avatar/background/kept.jpg";
  open_frames();
  EXPECT_TRUE(painted("profile-customization", "kept.jpg"));
  click("profile-bg-preset#2");
  click("profile-bg-remove");
  EXPECT_FALSE(chats().chat.profile_background_photo);
  scroll_body(-3000);
  click("name-effect-style#2");
  EXPECT_EQ(chats().chat.effect.style, NameStyle::glitch);
  const Color32 changed = Color32::from_rgb(9, 8, 7);
  editor().username_start_color = changed;
  click("customization-cancel");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(chats().chat.value(), saved.profile_background);
  EXPECT_EQ(chats().chat.effect.style, NameStyle::gradient_flow);
  EXPECT_EQ(chats().chat.profile_background_photo, "avatar/background/kept.jpg");
  EXPECT_EQ(editor().username_start_color, changed) << "a chat's restore leaves the profile alone";
  EXPECT_EQ(stored_chat(id).profile_background, saved.profile_background);
}

TEST_F(ChatCustomization, AChatGoneBeforeSaveKeepsTheWindowWithTheError) {
  ca::open_for_chat(*app, 4242);
  EXPECT_FALSE(app->profile_windows.profile_customization_open) << "no such chat is loaded";

  const int64_t id = local_chat("Design team");
  ca::open_for_chat(*app, id);
  open_frames();
  // Gone from the store too: a job's answer that reloads the list does not bring it back.
  ASSERT_TRUE(app->core->store().delete_chat(id));
  app->chats.clear();
  click("customization-done");
  EXPECT_TRUE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(app->profile_windows.customization_error, "Choose a chat first");
}

TEST_F(ChatCustomization, ANewChatsLookIsAppliedWithoutTheStore) {
  const auto chats_before = app->core->store().chats();
  ASSERT_TRUE(chats_before);
  app->new_chat.title = "Launch crew";
  ca::open_for_new_chat(*app);
  open_frames();
  EXPECT_TRUE(painted("profile-customization", "Chat profile customization"));
  EXPECT_TRUE(painted("profile-customization", "Launch crew"));
  click("profile-bg-preset#3");
  click("customization-done");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(chats().new_chat.value(), "gradient4:circle:#F4B84A|#DA5B54|#7854DA|#3EABC6");
  EXPECT_EQ(app->core->store().chats()->size(), chats_before->size());
  EXPECT_EQ(app->customization_preview_name(), "Launch crew");

  // Its close control reverts like Cancel.
  ca::open_for_new_chat(*app);
  open_frames();
  click("profile-bg-preset#0");
  click("profile-customization-close");
  EXPECT_EQ(chats().new_chat.value(), "gradient4:circle:#F4B84A|#DA5B54|#7854DA|#3EABC6");
  EXPECT_EQ(chats().chat, ca::Slot{}) << "the other chat slot is untouched";
}

TEST_F(Customization, AFailedSaveKeepsTheWindowItsValuesAndTheSnapshot) {
  const Color32 before = editor().username_start_color;
  app->profile_windows.profile_customization_open = true;
  open_frames();
  click("username-preset#1");
  click("customization-done"); // the endpoint is a closed port
  EXPECT_TRUE(app->profile_windows.profile_customization_open);
  ASSERT_TRUE(app->profile_windows.customization_error);
  EXPECT_EQ(app->profile_windows.customization_error, app->status);
  frame();
  EXPECT_TRUE(painted("profile-customization", *app->profile_windows.customization_error));
  EXPECT_TRUE(app->profile_windows.appearance_snapshot) << "still held for a revert";
  EXPECT_EQ(editor().username_start_color, Color32::from_rgb(0xDA, 0x58, 0x60));
  click("customization-cancel");
  EXPECT_EQ(editor().username_start_color, before) << "only Cancel puts it back";
}

TEST_F(Customization, BlueAfterSkyKeepsTheEndColourForTheGradient) {
  app->profile_windows.profile_customization_open = true;
  open_frames();
  EXPECT_TRUE(painted("profile-customization", "Username color"));
  click("username-preset#2");
  EXPECT_TRUE(editor().username_gradient);
  ASSERT_NE(widget("username-gradient"), nullptr);
  click("username-preset#0");
  EXPECT_FALSE(editor().username_gradient);
  EXPECT_EQ(editor().username_start_color, Color32::from_rgb(0x2A, 0x8B, 0xE0));
  EXPECT_EQ(editor().username_end_color, Color32::from_rgb(0x3E, 0xB4, 0xC6));
  EXPECT_FALSE(painted("profile-customization", "End"));
  click("username-gradient");
  EXPECT_TRUE(editor().username_gradient);
  EXPECT_EQ(editor().username_color_value().substr(0, 16), "#2A8BE0..#3EB4C6");
  EXPECT_TRUE(painted("profile-customization", "End"));
}

TEST_F(Customization, TheCloseButtonRevertsLikeCancelAndRemovePhotoComesBack) {
  const auto earlier = ui::backgrounds::save_draft_background_image(
      {2, 2, std::vector<std::uint8_t>(16, 90)}, "earlier");
  ASSERT_TRUE(earlier);
  editor().profile_background_photo = *earlier;
  const std::string value = editor().username_color_value();
  for (const std::string_view closer : {"profile-customization-close", "customization-cancel"}) {
    SCOPED_TRACE(closer);
    app->profile_windows.profile_customization_open = true;
    open_frames();
    click("username-preset#3");
    click("profile-bg-remove");
    EXPECT_FALSE(editor().profile_background_photo);
    click(closer);
    EXPECT_FALSE(app->profile_windows.profile_customization_open);
    EXPECT_EQ(editor().username_color_value(), value);
    EXPECT_EQ(editor().profile_background_photo, *earlier);
    EXPECT_TRUE(fs::exists(*earlier));
  }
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

// ---- My profile ----------------------------------------------------------------------------

client_core::models::Chat
channel(std::string title, std::optional<std::string> slug, std::optional<std::string> remote_id,
        client_core::models::ChatKind kind = client_core::models::ChatKind::channel) {
  client_core::models::Chat chat;
  chat.title = std::move(title);
  chat.public_link_slug = std::move(slug);
  chat.remote_id = std::move(remote_id);
  chat.kind = kind;
  return chat;
}

TEST(MyProfileParts, PersonalChannelChoicesAndTheStoredKey) {
  using client_core::models::ChatKind;
  const std::vector<client_core::models::Chat> chats = {
      channel("Release notes", "@@release-notes", "ch-1"),
      channel("Team", std::nullopt, "grp", ChatKind::group),
      channel("Drafts", std::nullopt, "ch-2"),
      channel("Scratch", std::nullopt, std::nullopt),
      channel("Empty slug", "@", "ch-3"),
  };
  const auto choices = pw::personal_channel_choices(chats);
  EXPECT_EQ(choices, (std::vector<pw::ChannelChoice>{
                         {"@release-notes", "Release notes (@release-notes)"},
                         {"ch-2", "Drafts"},
                         {"Scratch", "Scratch"},
                         {"ch-3", "Empty slug"},
                     }));
  const struct {
    std::string stored;
    std::string kept;
  } cases[] = {{"ch-2", "ch-2"},
               {"Scratch", "Scratch"},
               {"@gone", "@release-notes"},
               {"", "@release-notes"}};
  for (const auto &c : cases) {
    std::string key = c.stored;
    pw::reconcile_personal_channel(key, choices);
    EXPECT_EQ(key, c.kept) << c.stored;
  }
  std::string key = "ch-2";
  pw::reconcile_personal_channel(key, {});
  EXPECT_EQ(key, "") << "no channels: emptied";
}

TEST(MyProfileParts, RowsAboutTextBannerAndWallpaperCaption) {
  EXPECT_TRUE(pw::stacks_label(359.0f));
  EXPECT_FALSE(pw::stacks_label(360.0f));
  const struct {
    std::string about;
    pw::AboutLayout layout;
  } layouts[] = {
      {std::string(72, 'a'), {false, 1, 26.0f}},
      {std::string(73, 'a'), {true, 2, 50.0f}},
      {"one\ntwo", {true, 2, 50.0f}},
      {std::string(200, 'a'), {true, 4, 90.0f}},
      {std::string(280, 'a'), {true, 5, 110.0f}},
      {std::string(72, 'a').replace(0, 1, "\xC3\xA9"), {false, 1, 26.0f}}, // characters, not bytes
  };
  for (const auto &c : layouts)
    EXPECT_EQ(pw::about_layout(c.about), c.layout) << c.about.size();
  std::string about = std::string(299, 'x') + "\xF0\x9F\x91\x8D";
  EXPECT_TRUE(pw::cut_about(about));
  EXPECT_EQ(about, std::string(280, 'x'));
  EXPECT_EQ(pw::about_counter(about), "280 / 280");
  EXPECT_FALSE(pw::cut_about(about));
  EXPECT_EQ(pw::about_counter("\xC3\xA9t\xC3\xA9"), "3 / 280");

  EXPECT_EQ(pw::banner_chars(0.0f, 20.0f), 8u) << "at least 8";
  EXPECT_EQ(pw::banner_chars(-50.0f, 20.0f), 8u);
  EXPECT_EQ(pw::banner_chars(440.0f, 20.0f), 40u);
  EXPECT_EQ(pw::banner_chars(100.0f, 0.0f), 100u) << "a step of at least 1 point";

  EXPECT_EQ(pw::wallpaper_caption("", true), std::nullopt);
  EXPECT_EQ(pw::wallpaper_caption("  ", true), std::nullopt);
  EXPECT_EQ(pw::wallpaper_caption("builtin:3", true), "Built-in wallpaper");
  EXPECT_EQ(pw::wallpaper_caption("builtin:3", false), "Встроенный фон");
  EXPECT_EQ(pw::wallpaper_caption("avatar/background/chat_wallpaper_7.jpg", true),
            "chat_wallpaper_7.jpg");
  EXPECT_EQ(pw::wallpaper_caption("/tmp/", true), "/tmp/") << "no file name: the whole text";
}

class MyProfile : public ProfileWindows {
protected:
  void SetUp() override {
    ProfileWindows::SetUp();
    app->language = client_core::localization::AppLanguage::English;
    app->surfaces.profile_window = true;
    open_frames();
  }
};

TEST_F(MyProfile, TheWindowShowsTheProfileAndItsEditableFields) {
  EXPECT_TRUE(painted("my-profile", "My profile"));
  EXPECT_TRUE(painted("my-profile", app->active_profile->display_name()));
  for (const char *id :
       {"profile-first-name", "profile-last-name", "profile-username", "profile-email",
        "profile-phone", "profile-about", "profile-avatar", "chat-wallpaper",
        "profile-channel-create", "profile-customize", "profile-qr"})
    EXPECT_NE(widget(id), nullptr) << id;
  EXPECT_EQ(probe("profile-first-name").width(),
            pw::edit_row_field_width - 2 * screens::input_frame::kMarginX)
      << "label and field on one row";
  EXPECT_TRUE(painted("my-profile", "You do not have any channels yet"));
  EXPECT_TRUE(painted("my-profile", "0 / 280") ||
              !app->profile_windows.profile_editor.about.empty());
  click("profile-customize");
  EXPECT_TRUE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(app->profile_windows.customization_target.kind, pw::AppearanceTarget::Profile);

  app->active_profile.reset();
  frame();
  EXPECT_TRUE(painted("my-profile", "Profile is not loaded"));
  EXPECT_EQ(widget("profile-first-name"), nullptr);
}

TEST_F(MyProfile, BelowThreeHundredSixtyPointsTheLabelsStandAboveTheFields) {
  host.headless().input().screen_rect = {{0, 0}, {420, 700}}; // a window 340 wide
  open_frames();
  const ui::toolkit::Rect field = probe("profile-first-name");
  EXPECT_GT(field.width(), 250.0f) << "the field takes the row";
  EXPECT_LT(field.width(), 340.0f);
}

TEST_F(MyProfile, AnAboutOfThreeHundredIsCutAndLongerTextGrowsRows) {
  auto &about = app->profile_windows.profile_editor.about;
  about = std::string(72, 'a');
  frame();
  const float single = probe("profile-about").height();
  about = std::string(73, 'a');
  frame();
  const float double_row = probe("profile-about").height();
  EXPECT_GT(double_row, single + 15.0f) << single << " then " << double_row;
  about = std::string(300, 'b');
  frame();
  EXPECT_EQ(about, std::string(280, 'b'));
  frame();
  EXPECT_TRUE(painted("my-profile", "280 / 280"));
}

TEST_F(MyProfile, AStoredChannelNotAmongTheChannelsIsReplaced) {
  app->chats = {channel("Team", std::nullopt, "grp", client_core::models::ChatKind::group),
                channel("Release notes", "release-notes", "ch-1"),
                channel("Drafts", std::nullopt, "ch-2")};
  app->profile_personal_channel = "@gone";
  frame();
  EXPECT_EQ(app->profile_personal_channel, "@release-notes");
  frame();
  EXPECT_TRUE(painted("my-profile", "Release notes (@release-notes)"));
  app->chats.clear();
  frame();
  EXPECT_EQ(app->profile_personal_channel, "");
}

TEST_F(MyProfile, SaveIsOffWhileTheSecuritySlotIsTakenAndCreateOpensANewChannel) {
  EXPECT_TRUE(enabled("profile-save"));
  auto sender = app->security_job.start();
  frame();
  EXPECT_FALSE(enabled("profile-save"));
  app->security_job.clear();
  frame();
  EXPECT_TRUE(enabled("profile-save"));

  app->new_chat.kind = client_core::models::ChatKind::group;
  app->new_chat.link_edited = true;
  app->new_chat_link_suffix = [] { return std::string("12345678"); };
  app->surfaces.new_chat_form = false;
  click("profile-channel-create");
  EXPECT_TRUE(app->surfaces.new_chat_form);
  EXPECT_EQ(app->new_chat.kind, client_core::models::ChatKind::channel);
  EXPECT_FALSE(app->new_chat.link_edited);
  EXPECT_EQ(app->new_chat.link_suffix, "12345678");
}

// ---- customization saved to the server -------------------------------------------------------

class CustomizationOnTheServer : public ProfileWindows {
protected:
  void SetUp() override {
    fake::DeskAccount ann;
    ann.user_id = 110;
    ann.public_user_id = 11;
    desk.emplace(api, std::vector<fake::DeskAccount>{ann});
    tokens = desk->start_session(110);
    start_app(
        velmora::testing::signed_in_core_at(
            api.base_url(),
            {110, tokens.access_token, tokens.refresh_token, 4'000'000'000, tokens.session_id},
            "UPDATE local_users SET first_name = 'Ann', last_name = 'Lee' WHERE id = 1;"),
        {1000, 800});
    ASSERT_TRUE(app->signed_in());
    frame();
  }
  std::vector<nlohmann::json> profile_saves() {
    std::vector<nlohmann::json> bodies;
    for (const fake::Request &r : api.requests())
      if (r.method == "POST" && r.path == "/users/me/profile")
        bodies.push_back(nlohmann::json::parse(r.body));
    return bodies;
  }
  pw::ProfileEditor &editor() { return app->profile_windows.profile_editor; }

  fake::FakeApi api;
  std::optional<fake::AuthDesk> desk;
  fake::DeskTokens tokens;
};

TEST_F(CustomizationOnTheServer, SaveSendsTheLookAndARefusedSaveKeepsTheWindowUntilCancel) {
  app->profile_windows.profile_customization_open = true;
  open_frames();
  click("username-preset#2"); // Sky
  click("profile-bg-preset#2");
  click("customization-done");
  EXPECT_FALSE(app->profile_windows.profile_customization_open)
      << app->profile_windows.customization_error.value_or("");
  auto saves = profile_saves();
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].value("username_color", ""), "#2A8BE0..#3EB4C6");
  EXPECT_EQ(saves[0].value("profile_background", ""), "gradient2:cone:#D65860|#7854DA");
  EXPECT_EQ(app->active_profile->username_color, "#2A8BE0..#3EB4C6");
  const auto stored = app->core->store().active_profile();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->username_color, "#2A8BE0..#3EB4C6");

  // The server refuses the next one: the error shows, the edit and the snapshot stay.
  api.route("POST", "/users/me/profile",
            fake::Reply::json(500, R"({"error":"profile storage is down"})"));
  app->profile_windows.profile_customization_open = true;
  open_frames();
  click("username-preset#1"); // Rose
  click("customization-done");
  EXPECT_TRUE(app->profile_windows.profile_customization_open);
  ASSERT_TRUE(app->profile_windows.customization_error);
  frame();
  EXPECT_TRUE(painted("profile-customization", *app->profile_windows.customization_error));
  EXPECT_EQ(editor().username_start_color, Color32::from_rgb(0xDA, 0x58, 0x60));
  EXPECT_FALSE(editor().username_gradient);
  EXPECT_EQ(app->active_profile->username_color, "#2A8BE0..#3EB4C6") << "nothing stored";
  click("customization-cancel");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(editor().username_color_value(), "#2A8BE0..#3EB4C6") << "back to the saved look";
  EXPECT_EQ(profile_saves().size(), 2u);
}

} // namespace
