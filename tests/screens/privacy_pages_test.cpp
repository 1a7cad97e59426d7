// The settings window's privacy hub and personal data page, hosted directly (the settings window
// comes later), over a real signed-in store and the loopback fake API: the blocked list refresh
// on the way to the security page, the audiences saved into the profile's privacy record, the
// location button and the saved-position link.
#include <gtest/gtest.h>

#include <thread>

#include "app/messenger_app.hpp"
#include "screens/personal_data_page.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
namespace pd = screens::personal_data;
using app::MessengerApp;
using screens::SettingsPage;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Vec2;

// Both formats use a fixed number of decimals: 55.7558 becomes 55.75580 in the label and
// 55.7558000 in the link.
TEST(PersonalDataRecords, AudiencesAndTheLinkTexts) {
  EXPECT_EQ(pd::visibility_text(pd::PrivacyVisibility::contacts), "contacts");
  EXPECT_EQ(pd::visibility_from_text("everyone"), pd::PrivacyVisibility::everyone);
  // A text that names no audience reads as nobody when there is no field to consult. The per-field
  // reading in ProfileAudiences below can end in everyone instead.
  EXPECT_EQ(pd::visibility_from_text("friends of friends"), pd::PrivacyVisibility::nobody);
  EXPECT_EQ(pd::coordinates_text(55.7558, 37.6173), "55.75580, 37.61730");
  EXPECT_EQ(pd::map_link(55.7558, 37.6173),
            "https://www.openstreetmap.org/?mlat=55.7558000&mlon=37.6173000"
            "#map=16/55.7558000/37.6173000");
  // South and west keep their minus sign and short fractions are padded, so -33.5 becomes
  // -33.50000.
  EXPECT_EQ(pd::coordinates_text(-33.5, -70.25), "-33.50000, -70.25000");
}

