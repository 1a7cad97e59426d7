#include "client_core/service/chat_creation.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"

#include "chat_admin_fixture.hpp"
#include "client_core/crypto.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/service/chat_metadata.hpp"
#include "client_core/service/remote_records.hpp"
#include "client_core/storage/open_steps.hpp"
#include "support/fake_api/message_log.hpp"

namespace {

namespace cc = client_core::service::chat_creation;

bool all_digits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

TEST(ChatSlug, LettersDigitsAndSingleDashes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Team Chat!", "team-chat"}, {" -- a _ - b -- ", "a-b"},
      {"Чат друзей", "chat"},      {"", "chat"},
      {"Ab1/2.c", "ab12c"},        {"x\t\ny", "x-y"},
      {"Привет world", "world"},
  };
  for (const auto &[text, slug] : cases)
    EXPECT_EQ(cc::slug_base(text), slug) << text;
}

TEST(ChatSlug, FromATypedLink) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://chats.example/my_group?x=1", "my-group"},
      {"http://host/a/b#top", "ab"},
      {"  My Group  ", "my-group"},
      {"///", "chat"},
      {"??", "chat"},
      {"HTTPS://host/x", "hostx"}, // only a lower-case scheme is removed
  };
  for (const auto &[link, slug] : cases)
    EXPECT_EQ(cc::slug_from_public_link(link), slug) << link;
}

TEST(ChatSlug, GeneratedFromTheTitleWithEightDigits) {
  for (const auto &[title, base] : std::vector<std::pair<std::string, std::string>>{
           {"Team Chat", "team-chat-"}, {"Чат", "chat-"}}) {
    const std::string slug = cc::generated_slug(title);
    ASSERT_TRUE(slug.starts_with(base)) << slug;
    EXPECT_EQ(slug.size(), base.size() + 8);
    EXPECT_TRUE(all_digits(std::string_view(slug).substr(base.size()))) << slug;
  }
}

TEST(ChatLink, VisibleWhenPublicOrManaged) {
  client_core::protocol::chat_records::RemoteChat chat;
  for (const std::string role : {"owner", "admin", "moderator", "member", "guest"}) {
    chat.role = role;
    chat.is_private = false;
    EXPECT_TRUE(client_core::service::visible_remote_chat_link(chat)) << role;
    chat.is_private = true;
    EXPECT_EQ(client_core::service::visible_remote_chat_link(chat),
              role == "owner" || role == "admin" || role == "moderator")
        << role;
  }
}

// ---- creating chats ------------------------------------------------------------------------

namespace {

namespace models = client_core::models;
namespace fake = velmora::testing::fake_api;
using velmora::testing::ann_id;
using velmora::testing::bob_id;
using velmora::testing::cy_id;

class NewChatTest : public velmora::testing::ChatAdminFixture {
protected:
  client_core::service::NewChatForm form(std::string title, ChatKind kind) {
    client_core::service::NewChatForm out;
    out.title = std::move(title);
    out.kind = kind;
    return out;
  }

  int64_t chat_rows() {
    return store().connection().query_one<int64_t>("SELECT count(*) FROM chats").value();
  }

  std::optional<std::string> stored_key(int64_t chat_id) {
    auto key = store().chat_key(chat_id);
    EXPECT_TRUE(key);
    if (!key || !*key) return std::nullopt;
    return (*key)->str();
  }

  // The title and description the creation request sealed, opened with `key`.
  static nlohmann::json opened_metadata(const fake::Request &request, const std::string &key) {
    const auto body = nlohmann::json::parse(request.body);
    const auto opened =
        client_core::crypto::decrypt_text(key, body.at("encrypted_metadata").get<std::string>());
    EXPECT_TRUE(opened) << opened.error();
    return opened ? nlohmann::json::parse(*opened) : nlohmann::json();
  }

  static models::UserSearchResult bob_with_profile() {
    models::UserSearchResult bob = user(bob_id, "bob");
    bob.avatar_path = "avatars/bob.png";
    bob.about = "  Bob here \n";
    return bob;
  }
};

} // namespace

