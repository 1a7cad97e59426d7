// Location messages, this user's live position and the map markers, against the loopback API
// server's location desk, at a fixed time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

#include "chat_admin_fixture.hpp"
#include "client_core/service/chat_keys.hpp"
#include "support/fake_api/location_desk.hpp"
#include "support/fake_api/message_log.hpp"

namespace {

namespace models = client_core::models;
namespace lt = location_ui::location_types;
namespace fake = velmora::testing::fake_api;
using client_core::service::LocationMarker;
using models::ChatKind;
using velmora::testing::ann_id;
using velmora::testing::bob_id;
using velmora::testing::cy_id;

// Every age and expiry below is an offset from this value, so limits can be tested to the second
// without reading the real clock.
constexpr int64_t desk_now = 1'700'000'000; // the desk's clock as well
constexpr std::string_view needs_server_chat = "Live location requires a server chat";
constexpr std::string_view out_of_date = "Location is out of date";

// Builds a valid position whose age depends on the timestamp alone. The type defaults to a live
// location; tests of the static kind pass "location_static".
lt::Location place(int64_t timestamp, std::string type = "location_live") {
  lt::Location location;
  location.type = std::move(type);
  location.coordinates = {55.75, 37.61, 12.5, timestamp};
  location.name = "Office";
  return location;
}

// Coordinates in the form a member's profile carries them. Tests give each one a different
// latitude, so a marker can be traced back to its source.
std::string coordinates_json(double latitude, int64_t timestamp) {
  return lt::Coordinates{latitude, 10.0, std::nullopt, timestamp}.to_json();
}

// Runs the core against fake server parts and a local store. A chat used here has two halves, one
// in the server's directory and one in the store, tied together by the remote id; keyed_chat
// writes both.
class Locations : public velmora::testing::ChatAdminFixture {
protected:
  void SetUp() override {
    ChatAdminFixture::SetUp();
    sign_in();
    directory.add_user("tok-cy", cy_id, "cy");
  }

  // A server chat of Ann, Bob and Cy with a key on this device; members may carry the
  // coordinates of their profiles.
  int64_t keyed_chat(std::string id, std::string kind,
                     std::vector<fake::ChatMemberEntry> members = {}) {
    fake::ChatEntry entry;
    entry.id = id;
    entry.title = "Chat " + id;
    entry.kind = kind;
    // Without a list the chat has Ann as admin and Bob as member. Other members, Cy included, come
    // in through the argument.
    entry.members = members.empty()
                        ? std::vector<fake::ChatMemberEntry>{{ann_id, "admin"}, {bob_id, "member"}}
                        : std::move(members);
    directory.add_chat(entry);
    // The local half: the same remote id, title and kind as the server entry, so that the core can
    // match this row with the server's chat.
    models::NewChat chat;
    chat.remote_id = id;
    chat.title = entry.title;
    chat.kind = models::from_db<ChatKind>(kind);
    chat.role = "admin";
    chat.updated_at = 1;
    auto written = store().upsert_remote_chat(chat);
    EXPECT_TRUE(written) << written.error().message();
    // The key has to be there before a test seals or publishes anything for this chat, because
    // chat_key reads it from the store.
    EXPECT_TRUE(store().ensure_chat_key(written->id));
    // This is the local row id, which the core calls take. Routes and published entries use the
    // remote id, such as "c-1".
    return written ? written->id : 0;
  }
  std::string chat_key(int64_t chat_id) {
    // Copied into a string within the same expression, because the view points into a key object
    // that may be gone once the statement ends.
    return std::string(store().chat_key(chat_id).value()->view());
  }
  // What another member's device publishes: the position sealed with the chat key.
  std::string sealed(int64_t chat_id, std::string_view text) {
    // The chat's kind picks the encryption scheme, so the payload has the prefix the core expects
    // for that chat.
    auto encrypted = client_core::service::chat_keys::encrypt_message_for_chat(
        chat(chat_id).kind, chat_key(chat_id), text);
    EXPECT_TRUE(encrypted);
    return encrypted.value_or("");
  }
  // One entry of the server's list of live positions. The entry's own updated_at is separate from
  // the timestamp sealed inside the payload, and the tests let each of them go stale on its own.
  static std::string published(int64_t user, const std::string &chat_id, const std::string &payload,
                               int64_t updated_at,
                               std::optional<int64_t> expires_at = std::nullopt) {
    nlohmann::ordered_json entry{{"updated_at", updated_at},
                                 {"chat_id", chat_id},
                                 {"public_user_id", user},
                                 {"username", "user" + std::to_string(user)},
                                 {"encrypted_payload", payload}};
    // Left out altogether when not given, rather than sent as null, so entries without an expiry
    // are covered too.
    if (expires_at) entry["expires_at"] = *expires_at;
    return entry.dump();
  }
  static std::string list(const std::vector<std::string> &entries) {
    std::string out = "[";
    // A size above 1 means an entry already follows the opening bracket, so the comma goes between
    // entries and an empty list stays "[]".
    for (const std::string &entry : entries)
      out += (out.size() > 1 ? "," : "") + entry;
    return out + "]";
  }
  // Turns the request bodies kept by the desk back into actions, in the order they arrived. A JSON
  // null becomes an empty optional, which keeps "not sent" apart from an empty string.
  std::vector<lt::LiveAction> actions() {
    std::vector<lt::LiveAction> out;
    for (const std::string &body : desk.actions()) {
      // Since this value is const, operator[] cannot add a missing key and requires it to exist:
      // each body must carry all four keys, with null for those that have no value.
      const auto json = nlohmann::json::parse(body);
      lt::LiveAction action;
      action.action = json["action"];
      if (!json["duration_seconds"].is_null()) action.duration_seconds = json["duration_seconds"];
      if (!json["source"].is_null()) action.source = json["source"];
      if (!json["encrypted_payload"].is_null())
        action.encrypted_payload = json["encrypted_payload"];
      out.push_back(std::move(action));
    }
    return out;
  }
  size_t requests_under(std::string_view prefix) const {
    size_t n = 0;
    for (const auto &request : api.requests())
      if (request.path.starts_with(prefix)) ++n;
    return n;
  }

