// My profile, Add account and the customization window headless over a real signed-in store:
// the window sizes, the close rule of Add account while a creation runs, and the customization's
// snapshot and revert with its draft background files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <tuple>

#include "app/messenger_app.hpp"
#include "screens/chat_appearance.hpp"
#include "screens/profile_windows.hpp"
#include "support/layer_frames.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/backgrounds.hpp"
#include "ui/theme.hpp"

namespace {

namespace ca = screens::chat_appearance;
namespace pw = screens::profile_windows;
namespace wl = screens::window_layer;
namespace fs = std::filesystem;
using shared::name_effects::NameStyle;
using ui::toolkit::Color32;
using ui::toolkit::Vec2;

// Base of the window tests here: a signed-in app in a 1000 x 800 view, driven frame by frame. A
// test sets an open flag or an app field, runs frames so the windows react, then reads the app's
// state or the drawn widgets back. The size checks below depend on that view.
class ProfileWindows : public velmora::testing::LayerFrames {
protected:
  void SetUp() override {
    start_app(velmora::testing::signed_in_core(false), {1000, 800});
    // The tests dereference active_profile without looking again, so set-up stops here when the
    // store gave none.
    ASSERT_TRUE(app->active_profile);
    // This first frame fills the profile editor from the signed-in profile; tests read its fields
    // straight after set-up.
    frame();
  }
};

// The expected maxima are the view less 64 in width and 96 in height: 1000 x 800 gives 936 x 704.
// The view is passed in, so no app or frame is needed.
TEST(ProfileWindowSizes, TheBoundsOfMyProfileAndTheCustomizationWindow) {
  const auto profile = pw::profile_window_bounds({1000, 800});
  EXPECT_EQ(profile.default_size, (Vec2{520, 520}));
  EXPECT_EQ(profile.min_size, (Vec2{180, 100}));
  EXPECT_EQ(profile.max_size, (Vec2{936, 704}));
  // Here 300 - 96 leaves 204, less than the usual 520, so the default height drops to it.
  const auto small = pw::profile_window_bounds({400, 300});
  EXPECT_EQ(small.default_size, (Vec2{320, 204})) << "never above the maximum";
  const auto custom = pw::customization_window_bounds({1000, 800});
  EXPECT_EQ(custom.default_size, (Vec2{430, 560}));
  EXPECT_EQ(pw::customization_window_bounds({300, 200}).default_size, (Vec2{236, 104}));
  // 40 - 64 and 50 - 96 are both negative; the maximum stops at 1 x 1 so that no size turns
  // negative.
  EXPECT_EQ(pw::customization_window_bounds({40, 50}).max_size, (Vec2{1, 1}));
}

// Each drag starts from the size the one before left, so the order of the three matters. The
// horizontal part of a drag has no effect: the width stays 520 throughout.
TEST_F(ProfileWindows, MyProfileOpensAt520SquareAndStretchesInHeightOnly) {
  app->surfaces.profile_window = true;
  open_frames();
  ASSERT_TRUE(wl::current_size(host.ctx(), "my-profile"));
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 520}));
  // 520 - 900 is far below zero, so the height stops at the minimum of 100.
  drag("my-profile-resize", {-200, -900});
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 100}));
  // 100 + 500 = 600: the drag counts from the clamped height, not from where the earlier pointer
  // movement ended.
  drag("my-profile-resize", {300, 500});
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 600}));
  // 600 + 150 would be 750, which is held to the maximum of 704 (800 - 96).
  drag("my-profile-resize", {0, 150});
  EXPECT_EQ(*wl::current_size(host.ctx(), "my-profile"), (Vec2{520, 704}));
  click("my-profile-close");
  EXPECT_FALSE(app->surfaces.profile_window);
}

