// The profile save with its uploads, private payload and phone step-up, the username appearance
// check, the message style and the storage summary, against a profile route on the loopback API
// server that answers as the server's wire table says, with the sign-in desk and a software FIDO2
// key for the step-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.hpp"

#include "client_core/crypto.hpp"
#include "client_core/registration_phone.hpp"
#include "records/message_style_types.hpp"
#include "support/fake_api/passkey_server.hpp"
#include "support/fake_api/wire_text.hpp"
#include "support/memory_keyring.hpp"
#include "support/passkeys/soft_authenticator.hpp"
#include "support/temp_home.hpp"
#include "tests/client_core/service/account_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
namespace soft = velmora::testing::passkeys;
using client_core::models::Coordinates;
using client_core::models::UserProfile;
using client_core::service::ClientCore;
using client_core::service::CoreError;
using client_core::service::ensure_username_appearance_saved;
using client_core::service::ProfileImagePicks;
using nlohmann::json;
using velmora::testing::ann;

const std::string png_bytes("\x89PNG\r\n\x1A\nabc", 11);
constexpr std::string_view png_form = "data:image/png;base64,iVBORw0KGgphYmM=";

fs::path write_file(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// POST "/users/me/profile": a bearer token is required; the answer is the saved user as a sign-in
// answer without tokens, written from the body's fields. Hidden values are not returned, and a
// test may change what the server keeps.
struct ProfileRoute {
  explicit ProfileRoute(fake::FakeApi &api) {
    api.route("POST", "/users/me/profile", [this](const fake::Request &request) {
      std::lock_guard guard(lock);
      if (!request.header("Authorization")) return fake::error_reply(401, "unauthorized");
      if (!refusals.empty()) {
        fake::Reply refusal = refusals.front();
        refusals.erase(refusals.begin());
        return refusal;
      }
      const json body = json::parse(request.body);
      json user{{"id", 42},
                {"public_user_id", 4200},
                {"username", body["username"]},
                {"email", body["show_email"].get<bool>() ? body["email"] : json("")},
                {"first_name", body["firstName"]},
                {"last_name", body["lastName"]},
                {"phone", body["show_phone"].get<bool>() ? body["phone"] : json(nullptr)},
                {"avatar_path", body["avatar_path"]},
                {"about", body["show_about"].get<bool>() ? body["about"] : json("")},
                {"birthday", body["birthday"]},
                {"username_color", body["username_color"]},
                {"profile_coordinates", body["profile_coordinates"]}};
      for (const char *flag : {"show_first_name", "show_last_name", "show_username_color",
                               "show_about", "show_avatar", "show_phone", "show_email"})
        user[flag] = body[flag];
      if (keep) keep(user);
      return fake::Reply::json(
          200,
          json{{"token", ""}, {"refresh_token", ""}, {"expires_in", 3600}, {"user", user}}.dump());
    });
  }
  std::mutex lock;
  std::vector<fake::Reply> refusals;    // answered first, one per request
  std::function<void(json &user)> keep; // what the server changes in its answer
};

class ProfileTest : public velmora::testing::AccountFixture {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    core = open(legacy_database());
    ASSERT_TRUE(core);
    ASSERT_TRUE(sign_in(*core, ann()));
  }

  UserProfile active() { return core->store().active_profile().value().value(); }

  std::vector<json> sent_profiles() const {
    std::vector<json> bodies;
    for (const fake::Request &request : requests_to("/users/me/profile"))
      if (request.method == "POST") bodies.push_back(json::parse(request.body));
    return bodies;
  }

  // A passkey for the account, for the step-up of a phone change.
  void add_passkey() {
    fake::PasskeyServerConfig config{"https://127.0.0.1", "127.0.0.1"};
    config.public_user_id = 4200;
    config.session_token = core->store().auth_session().value()->access_token;
    passkeys = std::make_unique<fake::PasskeyServer>(api, config);
    desk.accept_tokens_of(*passkeys);
    ASSERT_TRUE(core->register_current_device_passkey(key.devices()));
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  ProfileRoute route{api};
  std::unique_ptr<ClientCore> core;
  std::unique_ptr<fake::PasskeyServer> passkeys;
  soft::SoftDevices key{{std::make_shared<soft::SoftKey>()}, {}};
};

TEST_F(ProfileTest, ANameIsRequiredAndAProfileWithoutTokenIsSavedHereOnly) {
  UserProfile edited = active();
  edited.first_name = " ";
  edited.last_name = "\t";
  auto refused = core->update_profile(edited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "name is required");

  edited.last_name = "Lee-Moss";
  edited.about = "local only";
  edited.auth_token.reset();
  auto saved = core->update_profile(edited);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->last_name, "Lee-Moss");
  EXPECT_EQ(active().about, "local only");
  EXPECT_TRUE(sent_profiles().empty());
}