  // Both are built on the base fixture's api, which exists by then because base classes are
  // constructed before members.
  fake::LocationDesk desk{api};
  fake::MessageLog log{api};
};

// A live location is refused before anything is stored, while a static one is written as a message
// row first and then sent, so its failure leaves a row behind.
TEST_F(Locations, ALiveLocationNeedsAServerChatAStaticOneGoesTheTextRoad) {
  const int64_t local = local_chat(ChatKind::group);
  auto live = core->send_location(local, place(desk_now), std::nullopt);
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().to_string(), needs_server_chat);
  // No row at all, not even a failed one: the refusal comes ahead of the insert.
  EXPECT_EQ(store().connection().query_one<int64_t>("SELECT COUNT(*) FROM messages").value(), 0);

  // Signed in, a chat of this device alone cannot deliver: the row stays, marked failed.
  auto stuck = core->send_location(local, place(desk_now, "location_static"), std::nullopt);
  ASSERT_FALSE(stuck);
  auto rows = store().latest_messages_from(local, 10, std::nullopt).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, models::MessageStatus::failed);
  // The failed row still holds the complete location, encoded as the message body.
  EXPECT_EQ(lt::Location::decode(rows[0].body), place(desk_now, "location_static"));

  const int64_t server = keyed_chat("c-1", "group");
  auto sent = core->send_location(server, place(desk_now, "location_static"), std::nullopt);
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(sent->status, models::MessageStatus::synced);
  EXPECT_TRUE(sent->server_message_id);
  EXPECT_EQ(lt::Location::decode(sent->body), place(desk_now, "location_static"));
  const auto posted = log.messages("c-1");
  ASSERT_EQ(posted.size(), 1u);
  // The server gets an empty plain body. The location travels in the encrypted payload, which
  // decrypts to exactly the encoded text.
  EXPECT_EQ(posted[0].body, "");
  auto decrypted = core->decrypt_chat_text(server, posted[0].encrypted_payload.value_or(""));
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(*decrypted, place(desk_now, "location_static").encode().value());

  lt::Location bad = place(desk_now, "location_static");
  // Latitude ends at 90 degrees, so 91 is out of range although the chat, key and timestamp are
  // all fine.
  bad.coordinates.latitude = 91;
  auto refused = core->send_location(server, bad, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Invalid geographic coordinates");
}