// The editor is a working copy of the profile, refilled when the profile's id changes and not when
// its other fields do. Without that rule each frame would overwrite what the user is typing.
TEST_F(ProfileWindows, TheProfileEditorIsFilledOncePerSignedInProfile) {
  EXPECT_EQ(app->profile_windows.profile_editor.username, app->active_profile->username);
  app->profile_windows.profile_editor.about = "typed";
  // The row changes under an unchanged id; the next frame must not carry these values into the
  // editor. They are picked up further down, once the id differs.
  app->active_profile->username_color = R"(#112233..#445566;fx1={"style":"fire"})";
  app->active_profile->profile_background = "gradient2:cone:#D65860|#7854DA";
  frame();
  EXPECT_EQ(app->profile_windows.profile_editor.about, "typed") << "the same row keeps the edits";
  // The new id alone makes the next frame refill the whole editor, which also drops the typed
  // about text.
  app->active_profile->id += 1; // another account's row
  frame();
  const pw::ProfileEditor &e = app->profile_windows.profile_editor;
  EXPECT_EQ(e.username_start_color, Color32::from_rgb(0x11, 0x22, 0x33));
  EXPECT_EQ(e.username_end_color, Color32::from_rgb(0x44, 0x55, 0x66));
  EXPECT_TRUE(e.username_gradient);
  EXPECT_EQ(e.username_effect.style, NameStyle::fire);
  // The stored text named just the style, while the editor writes the effect out through
  // to_json(), so the expected value is built from to_json() and not from the text put in above.
  EXPECT_EQ(e.username_color_value(), "#112233..#445566;fx1=" + e.username_effect.to_json());
  EXPECT_EQ(e.profile_background_value(), "gradient2:cone:#D65860|#7854DA");
  EXPECT_EQ(e.about, app->active_profile->about);
}

// Drives the customization window through its life: the first frames after opening take a snapshot
// of the look, edits go straight into the live editor, and closing either keeps them (a save) or
// puts the snapshot back. Tests must therefore set the starting look before open_frames().
class Customization : public ProfileWindows {
protected:
  // A reference to the live editor, so a test's assignment acts like an edit made in the window.
  pw::ProfileEditor &editor() { return app->profile_windows.profile_editor; }
  ca::State &chats() { return ca::state(*app); }
  // Scrolls the window's body by `dy` with the pointer over it.
  void scroll_body(float dy) {
    // The save button serves as the anchor: a point 40 right of and 120 above its top left corner
    // lies over the scrolling body and not over the button row. The wheel goes to what is under
    // the pointer, so the move must come first.
    const ui::toolkit::Rect save = probe("customize-save");
    host.headless().move_pointer({save.min.x + 40.0f, save.min.y - 120.0f});
    host.headless().scroll({0.0f, dy});
    frame();
    frame(1.0); // the scroll glides there
    frame(1.0);
  }
  // Writes a file with the given name into the background folder and returns its path. The content
  // is no real picture; these tests look at the name, the place and the kind of file.
  fs::path background_file(const std::string &name) {
    const fs::path path = ui::backgrounds::background_directory() / name;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before its path is returned.
    std::ofstream(path) << "jpeg";
    return path;
  }
};

// Both photos are written by the same draft function, so a draft's name alone cannot decide what
// is deleted: the one the snapshot restores has to be told from the one picked later.
TEST_F(Customization, ClosingUnsavedRestoresTheProfileAndDeletesOnlyItsDraftPhoto) {
  const auto earlier = ui::backgrounds::save_draft_background_image(
      {2, 2, std::vector<std::uint8_t>(16, 90)}, "earlier");
  ASSERT_TRUE(earlier);
  // Set before the window opens, so the snapshot holds this photo.
  editor().profile_background_photo = *earlier; // the photo the profile has now
  const Color32 colour = editor().username_start_color;
  app->profile_windows.profile_customization_open = true;
  open_frames();
  ASSERT_TRUE(app->profile_windows.appearance_snapshot);
  // The number after # is the index into username_color_presets, which the next check relies on.
  click("customize-name-colour#2");
  EXPECT_EQ(editor().username_start_color,
            ui::theme::color_from_hex(pw::username_color_presets[2]));
  click("profile-bg-preset#3");
  const auto picked = ui::backgrounds::save_draft_background_image(
      {2, 2, std::vector<std::uint8_t>(16, 200)}, "preview");
  ASSERT_TRUE(picked);
  // The picked photo is put into the editor directly, which stands for choosing a file in the
  // window.
  editor().profile_background_photo = *picked;

  click("customization-cancel");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_FALSE(app->profile_windows.appearance_snapshot);
  EXPECT_EQ(editor().username_start_color, colour);
  // The background the editor had before preset 3 was clicked.
  EXPECT_EQ(editor().profile_background_value(), "solid:parallel:#C47A38");
  EXPECT_EQ(editor().profile_background_photo, *earlier);
  EXPECT_FALSE(fs::exists(*picked)) << "the photo picked meanwhile goes";
  EXPECT_TRUE(fs::exists(*earlier)) << "the restored photo stays";
}