TEST(ChatMemberFromProfile, ThePublicFieldsAsAdminOnline) {
  models::UserProfile profile;
  profile.username = "ann";
  profile.first_name = "Ann";
  profile.last_name = "Lee";
  profile.phone = "+100";
  profile.email = "ann@example.test";
  profile.avatar_path = "a.png";
  profile.about = "about";
  profile.birthday = "2000-01-02";
  profile.username_color = "#112233";
  profile.privacy.coordinates = models::Coordinates{1.5, 2.5, std::nullopt, 0};
  for (const bool shown : {false, true}) {
    profile.show_phone = profile.show_email = profile.show_avatar = profile.show_about =
        profile.show_username_color = profile.show_first_name = profile.show_last_name = shown;
    profile.privacy.birthday = shown ? "contacts" : "nobody";
    profile.privacy.last_seen = shown ? "everyone" : "nobody";
    const auto member = client_core::service::chat_member_from_profile(7, ann_id, profile);
    EXPECT_EQ(member.chat_id, 7);
    EXPECT_EQ(member.public_user_id, ann_id);
    EXPECT_EQ(member.username, "ann");
    EXPECT_EQ(member.first_name, "Ann");
    EXPECT_EQ(member.last_name, "Lee");
    EXPECT_EQ(member.birthday, "2000-01-02"); // not behind a flag
    EXPECT_EQ(member.phone, shown ? std::optional<std::string>("+100") : std::nullopt);
    EXPECT_EQ(member.email, shown ? "ann@example.test" : "");
    EXPECT_EQ(member.avatar_path, shown ? std::optional<std::string>("a.png") : std::nullopt);
    EXPECT_EQ(member.about, shown ? "about" : "");
    EXPECT_EQ(member.username_color, shown ? std::optional<std::string>("#112233") : std::nullopt);
    for (const bool flag : {member.show_phone, member.show_email, member.show_avatar,
                            member.show_about, member.show_username_color, member.show_first_name,
                            member.show_last_name, member.show_birthday, member.show_last_seen})
      EXPECT_EQ(flag, shown);
    EXPECT_EQ(member.profile_coordinates, profile.privacy.coordinates);
    EXPECT_EQ(member.role, "admin");
    EXPECT_EQ(member.status, "online");
    EXPECT_EQ(member.last_seen_label, "online");
  }
}

TEST_F(NewChatTest, AnEmptyTitleMakesNothing) {
  sign_in();
  auto made = core->create_local_chat(form(" \n\t ", ChatKind::group));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().to_string(), "message body is empty");
  EXPECT_EQ(chat_rows(), 0);
  EXPECT_EQ(chat_requests(), 0U);
}

TEST_F(NewChatTest, SignedOutTheChatExistsOnThisDeviceOnly) {
  struct Case {
    ChatKind kind;
    std::optional<std::string> link;
    std::string slug_start; // the whole slug when a link was typed
    bool switches;          // the three switches as stored
    std::string description;
    std::optional<std::string> avatar;
  };
  const std::vector<Case> cases{
      {ChatKind::group, std::nullopt, "team-chat-", false, "", std::nullopt},
      {ChatKind::group, " https://links.example/My_Group?x=1#top ", "my-group", false, "",
       std::nullopt},
      {ChatKind::channel, "   ", "team-chat-", true, "", std::nullopt},
      {ChatKind::direct, "bob", "bob", false, "Bob here", "avatars/bob.png"},
  };
  for (const Case &c : cases) {
    auto request = form("  Team Chat  ", c.kind);
    request.public_link = c.link;
    request.profile_background = " solid:#123 ";
    request.profile_background_photo = "pictures/back.png";
    request.members = {bob_with_profile(), user(cy_id, "cy")};
    auto made = core->create_local_chat(request);
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_FALSE(made->remote_id);
    EXPECT_EQ(made->title, "Team Chat");
    EXPECT_EQ(made->kind, c.kind);
    EXPECT_EQ(made->role, "admin");
    EXPECT_EQ(made->description, c.description);
    EXPECT_EQ(made->avatar_path, c.avatar);
    EXPECT_EQ(made->admin_only_messages, c.switches);
    EXPECT_EQ(made->admin_only_invites, c.switches);
    EXPECT_TRUE(made->allow_message_editing);
    EXPECT_EQ(made->profile_background, "solid:#123"); // the store trims it
    EXPECT_EQ(made->profile_background_photo, "pictures/back.png");
    EXPECT_FALSE(made->created_by_public_user_id);
    ASSERT_TRUE(made->public_link_slug);
    if (c.link && c.link->find_first_not_of(' ') != std::string::npos) {
      EXPECT_EQ(*made->public_link_slug, c.slug_start);
    } else {
      EXPECT_TRUE(made->public_link_slug->starts_with(c.slug_start)) << *made->public_link_slug;
      EXPECT_EQ(made->public_link_slug->size(), c.slug_start.size() + 8);
    }
    EXPECT_EQ(made->public_link_url, models::public_chat_link_url(*made->public_link_slug));
    EXPECT_EQ(chat(made->id).title, "Team Chat");
    EXPECT_FALSE(stored_key(made->id)) << "made on first use";
    EXPECT_EQ(member_roles(made->id), (std::vector<std::string>{"bob:member", "cy:member"}));
  }
  EXPECT_EQ(chat_requests(), 0U);
}