// Both ends of the window are inclusive: with now at 1'700'000'000, a position stamped
// 1'699'999'880 is accepted and one stamped a second earlier is not.
TEST_F(Locations, OwnPositionsMayBeTwoMinutesOldOrAMinuteAhead) {
  const int64_t chat_id = keyed_chat("c-1", "group");
  struct Case {
    int64_t offset;
    bool accepted;
  };
  for (const Case c :
       {Case{-120, true}, Case{-121, false}, Case{60, true}, Case{61, false}, Case{0, true}}) {
    SCOPED_TRACE(c.offset);
    // No "start" comes before these updates, so what decides each case is the age of the position.
    auto state = core->publish_participant_location(chat_id, "share-1", "update", std::nullopt,
                                                    place(desk_now + c.offset), desk_now);
    EXPECT_EQ(static_cast<bool>(state), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(state.error().to_string(), out_of_date);
    }
  }
  // Offsets -120, 60 and 0 reached the desk. The two refused positions were stopped in the client
  // and sent no action.
  EXPECT_EQ(desk.actions().size(), 3u);
}

// A direct chat is sealed with the double-ratchet scheme, groups and channels with the sender-key
// one. The prefix names the scheme, and the same payload must open again through
// decrypt_chat_text.
TEST_F(Locations, TheSchemeFollowsTheChatKind) {
  const int64_t direct = keyed_chat("c-d", "direct");
  const int64_t group = keyed_chat("c-g", "group");
  const int64_t channel = keyed_chat("c-c", "channel");
  for (const int64_t chat_id : {direct, group, channel})
    ASSERT_TRUE(core->publish_participant_location(chat_id, "share", "start", 900, place(desk_now),
                                                   desk_now));
  const auto sent = actions();
  ASSERT_EQ(sent.size(), 3u);
  const std::vector<std::pair<int64_t, std::string>> expected = {
      {direct, "double-ratchet:xchacha20poly1305:v1:"},
      {group, "sender-key:xchacha20poly1305:v1:"},
      {channel, "sender-key:xchacha20poly1305:v1:"}};
  // The desk keeps actions in order of arrival, so index i here is the i-th chat of the loop
  // above.
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string payload = sent[i].encrypted_payload.value_or("");
    EXPECT_TRUE(payload.starts_with(expected[i].second)) << payload;
    auto text = core->decrypt_chat_text(expected[i].first, payload);
    ASSERT_TRUE(text);
    EXPECT_EQ(lt::Location::decode(*text), place(desk_now));
  }
}

// Follows one share, "share-1", through its life: after start and update there is one marker,
// after stop there is none. Each step depends on the state the desk kept from the step before.
TEST_F(Locations, ALiveLocationStartedUpdatedAndStopped) {
  const int64_t chat_id = keyed_chat("c-1", "group");
  const int64_t local = local_chat(ChatKind::group);
  auto refused = core->publish_participant_location(local, "share-1", "stop", std::nullopt,
                                                    std::nullopt, desk_now);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), needs_server_chat);
  // The refusal happens in the client: even a "stop", which has no position to seal, sends nothing
  // for a chat without a server side.
  EXPECT_TRUE(desk.actions().empty());

  auto started = core->publish_participant_location(chat_id, "share-1", "start", 900,
                                                    place(desk_now - 5), desk_now);
  ASSERT_TRUE(started) << started.error().to_string();
  // The expiry counts from now and not from the position's timestamp, which is five seconds older:
  // 1'700'000'000 + 900 gives 1'700'000'900.
  EXPECT_EQ(started->expires_at, desk_now + 900);
  EXPECT_FALSE(started->stopped);
  auto seen = core->location_markers(chat_id, std::nullopt, desk_now);
  ASSERT_TRUE(seen) << seen.error().to_string();
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->at(0).coordinates, place(desk_now - 5).coordinates);

  // The desk's clock and the time passed to the core are separate, so both are moved by the same
  // 30 seconds.
  desk.set_now(desk_now + 30);
  // Two seconds old at the new time, well inside the allowed age. The changed latitude tells this
  // position from the first one.
  lt::Location moved = place(desk_now + 28);
  moved.coordinates.latitude = 55.8;
  auto updated = core->publish_participant_location(chat_id, "share-1", "update", std::nullopt,
                                                    moved, desk_now + 30);
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(updated->updated_at, desk_now + 30);
  seen = core->location_markers(chat_id, std::nullopt, desk_now + 30);
  ASSERT_TRUE(seen);
  // Still a single marker: the update replaced the position of the share instead of adding a
  // second one.
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->at(0).coordinates.latitude, 55.8);

  auto stopped = core->publish_participant_location(chat_id, "share-1", "stop", std::nullopt,
                                                    std::nullopt, desk_now + 40);
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  EXPECT_TRUE(stopped->stopped);
  seen = core->location_markers(chat_id, std::nullopt, desk_now + 40);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty());
  // Compared as raw text, so the key order counts and the unused fields must be sent as explicit
  // nulls.
  EXPECT_EQ(
      desk.actions().back(),
      R"({"action":"stop","duration_seconds":null,"source":"share-1","encrypted_payload":null})");
}