// Reverting may delete a file from disk, so each case offers a path that must survive for a
// different reason. The predicate is then asked directly for the cases a whole window run does not
// separate.
TEST_F(Customization, ARestoreNeverDeletesAnotherFileALinkOrTheKeptPhoto) {
  const fs::path store = fs::path(velmora::testing::test_folder()) / "account" / "precious.db";
  fs::create_directories(store.parent_path());
  std::ofstream(store) << "data";
  // This call also creates the background folder, which the stream and the symlink below need to
  // exist.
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
  // The snapshot is taken while the photo is `before`; the case's path is set afterwards, as if
  // picked in the window, and the frame after the flag drops does the revert.
  for (const auto &[photo, before] : cases) {
    SCOPED_TRACE(photo.string());
    editor().profile_background_photo = before;
    app->profile_windows.profile_customization_open = true;
    open_frames();
    editor().profile_background_photo = photo.string();
    app->profile_windows.profile_customization_open = false;
    frame();
    EXPECT_EQ(editor().profile_background_photo, before);
    // symlink_status looks at the link itself; a plain exists() would follow it and report on the
    // target instead.
    EXPECT_TRUE(fs::exists(fs::symlink_status(photo)));
  }
  // The link's target must survive too, since following the link would have removed the account
  // data.
  EXPECT_TRUE(fs::exists(store));
  EXPECT_FALSE(pw::is_abandoned_draft_photo(link.string(), std::nullopt));
  // With another photo to put back, the same file does count as abandoned. This proves that the
  // last case above was spared for being the restored photo and not for some other reason.
  EXPECT_TRUE(pw::is_abandoned_draft_photo(kept.string(), named.string()));
  // A FIFO under a draft's name is no regular file.
  const fs::path fifo = ui::backgrounds::background_directory() / "draft_bg_fifo.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(pw::is_abandoned_draft_photo(fifo.string(), std::nullopt));
}

// A closed window whose snapshot is still there counts as abandoned. Saving has to end the
// snapshot before the next frame, or that frame would revert the saved look.
TEST_F(Customization, ASavedChangeIsKeptAndAWindowClosedElsewhereIsReverted) {
  const Color32 before = editor().username_start_color;
  const Color32 orange = Color32::from_rgb(0xE0, 0x57, 0x2A);
  app->profile_windows.profile_customization_open = true;
  open_frames();
  editor().username_start_color = orange;
  app->profile_windows.profile_customization_open = false;
  // Called between closing and the next frame: passing true keeps the edits, so the frame finds
  // nothing to restore.
  app->finish_customization(true);
  frame();
  EXPECT_EQ(editor().username_start_color, orange);

  // Back to the first colour before reopening, as the second snapshot is taken from whatever the
  // editor holds then.
  editor().username_start_color = before;
  app->profile_windows.profile_customization_open = true;
  open_frames();
  editor().username_start_color = Color32::from_rgb(1, 2, 3);
  editor().username_effect.style = NameStyle::glitch;
  app->profile_windows.profile_customization_open = false; // closed by other code
  frame();
  EXPECT_EQ(editor().username_start_color, before);
  // The style was not touched before the second opening, so classic comes from the snapshot and
  // shows that the effect is restored along with the colour.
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
  click("customize-name-colour#3");
  click("profile-bg-preset#2");
  // Set straight in the editor, so the test does not depend on where the style button lies in the
  // scrolled body.
  editor().username_effect.style = NameStyle::frost;
  click("customize-save");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_FALSE(app->profile_windows.appearance_snapshot);
  // The streamed text is evaluated when the check fails, and it fails when an error is present, so
  // the dereference has a value to read.
  EXPECT_FALSE(app->profile_windows.customization_error)
      << *app->profile_windows.customization_error;
  const auto stored = app->core->store().active_profile();
  // Two layers: the read itself may fail, and a successful read may find no active profile.
  ASSERT_TRUE(stored && *stored);
  // Colour and effect share one stored text: the preset's colour, then ";fx1=" and the effect as
  // JSON.
  EXPECT_EQ((*stored)->username_color, std::string(pw::username_color_presets[3]) +
                                           ";fx1=" + editor().username_effect.to_json());
  EXPECT_EQ((*stored)->profile_background, "gradient2:cone:#D65860|#7854DA");
  // One more frame after the save: neither a revert nor a refill may take the saved style away.
  frame();
  EXPECT_EQ(editor().username_effect.style, NameStyle::frost);
}