// Fixture with one signed-in user whose app talks to a loopback server. A test picks a page
// through window_layer.settings_page, drives it with the click helpers, then reads the app's state
// or the stored profile.
class PrivacyPages : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    fake::DeskAccount ann;
    // The session and the signed-in core below both use 110, so these ids must agree. The public
    // id 11 is a separate number.
    ann.user_id = 110;
    ann.public_user_id = 11;
    desk.emplace(api, std::vector<fake::DeskAccount>{ann});
    tokens = desk->start_session(110);
    // The screen is tall because the helpers press where a text was painted and none of them
    // scrolls; a row left outside the screen could not be reached.
    host.headless().input().screen_rect = {{0, 0}, {700, 1400}};
    const std::vector<std::string> args{"Velmora"};
    // The core gets the desk's own tokens and the loopback address, so what the pages request
    // lands in api and can be counted there. The SQL names the local user Ann Lee.
    app = MessengerApp::new_with_core(
        host, args, std::nullopt, std::nullopt,
        velmora::testing::signed_in_core_at(
            api.base_url(),
            {110, tokens.access_token, tokens.refresh_token, 4'000'000'000, tokens.session_id},
            "UPDATE local_users SET first_name = 'Ann', last_name = 'Lee' WHERE id = 1;"));
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an app that
    // is not signed in.
    ASSERT_TRUE(app->signed_in());
    // The tests find rows and buttons by their English texts, so the language is fixed before the
    // first frame.
    app->language = client_core::localization::AppLanguage::English;
    // Jobs are collected instead of run. A started security job therefore stays running until the
    // test clears it, and the size of held_jobs tells how many were started.
    app->start_thread = [this](std::function<void()> body) {
      held_jobs.push_back(std::move(body));
    };
    // Recording has to be on before a frame is drawn, because click() looks widgets up in the
    // records of the last pass.
    ui::probe::set_recording(host.ctx(), true);
    frame();
  }
  // Waits for the app's live threads before the members are destroyed, at most 500 x 10 ms = 5
  // seconds. The check of app covers a SetUp that stopped before creating it.
  void TearDown() override {
    for (int i = 0; i < 500 && app && app->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // One frame of the page the settings window would show (the editor follows the profile first,
  // as the window layer does every frame).
  void frame() {
    // Time moves by a sixtieth of a second per frame, so the three frames of press_at take 0.05
    // seconds.
    time += 1.0 / 60.0;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      app->sync_profile_editor();
      const auto screen = ctx.screen_rect();
      // The page is laid out over the whole screen on the background layer, the same layer that
      // text_at and choose search.
      ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("settings"), screen, screen);
      // Any other page, security included, draws nothing here. After such a move the tests read
      // settings_page and must set it back before clicking a text again.
      if (app->window_layer.settings_page == SettingsPage::privacy)
        app->settings_privacy_page(ui);
      else if (app->window_layer.settings_page == SettingsPage::personal_data)
        app->settings_personal_data_page(ui);
    });
  }
  // Moving, pressing and releasing each get a frame of their own, so the page sees the pointer
  // arrive, go down and come up in separate passes.
  void press_at(Vec2 at) {
    auto &h = host.headless();
    h.move_pointer(at);
    frame();
    h.set_button(PointerButton::primary, true);
    frame();
    h.set_button(PointerButton::primary, false);
    frame();
  }
  // Draws first, so the record belongs to the page and state the test has just set. A failed
  // ASSERT returns from this helper only; the test that called it goes on.
  void click(std::string_view id) {
    frame();
    const auto *w = ui::probe::find(host.ctx(), id);
    ASSERT_NE(w, nullptr) << id;
    press_at(w->rect.center());
  }
  // Where the last frame painted this text exactly; none when it did not.
  std::optional<Vec2> text_at(std::string_view text) {
    // The search stops at the context's shape count for the layer, and at the list's own length so
    // that the index stays valid.
    const auto &all = host.headless().shapes(LayerId::background());
    const std::size_t n = std::min(all.size(), host.ctx().layer_shape_count(LayerId::background()));
    for (std::size_t i = 0; i < n; ++i) {
      // The whole text must match, so a label inside a longer sentence is not found, and the first
      // match wins. The result is the text's centre: a position of (20, 100) with a size of (60,
      // 16) gives (50, 108).
      const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
      if (t && t->galley && t->galley->job && t->galley->job->text == text)
        return t->pos + t->galley->size() * 0.5f;
    }
    return std::nullopt;
  }
  void click_text(std::string_view text) {
    frame();
    const auto at = text_at(text);
    ASSERT_TRUE(at) << text;
    press_at(*at);
  }
  // The radio choice `label` in the visibility row titled `row`.
  void choose(std::string_view row, std::string_view label) {
    // The same labels repeat in every visibility row, so the label alone is not enough and the
    // row's title has to be located first.
    frame();
    const auto title = text_at(row);
    ASSERT_TRUE(title) << row;
    const auto &all = host.headless().shapes(LayerId::background());
    const std::size_t n = std::min(all.size(), host.ctx().layer_shape_count(LayerId::background()));
    for (std::size_t i = 0; i < n; ++i) {
      // The title's y is its centre while a label's is its top edge. With the title centred at
      // 208, a label counts when its top lies between 208 and 248, both ends excluded; a taller
      // row needs a larger limit.
      const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
      if (t && t->galley && t->galley->job && t->galley->job->text == label &&
          t->pos.y > title->y && t->pos.y < title->y + 40.0f)
        return press_at(t->pos + t->galley->size() * 0.5f);
    }
    FAIL() << label << " under " << row;
  }
  std::size_t requests_to(std::string_view path) {
    std::size_t found = 0;
    for (const fake::Request &r : api.requests())
      found += r.path == path ? 1 : 0;
    return found;
  }
  // Reads the store rather than app->active_profile, so a test sees what was written and not what
  // the app holds in memory. The outer check is for the read, the inner one for a profile being
  // there.
  client_core::models::UserProfile stored_profile() {
    auto profile = app->core->store().active_profile();
    EXPECT_TRUE(profile && *profile);
    return **profile;
  }

  // Members are destroyed in reverse order, so the app goes before the host it was created with,
  // and the desk before the api it was built on. Keep that order when adding one.
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  fake::FakeApi api;
  std::optional<fake::AuthDesk> desk;
  fake::DeskTokens tokens;
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<MessengerApp> app;
  // Security jobs the page started, never run (a passkey ceremony has no device here).
  std::vector<std::function<void()>> held_jobs;
  double time = 10.0;
};