TEST_F(NewChatTest, SignedInTheServerMakesItAndTheKeyIsStoredAndSealed) {
  sign_in();
  list_ann_device("chat-1"); // the id the server gives its next chat
  auto request = form("  News  ", ChatKind::channel);
  request.description = " About ";
  request.public_link = "https://links.example/My_Chan?x=1";
  request.is_private = true;
  request.admin_only_messages = request.admin_only_invites = false;
  request.allow_message_editing = false;
  request.profile_background = " solid:#123 ";
  request.profile_background_photo = " data:image/png;base64,AAAA ";
  request.members = {user(bob_id, "bob")};
  auto made = core->create_local_chat(request);
  ASSERT_TRUE(made) << made.error().to_string();

  const auto sent = requests_to("/messenger/chats");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-ann");
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body.at("title"), "News");
  EXPECT_EQ(body.at("description"), "About");
  EXPECT_EQ(body.at("kind"), "channel");
  EXPECT_EQ(body.at("public_link_slug"), "my-chan");
  EXPECT_EQ(body.at("public_link_url"), models::public_chat_link_url("my-chan"));
  EXPECT_EQ(body.at("member_public_user_ids"), nlohmann::json::array({bob_id}));
  EXPECT_EQ(body.at("is_private"), true);
  for (const char *forced : {"admin_only_messages", "admin_only_invites", "allow_message_editing"})
    EXPECT_EQ(body.at(forced), true) << forced;
  EXPECT_EQ(body.at("profile_background"), "solid:#123");
  EXPECT_EQ(body.at("profile_background_photo"), "data:image/png;base64,AAAA");

  EXPECT_EQ(made->remote_id, "chat-1");
  EXPECT_EQ(made->title, "News");
  EXPECT_EQ(made->description, "About");
  EXPECT_EQ(made->kind, ChatKind::channel);
  EXPECT_EQ(made->role, "admin");
  EXPECT_EQ(made->created_by_public_user_id, ann_id);
  EXPECT_TRUE(made->is_private);
  EXPECT_EQ(made->public_link_slug, "my-chan");
  EXPECT_EQ(made->profile_background, "solid:#123");
  EXPECT_EQ(made->updated_at, 1767225600); // the record's "2026-01-01T00:00:00Z"
  EXPECT_EQ(member_roles(made->id), (std::vector<std::string>{"ann:admin", "bob:member"}));

  // The stored key opens the server's sealed title and description, and was sealed for the
  // listed device.
  const auto key = stored_key(made->id);
  ASSERT_TRUE(key);
  EXPECT_EQ(opened_metadata(sent[0], *key),
            (nlohmann::json{{"title", "News"}, {"description", "About"}}));
  const auto envelopes = directory.find("chat-1")->key_envelopes;
  ASSERT_EQ(envelopes.size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(envelopes[0]).at("recipient_public_user_id"), ann_id);

  // This device's key went to the server right before the chat, the envelopes right after.
  std::vector<std::string> order;
  for (const auto &r : api.requests())
    if (r.method == "POST") order.push_back(r.path);
  const auto at = std::find(order.begin(), order.end(), "/messenger/chats");
  ASSERT_NE(at, order.end());
  ASSERT_NE(at, order.begin());
  EXPECT_EQ(*(at - 1), "/users/me/device-key");
  ASSERT_NE(at + 1, order.end());
  EXPECT_EQ(*(at + 1), "/messenger/chats/chat-1/key-envelopes");
}

namespace {

// A forked creation killed at one step hands its keyring entries back through this file first,
// as the keyring daemon would keep them.
std::shared_ptr<velmora::testing::MemoryKeyring> child_keyring;
std::filesystem::path child_entries;
std::string_view crash_step;
void hand_back_and_die(std::string_view step) {
  if (step != crash_step) return;
  std::ofstream(child_entries) << nlohmann::json(child_keyring->entries()).dump();
  ::raise(SIGKILL);
}

} // namespace

