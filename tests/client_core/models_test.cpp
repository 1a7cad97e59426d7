/*
 * Checks the client's model types through the text they produce and accept: enum spellings,
 * message previews, display names, auto-delete times, public links, and the JSON of the privacy
 * settings and the auto-delete policy. Cases build a value field by field or parse a literal, then
 * compare with exact strings, so a change of wording or of JSON field order fails here. Small
 * builders for location, poll and paragraph content feed the preview test. The public link host is
 * shared by the whole process, so a fixture sets it and puts the default back, which the plain
 * test of the default host relies on.
 */
#include "client_core/models.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace client_core::models;
namespace fmt = client_core::formatting;

// ---- enums ----------------------------------------------------------------------------------

TEST(Enums, TextFormsRoundTrip) {
  // The lists are written out by hand, so a new enumerator is covered only once it is added here.
  for (auto kind : {ChatKind::direct, ChatKind::group, ChatKind::channel})
    EXPECT_EQ(from_db<ChatKind>(as_db(kind)), kind);
  for (auto kind : {MessageKind::message, MessageKind::animation, MessageKind::poll,
                    MessageKind::voice, MessageKind::video_note, MessageKind::system})
    EXPECT_EQ(from_db<MessageKind>(as_db(kind)), kind);
  for (auto status : {MessageStatus::draft, MessageStatus::sent_local, MessageStatus::synced,
                      MessageStatus::delivered, MessageStatus::read, MessageStatus::failed})
    EXPECT_EQ(from_db<MessageStatus>(as_db(status)), status);
  // A round trip still passes when both directions change together, so these two spellings are
  // pinned as literals.
  EXPECT_EQ(as_db(MessageKind::video_note), "video_note");
  EXPECT_EQ(as_db(MessageStatus::sent_local), "sent_local");
}

TEST(Enums, FallbacksAndServerSpellings) {
  // Reading is many to one: "sent" and "accepted" both become synced, and writing that back gives
  // "synced", not the text that came in.
  EXPECT_EQ(from_db<MessageStatus>("sent"), MessageStatus::synced);
  EXPECT_EQ(from_db<MessageStatus>("accepted"), MessageStatus::synced);
  EXPECT_EQ(as_db(from_db<MessageStatus>("sent")), "synced");
  // Matching is exact, with no trimming or case folding, so "Synced" and " synced" fall back to
  // sent_local just as unknown text does. The streamed text names the failing entry.
  for (const char *text : {"sent_local", "", "Synced", " synced", "unknown"})
    EXPECT_EQ(from_db<MessageStatus>(text), MessageStatus::sent_local) << text;
  for (const char *text : {"Channel", " channel", "", "direct", "groups"})
    EXPECT_EQ(from_db<ChatKind>(text), ChatKind::direct) << text;
  EXPECT_EQ(from_db<MessageKind>("Poll"), MessageKind::message);
  EXPECT_EQ(from_db<MessageKind>("poll"), MessageKind::poll);
  // The length of 6 puts the NUL after "voice" inside the view. A comparison that stopped at the
  // NUL would wrongly answer voice.
  EXPECT_EQ(from_db<MessageKind>(std::string_view("voice\0", 6)), MessageKind::message);
}

// ---- Message::display_text ------------------------------------------------------------------

std::string location_body(std::optional<std::string> name) {
  // The result of encode() is dereferenced without a check, so the coordinates set here must stay
  // encodable.
  location_ui::location_types::Location place;
  place.coordinates = {52.5, 13.4, std::nullopt, 1700000000};
  place.name = std::move(name);
  return *place.encode();
}

// Both arguments are pasted in raw: options must be the text of a JSON array, and description must
// hold nothing that needs escaping in a JSON string. The question is fixed as "Q" and option_count
// as 2.
std::string poll_body(std::string_view description, std::string_view options) {
  return std::string("[qiv-poll:v1]{\"question\":\"Q\",\"description\":\"") +
         std::string(description) + "\",\"options\":" + std::string(options) +
         ",\"rules\":{\"option_count\":2,\"public_votes\":false,\"multiple\":false,"
         "\"allow_change\":false,\"shuffle\":false,\"quiz\":false,\"closes_at\":null}}";
}

// Fields other than kind and body keep their defaults; tests that need a deletion time or a
// formatted document set them on the result.
Message message_of(MessageKind kind, std::string body) {
  Message message;
  message.kind = kind;
  message.body = std::move(body);
  return message;
}