TEST_F(ProfileTest, WithoutAStoredSessionTheSaveAsksToSignInAgain) {
  const UserProfile edited = active();
  ASSERT_TRUE(core->logout());
  auto refused = core->update_profile(edited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::message);
  EXPECT_EQ(refused.error().to_string(), "Session expired. Sign in again to save your profile.");
  EXPECT_TRUE(sent_profiles().empty());
}

TEST_F(ProfileTest, ASaveSendsThePickedImageAndTheSealedPrivateValues) {
  const fs::path picked = write_file(velmora::testing::test_folder() / "me.png", png_bytes);
  UserProfile local = active();
  local.phone = "+1 555 0100 200"; // kept as it is: an unchanged phone needs no step-up
  ASSERT_TRUE(core->store().update_profile(local));
  UserProfile edited = active();
  edited.avatar_path = picked.string();
  edited.profile_background_photo = "data:image/gif;base64,R0lGODlhIQ==";
  edited.about = "  hidden about ";
  edited.show_about = false;
  edited.show_phone = false;
  edited.birthday = " 1990-01-01 ";
  route.keep = [](json &user) { user["avatar_path"] = std::string(png_form); };

  auto saved = core->update_profile(edited, ProfileImagePicks{picked, std::nullopt});
  ASSERT_TRUE(saved) << saved.error().to_string();

  const json sent = sent_profiles().at(0);
  EXPECT_EQ(sent["avatar_path"], png_form);
  EXPECT_EQ(sent["profile_background_photo"], "data:image/gif;base64,R0lGODlhIQ==");
  EXPECT_EQ(requests_to("/users/me/profile").at(0).header("Authorization"),
            "Bearer " + core->store().auth_session().value()->access_token);
  auto profile_key = core->store().ensure_profile_key(saved->id);
  ASSERT_TRUE(profile_key);
  auto payload = client_core::crypto::decrypt_text(
      profile_key->view(), sent["encrypted_profile_payload"].get<std::string>());
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(
      *payload,
      R"({"email":"ann@example.test","phone":"+1 555 0100 200","about":"hidden about",)"
      R"("birthday":"1990-01-01","show_first_name":true,"show_last_name":true,)"
      R"("show_username_color":true,"show_about":false,"show_avatar":true,"show_phone":false,)"
      R"("show_email":false,"profile_background":"solid:#C47A38",)"
      R"("profile_background_photo":"data:image/gif;base64,R0lGODlhIQ=="})");

  // The server's data URL is what is kept, so the next save without a new pick sends the avatar
  // unchanged; hidden values stay as edited.
  EXPECT_EQ(saved->avatar_path, png_form);
  EXPECT_EQ(saved->about, "hidden about");
  EXPECT_EQ(saved->phone, "+1 555 0100 200");
  EXPECT_EQ(active().avatar_path, png_form);
  UserProfile again = active();
  again.about = "new about";
  ASSERT_TRUE(core->update_profile(again));
  EXPECT_EQ(sent_profiles().at(1)["avatar_path"], png_form);
}

TEST_F(ProfileTest, AStoredImageValueIsNeverReadAsAFile) {
  write_file(*services::try_app_data_directory() / "avatars" / "a.png", png_bytes);
  const std::string stored_file = write_file(velmora::testing::test_folder() / "x.png", png_bytes);
  for (const std::string &value : {std::string("/etc/hostname"), std::string("avatars/a.png"),
                                   stored_file, std::string("https://cdn.example/a.png")}) {
    UserProfile edited = active();
    edited.avatar_path = value;
    edited.profile_background_photo = value;
    ASSERT_TRUE(core->update_profile(edited)) << value;
    const json sent = sent_profiles().back();
    EXPECT_TRUE(sent["avatar_path"].is_null()) << value;
    EXPECT_TRUE(sent["profile_background_photo"].is_null()) << value;
  }
}