// ---- privacy ------------------------------------------------------------------------------------

TEST_F(PrivacyPages, SecurityRefreshesTheBlockedListOnTheWayOrKeepsItWithTheError) {
  app->window_layer.settings_page = SettingsPage::privacy;
  // The route is set before the click because the refresh happens during the click's frames; the
  // list is checked straight after, with no wait.
  api.route("GET", "/users/me/blocked",
            fake::Reply::json(200, R"({"users":[{"public_user_id":5,"username":"zoe",)"
                                   R"("first_name":"Zoe","last_name":"","avatar_path":null}]})"));
  click_text("Security");
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::security);
  ASSERT_EQ(app->blocked_users.size(), 1u);
  EXPECT_EQ(app->blocked_users[0].username, "zoe");

  // A refused token: the earlier list stays and the server's words are the status.
  app->window_layer.settings_page = SettingsPage::privacy;
  // Cleared so that a non-empty status at the end can only come from the refused refresh.
  app->status.clear();
  api.route("GET", "/users/me/blocked", fake::Reply::json(401, R"({"error":"unauthorized"})"));
  click_text("Security");
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::security);
  ASSERT_EQ(app->blocked_users.size(), 1u);
  EXPECT_EQ(app->blocked_users[0].username, "zoe");
  EXPECT_FALSE(app->status.empty());
}

TEST_F(PrivacyPages, WithoutAClientCoreSecurityOpensWithoutARequest) {
  // With no core there is nothing to ask the server with, yet both links must still change the
  // page.
  app->core.reset();
  app->window_layer.settings_page = SettingsPage::privacy;
  click_text("Security");
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::security);
  // This counts every request since the fixture was built, so signing in and the first frame must
  // not have made one either.
  EXPECT_EQ(api.request_count(), 0u);
  app->window_layer.settings_page = SettingsPage::privacy;
  click_text("Personal data");
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::personal_data);
}

// ---- personal data ------------------------------------------------------------------------------

TEST_F(PrivacyPages, MyContactsForThePhoneIsSavedWithItsShowFlagOff) {
  app->window_layer.settings_page = SettingsPage::personal_data;
  choose("Phone number", "My contacts");
  // The choice is in the editor's state at once, before any save; the store is written by the save
  // button below.
  EXPECT_EQ(app->profile_privacy[pd::PrivacyField::phone], pd::PrivacyVisibility::contacts);
  choose("First name", "Nobody");
  click("settings-privacy-save");
  EXPECT_EQ(app->status, "Profile updated in SQLite.");
  const auto stored = stored_profile();
  EXPECT_EQ(stored.privacy.phone, "contacts");
  // The show flag has two states for three audiences: contacts and nobody both store false, and
  // only everyone stores true.
  EXPECT_FALSE(stored.show_phone);
  EXPECT_EQ(stored.privacy.first_name, "nobody");
  EXPECT_FALSE(stored.show_first_name);
  EXPECT_TRUE(stored.show_last_name) << "last name stays with everybody";

  // Going back to Everybody must turn the flag on again, so the flag has to follow the audience at
  // each save.
  choose("Phone number", "Everybody");
  click("settings-privacy-save");
  EXPECT_TRUE(stored_profile().show_phone);
}