TEST_F(Customization, TheEffectEditorHidesAndKeepsItsControls) {
  // The width is the room less 72, held between 32 and 180: 400 would give 328 and is cut to 180,
  // 150 gives 78, and 50 would go negative and stops at 32.
  EXPECT_EQ(pw::effect_slider_width(400), 180.0f);
  EXPECT_EQ(pw::effect_slider_width(150), 78.0f);
  EXPECT_EQ(pw::effect_slider_width(50), 32.0f); // the slider itself is never under 72 wide
  // An empty name makes the preview fall back to its placeholder, checked below.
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
  // The density control shows although the particles switch is off, because the chosen style
  // brings its own particles.
  EXPECT_NE(widget("name-effect-density"), nullptr);

  // Six palette colours, two, then six again: the hidden ones keep their values.
  auto &effect = editor().username_effect;
  // The gradient's controls are absent until it is on. The frame after these edits lays them out,
  // and the body is scrolled again because it has grown.
  effect.animated_gradient = true;
  effect.count = 6;
  frame();
  scroll_body(-3000);
  // A copy, not a reference, so it still holds the six colours when they are compared at the end.
  const auto colours = effect.colors;
  ASSERT_NE(widget("name-effect-color#5"), nullptr);
  // Measured once and used for both clicks: one pixel inside the left end selects the lowest
  // count, 2, and one inside the right end the highest, 6.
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

// Adds chats to the customization tests. The same window edits three separate looks: the
// profile's, an existing chat's and a new chat's. The snapshot's target says which of them a save
// or a revert touches.
class ChatCustomization : public Customization {
protected:
  // Puts a group chat into the store and reloads the app's list, since open_for_chat() opens
  // nothing for a chat that is not loaded. Returns 0 when the store refused it; EXPECT is used
  // because ASSERT cannot leave a function that returns a value.
  int64_t local_chat(const std::string &title) {
    client_core::models::NewChat chat;
    chat.title = title;
    chat.kind = client_core::models::ChatKind::group;
    auto stored = app->core->store().upsert_remote_chat(chat);
    EXPECT_TRUE(stored);
    app->reload_chats();
    return stored ? stored->id : 0;
  }
  // Reads the chat from the store and not from the app's list, so a check sees what was really
  // saved. A failed read is reported and gives a default chat.
  client_core::models::Chat stored_chat(int64_t id) {
    auto chat = app->core->store().chat(id);
    EXPECT_TRUE(chat && *chat);
    return chat && *chat ? **chat : client_core::models::Chat{};
  }
};

TEST_F(ChatCustomization, AChatsBackgroundIsEditedInItsOwnSlotAndSavedIntoTheChat) {
  const int64_t id = local_chat("Design team");
  // Saving a look writes the chat back, so these four access settings are compared before and
  // after.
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
  EXPECT_EQ(widget("customize-name-colour#0"), nullptr) << "no name colour for a chat";
  click("profile-bg-preset#1");
  EXPECT_EQ(chats().chat.value(), "gradient2:parallel:#3B96E2|#5BCD9A");
  EXPECT_EQ(editor().profile_background_value(), profile_background)
      << "the profile's own background is untouched";
  scroll_body(-3000);
  click("name-effect-style#7");
  click("customize-save");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(app->status, "Chat settings updated.");
  const auto saved = stored_chat(id);
  // The chat's background field carries the effect behind the same ";fx1=" mark; split() takes the
  // two apart again.
  EXPECT_EQ(saved.profile_background,
            "gradient2:parallel:#3B96E2|#5BCD9A;fx1=" + chats().chat.effect.to_json());
  EXPECT_EQ(shared::name_effects::split(saved.profile_background).effect.style,
            NameStyle::gradient_flow);
  EXPECT_EQ(flags(saved), flags(before)) << "the access flags are kept";
  EXPECT_EQ(saved.title, "Design team");

  // Cancel puts the slot back, photo and effect included, leaves the profile's colours alone and
  // stores nothing.
  ca::open_for_chat(*app, id);
  // Set after open_for_chat() but before the first frame. Cancel brings this photo back, so the
  // snapshot is taken by the frame and not by the open call.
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
  // A profile edit made while the chat's window is open. Restoring the wrong target would undo it.
  editor().username_start_color = changed;
  click("customization-cancel");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(chats().chat.value(), saved.profile_background);
  EXPECT_EQ(chats().chat.effect.style, NameStyle::gradient_flow);
  EXPECT_EQ(chats().chat.profile_background_photo, "avatar/background/kept.jpg");
  EXPECT_EQ(editor().username_start_color, changed) << "a chat's restore leaves the profile alone";
  EXPECT_EQ(stored_chat(id).profile_background, saved.profile_background);
}

// The chat is looked up when opening and again when saving; a chat lost in between leaves the
// window open with an error instead of closing as if saved.
TEST_F(ChatCustomization, AChatGoneBeforeSaveKeepsTheWindowWithTheError) {
  ca::open_for_chat(*app, 4242);
  EXPECT_FALSE(app->profile_windows.profile_customization_open) << "no such chat is loaded";

  const int64_t id = local_chat("Design team");
  ca::open_for_chat(*app, id);
  open_frames();
  // Gone from the store too: a job's answer that reloads the list does not bring it back.
  ASSERT_TRUE(app->core->store().delete_chat(id));
  app->chats.clear();
  click("customize-save");
  EXPECT_TRUE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(app->profile_windows.customization_error, "Choose a chat first");
}

// A chat that does not exist yet has no row to write to. Save keeps the look in the new_chat slot,
// and the number of stored chats stays the same.
TEST_F(ChatCustomization, ANewChatsLookIsAppliedWithoutTheStore) {
  const auto chats_before = app->core->store().chats();
  ASSERT_TRUE(chats_before);
  app->new_chat.title = "Launch crew";
  ca::open_for_new_chat(*app);
  open_frames();
  EXPECT_TRUE(painted("profile-customization", "Chat profile customization"));
  EXPECT_TRUE(painted("profile-customization", "Launch crew"));
  click("profile-bg-preset#3");
  click("customize-save");
  EXPECT_FALSE(app->profile_windows.profile_customization_open);
  EXPECT_EQ(chats().new_chat.value(), "gradient4:circle:#F4B84A|#DA5B54|#7854DA|#3EABC6");
  EXPECT_EQ(app->core->store().chats()->size(), chats_before->size());
  EXPECT_EQ(app->customization_preview_name(), "Launch crew");

  // Its close control reverts like Cancel.
  ca::open_for_new_chat(*app);
  open_frames();
  click("profile-bg-preset#0");
  click("profile-customization-close");
  // Reverts to the look applied a moment ago, not to an empty slot: each opening takes its own
  // snapshot.
  EXPECT_EQ(chats().new_chat.value(), "gradient4:circle:#F4B84A|#DA5B54|#7854DA|#3EABC6");
  EXPECT_EQ(chats().chat, ca::Slot{}) << "the other chat slot is untouched";
}

// Unlike the save test above, the profile keeps its token here, so saving needs the server. When
// that fails, the window, the edit and the error all stay, and the user can try again.
TEST_F(Customization, AFailedSaveKeepsTheWindowAndItsError) {
  app->profile_windows.profile_customization_open = true;
  open_frames();
  click("customize-name-colour#1");
  click("customize-save"); // the endpoint is a closed port
  EXPECT_TRUE(app->profile_windows.profile_customization_open);
  EXPECT_TRUE(app->profile_windows.customization_error);
  EXPECT_EQ(editor().username_start_color,
            ui::theme::color_from_hex(pw::username_color_presets[1]));
}

TEST_F(ProfileWindows, AddAccountCannotCloseWhileACreationRuns) {
  app->child_account_open = true;
  app->child_account_draft.first_name = "Kid";
  app->child_account_draft.password = "secret words";
  app->child_account_error = "earlier";
  // Nothing is sent through the sender, so the job counts as running until clear() below.
  auto sender = app->security_job.start();
  open_frames();
  click("child-account-close");
  EXPECT_TRUE(app->child_account_open) << "ignored while the job runs";
  EXPECT_EQ(app->child_account_draft.first_name, "Kid");
  app->security_job.clear();
  // The same click now closes the window and wipes the draft, password included, with the old
  // error.
  click("child-account-close");
  EXPECT_FALSE(app->child_account_open);
  EXPECT_TRUE(app->child_account_draft.first_name.empty());
  EXPECT_TRUE(app->child_account_draft.password.empty());
  EXPECT_FALSE(app->child_account_error);

  // Without a signed-in profile the window offers no close control at all.
  app->active_profile.reset();
  app->child_account_open = true;
  open_frames();
  EXPECT_EQ(widget("child-account-close"), nullptr) << "only when signed in";
}

} // namespace