TEST_F(ProfileTest, APickedImageThatCannotBeSentFailsTheSave) {
  const fs::path folder = velmora::testing::test_folder();
  std::string big = png_bytes;
  big.resize(2'000'000, 'x');
  const fs::path too_large = write_file(folder / "big.png", big);
  const fs::path not_image = write_file(folder / "key.png", "-----BEGIN PRIVATE KEY-----\n");
  const UserProfile before = active();
  struct Case {
    ProfileImagePicks picks;
    std::string error;
  };
  const Case cases[] = {
      {{too_large, std::nullopt}, "the avatar was not saved: the image file is larger than 1.5 MB"},
      {{folder / "missing.png", std::nullopt},
       "the avatar was not saved: the image file could not be read"},
      {{std::nullopt, not_image},
       "the background photo was not saved: the file is not a PNG, JPEG, GIF or WebP image"},
  };
  for (const Case &c : cases) {
    UserProfile edited = before;
    edited.avatar_path = c.picks.avatar ? c.picks.avatar->string() : "data:image/png;base64,AA==";
    edited.profile_background_photo =
        c.picks.background_photo ? c.picks.background_photo->string() : "";
    auto refused = core->update_profile(edited, c.picks);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::file);
    EXPECT_EQ(refused.error().to_string(), c.error);
  }
  EXPECT_TRUE(sent_profiles().empty());
  EXPECT_EQ(active().avatar_path, before.avatar_path);
}