TEST_F(PrivacyPages, BackSavesNothingAndTheChoicesStay) {
  app->window_layer.settings_page = SettingsPage::personal_data;
  const auto before = stored_profile();
  choose("Email", "Everybody");
  app->window_layer.settings_page = SettingsPage::privacy; // what the header's back button does
  frame();
  // Compared with the value read before the choice, so the test does not depend on what a new
  // profile starts with.
  EXPECT_EQ(stored_profile().privacy.email, before.privacy.email);
  click_text("Personal data");
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::personal_data);
  // The editor is synced on every frame in between, but the profile is still the same one, so the
  // unsaved choice is not overwritten.
  EXPECT_EQ(app->profile_privacy[pd::PrivacyField::email], pd::PrivacyVisibility::everyone);
}

TEST_F(PrivacyPages, FindMyLocationWithTrackingOffOnlyToastsAndHidesTheLink) {
  // The point is put into the app's copy of the profile only; the store is not touched.
  client_core::models::UserProfile profile = *app->active_profile;
  profile.privacy.coordinates = client_core::models::Coordinates{55.7558, 37.6173, std::nullopt, 1};
  app->active_profile = profile;
  app->window_layer.settings_page = SettingsPage::personal_data;
  frame();
  EXPECT_TRUE(text_at("55.75580, 37.61730")) << "tracking on with a saved point";
  EXPECT_TRUE(text_at("Updates every 5 minutes while the app is active"));

  click_text("Location tracking");
  // The switch acts on the editor's state directly, without a save.
  EXPECT_FALSE(app->profile_privacy.location_tracking);
  // One more frame, so the texts searched next were painted entirely after the switch changed.
  frame();
  EXPECT_FALSE(text_at("55.75580, 37.61730"));
  EXPECT_TRUE(text_at("Location tracking is off. Your location cannot be determined until "
                      "tracking is enabled."));
  click("profile-locate");
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text,
            "Location cannot be determined: enable location tracking in personal data.");
  EXPECT_FALSE(app->location.profile_receiver) << "no location job";
}

TEST_F(PrivacyPages, AChangedPhoneDefersTheSaveAndStartsNoLocationUpdate) {
  app->window_layer.settings_page = SettingsPage::personal_data;
  frame();
  // The locate button saves the profile first. A phone that differs from the saved one makes that
  // save wait for a passkey, so the location update must not start either.
  app->profile_phone = "+7 912 345 67 89";
  click("profile-locate");
  EXPECT_FALSE(app->location.profile_receiver) << "the save did not finish at once";
  EXPECT_TRUE(app->security_job.running()) << "the phone waits for a passkey";
  EXPECT_EQ(held_jobs.size(), 1u);
  // The held job never finishes by itself. Without this the slot would stay taken and the next
  // save that needs it would be refused.
  app->security_job.clear();

  // Tracking on, the phone as saved: the save is at once and the update starts.
  app->profile_phone.clear();
  click("profile-locate");
  EXPECT_EQ(app->status, "Profile updated in SQLite.");
  EXPECT_TRUE(app->location.profile_receiver);
  EXPECT_TRUE(app->location.profile_location_requested);
}

// ---- the profile editor's save -----------------------------------------------------------------

TEST(ProfileAudiences, ATextOfNoAudienceReadsByItsField) {
  client_core::models::UserProfile profile;
  // Both names carry the same unknown text with opposite flags, so only the flag can explain the
  // different results.
  profile.show_first_name = true;
  profile.show_last_name = false;
  profile.privacy.first_name = "friends";
  profile.privacy.last_name = "friends";
  profile.privacy.about = " contacts ";
  // The stored word is "everyone"; "everybody" is unknown and falls to nobody, the answer for this
  // field.
  profile.privacy.birthday = "everybody";
  profile.privacy.location = "";
  // Last seen falls the other way from birthday and location: an unknown text reads as everyone.
  profile.privacy.last_seen = "sometimes";
  const auto s = pd::PrivacySelections::of(profile);
  EXPECT_EQ(s[pd::PrivacyField::first_name], pd::PrivacyVisibility::everyone) << "its flag is set";
  EXPECT_EQ(s[pd::PrivacyField::last_name], pd::PrivacyVisibility::nobody);
  EXPECT_EQ(s[pd::PrivacyField::about], pd::PrivacyVisibility::contacts) << "trimmed";
  EXPECT_EQ(s[pd::PrivacyField::birthday], pd::PrivacyVisibility::nobody);
  EXPECT_EQ(s[pd::PrivacyField::location], pd::PrivacyVisibility::nobody);
  EXPECT_EQ(s[pd::PrivacyField::last_seen], pd::PrivacyVisibility::everyone);
}