// Two sources feed the markers: live positions from the server's list, then the profile positions
// of chat members without a live one. Each source has its own age limits, and unusable entries are
// skipped without failing the call.
TEST_F(Locations, MarkersKeepTheFirstCurrentLivePositionPerUserThenProfilePositions) {
  // Profile positions may be much older than live ones: 23 hours passes and 25 hours does not. On
  // the future side 300 seconds ahead is accepted and 301 is not, which drops user 4203 and keeps
  // 4204.
  const int64_t chat_id = keyed_chat("c-1", "group",
                                     {{ann_id, "admin", coordinates_json(1, desk_now - 60)},
                                      {bob_id, "member", coordinates_json(2, desk_now - 23 * 3600)},
                                      {cy_id, "member", coordinates_json(3, desk_now - 25 * 3600)},
                                      {4203, "member", coordinates_json(4, desk_now + 301)},
                                      {4204, "member", coordinates_json(5, desk_now + 300)}});
  // Seals a position under this chat's key. The latitude serves as a label for the entry, and the
  // timestamp is the inner one that the age check reads after decryption.
  const auto at = [&](double latitude, int64_t timestamp) {
    lt::Location location = place(timestamp);
    location.coordinates.latitude = latitude;
    return sealed(chat_id, location.encode().value());
  };
  // This fixed reply takes the place of the desk's own answer. User 7 was updated 121 seconds ago,
  // which is too old despite a later expiry; user 8 expires exactly now, which counts as expired;
  // user 9 names an unknown chat; user 10 cannot be decrypted; user 11 decrypts to text that is no
  // location; user 12's inner timestamp is 121 seconds old.
  api.route("GET", "/messenger/chats/c-1/locations",
            fake::Reply::json(
                200, list({
                         published(ann_id, "c-1", at(10, desk_now - 10), desk_now),
                         published(ann_id, "c-1", at(11, desk_now), desk_now),
                         published(7, "c-1", at(12, desk_now), desk_now - 121, desk_now + 600),
                         published(8, "c-1", at(13, desk_now), desk_now, desk_now),
                         published(9, "c-unknown", at(14, desk_now), desk_now),
                         published(10, "c-1", "sender-key:xchacha20poly1305:v1:AAAA", desk_now),
                         published(11, "c-1", sealed(chat_id, "just words"), desk_now),
                         published(12, "c-1", at(15, desk_now - 121), desk_now),
                         published(13, "c-1", at(16, desk_now - 121), desk_now),
                         published(13, "c-1", at(17, desk_now + 60), desk_now + 500),
                     })));

  auto markers = core->location_markers(chat_id, std::nullopt, desk_now);
  ASSERT_TRUE(markers) << markers.error().to_string();
  std::vector<std::pair<int64_t, double>> seen;
  for (const LocationMarker &marker : *markers)
    seen.emplace_back(marker.public_user_id, marker.coordinates.latitude);
  // Ann's first entry wins, so neither her newer 11 nor her profile's 1 appears. User 13's stale
  // 16 does not block the usable 17 behind it, whose updated_at 500 seconds ahead is no obstacle.
  // Live positions keep the order of the reply, and profile positions follow in member order.
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, double>>{
                      {ann_id, 10}, {13, 17}, {bob_id, 2}, {4204, 5}}));
  // A live marker is named after the username in its entry, a profile marker after the member's
  // username in the chat.
  EXPECT_EQ(markers->at(0).name, "user" + std::to_string(ann_id));
  EXPECT_EQ(markers->at(2).name, "bob");
}