// Builds one paragraph holding one text leaf. The text is copied into source before it is moved
// into the leaf; the other way round, source would get a moved-from string.
fmt::Document paragraph_document(std::string text) {
  fmt::Document document;
  document.source = text;
  fmt::Node paragraph;
  paragraph.kind = fmt::Kind::paragraph;
  fmt::Node leaf;
  leaf.kind = fmt::Kind::text;
  leaf.text = std::move(text);
  paragraph.children.push_back(std::move(leaf));
  document.nodes.push_back(std::move(paragraph));
  return document;
}

TEST(DisplayText, StepsInOrder) {
  // A readable location comes before the label of the kind, so an animation carrying one shows
  // "Cafe" and not "GIF". A name of spaces counts as missing and gives the general location label.
  EXPECT_EQ(message_of(MessageKind::animation, location_body("Cafe")).display_text(), "Cafe");
  EXPECT_EQ(message_of(MessageKind::message, location_body("  ")).display_text(), "Геопозиция");
  EXPECT_EQ(message_of(MessageKind::animation, "x").display_text(), "GIF");
  EXPECT_EQ(message_of(MessageKind::video_note, "x").display_text(), "Видеосообщение");

  // Deletion skips the location step, so the same body that gave "Cafe" above now falls through to
  // the animation label.
  auto deleted = message_of(MessageKind::animation, location_body("Cafe"));
  deleted.deleted_at = 5;
  EXPECT_EQ(deleted.display_text(), "GIF");
  auto deleted_plain = message_of(MessageKind::message, location_body("Cafe"));
  deleted_plain.deleted_at = 5;
  // Steps 2 to 6 end in the body preview, which reads the location itself.
  EXPECT_EQ(deleted_plain.display_text(), "Cafe");

  // Options are numbered from 1 and an empty description adds no line. The next case has a
  // description of one space, which is not empty and so keeps a line of its own.
  EXPECT_EQ(message_of(MessageKind::poll, poll_body("", R"(["A","B"])")).display_text(),
            "📊 Q\n1. A\n2. B");
  EXPECT_EQ(message_of(MessageKind::poll, poll_body(" ", R"(["A","B"])")).display_text(),
            "📊 Q\n \n1. A\n2. B");
  // A poll body read by a message that is not of kind poll is just text.
  EXPECT_EQ(message_of(MessageKind::message, poll_body("", R"(["A","B"])")).display_text(),
            poll_body("", R"(["A","B"])"));

  // "A" and "a" differ only in case, and that is enough to make the poll unreadable. The preview
  // then comes from the document, or from the raw body when there is none, as with the junk poll
  // below.
  auto broken_poll = message_of(MessageKind::poll, poll_body("", R"(["A","a"])"));
  broken_poll.document = paragraph_document("fallback");
  EXPECT_EQ(broken_poll.display_text(), "fallback");
  auto broken_poll_plain = message_of(MessageKind::poll, "[qiv-poll:v1]junk");
  EXPECT_EQ(broken_poll_plain.display_text(), "[qiv-poll:v1]junk");

  // The body is empty here, so "said" can only have come from the document.
  auto voice = message_of(MessageKind::voice, "");
  voice.document = paragraph_document("said");
  EXPECT_EQ(voice.display_text(), "said");
  EXPECT_EQ(message_of(MessageKind::system, "plain").display_text(), "plain");
}

// ---- names ----------------------------------------------------------------------------------

TEST(DisplayNames, ForwardOrigin) {
  // A channel without a name shows "Channel" even though a username is set; the username plays no
  // part for channels.
  ForwardOrigin channel;
  channel.chat_kind = "channel";
  channel.username = "bob";
  EXPECT_EQ(channel.display_name(), "Channel");
  channel.chat_name = "  News ";
  EXPECT_EQ(channel.display_name(), "News");
  // U+3000 is the ideographic space. It has to count as blank, so trimming that knew only ASCII
  // spaces would fail here.
  channel.chat_name = "\u3000";
  EXPECT_EQ(channel.display_name(), "Channel");

  // Without a channel kind the username decides: it is trimmed, its leading @ signs are dropped
  // and one is put back, so "  @@bob " becomes "@bob". Blank and absent usernames both give
  // "@unknown".
  ForwardOrigin user;
  user.username = "  @@bob ";
  EXPECT_EQ(user.display_name(), "@bob");
  user.username = "   ";
  EXPECT_EQ(user.display_name(), "@unknown");
  user.username.reset();
  EXPECT_EQ(user.display_name(), "@unknown");
  // The kind is compared with its case, so "Channel" is not treated as a channel.
  user.chat_kind = "Channel";
  EXPECT_EQ(user.display_name(), "@unknown");
}