TEST_F(PrivacyPages, ThePhoneRuleDecidesBetweenASaveAtOnceAndThePasskeyWorker) {
  frame();
  // The token is needed here because the phone rule depends on it: the same edit is saved at once
  // without one and goes to the worker with one.
  ASSERT_TRUE(app->active_profile && app->active_profile->auth_token);
  const std::optional<std::string> token = app->active_profile->auth_token;
  // Without a token a changed phone is saved at once, in the store alone.
  app->active_profile->auth_token.reset();
  app->profile_phone = "+7 912 345 67 89";
  ASSERT_TRUE(app->try_save_profile_edits(false)) << app->status;
  // The spaces are dropped before saving, and this short form is what later input is compared
  // with.
  EXPECT_EQ(app->active_profile->phone, "+79123456789");
  EXPECT_EQ(stored_profile().phone, "+79123456789");
  EXPECT_TRUE(held_jobs.empty());
  // The token is put back so that the refusals below are met in the state where a changed phone
  // would start a job.
  app->active_profile->auth_token = token;
  // Refusals change nothing but the status text; the fields keep what was typed.
  struct Refusal {
    std::string birthday, phone, status;
  };
  // The two birthday rows leave the phone empty, which would be a phone change by itself, so the
  // birthday must be checked before a job starts. The last phone is 16 + 24 + 1 = 41 characters
  // long; it is refused as typed, not cut back to the saved number.
  for (const Refusal &r : {Refusal{"2999-01-01", "", "Choose a valid birthday"},
                           Refusal{"1990--05", "", "Choose a valid birthday"},
                           Refusal{"", "12", "Enter a valid phone number"},
                           Refusal{"", "+7 912 345 67 89" + std::string(24, ' ') + "0",
                                   "Enter a valid phone number"}}) {
    app->profile_birthday = r.birthday;
    app->profile_phone = r.phone;
    EXPECT_FALSE(app->try_save_profile_edits(false)) << r.phone;
    EXPECT_EQ(app->status, r.status) << r.birthday << "|" << r.phone;
    EXPECT_EQ(app->profile_birthday, r.birthday);
    EXPECT_EQ(app->profile_phone, r.phone);
  }
  EXPECT_TRUE(held_jobs.empty());

  // Typed another way, the same number: saved at once, no passkey.
  app->profile_birthday = " 1990-07-05 ";
  // Without spaces, brackets and dashes this is +79123456789, the saved number, so the comparison
  // finds no change.
  app->profile_phone = " +7 (912) 345-67-89 ";
  ASSERT_TRUE(app->try_save_profile_edits(false)) << app->status;
  EXPECT_EQ(app->status, "Profile updated in SQLite.");
  EXPECT_TRUE(held_jobs.empty());
  EXPECT_FALSE(app->security_job.running());
  EXPECT_EQ(app->active_profile->phone, "+79123456789");
  EXPECT_EQ(app->active_profile->birthday, "1990-07-05");
  EXPECT_EQ(app->profile_phone, " +7 (912) 345-67-89 ") << "the editor is not filled again";

  // Cleared with a sign-in token: a change of the phone, confirmed in the worker.
  app->profile_phone = "  ";
  // False means the save did not finish at once, not that the input was wrong; the status tells
  // the two apart.
  EXPECT_FALSE(app->try_save_profile_edits(false));
  EXPECT_EQ(app->status, "Confirm the phone change with your passkey");
  EXPECT_TRUE(app->security_job.running());
  EXPECT_EQ(held_jobs.size(), 1u);
  // The slot is taken: a second one is refused.
  EXPECT_FALSE(app->try_save_profile_edits(false));
  EXPECT_EQ(app->status, "Wait for the current operation to finish");
  EXPECT_EQ(held_jobs.size(), 1u);
  app->security_job.clear();
}

