/*
 * Checks how the client converts, adds, removes and re-roles chat members, both in chats that live
 * just in the local store and in chats a server holds. The plain tests hand records to the
 * converting functions and compare the resulting rows. The fixture tests call core and then read
 * the store back, so a change has to show in the rows as well as in the returned value. For server
 * chats a fake API records the requests, and a directory holds the server's side of the chat.
 * Signing in shapes many results: it supplies the user id that the owner and self checks compare
 * with, so tests without it depend on the role text.
 */
#include <gtest/gtest.h>

#include <functional>
#include "common/json.hpp"

#include "chat_admin_fixture.hpp"
#include "client_core/service/chat_metadata.hpp"
#include "client_core/service/remote_records.hpp"

namespace {

using client_core::models::ChatKind;
using client_core::service::CoreError;
using velmora::testing::ann_id;
using velmora::testing::bob_id;
using velmora::testing::cy_id;
namespace service = client_core::service;
namespace cr = client_core::protocol::chat_records;

// TEST_F takes the suite name from its class, so this empty subclass gives the tests a suite of
// their own on top of the shared helpers. GoogleTest builds a new fixture object for each test, so
// a test sets up its own sign-in, chats and members.
class ChatMembersTest : public velmora::testing::ChatAdminFixture {};

// ---- server records -----------------------------------------------------------------------

TEST(ServerTimestamp, TheServersFormOnly) {
  // Expected values are UTC seconds since 1970. An offset is subtracted, so 10:15:30-01:30 means
  // 11:45:30 UTC, 5400 seconds after the first case; a missing offset counts as UTC, and a
  // fraction is cut off, not rounded. February 31 rolls over: February 2025 has 28 days, so it
  // lands on March 3. Second 60 also carries, here into 2017-01-01T00:00:00Z. Plus signs and a
  // surplus date part are tolerated, but hour 24, a lower-case t or an offset without its colon
  // gives no value.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"2025-03-01T10:15:30Z", 1740824130},
      {"  2025-03-01T13:15:30+03:00 ", 1740824130},
      {"2025-03-01T10:15:30.999Z", 1740824130},
      {"2025-03-01T10:15:30.250-01:30", 1740829530},
      {"2025-03-01T10:15:30", 1740824130},
      {"+2025-03-01-7T10:15:30Z", 1740824130},
      {"2025-+3-01T10:15:30Z", 1740824130},
      {"2025--03-01T10:15:30Z", std::nullopt},
      {"2025-3a-01T10:15:30Z", std::nullopt},
      {"1970-01-01T00:00:00Z", 0},
      {"2025-02-31T00:00:00Z", service::days_from_civil(2025, 3, 3) * 86400},
      {"2016-12-31T23:59:60Z", 1483228800},
      {"2025-03-01 10:15:30", std::nullopt},
      {"2025-03-01t10:15:30Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-00-01T00:00:00Z", std::nullopt},
      {"2025-03-32T00:00:00Z", std::nullopt},
      {"2025-03T00:00:00Z", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01T10:15Z", std::nullopt},
      {"2025-03-01T10:15:30+0300", std::nullopt},
      {"99999999999-03-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(service::parse_server_timestamp(text), expected) << text;
  // Days are counted from 1970-01-01. 2000-01-01 is day 10957, and January plus a leap February
  // add 60, giving 11017. The count has a year 0, so the last day of year -1 comes directly before
  // 0000-01-01, which is day -719528.
  EXPECT_EQ(service::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(service::days_from_civil(-1, 12, 31), -719529);
}

TEST(MemberRecords, HiddenValuesStayEmpty) {
  cr::RemoteChatMember remote;
  remote.public_user_id = 7;
  remote.username = "bob";
  remote.phone = "+1";
  remote.email = "b@x";
  remote.about = "hi";
  remote.avatar_path = "/a.png";
  remote.role = "moderator";
  remote.show_about = false;
  remote.show_avatar = false;
  // The two show flags blank their fields in different ways: a hidden about becomes an empty
  // string, a hidden avatar becomes no value at all.
  const auto member = service::chat_member_from_remote(3, remote);
  EXPECT_EQ(member.chat_id, 3);
  EXPECT_EQ(member.about, "");
  EXPECT_EQ(member.avatar_path, std::nullopt);
  EXPECT_EQ(member.phone, "+1"); // the server filtered these already
  EXPECT_EQ(member.email, "b@x");
  EXPECT_EQ(member.role, "moderator");

  client_core::models::UserSearchResult found;
  found.public_user_id = 7;
  found.username = "bob";
  found.phone = "+1";
  found.email = "b@x";
  found.birthday = "01-02";
  found.show_birthday = true;
  // A search result takes a stricter path than a member record: phone and email are dropped
  // although the result carries them, while the birthday passes with its show flag set. The role
  // comes from the caller.
  const auto added = service::chat_member_from_search(3, found, "member");
  EXPECT_EQ(added.phone, std::nullopt);
  EXPECT_EQ(added.email, "");
  EXPECT_EQ(added.birthday, "01-02");
  EXPECT_EQ(added.role, "member");
}

// ---- local-only chats ---------------------------------------------------------------------

TEST_F(ChatMembersTest, AddingToALocalChatKeepsOneRowPerUser) {
  const int64_t id = local_chat(ChatKind::group, "member");
  put_member(id, bob_id, "bob", "moderator");

  // An empty list is not an error; the call returns the members already there, which is bob's
  // single row.
  auto none = core->add_chat_members(id, {});
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_EQ(none->size(), 1U);

  // Bob already has a row, so adding him again must not reset moderator to member. Cy is listed
  // twice and the first entry wins, so the stored name is "cy" and not "cy again".
  auto added =
      core->add_chat_members(id, {user(bob_id, "bob"), user(cy_id, "cy"), user(cy_id, "cy again")});
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(added->size(), 2U);
  EXPECT_EQ(member_roles(id), (std::vector<std::string>{"bob:moderator", "cy:member"}));
  EXPECT_EQ(api.request_count(), 0U);
}

TEST_F(ChatMembersTest, WhoMayInvite) {
  struct Case {
    ChatKind kind;
    std::string role;
    bool allowed;
  };
  // Nobody is signed in, so the owner id ann_id matches no one and the role text decides. A
  // channel refuses "member" and also the mere word "owner"; a group lets a plain member invite,
  // and a direct chat even a guest.
  for (const Case &c : std::vector<Case>{{ChatKind::channel, "member", false},
                                         {ChatKind::channel, "owner", false},
                                         {ChatKind::channel, "moderator", true},
                                         {ChatKind::group, "member", true},
                                         {ChatKind::direct, "guest", true}}) {
    SCOPED_TRACE(c.role);
    const int64_t id = local_chat(c.kind, c.role, ann_id);
    auto added = core->add_chat_members(id, {user(cy_id, "cy")});
    EXPECT_EQ(bool(added), c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(added.error().to_string(), "only admins or moderators can invite members");
      EXPECT_TRUE(member_roles(id).empty());
    }
  }
}

TEST_F(ChatMembersTest, RemovalRefusalsInTheirOrder) {
  sign_in();
  struct Case {
    std::string name;
    ChatKind kind;
    std::string role;
    std::optional<int64_t> owner;
    int64_t target;
    std::string refusal;
  };
  // The third case meets two rules at once, as ann is both owner and target, and the owner message
  // must win. "oneself" makes bob the owner so that the self rule is reached. The last case uses a
  // moderator, so permission is granted and the lookup of 99 is what fails.
  const std::vector<Case> cases = {
      {"direct", ChatKind::direct, "admin", ann_id, bob_id,
       "Members cannot be removed from direct chats."},
      {"owner", ChatKind::group, "admin", bob_id, bob_id, "The chat owner cannot be removed."},
      {"owner removing themself", ChatKind::group, "admin", ann_id, ann_id,
       "The chat owner cannot be removed."},
      {"oneself", ChatKind::group, "admin", bob_id, ann_id,
       "Use the leave-chat action to remove yourself."},
      {"plain member", ChatKind::group, "member", std::nullopt, bob_id,
       "Only admins or moderators can remove chat members."},
      {"not a member", ChatKind::group, "moderator", std::nullopt, 99,
       "Chat member was not found."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = local_chat(c.kind, c.role, c.owner);
    put_member(id, bob_id, "bob", "member");
    put_member(id, ann_id, "ann", c.role);
    auto removed = core->remove_chat_member(id, c.target);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().to_string(), c.refusal);
    EXPECT_EQ(member_roles(id).size(), 2U);
  }
}

TEST_F(ChatMembersTest, TheOwnerByIdMayManageWhateverTheRoleText) {
  sign_in();
  // The role text "member" alone would refuse both calls below. They succeed because the signed-in
  // user's id equals the chat's owner id.
  const int64_t id = local_chat(ChatKind::group, "member", ann_id);
  put_member(id, bob_id, "bob", "member");
  put_member(id, cy_id, "cy", "member");
  auto changed = core->set_chat_member_role(id, bob_id, "moderator");
  ASSERT_TRUE(changed) << changed.error().to_string();
  auto removed = core->remove_chat_member(id, cy_id);
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_EQ(member_roles(id), (std::vector<std::string>{"bob:moderator"}));
}

TEST_F(ChatMembersTest, WithoutAProfileOnlyTheRoleTextCounts) {
  // Same role and owner as in the test above, but without a sign-in there is no own id to compare
  // with ann_id, so "member" leads to the refusal.
  const int64_t id = local_chat(ChatKind::group, "member", ann_id);
  put_member(id, bob_id, "bob", "member");
  auto removed = core->remove_chat_member(id, bob_id);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), "Only admins or moderators can remove chat members.");
}

TEST_F(ChatMembersTest, RoleTexts) {
  sign_in();
  const int64_t id = local_chat(ChatKind::group, "admin");
  put_member(id, bob_id, "bob", "member");
  // Text is trimmed and compared without regard to case, then matched as a whole word: " MODERATOR
  // " passes, "mod" does not. "User" is taken as member. An empty second value marks a text that
  // must be refused, which includes the real roles admin and owner.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" MODERATOR ", "moderator"}, {"User", "member"},      {"member\n", "member"},
      {"admin", std::nullopt},      {"owner", std::nullopt}, {"", std::nullopt},
      {"mod", std::nullopt}};
  for (const auto &[text, role] : cases) {
    SCOPED_TRACE(text);
    auto changed = core->set_chat_member_role(id, bob_id, text);
    if (!role) {
      ASSERT_FALSE(changed);
      EXPECT_EQ(changed.error().to_string(), "Role must be either member or moderator.");
      continue;
    }
    ASSERT_TRUE(changed) << changed.error().to_string();
    // The cases share one chat, so each accepted role is the starting point of the next case.
    // "member\n" therefore also shows that setting the role bob already has succeeds.
    EXPECT_EQ(member_roles(id), (std::vector<std::string>{"bob:" + *role}));
  }
}

TEST_F(ChatMembersTest, RoleRefusalsAndOwnRoleChange) {
  sign_in();
  // None of the first three chats has a row for bob, so their refusals also prove that chat kind,
  // ownership and permission are checked before the member is looked up. With 99 in the owned chat
  // those checks pass and the lookup fails.
  const int64_t direct = local_chat(ChatKind::direct, "admin");
  EXPECT_EQ(core->set_chat_member_role(direct, bob_id, "member").error().to_string(),
            "Roles are not available in direct chats.");
  const int64_t owned = local_chat(ChatKind::group, "admin", bob_id);
  EXPECT_EQ(core->set_chat_member_role(owned, bob_id, "member").error().to_string(),
            "The chat owner's role cannot be changed.");
  const int64_t plain = local_chat(ChatKind::group, "member");
  EXPECT_EQ(core->set_chat_member_role(plain, bob_id, "member").error().to_string(),
            "Only chat admins or moderators can assign roles.");
  EXPECT_EQ(core->set_chat_member_role(owned, 99, "member").error().to_string(),
            "Chat member was not found.");

  // Stepping down oneself also changes the chat's own role, so later checks use it.
  const int64_t id = local_chat(ChatKind::group, "moderator");
  put_member(id, ann_id, "ann", "moderator");
  put_member(id, bob_id, "bob", "member");
  ASSERT_TRUE(core->set_chat_member_role(id, ann_id, "member"));
  EXPECT_EQ(chat(id).role, "member");
  EXPECT_EQ(core->remove_chat_member(id, bob_id).error().to_string(),
            "Only admins or moderators can remove chat members.");
}

TEST_F(ChatMembersTest, UnknownChatIdsFailForEveryMethod) {
  // No one is signed in and some arguments are unusable, such as the role "x", yet the missing
  // chat has to be the error reported. The lambdas return the error by value, so it outlives the
  // temporary result it came from.
  const std::vector<std::function<std::optional<CoreError>()>> calls = {
      [&] { return core->chat_members(77).error(); },
      [&] { return core->add_chat_members(77, {}).error(); },
      [&] { return core->remove_chat_member(77, bob_id).error(); },
      [&] { return core->set_chat_member_role(77, bob_id, "x").error(); },
      [&] { return std::optional(core->update_chat_settings(77, {}).error()); },
      [&] { return std::optional(core->set_chat_avatar(77, std::nullopt).error()); },
      [&] { return std::optional(core->set_chat_muted(77, true).error()); },
      [&] { return std::optional(core->set_chat_pinned(77, true).error()); },
      [&] { return std::optional(core->delete_chat(77).error()); },
      [&] { return std::optional(core->start_chat_delete(77).error()); },
      [&] { return std::optional(core->confirm_chat_delete(77, "c", "1").error()); },
      [&] { return std::optional(core->clear_chat_history(77).error()); },
  };
  for (const auto &call : calls) {
    const auto error = call();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CoreError::Kind::chat_missing);
    EXPECT_EQ(error->to_string(), "chat 77 does not exist");
  }
}