// When a user is given, the chat is not consulted at all. Failing requests in that scope leave a
// shorter list, down to an empty one, instead of an error.
TEST_F(Locations, TheUserScopeWinsAndItsFailuresOnlyShortenTheList) {
  const int64_t chat_id = keyed_chat("c-1", "group");
  const std::string profile = R"({"public_user_id":4201,"username":"bob","first_name":"Bob",)"
                              R"("last_name":"","status":"online","last_seen_label":"",)"
                              R"("profile_coordinates":)" +
                              coordinates_json(2, desk_now - 60) + "}";
  api.route("GET", "/users/4201/profile", fake::Reply::json(200, profile));
  auto markers = core->location_markers(chat_id, bob_id, desk_now);
  ASSERT_TRUE(markers) << markers.error().to_string();
  ASSERT_EQ(markers->size(), 1u);
  // The name is the username "bob", not the first name "Bob". Latitude 2 comes from the profile,
  // since no live position is published for this user.
  EXPECT_EQ(markers->at(0), (LocationMarker{bob_id, "bob", {2, 10, std::nullopt, desk_now - 60}}));
  EXPECT_EQ(requests_to("/messenger/users/4201/locations").size(), 1u);
  EXPECT_EQ(requests_to("/messenger/chats/c-1/locations").size(), 0u);

  // Both sources of the user scope now fail, the profile as well as the live list, and the call
  // still succeeds with no markers.
  api.route("GET", "/users/4201/profile", fake::Reply::json(500, R"({"error":"down"})"));
  api.route("GET", "/messenger/users/4201/locations",
            fake::Reply::json(500, R"({"error":"down"})"));
  markers = core->location_markers(std::nullopt, bob_id, desk_now);
  ASSERT_TRUE(markers) << markers.error().to_string();
  EXPECT_TRUE(markers->empty());

  // A chat of this device alone asks the server nothing; neither scope is an empty list.
  const size_t before = api.requests().size();
  const int64_t local = local_chat(ChatKind::group);
  markers = core->location_markers(local, std::nullopt, desk_now);
  ASSERT_TRUE(markers);
  EXPECT_TRUE(markers->empty());
  markers = core->location_markers(std::nullopt, std::nullopt, desk_now);
  ASSERT_TRUE(markers);
  EXPECT_TRUE(markers->empty());
  EXPECT_EQ(api.requests().size(), before);
  // An id with no row in the store is an error, unlike a known chat that merely has no server
  // side.
  auto missing = core->location_markers(999, std::nullopt, desk_now);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "chat 999 does not exist");
}

// The state comes from the server by message id, but opening its payload needs the key of the chat
// that holds the message, which is looked up in the local store.
TEST_F(Locations, TheStateOfALiveMessageWithItsPositionDecrypted) {
  const int64_t chat_id = keyed_chat("c-1", "group");
  // These rows link each server message id to the chat, which is how the lookup finds the key.
  // "msg-elsewhere" gets no row on purpose.
  for (const char *id : {"msg-live", "msg-words", "msg-broken"}) {
    models::NewMessage row;
    row.chat_id = chat_id;
    row.author_name = "@bob";
    row.body = "live";
    row.server_message_id = id;
    row.status = models::MessageStatus::synced;
    ASSERT_TRUE(store().insert_message(row));
  }
  desk.open_live_message("msg-live", desk_now + 600,
                         sealed(chat_id, place(desk_now).encode().value()));
  desk.open_live_message("msg-words", desk_now + 600, sealed(chat_id, "not a location"));
  desk.open_live_message("msg-broken", desk_now + 600, "sender-key:xchacha20poly1305:v1:AAAA");
  desk.open_live_message("msg-elsewhere", desk_now + 600, "");

  auto live = core->live_location_state("msg-live");
  ASSERT_TRUE(live) << live.error().to_string();
  EXPECT_EQ(live->expires_at, desk_now + 600);
  EXPECT_EQ(live->location, place(desk_now));
  auto words = core->live_location_state("msg-words");
  ASSERT_TRUE(words) << words.error().to_string();
  // The payload opened but its text is no location, so the state is still returned, just without a
  // position.
  EXPECT_EQ(words->location, std::nullopt);
  // A payload that cannot be decrypted fails the whole call, in contrast to one that opens to
  // other text.
  EXPECT_FALSE(core->live_location_state("msg-broken"));
  auto elsewhere = core->live_location_state("msg-elsewhere");
  ASSERT_FALSE(elsewhere);
  // With no local row for the message the chat id is 0, and the error comes from looking up that
  // chat even though the server knows the message.
  EXPECT_EQ(elsewhere.error().to_string(), "chat 0 does not exist");
  auto unknown = core->live_location_state("msg-unknown");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "server failed with HTTP 404 Not Found");
}

} // namespace