TEST_F(PrivacyPages, ThePreviewedAppearanceIsNotSavedAndTheEditorIsFilledOncePerProfile) {
  frame();
  app->active_profile->auth_token.reset();
  const std::string stored_colour = app->active_profile->username_color;
  auto &editor = app->profile_windows.profile_editor;
  // The name is trimmed and the leading @ signs are removed on saving, giving "Anna" and "anna".
  editor.first_name = "  Anna ";
  editor.username = "@@anna";
  editor.username_start_color = ui::toolkit::Color32::from_rgb(0xE0, 0x57, 0x2A);
  editor.username_gradient = false;
  const std::string colour = editor.username_color_value();
  // The colour is held back while the customization window is open with the profile as its target.
  // The other fields are saved regardless, and the same call after closing the window writes the
  // colour too.
  app->profile_windows.profile_customization_open = true;
  app->profile_windows.customization_target = screens::chat_appearance::AppearanceTarget::Profile;
  ASSERT_TRUE(app->try_save_profile_edits(true)) << app->status;
  EXPECT_EQ(app->active_profile->first_name, "Anna");
  EXPECT_EQ(app->active_profile->username, "anna");
  EXPECT_EQ(app->active_profile->username_color, stored_colour) << "only a preview";
  app->profile_windows.profile_customization_open = false;
  ASSERT_TRUE(app->try_save_profile_edits(true)) << app->status;
  EXPECT_EQ(app->active_profile->username_color, colour);

  // The same row changed elsewhere: what the user is typing stays.
  editor.about = "typing";
  app->active_profile->about = "from the server";
  frame();
  EXPECT_EQ(editor.about, "typing");
  // Signed out and in again with a blank username: filled again, the username field empty.
  auto again = *app->active_profile;
  // Two spaces must come out as an empty username field, not as spaces to edit.
  again.username = "  ";
  // Passing through a frame with no profile is what makes the next one fill the editor again, even
  // though it is the same row.
  app->active_profile.reset();
  app->pending_avatar_path = "/tmp/picked.png";
  frame();
  EXPECT_EQ(editor.about, "typing") << "signing out keeps the text";
  app->active_profile = again;
  frame();
  EXPECT_EQ(editor.about, "from the server");
  EXPECT_EQ(editor.username, "");
  // The picked but unsaved avatar is dropped when the editor is filled, so it cannot carry over
  // into the new sign-in.
  EXPECT_TRUE(app->pending_avatar_path.empty());
}

TEST_F(PrivacyPages, TheAppearanceSaveTouchesOnlyTheAppearance) {
  frame();
  app->active_profile->auth_token.reset();
  auto &editor = app->profile_windows.profile_editor;
  // This edit sits in the same editor as the colour, so the appearance save has to pick its own
  // fields and leave the rest of the stored profile as it was.
  editor.about = "not saved here";
  editor.username_start_color = ui::toolkit::Color32::from_rgb(0x2A, 0xAE, 0x6B);
  editor.username_gradient = false;
  const std::string colour = editor.username_color_value();
  editor.profile_background_photo = "   ";
  ASSERT_TRUE(app->save_profile_appearance()) << app->status;
  EXPECT_EQ(app->status, "Profile appearance saved");
  EXPECT_EQ(stored_profile().username_color, colour);
  EXPECT_FALSE(stored_profile().profile_background_photo) << "a blank path is none";
  EXPECT_NE(stored_profile().about, "not saved here");
  // With no active profile there is no row to write, so the save returns false and explains it in
  // the status.
  app->active_profile.reset();
  EXPECT_FALSE(app->save_profile_appearance());
  EXPECT_EQ(app->status, "Cannot save: sign in to your profile");
}

} // namespace