TEST(DisplayNames, MemberAndProfile) {
  // First and last name are trimmed and joined, and win over the username. The username is the
  // fallback, with repeated @ signs reduced to one.
  ChatMember member;
  member.username = "@@al";
  EXPECT_EQ(member.display_name(), "@al");
  member.first_name = " Ann ";
  EXPECT_EQ(member.display_name(), "Ann");
  member.last_name = "Lee";
  EXPECT_EQ(member.display_name(), "Ann Lee");
  // Unlike a forward origin, a member has no "@unknown" and does not trim the username: nothing
  // gives "@", and " x" gives "@ x".
  ChatMember blank;
  EXPECT_EQ(blank.display_name(), "@");
  blank.username = " x";
  EXPECT_EQ(blank.display_name(), "@ x");

  // A blank username falls through to the email, but one with text is returned as it is, spaces
  // included and with no @ added. A last name alone is enough to win over both, and it is trimmed.
  UserProfile profile;
  profile.email = "a@b.c";
  profile.username = "   ";
  EXPECT_EQ(profile.display_name(), "a@b.c");
  profile.username = " bob ";
  EXPECT_EQ(profile.display_name(), " bob ");
  profile.last_name = " Smith";
  EXPECT_EQ(profile.display_name(), "Smith");

  UserProfile label;
  EXPECT_EQ(label.username_label(), "@username");
  label.username = "@bob";
  EXPECT_EQ(label.username_label(), "@bob");
  label.username = " bob";
  EXPECT_EQ(label.username_label(), "@ bob");
}

TEST(ChatMemberEquality, ComparesEveryFieldAndNaNNeverEquals) {
  ChatMember a;
  a.profile_coordinates = Coordinates{1, 2, std::nullopt, 3};
  ChatMember b = a;
  EXPECT_EQ(a, b);
  b.show_last_seen = true;
  EXPECT_NE(a, b);
  // NaN is unequal to itself, so comparing an object with itself must still look at the fields; a
  // shortcut on equal addresses would break this.
  a.profile_coordinates->latitude = std::nan("");
  EXPECT_NE(a, a);
}

// ---- auto-delete and public links -----------------------------------------------------------

TEST(AutoDelete, SecondsFor) {
  AutoDeletePolicy policy;
  policy.global_seconds = 60;
  // An entry for the chat replaces the global value even when it is 0, and a negative one is
  // raised to 0: with 60 as the global value, c1 and c2 give 0 and c3 gives 15.
  policy.chats = {{"c1", 0}, {"c2", -5}, {"c3", 15}};
  Chat chat;
  EXPECT_EQ(policy.seconds_for(chat), 60);
  chat.remote_id = "c1";
  EXPECT_EQ(policy.seconds_for(chat), 0);
  chat.remote_id = "c2";
  EXPECT_EQ(policy.seconds_for(chat), 0);
  chat.remote_id = "c3";
  EXPECT_EQ(policy.seconds_for(chat), 15);
  chat.remote_id = "other";
  EXPECT_EQ(policy.seconds_for(chat), 60);
  // "other" has no entry and gave 60 just above; being a system chat overrides that with 0.
  chat.is_system = true;
  EXPECT_EQ(policy.seconds_for(chat), 0);
  Chat local;
  policy.chats.clear();
  policy.global_seconds = 30;
  EXPECT_EQ(policy.seconds_for(local), 30);
  policy.global_seconds = -1;
  EXPECT_EQ(policy.seconds_for(local), 0);
}

// GoogleTest calls TearDown even after a failed assertion, so the example host does not leak into
// tests that run later in the same process.
class PublicLinks : public ::testing::Test {
protected:
  void SetUp() override { set_public_link_host("links.example"); }
  void TearDown() override { set_public_link_host(std::string(default_public_link_host)); }
};

TEST_F(PublicLinks, UrlPreferredOverSlug) {
  Chat chat;
  EXPECT_EQ(chat.public_link(), std::nullopt);
  // A URL or slug made of spaces counts as absent. With both blank there is no link at all, rather
  // than a bare host.
  chat.public_link_url = "   ";
  chat.public_link_slug = " ";
  EXPECT_EQ(chat.public_link(), std::nullopt);
  // Leading slashes of the slug are dropped before it is joined to the host, so "///name" does not
  // give a doubled slash.
  chat.public_link_slug = "///name";
  EXPECT_EQ(chat.public_link(), "https://links.example/name");
  chat.public_link_url = " https://x/y ";
  EXPECT_EQ(chat.public_link(), "https://x/y");
  // The free function does not refuse an empty slug; that check belongs to Chat::public_link.
  // Slashes inside the slug are kept.
  EXPECT_EQ(public_chat_link_url(""), "https://links.example/");
  EXPECT_EQ(public_chat_link_url(" /a/b "), "https://links.example/a/b");
}