// ---- server chats -------------------------------------------------------------------------

TEST_F(ChatMembersTest, AddingOnTheServerStoresItsChatAndMembers) {
  sign_in();
  const int64_t id = server_chat("c-1");
  // The server's c-1 already lists bob. His id is still sent, in the caller's order, and the
  // answer holds three members rather than four.
  auto added = core->add_chat_members(id, {user(cy_id, "cy"), user(bob_id, "bob")});
  ASSERT_TRUE(added) << added.error().to_string();

  const auto sent = requests_to("/messenger/chats/c-1/members");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].body, R"({"member_public_user_ids":[4202,4201]})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-ann");
  EXPECT_FALSE(device_keys.keys().empty()) << "this device's key is published first";

  ASSERT_EQ(added->size(), 3U);
  EXPECT_EQ((*added)[2].public_user_id, cy_id);
  // No member rows were stored beforehand, so all three come from the server's answer. That is why
  // cy appears as "user4202": the server's name is stored, not the one passed in.
  EXPECT_EQ(member_roles(id),
            (std::vector<std::string>{"ann:admin", "bob:member", "user4202:member"}));
  const auto row = chat(id);
  EXPECT_EQ(row.title, "Server c-1");
  EXPECT_EQ(row.subtitle, "last words");
  EXPECT_EQ(row.updated_at, 1767225600); // the record's "2026-01-01T00:00:00Z"
}