TEST_F(ProfileTest, ARejectedTokenIsRefreshedAndTheSaveSentOnceMore) {
  route.refusals = {fake::error_reply(401, "INVALID TOKEN ")};
  UserProfile edited = active();
  edited.about = "second try";
  auto saved = core->update_profile(edited);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(desk.refresh_count(), 1u);
  const auto posts = requests_to("/users/me/profile");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[0].header("Authorization"), posts[1].header("Authorization"));
  EXPECT_EQ(active().about, "second try");

  route.refusals = {fake::error_reply(401, "invalid token"),
                    fake::error_reply(401, "invalid token, again")};
  auto refused = core->update_profile(edited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid token, again");
  EXPECT_EQ(requests_to("/users/me/profile").size(), 4u);

  route.refusals = {fake::error_reply(403, "invalid token here")};
  refused = core->update_profile(edited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid token here");
  EXPECT_EQ(desk.refresh_count(), 2u);
}

TEST_F(ProfileTest, AChangedPhoneIsConfirmedWithAPasskeyAndLeavesTheSession) {
  add_passkey();
  const auto session = core->store().auth_session().value();
  UserProfile edited = active();
  edited.phone = " +7 (999) 123-45-67 ";
  edited.show_phone = true;
  auto saved = core->update_profile(key.devices(), edited);
  ASSERT_TRUE(saved) << saved.error().to_string();

  const auto post = requests_to("/users/me/profile").at(0);
  const std::string step_up = passkeys->issued_tokens().back();
  EXPECT_EQ(post.header("Authorization"), "Bearer " + step_up);
  EXPECT_EQ(json::parse(post.body)["phone"], "+79991234567");
  EXPECT_EQ(json::parse(requests_to("/auth/logout").back().body)["refresh_token"],
            "refresh-" + step_up);
  EXPECT_EQ(saved->phone, "+79991234567");
  EXPECT_EQ(core->store().auth_session().value(), session);
  EXPECT_EQ(active().phone, "+79991234567");

  // The same phone again, even in a form that would not normalize, needs no passkey.
  UserProfile local = active();
  local.phone = "call me maybe";
  ASSERT_TRUE(core->store().update_profile(local));
  const size_t ceremonies = requests_to("/auth/passkey/authenticate/start").size();
  auto unchanged = core->update_profile(key.devices(), active());
  ASSERT_TRUE(unchanged) << unchanged.error().to_string();
  EXPECT_EQ(requests_to("/auth/passkey/authenticate/start").size(), ceremonies);
}

TEST_F(ProfileTest, PhoneChangesThatCannotBeKeptFail) {
  add_passkey();
  UserProfile edited = active();
  edited.phone = "12 34";
  auto refused = core->update_profile(key.devices(), edited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "enter a valid phone number");
  EXPECT_TRUE(sent_profiles().empty());

  edited.phone = "+7 999 123 45 67";
  edited.show_phone = true;
  route.keep = [](json &user) { user["phone"] = "+70000000000"; };
  refused = core->update_profile(key.devices(), edited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the server did not save the phone number");

  route.keep = [](json &user) { user["id"] = 77; };
  refused = core->update_profile(key.devices(), edited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the active account changed");
  EXPECT_FALSE(active().phone);
}

TEST_F(ProfileTest, TheServerMustKeepTheLocationItWasSent) {
  UserProfile edited = active();
  edited.privacy.coordinates = Coordinates{55.75, 37.61, 5.0, 1'700'000'000};
  struct Case {
    const char *name;
    std::function<void(json &)> keep;
    bool ok;
  };
  const Case cases[] = {
      {"moved by less than a metre",
       [](json &u) { u["profile_coordinates"]["latitude"] = 55.750005; }, true},
      {"another timestamp", [](json &u) { u["profile_coordinates"]["timestamp"] = 1'700'000'001; },
       false},
      {"moved by ten metres", [](json &u) { u["profile_coordinates"]["latitude"] = 55.75009; },
       false},
      {"dropped", [](json &u) { u["profile_coordinates"] = nullptr; }, false},
  };
  for (const Case &c : cases) {
    // Stored coordinates equal to the edited ones need no check; clear them between cases.
    UserProfile local = active();
    local.privacy.coordinates.reset();
    ASSERT_TRUE(core->store().update_profile(local));
    route.keep = c.keep;
    auto saved = core->update_profile(edited);
    if (c.ok) {
      EXPECT_TRUE(saved) << c.name << ": " << saved.error().to_string();
    } else {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error().to_string(), "the server did not save the profile location")
          << c.name;
    }
  }
}

TEST(UsernameAppearance, MatchesByColourIgnoringCaseAndByEveryEffectField) {
  const std::string effect = "#112233;fx1={\"style\":\"fire\",\"particles\":true}";
  struct Case {
    std::string sent;
    std::optional<std::string> returned;
    bool kept;
  };
  const Case cases[] = {
      {"#2a8be0", std::nullopt, true},
      {" #AABBCC ", "#aabbcc", true},
      {"#AABBCC", std::nullopt, false},
      {effect, effect, true},
      {effect, "#112233", false},
      {effect, "#112233;fx1={\"style\":\"fire\",\"particles\":false}", false},
  };
  for (const Case &c : cases) {
    const auto kept = ensure_username_appearance_saved(c.sent, c.returned);
    EXPECT_EQ(kept.has_value(), c.kept) << c.sent << " / " << c.returned.value_or("none");
    if (!kept) {
      const std::string text = kept.error().to_string();
      EXPECT_EQ(kept.error().kind(), CoreError::Kind::message);
      EXPECT_NE(text.find(" / The server did not keep the username appearance."), std::string::npos)
          << text;
    }
  }
}

TEST(RegistrationPhone, NormalizesOnlyPlausiblePhoneNumbers) {
  using registration_phone::normalized_phone;
  EXPECT_EQ(normalized_phone(" +7 (999) 123-45-67 "), "+79991234567");
  EXPECT_EQ(normalized_phone("1234567"), "1234567");
  EXPECT_EQ(normalized_phone("123456789012345"), "123456789012345");
  for (const char *refused : {"7+(999)1234567", "123456", "1234567890123456", "phone 1234567", "",
                              "+ 123456", "1234567 ext. 8"})
    EXPECT_FALSE(normalized_phone(refused)) << refused;
}

TEST_F(ProfileTest, TheServerMustKeepTheUsernameAppearance) {
  UserProfile edited = active();
  edited.username_color = "#FF0000";
  route.keep = [](json &user) { user.erase("username_color"); };
  auto refused = core->update_profile(edited);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("Сервер не сохранил"));
  EXPECT_NE(active().username_color, "#FF0000");
}

TEST_F(ProfileTest, TheMessageStyleIsSentForTheAccountTheJobWasFor) {
  const int64_t id = active().id;
  message_style_types::MessageStyle style;
  style.selection_border = {1, 2, 3};
  api.route("POST", "/users/me/message-style", fake::Reply::status_only(204));
  ASSERT_TRUE(core->save_message_style(id, style));
  EXPECT_EQ(requests_to("/users/me/message-style").at(0).body, style.to_json());

  auto refused = core->save_message_style(id + 1, style);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Account changed");
  EXPECT_EQ(requests_to("/users/me/message-style").size(), 1u);
}

TEST_F(ProfileTest, TheStorageSummaryNamesServerQueueAndDatabase) {
  EXPECT_EQ(core->storage_summary(),
            "Server: " + api.base_url() + " | WebSocket: " + core->endpoint().ws_url +
                " | Sync queue: 0 messages, 0 files | Local SQLite: " + legacy_database().string());
}

} // namespace