// Uses TEST, not the fixture, so that it sees the host nobody has overridden.
TEST(PublicLinkHost, HasBuiltInDefault) { EXPECT_EQ(public_link_host(), default_public_link_host); }

// ---- privacy and policy JSON ----------------------------------------------------------------

constexpr std::string_view default_privacy_json =
    R"({"first_name":"everyone","last_name":"everyone","username_color":"everyone",)"
    R"("about":"everyone","avatar":"everyone","phone":"nobody","email":"nobody",)"
    R"("birthday":"contacts","last_seen":"everyone","location":"contacts",)"
    R"("location_tracking":true,"coordinates":null})";

// Missing fields take their defaults, so "{}" equals defaults(), and reading the program's own
// output and writing it again must change nothing.
TEST(PrivacyJson, DefaultsAndExactForm) {
  EXPECT_EQ(ProfilePrivacy::defaults().to_json(), default_privacy_json);
  const auto read = ProfilePrivacy::from_json("{}");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->to_json(), default_privacy_json);
  const auto from_own = ProfilePrivacy::from_json(default_privacy_json);
  ASSERT_TRUE(from_own.has_value());
  EXPECT_EQ(from_own->to_json(), default_privacy_json);
}

TEST(PrivacyJson, ReadingRules) {
  auto phone = ProfilePrivacy::from_json(R"({"phone":"everyone"})");
  ASSERT_TRUE(phone.has_value());
  EXPECT_EQ(phone->phone, "everyone");
  EXPECT_EQ(phone->email, "nobody");
  EXPECT_TRUE(phone->location_tracking);

  // Null is accepted for coordinates, which may be absent, but is an error for a text field; it
  // does not mean "use the default".
  EXPECT_TRUE(ProfilePrivacy::from_json(R"({"coordinates":null})").has_value());
  EXPECT_FALSE(ProfilePrivacy::from_json(R"({"phone":null})").has_value());

  // An empty string is a value and is kept, not replaced by "nobody". The unknown key "x" is
  // skipped together with its nested content.
  auto kept = ProfilePrivacy::from_json(R"({"phone":"","x":[{}]})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->phone, "");
  EXPECT_NE(kept->to_json().find(R"("phone":"")"), std::string::npos);

  // A repeated field fails the whole read instead of letting the last one win. Keys inside the
  // chats map of the auto-delete policy follow the opposite rule.
  const auto repeated = ProfilePrivacy::from_json(R"({"phone":"a","phone":"b"})");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_NE(repeated.error().find("duplicate field `phone`"), std::string::npos);
  EXPECT_FALSE(ProfilePrivacy::from_json("{} x").has_value());
  EXPECT_TRUE(ProfilePrivacy::from_json("{} \n").has_value());
  const auto wrong = ProfilePrivacy::from_json(R"("text")");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("struct ProfilePrivacy"), std::string::npos);
  EXPECT_FALSE(ProfilePrivacy::from_json(R"({"location_tracking":1})").has_value());
  // The byte 0xFF never occurs in UTF-8, so text containing it must be refused.
  EXPECT_FALSE(ProfilePrivacy::from_json("{\"phone\":\"\xff\"}").has_value());
}

TEST(PrivacyJson, ArrayForm) {
  // In array form the position picks the field, and fields past the end keep their defaults:
  // birthday is "contacts" because that is its default, not because of the second element.
  const auto short_array = ProfilePrivacy::from_json(R"(["nobody","contacts"])");
  ASSERT_TRUE(short_array.has_value());
  EXPECT_EQ(short_array->first_name, "nobody");
  EXPECT_EQ(short_array->last_name, "contacts");
  EXPECT_EQ(short_array->birthday, "contacts");
  const std::string twelve =
      R"(["a","b","c","d","e","f","g","h","i","j",false,{"latitude":1,"longitude":2,"timestamp":3}])";
  const auto full = ProfilePrivacy::from_json(twelve);
  ASSERT_TRUE(full.has_value());
  EXPECT_FALSE(full->location_tracking);
  ASSERT_TRUE(full->coordinates.has_value());
  EXPECT_EQ(full->coordinates->timestamp, 3);
  // Cuts off the closing bracket and adds a thirteenth element. Even a null there is too many.
  const std::string thirteen = twelve.substr(0, twelve.size() - 1) + ",null]";
  const auto extra = ProfilePrivacy::from_json(thirteen);
  ASSERT_FALSE(extra.has_value());
  EXPECT_NE(extra.error().find("12 elements"), std::string::npos);
}