TEST_F(ChatMembersTest, AfterAnInvitationTheChatKeyIsSealedForTheListedDevices) {
  sign_in();
  const int64_t id = server_chat("c-1");
  // The chat key must be stored and the device listed before the invitation, because the envelopes
  // are made from that key for the listed devices. One device of ann's is listed, so there is one
  // envelope, addressed to her although cy was invited.
  ASSERT_TRUE(store().set_chat_key(id, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
  list_ann_device("c-1");
  ASSERT_TRUE(core->add_chat_members(id, {user(cy_id, "cy")}));
  const auto envelopes = directory.find("c-1")->key_envelopes;
  ASSERT_EQ(envelopes.size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(envelopes[0])["recipient_public_user_id"], ann_id);

  // A failing upload does not fail the invitation.
  api.route("POST", "/messenger/chats/c-1/key-envelopes",
            velmora::testing::fake_api::Reply::json(500, R"({"error":"try later"})"));
  // Four is ann and bob, who were in the chat from the start, cy from the first call and dee from
  // this one.
  auto added = core->add_chat_members(id, {user(bob_id + 10, "dee")});
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(added->size(), 4U);
}

TEST_F(ChatMembersTest, ARefusedServerCallChangesNothing) {
  sign_in();
  // The row says moderator; the server, which knows better, refuses.
  const int64_t id = server_chat("c-1", "group", "moderator");
  put_member(id, bob_id, "bob", "member");
  put_member(id, ann_id, "ann", "moderator");
  const auto before = member_roles(id);
  const auto row = chat(id);

  // The stored moderator role passes the client's own check, so the request goes out. The error is
  // the server's wording; the client's own refusal reads "Only admins or moderators can remove
  // chat members."
  auto removed = core->remove_chat_member(id, bob_id);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), "only admins can remove members");
  auto changed = core->set_chat_member_role(id, bob_id, "moderator");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().to_string(), "only admins can change roles");
  EXPECT_EQ(member_roles(id), before);
  EXPECT_EQ(chat(id).title, row.title);
  EXPECT_EQ(chat(id).updated_at, row.updated_at);
}