TEST_F(NewChatTest, AChatMadeOnTheServerByAKilledCreationGetsItsKeyAtTheNextSync) {
  sign_in();
  list_ann_device("chat-1");
  child_keyring = keyring;
  child_entries = velmora::testing::test_folder() / "child-keyring.json";
  crash_step = "chat created on server";
  const pid_t child = ::fork();
  if (child == 0) {
    common::step_hook::set(&hand_back_and_die);
    auto opened = client_core::service::ClientCore::open_database(database());
    if (!opened) ::_exit(1);
    auto request = form("Team", ChatKind::group);
    request.public_link = "team-room";
    (void)opened->create_local_chat(request);
    ::_exit(3); // the step was never reached
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  std::ifstream in(child_entries);
  keyring->restore(nlohmann::json::parse(in).get<std::map<std::string, std::string>>());
  EXPECT_EQ(chat_rows(), 0);
  ASSERT_EQ(directory.find("chat-1")->key_envelopes.size(), 0U);

  // The next sync stores the chat with the key that sealed its title, and seals it for the
  // members' devices.
  fake::MessageLog messages(api);
  auto synced = core->sync_remote_state_from(true);
  ASSERT_TRUE(synced) << synced.error().to_string();
  auto row = store().chat_by_remote_id("chat-1");
  ASSERT_TRUE(row && *row);
  const auto key = stored_key((*row)->id);
  ASSERT_TRUE(key);
  std::vector<fake::Request> sent;
  for (const auto &request : requests_to("/messenger/chats"))
    if (request.method == "POST") sent.push_back(request);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(opened_metadata(sent[0], *key), (nlohmann::json{{"title", "Team"}, {"description", ""}}));
  const auto envelopes = directory.find("chat-1")->key_envelopes;
  ASSERT_FALSE(envelopes.empty());
  EXPECT_EQ(nlohmann::json::parse(envelopes[0]).at("recipient_public_user_id"), ann_id);
  EXPECT_EQ(store().connection().query_one<int64_t>("SELECT count(*) FROM pending_chat_keys").value(),
            0);
}

TEST_F(NewChatTest, AFinishedCreationKeepsNoPendingKey) {
  sign_in();
  auto made = core->create_local_chat(form("Team", ChatKind::group));
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(store().connection().query_one<int64_t>("SELECT count(*) FROM pending_chat_keys").value(),
            0);
  // A refused creation keeps its key: the server may have made the chat all the same.
  api.route("POST", "/messenger/chats",
            [](const fake::Request &) { return fake::Reply::json(502, R"({"error":"gateway"})"); });
  ASSERT_FALSE(core->create_local_chat(form("Other", ChatKind::group)));
  EXPECT_EQ(store().connection().query_one<int64_t>("SELECT count(*) FROM pending_chat_keys").value(),
            1);
}

TEST_F(NewChatTest, WhatTheServerAnswersIsStoredAndTheKeyKeptWithoutASession) {
  sign_in();
  // The server answers a record of its own, and the session ends while it does: the key that
  // sealed the server's title must still be stored, though nothing can be uploaded.
  const auto path = database();
  api.route("POST", "/messenger/chats", [path](const fake::Request &) {
    auto other = client_core::storage::SqliteStore::open(path);
    if (other) (void)other->clear_auth_session();
    nlohmann::ordered_json bob{{"public_user_id", bob_id},
                               {"username", "bob"},
                               {"first_name", "Bob"},
                               {"last_name", ""},
                               {"avatar_path", "srv/bob.png"},
                               {"show_avatar", true},
                               {"role", "member"}};
    nlohmann::ordered_json ann{{"public_user_id", ann_id},
                               {"username", "ann"},
                               {"first_name", "Ann"},
                               {"last_name", ""},
                               {"avatar_path", "srv/ann.png"},
                               {"show_avatar", true},
                               {"role", "owner"}};
    nlohmann::ordered_json record{{"id", "srv-9"},
                                  {"title", "Server title"},
                                  {"kind", "direct"},
                                  {"description", "   "},
                                  {"public_link_slug", "srv-slug"},
                                  {"is_private", true},
                                  {"admin_only_messages", false},
                                  {"admin_only_invites", false},
                                  {"allow_message_editing", true},
                                  {"role", "member"},
                                  {"created_by_public_user_id", ann_id},
                                  {"updated_at", "not a time"},
                                  {"members", nlohmann::ordered_json::array({ann, bob})}};
    return fake::Reply::json(200, record.dump());
  });
  auto request = form("Mine", ChatKind::direct);
  request.members = {bob_with_profile()};
  auto made = core->create_local_chat(request);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->remote_id, "srv-9");
  EXPECT_EQ(made->title, "Mine");
  EXPECT_EQ(made->description, "Bob here");
  EXPECT_EQ(made->kind, ChatKind::direct);
  EXPECT_EQ(made->role, "member");
  EXPECT_EQ(made->avatar_path, "srv/bob.png"); // the other member's, not Ann's
  // The server's slug wins; the link it did not send is the one made here.
  EXPECT_EQ(made->public_link_slug, "srv-slug");
  ASSERT_TRUE(made->public_link_url);
  EXPECT_TRUE(made->public_link_url->starts_with(models::public_chat_link_url("mine-")));
  EXPECT_EQ(member_roles(made->id), (std::vector<std::string>{"ann:owner", "bob:member"}));

  const auto key = stored_key(made->id);
  ASSERT_TRUE(key);
  const auto sent = requests_to("/messenger/chats");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(opened_metadata(sent[0], *key)["title"], "Mine");
  EXPECT_TRUE(requests_to("/messenger/chats/srv-9/key-envelopes").empty());
}