// JSON has no NaN or infinity. A bad latitude may cost the coordinates, but the rest of the
// settings must survive, which the phone value shows.
TEST(PrivacyJson, NonFiniteCoordinatesReadBackAsAbsent) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    ProfilePrivacy privacy;
    privacy.phone = "contacts";
    privacy.coordinates = Coordinates{bad, 13.4, std::nullopt, 10};
    const std::string text = privacy.to_json();
    const auto read = ProfilePrivacy::from_json(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->phone, "contacts");
    EXPECT_FALSE(read->coordinates.has_value());
  }
  // What a writer that turns NaN into null leaves behind reads too.
  const auto legacy = ProfilePrivacy::from_json(
      R"({"phone":"everyone","coordinates":{"latitude":null,"longitude":2,"accuracy":null,"timestamp":1}})");
  ASSERT_TRUE(legacy.has_value());
  EXPECT_FALSE(legacy->coordinates.has_value());

  // Accuracy is optional within the coordinates, so an infinite one is dropped alone and the
  // position itself is kept.
  ProfilePrivacy infinite_accuracy;
  infinite_accuracy.coordinates = Coordinates{1.5, 2, std::numeric_limits<double>::infinity(), 7};
  const auto read = ProfilePrivacy::from_json(infinite_accuracy.to_json());
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->coordinates.has_value());
  EXPECT_EQ(read->coordinates->latitude, 1.5);
  EXPECT_FALSE(read->coordinates->accuracy.has_value());
}

TEST(PolicyJson, FormsAndRules) {
  EXPECT_EQ(AutoDeletePolicy{}.to_json(), R"({"global_seconds":0,"chats":{}})");
  const auto empty = AutoDeletePolicy::from_json("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->global_seconds, 0);
  EXPECT_TRUE(empty->chats.empty());

  // Chats are written in key order, not in the order they were read, so equal policies give equal
  // text.
  const auto sorted = AutoDeletePolicy::from_json(R"({"chats":{"b":1,"a":2},"x":null})");
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->to_json(), R"({"global_seconds":0,"chats":{"a":2,"b":1}})");

  EXPECT_FALSE(AutoDeletePolicy::from_json(R"({"chats":{"a":1.5}})").has_value());
  EXPECT_FALSE(AutoDeletePolicy::from_json(R"({"chats":{"a":"5"}})").has_value());
  // This number is one more than the largest signed 64-bit integer; it must be refused, not
  // wrapped or rounded.
  EXPECT_FALSE(
      AutoDeletePolicy::from_json(R"({"global_seconds":9223372036854775808})").has_value());
  EXPECT_FALSE(
      AutoDeletePolicy::from_json(R"({"global_seconds":1,"global_seconds":2})").has_value());
  EXPECT_FALSE(AutoDeletePolicy::from_json(R"({"chats":{},"chats":{}})").has_value());
  // A negative time is kept as read. Raising it to 0 happens later, in seconds_for.
  const auto negative = AutoDeletePolicy::from_json(R"({"global_seconds":5,"chats":{"a":-5}})");
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(negative->chats.at("a"), -5);
  // Keys of the chats map may repeat and the last one wins, here 7 over 1, whereas a repeated
  // chats field is an error.
  const auto repeated = AutoDeletePolicy::from_json(R"({"chats":{"a":1,"a":7}})");
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->chats.at("a"), 7);

  // The byte overload takes the same forms as the text one. In the array form the global seconds
  // come first and the chats second, and a third element is refused.
  const std::string answer = R"([30,{"z":1}])";
  const auto from_bytes = AutoDeletePolicy::from_json(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(answer.data()), answer.size()));
  ASSERT_TRUE(from_bytes.has_value());
  EXPECT_EQ(from_bytes->global_seconds, 30);
  EXPECT_EQ(from_bytes->chats.at("z"), 1);
  EXPECT_FALSE(AutoDeletePolicy::from_json("[1,{},2]").has_value());
  const auto wrong = AutoDeletePolicy::from_json("true");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("struct AutoDeletePolicy"), std::string::npos);
}

} // namespace