TEST_F(ChatMembersTest, RemovingAndRolesOnTheServer) {
  sign_in();
  const int64_t id = server_chat("c-1");
  put_member(id, ann_id, "ann", "admin");
  put_member(id, bob_id, "bob", "member");

  // Membership is looked up in the stored rows, and cy has none.
  auto missing = core->remove_chat_member(id, cy_id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Chat member was not found.");
  EXPECT_EQ(chat_requests(), 0U) << "refused before the server is asked";

  // The role text is normalized before it is sent, so the request body holds "moderator" without
  // the leading space or capital.
  auto changed = core->set_chat_member_role(id, bob_id, " Moderator");
  ASSERT_TRUE(changed) << changed.error().to_string();
  EXPECT_EQ(requests_to("/messenger/chats/c-1/members/4201/role").at(0).body,
            R"({"role":"moderator"})");
  EXPECT_EQ(member_roles(id), (std::vector<std::string>{"ann:admin", "bob:moderator"}));

  auto removed = core->remove_chat_member(id, bob_id);
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_EQ(member_roles(id), (std::vector<std::string>{"ann:admin"}));
  EXPECT_EQ(directory.find("c-1")->members.size(), 1U);
  EXPECT_EQ(chat(id).title, "Server c-1");
}

TEST_F(ChatMembersTest, EncryptedTitlesStayWhenTheServerRecordComesBack) {
  sign_in();
  server_chat("c-1");
  cr::RemoteChat record;
  record.id = "c-1";
  record.title = "plain";
  record.kind = "group";
  record.role = "admin";
  // While this field holds text, the record's title is ignored and the stored "Stored c-1" stays.
  // A value of blanks alone counts as absent, so the second write takes "plain".
  record.encrypted_metadata = "xchacha20poly1305:v1:AAAA";
  auto written = core->upsert_remote_chat_metadata(record, "", ann_id);
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(written->title, "Stored c-1");
  record.encrypted_metadata = "  ";
  EXPECT_EQ(core->upsert_remote_chat_metadata(record, "", ann_id)->title, "plain");
}

TEST_F(ChatMembersTest, ContactsComeAsMembersOfChatZeroInTheServersOrder) {
  sign_in();
  // Id 9 comes before 3 and zed before abe, so sorting by id or by name would break the test. The
  // second user has no about fields, which must not fail the call.
  api.route("GET", "/users/me/contacts",
            velmora::testing::fake_api::Reply::json(
                200, R"({"users":[{"public_user_id":9,"username":"zed","first_name":"Z",)"
                     R"("last_name":"","role":"member","about":"secret","show_about":false},)"
                     R"({"public_user_id":3,"username":"abe","first_name":"A","last_name":"",)"
                     R"("role":"member"}]})"));
  auto contacts = core->contacts();
  ASSERT_TRUE(contacts) << contacts.error().to_string();
  ASSERT_EQ(contacts->size(), 2U);
  EXPECT_EQ((*contacts)[0].username, "zed");
  EXPECT_EQ((*contacts)[0].about, "");
  EXPECT_EQ((*contacts)[1].username, "abe");
  for (const auto &contact : *contacts)
    EXPECT_EQ(contact.chat_id, 0);

  // Registering the same route again replaces the earlier reply. The server's error text reaches
  // the caller unchanged.
  api.route("GET", "/users/me/contacts",
            velmora::testing::fake_api::Reply::json(403, R"({"error":"contacts are closed"})"));
  EXPECT_EQ(core->contacts().error().to_string(), "contacts are closed");
}

TEST(ChatRecords, DirectChatsBorrowTheOtherMembersAvatar) {
  cr::RemoteChat record;
  record.id = "d";
  record.kind = "direct";
  record.is_private = true;
  record.role = "member";
  record.public_link_slug = "slug";
  cr::RemoteChatMember me, other;
  me.public_user_id = ann_id;
  me.avatar_path = "/me.png";
  other.public_user_id = bob_id;
  other.avatar_path = "/bob.png";
  record.members = {me, other};
  // The record has no avatar of its own, so one is borrowed from a member. Passing ann_id rules
  // out her entry and leaves bob's.
  auto row = service::new_chat_from_remote(record, "sub", ann_id);
  EXPECT_EQ(row.avatar_path, "/bob.png");
  EXPECT_EQ(row.public_link_slug, std::nullopt) << "a private chat's link for a member";
  // Without an own id no member can be ruled out, so the first in the list supplies the avatar.
  EXPECT_EQ(service::new_chat_from_remote(record, "sub", std::nullopt).avatar_path, "/me.png");
  record.members[1].show_avatar = false;
  // A hidden avatar leaves the chat without one; it does not fall back to ann's.
  EXPECT_EQ(service::new_chat_from_remote(record, "sub", ann_id).avatar_path, std::nullopt);
  record.kind = "Direct";
  record.role = "moderator";
  // With no own id, "direct" gave "/me.png" above, but the capitalized "Direct" borrows nothing,
  // although the row's kind still comes out as direct. The link now appears because the role is
  // moderator; as a member the same private chat showed none.
  row = service::new_chat_from_remote(record, "sub", std::nullopt);
  EXPECT_EQ(row.avatar_path, std::nullopt);
  EXPECT_EQ(row.kind, ChatKind::direct);
  EXPECT_EQ(row.public_link_slug, "slug");
}

} // namespace