TEST_F(NewChatTest, FailuresBeforeTheServerChatExistsStoreNothing) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::optional<std::string> photo;
    std::string error;
    size_t creations; // requests to make the chat
  };
  const std::vector<Case> cases{
      {"photo", [] {}, "pictures/missing.png", "the image file could not be read", 0},
      {"refusal",
       [&] {
         api.route("POST", "/messenger/chats",
                   fake::Reply::json(403, R"({"error":"you may not make chats"})"));
       },
       std::nullopt, "you may not make chats", 1},
      // Last: the failure stays scripted.
      {"device key",
       [&] {
         device_keys.fail_algorithm("x25519+ed25519",
                                    fake::Reply::json(503, R"({"error":"keys are resting"})"));
       },
       std::nullopt, "keys are resting", 0},
  };
  sign_in();
  for (const Case &c : cases) {
    c.setup();
    const size_t before = requests_to("/messenger/chats").size();
    auto request = form("Team", ChatKind::group);
    request.profile_background_photo = c.photo;
    auto made = core->create_local_chat(request);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().to_string(), c.error) << c.name;
    EXPECT_EQ(requests_to("/messenger/chats").size() - before, c.creations) << c.name;
    EXPECT_EQ(chat_rows(), 0) << c.name;
  }
}

TEST_F(NewChatTest, AFailureAfterTheRowKeepsTheRowAndItsKey) {
  sign_in();
  ASSERT_TRUE(store().connection().execute_batch(
      "CREATE TRIGGER refuse_members BEFORE INSERT ON chat_members "
      "BEGIN SELECT RAISE(ABORT, 'members refused'); END;"));
  auto made = core->create_local_chat(form("Team", ChatKind::group));
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().to_string().starts_with("database error:")) << made.error().to_string();
  // The server chat exists; so do its row and the key its title is sealed with, and the next
  // sync or creation meets them by the server id.
  auto row = store().chat_by_remote_id("chat-1");
  ASSERT_TRUE(row && *row);
  const auto key = stored_key((*row)->id);
  ASSERT_TRUE(key);
  EXPECT_EQ(opened_metadata(requests_to("/messenger/chats").at(0), *key)["title"], "Team");
}

TEST_F(NewChatTest, ARowTheServerIdMeetsKeepsItsOldKeyReadable) {
  sign_in();
  models::NewChat earlier;
  earlier.remote_id = "chat-1"; // the id the server gives its next chat
  earlier.title = "Earlier";
  earlier.kind = ChatKind::group;
  const auto row = store().upsert_remote_chat(earlier);
  ASSERT_TRUE(row);
  const std::string old_key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  ASSERT_TRUE(store().set_chat_key(row->id, old_key));
  const auto sealed = client_core::crypto::encrypt_text(old_key, "said before");
  ASSERT_TRUE(sealed);

  auto made = core->create_local_chat(form("Team", ChatKind::group));
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->id, row->id);
  const auto key = stored_key(made->id);
  ASSERT_TRUE(key);
  EXPECT_NE(*key, old_key);
  EXPECT_EQ(core->decrypt_chat_text(made->id, *sealed).value(), "said before");
}
