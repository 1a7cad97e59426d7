/*
 * Fixes the exact JSON contract between client and server: which answers are read, which are
 * refused and with what text, and which bytes the client sends. Answers go through the read()
 * helper, which runs a record's cursor reader over the raw text, and refusals are mostly checked
 * by a part of the error. Sample bodies are built from a minimal valid object plus an extra piece,
 * so a case differs from a valid answer in one point. The writer tests compare whole strings, so a
 * change of key order, null handling or escaping shows up. Some of them read the written text back
 * to show that both directions agree.
 */
#include <gtest/gtest.h>

#include "common/json.hpp"

#include "client_core/call_types.hpp"
#include "client_core/protocol/chat_key_records.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/protocol/message_records.hpp"
#include "common/json_cursor.hpp"
#include "common/strict_json.hpp"
#include "records/discussion_types.hpp"
#include "records/gif_types.hpp"
#include "records/location_types.hpp"
#include "records/reaction_types.hpp"
#include "shared/polls.hpp"

namespace wire_records_test {
namespace {

using namespace client_core::protocol;
namespace ck = chat_key_records;
namespace cr = chat_records;
namespace mr = message_records;

// As a route reads an answer: straight from the text.
template <class T> std::expected<T, std::string> read(std::string_view text) {
  // read_document() owns the cursor and the checks around the record: text after the value fails
  // even when the record itself was read, as the trailing-character cases below show.
  return common::json_cursor::read_document(
      text, [](common::json_cursor::Cursor &cursor) { return T::from_cursor(cursor); });
}

// Checks that `text` fails to read and that the error holds `part`.
template <class T> void expect_refused(std::string_view text, std::string_view part) {
  // The trace names the offending text in a failure message, since many calls share the assertions
  // in this helper.
  SCOPED_TRACE(std::string(text));
  const auto result = read<T>(text);
  // A fatal assertion leaves this helper only; the calling test goes on with its next check.
  ASSERT_FALSE(result) << "read although it should fail";
  // A substring is enough, so callers can leave out the position that the reader appends to its
  // errors.
  EXPECT_NE(result.error().find(part), std::string::npos) << result.error();
}

// ---- chats -------------------------------------------------------------------------------------

const std::string minimal_chat_reversed =
    R"({"created_by_public_user_id":7,"role":"owner","admin_only_messages":true,)"
    R"("is_private":false,"kind":"group","title":"Team","id":"c1"})";

// The extra text lands directly before the closing brace, so it must be empty or begin with a
// comma. For example, ,"is_system":null yields a complete object whose last key is is_system.
// Repeating a key from the fixed part is how the duplicate case is made.
std::string chat_with(std::string_view extra) {
  return R"({"id":"c1","title":"Team","kind":"group","is_private":false,)"
         R"("admin_only_messages":false,"role":"member","created_by_public_user_id":7)" +
         std::string(extra) + "}";
}

TEST(RemoteChatRecord, OnlyTheRequiredKeysInReverseOrder) {
  // Fields are matched by key and not by place, so the reversed order must give the same record.
  const auto chat = read<cr::RemoteChat>(minimal_chat_reversed);
  ASSERT_TRUE(chat) << chat.error();
  EXPECT_EQ(chat->id, "c1");
  EXPECT_EQ(chat->title, "Team");
  EXPECT_EQ(chat->kind, "group");
  EXPECT_EQ(chat->role, "owner");
  EXPECT_EQ(chat->created_by_public_user_id, 7);
  EXPECT_FALSE(chat->is_private);
  EXPECT_TRUE(chat->admin_only_messages);
  EXPECT_EQ(chat->description, "");
  EXPECT_FALSE(chat->admin_only_invites);
  // This switch is the exception among the defaults: a missing key means editing is allowed, while
  // the other optional switches start as false.
  EXPECT_TRUE(chat->allow_message_editing);
  EXPECT_FALSE(chat->is_system);
  EXPECT_TRUE(chat->members.empty());
  EXPECT_TRUE(chat->key_envelopes.empty());
  // These fields can be absent, and a missing key leaves them empty. The description is not among
  // them: it falls back to an empty text.
  EXPECT_FALSE(chat->discussion || chat->discussion_source || chat->avatar_path ||
               chat->profile_background || chat->profile_background_photo ||
               chat->public_link_slug || chat->public_link_url || chat->updated_at ||
               chat->pinned_message_id || chat->pinned_message_body || chat->encrypted_metadata);
}

TEST(RemoteChatRecord, FieldRules) {
  struct Case {
    const char *name;
    std::string body;
    std::optional<std::string> error; // none: reads
  };
  // Null and a missing key are different things. A field that can be absent takes null as none,
  // but one that has a default, such as description or is_system, accepts a missing key and
  // refuses null. When several required keys are missing, the error names the first in the
  // record's order, here id before title. A repeated key is refused before its value is looked at,
  // so title with a null second value reports the duplicate and not the null.
  const Case cases[] = {
      {"editing switched off", chat_with(R"(,"allow_message_editing":false)"), std::nullopt},
      {"null avatar is none", chat_with(R"(,"avatar_path":null)"), std::nullopt},
      {"null description", chat_with(R"(,"description":null)"),
       "invalid type: null, expected a string"},
      {"null switch with a default", chat_with(R"(,"is_system":null)"),
       "invalid type: null, expected a boolean"},
      {"no is_private",
       R"({"id":"c","title":"t","kind":"group","admin_only_messages":false,"role":"m",)"
       R"("created_by_public_user_id":1})",
       "missing field `is_private`"},
      {"neither id nor title",
       R"({"kind":"group","is_private":false,"admin_only_messages":false,"role":"m",)"
       R"("created_by_public_user_id":1})",
       "missing field `id`"},
      {"title twice", chat_with(R"(,"title":null)"), "duplicate field `title`"},
      {"unknown key holding arrays", chat_with(R"(,"extra":{"a":[1,[2,{"b":[]}]],"c":null})"),
       std::nullopt},
      {"creator as text",
       R"({"id":"c","title":"t","kind":"g","is_private":false,)"
       R"("admin_only_messages":false,"role":"m","created_by_public_user_id":"1"})",
       "expected i64"},
      {"creator with a fraction",
       R"({"id":"c","title":"t","kind":"g","is_private":false,)"
       R"("admin_only_messages":false,"role":"m","created_by_public_user_id":1.0})",
       "expected i64"},
      {"largest creator id",
       R"({"id":"c","title":"t","kind":"g","is_private":false,)"
       R"("admin_only_messages":false,"role":"m","created_by_public_user_id":9223372036854775807})",
       std::nullopt},
      {"creator id beyond i64",
       R"({"id":"c","title":"t","kind":"g","is_private":false,)"
       R"("admin_only_messages":false,"role":"m","created_by_public_user_id":9223372036854775808})",
       "i64"},
      {"member without status default",
       chat_with(R"(,"members":[{"public_user_id":1,)"
                 R"("username":"a","first_name":"A",)"
                 R"("last_name":"","role":"member"}])"),
       std::nullopt},
      {"member with null status",
       chat_with(R"(,"members":[{"public_user_id":1,"username":"a",)"
                 R"("first_name":"A","last_name":"","role":"member",)"
                 R"("status":null}])"),
       "invalid type: null, expected a string"},
      {"null member list", chat_with(R"(,"members":null)"),
       "invalid type: null, expected a sequence"},
      {"discussion as a text", chat_with(R"(,"discussion":"x")"), "invalid type: string \"x\""},
      {"discussion without rules",
       chat_with(R"(,"discussion":{"channel_id":"k","channel_name":"K","message_id":"p"})"),
       "missing field `rules`"},
      {"source message without attachments",
       chat_with(R"(,"discussion_source":{"id":1,"server_message_id":"p","chat_id":"k",)"
                 R"("from_public_user_id":2,"from_username":"u","delivery_status":"sent"})"),
       "missing field `attachments`"},
      {"envelope without key id",
       chat_with(R"(,"key_envelopes":[{"recipient_public_user_id":1,"encrypted_key":"e",)"
                 R"("algorithm":"a"}])"),
       "missing field `recipient_key_id`"},
      {"white space after the object", minimal_chat_reversed + " \n\t\r", std::nullopt},
      {"a character after the object", minimal_chat_reversed + " x", ""},
      {"a second value", minimal_chat_reversed + "{}", ""},
      {"not an object", "\"chat\"", "expected struct RemoteChat"},
      {"empty body", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto chat = read<cr::RemoteChat>(c.body);
    if (!c.error) {
      EXPECT_TRUE(chat) << chat.error();
    } else {
      ASSERT_FALSE(chat);
      // An empty expected text is found in any string, so those cases ask for a failure and leave
      // its wording open.
      EXPECT_NE(chat.error().find(*c.error), std::string::npos) << chat.error();
    }
  }
  // The table only proves that such bodies read; here the values themselves are checked, first
  // that an explicit false beats the default of true.
  EXPECT_FALSE(
      read<cr::RemoteChat>(chat_with(R"(,"allow_message_editing":false)"))->allow_message_editing);
  const auto member = read<cr::RemoteChat>(
      chat_with(R"(,"members":[{"public_user_id":1,"username":"a","first_name":"A","last_name":"",)"
                R"("role":"member"}])"));
  ASSERT_EQ(member->members.size(), 1u);
  // The member came without a status, and the reader fills in this text.
  EXPECT_EQ(member->members[0].status, "offline");
}

// Holds a value for nearly every key, with nested records in short form: the rules give one
// switch, the member has no status and the envelope no device id. The longitude is written as the
// integer -2 on purpose.
const std::string full_chat =
    R"({"discussion":{"channel_id":"k1","channel_name":"News","message_id":"p9",)"
    R"("rules":{"files":true}},)"
    R"("discussion_source":{"id":5,"server_message_id":"p9","chat_id":"k1",)"
    R"("from_public_user_id":2,"from_username":"ed","delivery_status":"sent","attachments":[]},)"
    R"("id":"c1","title":"Comments","kind":"group","description":"d","avatar_path":"a.png",)"
    R"("profile_background":"bg","profile_background_photo":"bp","public_link_slug":"s",)"
    R"("public_link_url":"https://x/s","is_private":true,"admin_only_messages":false,)"
    R"("admin_only_invites":true,"allow_message_editing":false,"is_system":true,"role":"admin",)"
    R"("created_by_public_user_id":-4,"updated_at":"2026-12-01T10:00:00Z",)"
    R"("pinned_message_id":"m3","pinned_message_body":"hi",)"
    R"("members":[{"public_user_id":1,"username":"a","first_name":"A","last_name":"B",)"
    R"("role":"owner","profile_coordinates":{"latitude":1.5,"longitude":-2,"timestamp":3}}],)"
    R"("key_envelopes":[{"recipient_public_user_id":1,"recipient_key_id":"k","encrypted_key":"e",)"
    R"("algorithm":"x25519_ed25519_hkdf_xchacha20poly1305"}],"encrypted_metadata":"em"})";

TEST(RemoteChatRecord, EveryField) {
  const auto chat = read<cr::RemoteChat>(full_chat);
  ASSERT_TRUE(chat) << chat.error();
  ASSERT_TRUE(chat->discussion);
  EXPECT_EQ(chat->discussion->channel_id, "k1");
  EXPECT_TRUE(chat->discussion->rules.files);
  // The body sets just files, so this true is the default of a rule that was not sent.
  EXPECT_TRUE(chat->discussion->rules.show_participants);
  ASSERT_TRUE(chat->discussion_source);
  EXPECT_EQ(chat->discussion_source->server_message_id, "p9");
  EXPECT_EQ(chat->description, "d");
  EXPECT_EQ(chat->avatar_path, "a.png");
  EXPECT_EQ(chat->profile_background, "bg");
  EXPECT_EQ(chat->profile_background_photo, "bp");
  EXPECT_EQ(chat->public_link_slug, "s");
  EXPECT_EQ(chat->public_link_url, "https://x/s");
  EXPECT_TRUE(chat->is_private && chat->admin_only_invites && chat->is_system);
  EXPECT_FALSE(chat->admin_only_messages || chat->allow_message_editing);
  // Negative ids are kept as they come; the reader checks the type and the 64-bit range, not the
  // sign.
  EXPECT_EQ(chat->created_by_public_user_id, -4);
  EXPECT_EQ(chat->updated_at, "2026-12-01T10:00:00Z");
  EXPECT_EQ(chat->pinned_message_id, "m3");
  EXPECT_EQ(chat->pinned_message_body, "hi");
  ASSERT_EQ(chat->members.size(), 1u);
  ASSERT_TRUE(chat->members[0].profile_coordinates);
  // An integer in the text is accepted for a floating-point field, unlike the reverse case, where
  // 1.0 is refused for an integer id.
  EXPECT_EQ(chat->members[0].profile_coordinates->longitude, -2.0);
  ASSERT_EQ(chat->key_envelopes.size(), 1u);
  // A missing device id is none and does not fail the envelope.
  EXPECT_FALSE(chat->key_envelopes[0].recipient_device_id);
  EXPECT_EQ(chat->encrypted_metadata, "em");
}

TEST(RemoteChatRecord, ArrayForm) {
  // The places follow the record's order: the two discussion fields, then id, title and kind, and
  // so on up to the encrypted metadata as the 24th. The values match the minimal object, so both
  // forms can be compared as whole records.
  const std::string array =
      R"([null,null,"c1","Team","group","",null,null,null,null,null,false,true,false,true,)"
      R"(false,"owner",7,null,null,null,[],[],null])";
  const auto from_array = read<cr::RemoteChat>(array);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *read<cr::RemoteChat>(minimal_chat_reversed));
  // Only the places up to the last required one must be there.
  const auto short_array = read<cr::RemoteChat>(
      R"([null,null,"c1","Team","group","",null,null,null,null,null,false,true,false,true,)"
      R"(false,"owner",7])");
  // Eighteen places are given, ending with the creator's id, which is the last required field. The
  // six after it take their defaults.
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_EQ(*short_array, *from_array);
  // The reported length is the number of places that were there: after "c1" the title is required
  // and its place is missing.
  expect_refused<cr::RemoteChat>(R"([null,null,"c1"])",
                                 "invalid length 3, expected struct RemoteChat with 24 elements");
  // The 25th value has no field to go to. An object would skip an unknown key, but an array that
  // is too long is an error.
  expect_refused<cr::RemoteChat>(
      R"([null,null,"c1","Team","group","",null,null,null,null,null,false,true,false,true,)"
      R"(false,"owner",7,null,null,null,[],[],null,1])",
      "trailing characters");
}

TEST(ChatListAnswers, WholeOrNothing) {
  const auto empty = read<cr::ChatListResponse>(R"({"chats":[]})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->chats.empty());
  // The unknown key after the list is skipped, so the server can add paging data without breaking
  // this reader.
  const auto two = read<cr::ChatSearchResponse>(R"({"chats":[)" + full_chat + "," +
                                                minimal_chat_reversed + R"(],"next":null})");
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->chats.size(), 2u);
  EXPECT_EQ(two->chats[0].title, "Comments"); // server order
  EXPECT_EQ(two->chats[1].title, "Team");

  expect_refused<cr::ChatListResponse>("{}", "missing field `chats`");
  expect_refused<cr::ChatSearchResponse>(R"({"chats":null})",
                                         "invalid type: null, expected a sequence");
  // The first chat is valid and the second lacks its kind. The whole answer fails, so a caller
  // never sees a shortened list.
  expect_refused<cr::ChatListResponse>(
      R"({"chats":[)" + minimal_chat_reversed +
          R"(,{"id":"c2","title":"t","is_private":false,"admin_only_messages":false,)"
          R"("role":"m","created_by_public_user_id":1}]})",
      "missing field `kind`");
  // The outer array is the record in array form and the inner one is its single field, an empty
  // list of chats.
  const auto array = read<cr::ChatListResponse>("[[]]");
  ASSERT_TRUE(array) << array.error();
  expect_refused<cr::ChatListResponse>(
      "[]", "invalid length 0, expected struct ChatListResponse with 1 element");
  expect_refused<cr::ChatSearchResponse>("[[],1]", "trailing characters");
}

TEST(RecordReading, ErrorTextsAndWhereReadingStopped) {
  struct Case {
    std::string body;
    const char *error; // null: reads
  };
  // Three hundred arrays nested in each other, used as the value of an unknown key to show that
  // skipping has no lower depth limit than this.
  const std::string deep_unknown = std::string(300, '[') + std::string(300, ']');
  // Columns count from 1 and name the last character taken when the error was raised. In the first
  // duplicate case the second key ends at column 19, just before its colon, so the error comes
  // before the value is read; with a space in front of the colon the column moves on by one. A
  // missing field is reported at the closing brace, which for a nested chat is the inner brace at
  // column 20. Skipped values must still be valid JSON, as the stray comma in "bad" shows.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected struct ChatListResponse at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct ChatListResponse at line 1 column 3"},
      {"{}", "missing field `chats` at line 1 column 2"},
      {"{ \n }", "missing field `chats` at line 2 column 2"},
      {R"({"chats":[],"chats":[]})", "duplicate field `chats` at line 1 column 19"},
      {R"({"chats":[],"chats":null})", "duplicate field `chats` at line 1 column 19"},
      {"{\n\"chats\":[]\n,\"chats\" :1}", "duplicate field `chats` at line 3 column 9"},
      // Unknown keys are skipped however often they repeat and however deep they nest.
      {R"({"x":1,"x":{"y":[1,{"z":null}]},"chats":[],"x":")" + std::string(4, 'a') + R"("})",
       nullptr},
      {R"({"chats":[],"deep":)" + deep_unknown + "}", nullptr},
      {R"({"chats":[],"bad":[1,}]})", "expected value at line 1 column 22"},
      {R"({"chats":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"chats":5})", "invalid type: integer `5`, expected a sequence at line 1 column 10"},
      {R"({"chats":[]} x)", "trailing characters at line 1 column 14"},
      {R"({"chats":[],})", "trailing comma at line 1 column 13"},
      {"[]",
       "invalid length 0, expected struct ChatListResponse with 1 element at line 1 column 2"},
      {"[[],]", "trailing comma at line 1 column 5"},
      {R"({"chats":[{"id":"c"}]})", "missing field `title` at line 1 column 20"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    const auto read_back = read<cr::ChatListResponse>(c.body);
    if (c.error == nullptr) {
      EXPECT_TRUE(read_back) << read_back.error();
    } else {
      ASSERT_FALSE(read_back);
      // The whole text is compared here, position included, where the field tests look for a part
      // of it.
      EXPECT_EQ(read_back.error(), c.error);
    }
  }
}

TEST(RecordReading, EveryAnswerRecordByTheSameRules) {
  using Reader = std::expected<void, std::string> (*)(std::string_view);
  // Turns a record type into a plain function pointer. The type is deduced from the empty
  // type_identity argument, and the inner lambda captures nothing, so it converts to Reader and
  // records of unrelated types fit into one table.
  const auto by = []<class T>(std::type_identity<T>) -> Reader {
    return [](std::string_view text) -> std::expected<void, std::string> {
      auto read = T::from_json(text);
      // The record itself is dropped, since these cases ask only whether it reads and with what
      // error.
      if (!read) return std::unexpected(std::move(read.error()));
      return {};
    };
  };
  const Reader reactions = by(std::type_identity<reactions_ui::reaction_types::ReactionSnapshot>{});
  const Reader poll = by(std::type_identity<shared::polls::PollSnapshot>{});
  const Reader gifs = by(std::type_identity<gif_types::GifPage>{});
  const Reader overview =
      by(std::type_identity<discussions_ui::discussion_types::DiscussionOverview>{});
  const Reader live = by(std::type_identity<location_ui::location_types::LiveState>{});
  const Reader positions =
      by(std::type_identity<location_ui::location_types::ParticipantLocations>{});
  const Reader calls = by(std::type_identity<client_core::call_types::CallSnapshot>{});
  struct Case {
    Reader reader;
    std::string body;
    const char *error; // null: reads
  };
  // Goes in front of the real keys, hence the trailing comma. It holds one unknown key twice, with
  // a nested value and with null, and both must be skipped.
  const std::string skipped = R"("x":[[[{"y":1}]]],"x":null,)";
  // A complete set of poll rules, so the poll cases that use it get past the rules and reach the
  // field under test.
  const std::string rules = R"({"option_count":2,"public_votes":false,"multiple":false,)"
                            R"("allow_change":true,"shuffle":false,"quiz":false})";
  // Nested records report their own problem: empty poll rules fail at their closing brace in
  // column 11, and the counts are never reached. Counts are unsigned, so -1 is an invalid value
  // and not an invalid type. Column 0 means that the first character already had the wrong kind
  // and was not taken. A repeated key inside room_rules is accepted, because those keys are data
  // and not field names.
  const Case cases[] = {
      {reactions, "{" + skipped + R"("message_id":"m","version":1,"reactions":[]})", nullptr},
      {reactions, R"(["m",1,[["👍",2,true]]])", nullptr},
      {reactions, R"({"message_id":"m","reactions":[]})",
       "missing field `version` at line 1 column 33"},
      {poll,
       "{" + skipped + R"("rules":)" + rules +
           R"(,"counts":[1,0],"total_voters":1,"selected":[],"voters":[],"closed":false,)"
           R"("can_close":true})",
       nullptr},
      {poll, R"({"rules":{},"counts":[]})", "missing field `option_count` at line 1 column 11"},
      {poll, R"({"rules":)" + rules + R"(,"counts":[-1]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 127"},
      {gifs, "{" + skipped + R"("results":[],"next_cursor":null})", nullptr},
      {gifs, R"({"results":[],"results":[]})", "duplicate field `results` at line 1 column 23"},
      {overview,
       "{" + skipped + R"("rules":{},"threads":[{"message_id":"p","chat_id":"d","count":2}]})",
       nullptr},
      {overview, R"([{},[["p","d"]]])",
       "invalid length 2, expected struct DiscussionSummary with 3 elements at line 1 column 14"},
      {live, "{" + skipped + R"("stopped":true,"updated_at":5})", nullptr},
      {live, R"([null,true])",
       "invalid length 2, expected struct LiveState with 4 elements at line 1 column 11"},
      {positions,
       "[" + std::string(R"({"chat_id":"c","public_user_id":7,"username":"ann",)") +
           R"("encrypted_payload":"e","updated_at":1,)" + skipped + R"("z":0}])",
       nullptr},
      {positions, "{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {calls, "{" + skipped + R"("available":true,"calls":[],"room_rules":{"c":{},"c":{}}})",
       nullptr},
      // The call records come as objects only.
      {calls, "[true,[]]",
       "invalid type: sequence, expected struct CallSnapshot at line 1 column 0"},
      {calls, R"({"available":true})", "missing field `calls` at line 1 column 18"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = c.reader(c.body);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      // Exact comparison again, so the position inside nested records is part of what is fixed
      // here.
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(RecordReading, NumbersByTheFieldsWidth) {
  struct Case {
    const char *id;
    const char *error;
  };
  // The two limits of a signed 64-bit number read, and one beyond the upper limit is refused as a
  // value. Notation decides about the type: 1e2 is a whole number but counts as floating point,
  // and the error prints it as 100.0.
  const Case cases[] = {
      {"9223372036854775807", nullptr},
      {"-9223372036854775808", nullptr},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.5", "invalid type: floating point `1.5`, expected i64"},
      {"1e2", "invalid type: floating point `100.0`, expected i64"},
      {"\"12\"", "invalid type: string \"12\", expected i64"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    // The number is pasted in without quotes, so the text case brings its own.
    const std::string body = R"({"id":)" + std::string(c.id) +
                             R"(,"server_message_id":"m","chat_id":"c","from_public_user_id":7,)"
                             R"("from_username":"a","delivery_status":"sent","attachments":[]})";
    const auto message = read<mr::RemoteMessage>(body);
    if (c.error == nullptr) {
      EXPECT_TRUE(message) << message.error();
    } else {
      ASSERT_FALSE(message);
      // Cuts off the position, which would change with the length of the number. If there were no
      // " at line", find() would give npos and the whole text would be compared.
      EXPECT_EQ(message.error().substr(0, message.error().find(" at line")), c.error);
    }
  }
}

TEST(RecordReading, ARecordHeldAsADocumentReadsAlike) {
  // This path first builds a JSON tree and reads the record from that, instead of running the
  // cursor over the text.
  const auto value = common::strict_json::parse(minimal_chat_reversed);
  ASSERT_TRUE(value);
  const auto from_document = cr::RemoteChat::from_json(*value);
  ASSERT_TRUE(from_document) << from_document.error();
  // Both paths must give equal records, or the result would depend on how a caller happened to
  // hold the answer.
  EXPECT_EQ(*from_document, *read<cr::RemoteChat>(minimal_chat_reversed));
  const auto missing = cr::RemoteChat::from_json(nlohmann::json::object());
  ASSERT_FALSE(missing);
  // No position follows the text, because a tree no longer knows where its values stood.
  EXPECT_EQ(missing.error(), "missing field `id`");
}

// ---- messages ----------------------------------------------------------------------------------

const std::string minimal_message =
    R"({"id":12,"server_message_id":"m12","chat_id":"c1","from_public_user_id":7,)"
    R"("from_username":"ann","delivery_status":"sent","attachments":[]})";

// Drops the closing brace of the minimal message, appends the extra keys and closes the object
// again, so the extra text must begin with a comma or be empty.
std::string message_with(std::string_view extra) {
  return minimal_message.substr(0, minimal_message.size() - 1) + std::string(extra) + "}";
}

// The minimal message with its one attachment given as `attachment_json`.
std::string message_with_attachment(std::string_view attachment_json) {
  return R"({"id":12,"server_message_id":"m12","chat_id":"c1","from_public_user_id":7,)"
         R"("from_username":"ann","delivery_status":"sent","attachments":[)" +
         std::string(attachment_json) + "]}";
}

TEST(RemoteMessageRecord, OnlyTheRequiredKeys) {
  const auto message = read<mr::RemoteMessage>(minimal_message);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->id, 12);
  EXPECT_EQ(message->server_message_id, "m12");
  EXPECT_EQ(message->chat_id, "c1");
  EXPECT_EQ(message->from_public_user_id, 7);
  EXPECT_EQ(message->from_username, "ann");
  EXPECT_EQ(message->delivery_status, "sent");
  EXPECT_EQ(message->body, "");
  // A missing type means an ordinary message, and the transcription status has a text default as
  // well, so code that uses them gets a word and not an empty string.
  EXPECT_EQ(message->message_type, "message");
  EXPECT_EQ(message->voice_transcription_status, "none");
  EXPECT_FALSE(message->is_pinned);
  EXPECT_TRUE(message->attachments.empty());
  EXPECT_TRUE(message->key_envelopes.empty());
  // For these fields a missing key stays visible as none. The read flag is among them, so unknown
  // is kept apart from false.
  EXPECT_FALSE(message->encrypted_payload || message->client_message_id || message->read_by_me ||
               message->created_at || message->edited_at || message->deleted_at ||
               message->reply_to_message_id || message->reply_to_body ||
               message->forwarded_from_message_id || message->forwarded_from_user_public_id ||
               message->forwarded_from_username || message->forwarded_from_chat_id ||
               message->forwarded_from_chat_name || message->forwarded_from_chat_kind ||
               message->pinned_at || message->voice_transcript_encrypted_payload ||
               message->voice_transcript_language || message->voice_duration_ms);
  const mr::RemoteMessage copy = *message;
  // The equality used by the array-form test compares values, so a copy must be equal to its
  // source.
  EXPECT_EQ(copy, *message);
}

TEST(RemoteMessageRecord, FieldRules) {
  struct Case {
    const char *name;
    std::string body;
    std::optional<std::string> error;
  };
  // Left without its closing brace, so that a case can append one more key and then close the
  // object.
  const std::string attachment = R"({"file_name":"a","mime_type":"b","size_bytes":1)";
  // As with chats, null is accepted for a field that can be absent, such as read_by_me, and
  // refused for one with a default. The upload progress is a 32-bit number, so 2147483648, one
  // above the maximum, fails. A progress of -1 passes, since the range of 0 to 100 is not
  // enforced.
  const Case cases[] = {
      {"no attachments",
       R"({"id":1,"server_message_id":"m","chat_id":"c","from_public_user_id":7,)"
       R"("from_username":"a","delivery_status":"sent"})",
       "missing field `attachments`"},
      {"null body", message_with(R"(,"body":null)"), "invalid type: null, expected a string"},
      {"null type", message_with(R"(,"message_type":null)"), "expected a string"},
      {"null pin flag", message_with(R"(,"is_pinned":null)"), "expected a boolean"},
      {"null transcription", message_with(R"(,"voice_transcription_status":null)"),
       "expected a string"},
      {"null envelopes", message_with(R"(,"key_envelopes":null)"), "expected a sequence"},
      {"null compression", message_with_attachment(attachment + R"(,"compression":null})"),
       "expected a string"},
      {"null upload status", message_with_attachment(attachment + R"(,"upload_status":null})"),
       "expected a string"},
      {"null progress", message_with_attachment(attachment + R"(,"upload_progress":null})"),
       "expected i32"},
      {"null read flag", message_with(R"(,"read_by_me":null)"), std::nullopt},
      {"id as text",
       R"({"id":"12","server_message_id":"m","chat_id":"c","from_public_user_id":7,)"
       R"("from_username":"a","delivery_status":"sent","attachments":[]})",
       "expected i64"},
      {"id with a fraction",
       R"({"id":12.5,"server_message_id":"m","chat_id":"c","from_public_user_id":7,)"
       R"("from_username":"a","delivery_status":"sent","attachments":[]})",
       "expected i64"},
      {"id beyond i64",
       R"({"id":9223372036854775808,"server_message_id":"m","chat_id":"c",)"
       R"("from_public_user_id":7,"from_username":"a","delivery_status":"sent","attachments":[]})",
       "i64"},
      {"progress beyond i32",
       message_with_attachment(attachment + R"(,"upload_progress":2147483648})"), "i32"},
      {"negative progress", message_with_attachment(attachment + R"(,"upload_progress":-1})"),
       std::nullopt},
      {"unknown nested key", message_with(R"(,"reactions":{"x":[{"y":1}]})"), std::nullopt},
      {"known key twice", message_with(R"(,"body":"a","body":null)"), "duplicate field `body`"},
      {"forward author as text", message_with(R"(,"forwarded_from_user_public_id":"7")"),
       "expected i64"},
      {"bad attachment fails the message",
       message_with_attachment(R"({"file_name":"a","size_bytes":1})"), "missing field `mime_type`"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Attachments are read as part of the message, so an error inside one makes the whole message
    // fail.
    const auto message = read<mr::RemoteMessage>(c.body);
    if (!c.error) {
      EXPECT_TRUE(message) << message.error();
    } else {
      ASSERT_FALSE(message);
      EXPECT_NE(message.error().find(*c.error), std::string::npos) << message.error();
    }
  }
  const auto negative =
      read<mr::RemoteMessage>(message_with_attachment(attachment + R"(,"upload_progress":-1})"));
  // The negative value arrives unchanged and is not raised to zero.
  EXPECT_EQ(negative->attachments[0].upload_progress, -1);
}

TEST(RemoteMessageRecord, EveryField) {
  // Uses values that differ from the defaults where there is one, so a field that was skipped by
  // mistake would show up in the checks.
  const std::string body =
      R"({"id":3,"server_message_id":"m3","chat_id":"c1","from_public_user_id":-9,)"
      R"("from_username":"bo","body":"plain","encrypted_payload":"xchacha20poly1305:v1:AA",)"
      R"("client_message_id":"cm","message_type":"voice","delivery_status":"read",)"
      R"("read_by_me":false,"created_at":"2026-01-01T00:00:00Z","edited_at":"e",)"
      R"("deleted_at":"d","reply_to_message_id":"m1","reply_to_body":" r ",)"
      R"("forwarded_from_message_id":"f1","forwarded_from_user_public_id":5,)"
      R"("forwarded_from_username":"fu","forwarded_from_chat_id":"fc",)"
      R"("forwarded_from_chat_name":"FC","forwarded_from_chat_kind":"channel","is_pinned":true,)"
      R"("pinned_at":"p","voice_transcript_encrypted_payload":"vt",)"
      R"("voice_transcript_language":"ru","voice_duration_ms":1500,)"
      R"("voice_transcription_status":"completed",)"
      R"("attachments":[{"file_name":"v.ogg","mime_type":"audio/ogg","size_bytes":10,)"
      R"("compressed_size_bytes":8,"encrypted_size_bytes":48,"compression":"zstd",)"
      R"("upload_status":"uploading","upload_progress":40,"storage_key":"sk","sha256":"ab",)"
      R"("encrypted_metadata":"md"}],)"
      R"("key_envelopes":[{"recipient_public_user_id":5,"recipient_device_id":"d1",)"
      R"("recipient_key_id":"k1","encrypted_key":"ek","algorithm":"x25519_xchacha20poly1305"}]})";
  const auto message = read<mr::RemoteMessage>(body);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->from_public_user_id, -9);
  // The payload is carried as opaque text; reading does not take its prefix apart.
  EXPECT_EQ(message->encrypted_payload, "xchacha20poly1305:v1:AA");
  EXPECT_EQ(message->client_message_id, "cm");
  EXPECT_EQ(message->message_type, "voice");
  // Compares an optional with false, so this passes only if the flag was sent and is false; none
  // would fail.
  EXPECT_EQ(message->read_by_me, false);
  // Spaces around the quoted text survive, as reading does not trim.
  EXPECT_EQ(message->reply_to_body, " r ");
  EXPECT_EQ(message->forwarded_from_user_public_id, 5);
  EXPECT_EQ(message->forwarded_from_chat_kind, "channel");
  EXPECT_TRUE(message->is_pinned);
  EXPECT_EQ(message->voice_duration_ms, 1500);
  EXPECT_EQ(message->voice_transcription_status, "completed");
  ASSERT_EQ(message->attachments.size(), 1u);
  const mr::RemoteAttachment &a = message->attachments[0];
  EXPECT_EQ(a.compressed_size_bytes, 8);
  EXPECT_EQ(a.encrypted_size_bytes, 48);
  EXPECT_EQ(a.compression, "zstd");
  EXPECT_EQ(a.upload_status, "uploading");
  // An unfinished upload keeps its own number, where a missing one would read as 100.
  EXPECT_EQ(a.upload_progress, 40);
  EXPECT_EQ(a.storage_key, "sk");
  EXPECT_EQ(a.sha256, "ab");
  EXPECT_EQ(a.encrypted_metadata, "md");
  ASSERT_EQ(message->key_envelopes.size(), 1u);
  EXPECT_EQ(message->key_envelopes[0].recipient_device_id, "d1");
  EXPECT_EQ(message->key_envelopes[0].algorithm, "x25519_xchacha20poly1305");
}

TEST(RemoteAttachmentRecord, DefaultsAndArrayForm) {
  // The keys come in another order than the record's, with just the three required ones present.
  const auto a = read<mr::RemoteAttachment>(R"({"size_bytes":9,"mime_type":"m","file_name":"f"})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->compressed_size_bytes, 0);
  EXPECT_EQ(a->encrypted_size_bytes, 0);
  EXPECT_EQ(a->compression, "none");
  // An attachment without upload data counts as finished: the status is "complete" and the
  // progress 100.
  EXPECT_EQ(a->upload_status, "complete");
  EXPECT_EQ(a->upload_progress, 100);
  EXPECT_FALSE(a->storage_key || a->sha256 || a->encrypted_metadata);
  // In the array form the storage key and digest must have their places.
  const auto ten = read<mr::RemoteAttachment>(R"(["f","m",9,0,0,"none","complete",100,null,null])");
  ASSERT_TRUE(ten) << ten.error();
  // Ten of eleven places are enough. The metadata, as the last place, takes its default, and the
  // two nulls in front of it read as none.
  EXPECT_EQ(*ten, *a);
  // Eight places end before the storage key. In an object that key may be missing, but in an array
  // its place must be there, even if it holds null.
  expect_refused<mr::RemoteAttachment>(
      R"(["f","m",9,0,0,"none","complete",100])",
      "invalid length 8, expected struct RemoteAttachment with 11 elements");
  // Nine places get past the storage key and stop at the digest, so the reported length grows by
  // one.
  expect_refused<mr::RemoteAttachment>(R"(["f","m",9,0,0,"none","complete",100,null])",
                                       "invalid length 9");
  expect_refused<mr::RemoteAttachment>("7", "expected struct RemoteAttachment");
}

TEST(RemoteMessageRecord, ArrayForm) {
  // The first seven places, from the id to the encrypted payload.
  const std::string head = R"([12,"m12","c1",7,"ann","",null,)";
  // 29 places: the client id's place is there, the envelopes take their default.
  const std::string full = head +
                           R"(null,"message","sent",null,null,null,null,null,null,null,)"
                           R"(null,null,null,null,null,false,null,null,null,null,"none",[]])";
  const auto message = read<mr::RemoteMessage>(full);
  ASSERT_TRUE(message) << message.error();
  // Holding defaults and nulls in the places, the array must equal the message read from the
  // minimal object.
  EXPECT_EQ(*message, *read<mr::RemoteMessage>(minimal_message));
  // The same seven places with nothing after them. The eighth, for the client's own id, is
  // missing, and the error gives the count found.
  expect_refused<mr::RemoteMessage>(R"([12,"m12","c1",7,"ann","",null])",
                                    "invalid length 7, expected struct RemoteMessage with 30 "
                                    "elements");
}

TEST(MessageReceiptRecord, ClientIdIsOptionalOnlyAsAnObject) {
  // The object form matches by name, so the order of the two ids does not matter here, while the
  // array below must start with the chat id.
  const auto receipt = read<mr::MessageReceipt>(R"({"server_message_id":"m1","chat_id":"c1"})");
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->chat_id, "c1");
  EXPECT_EQ(receipt->server_message_id, "m1");
  EXPECT_FALSE(receipt->client_message_id);
  const auto with_id = read<mr::MessageReceipt>(R"(["c1","m1","x"])");
  ASSERT_TRUE(with_id) << with_id.error();
  EXPECT_EQ(with_id->client_message_id, "x");
  // Two places leave out the client id, which an object may do and an array may not.
  expect_refused<mr::MessageReceipt>(
      R"(["c1","m1"])", "invalid length 2, expected struct MessageReceipt with 3 elements");
  expect_refused<mr::MessageReceipt>(R"({"chat_id":"c1"})", "missing field `server_message_id`");
}

TEST(MessageHistoryRecord, PagesAndCursors) {
  const auto empty = read<mr::MessageHistoryResponse>(R"({"messages":[]})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->messages.empty());
  EXPECT_FALSE(empty->change_cursor);
  // A missing flag reads as false, so an answer without paging data says that nothing more is
  // waiting.
  EXPECT_FALSE(empty->more_changes);
  // The paging keys stand before the list, and the cursor of -1 must be kept as sent.
  const auto page = read<mr::MessageHistoryResponse>(
      R"({"more_changes":true,"change_cursor":-1,"messages":[)" + minimal_message + "]}");
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->messages.size(), 1u);
  EXPECT_EQ(page->change_cursor, -1);
  EXPECT_TRUE(page->more_changes);
  expect_refused<mr::MessageHistoryResponse>(R"({"change_cursor":5})", "missing field `messages`");
  // The second message has nothing but an id, and the valid one before it is not returned either.
  expect_refused<mr::MessageHistoryResponse>(
      R"({"messages":[)" + minimal_message + R"(,{"id":1}]})", "missing field `server_message_id`");
  expect_refused<mr::MessageHistoryResponse>(R"({"messages":[],"change_cursor":1.5})",
                                             "expected i64");
  // Two places are enough: the list and a null cursor. The flag after them takes its default,
  // whereas the cursor's place must be there, as the next check shows.
  const auto array = read<mr::MessageHistoryResponse>("[[],null]");
  ASSERT_TRUE(array) << array.error();
  expect_refused<mr::MessageHistoryResponse>(
      "[[]]", "invalid length 1, expected struct MessageHistoryResponse with 3 elements");
}

TEST(ReadStatusAnswer, AListOfTexts) {
  const auto ids = read<mr::ReadMessageIds>(R"(["a","b"])");
  ASSERT_TRUE(ids) << ids.error();
  // This answer is a bare list without an object around it, so the ids stand directly in the
  // array.
  EXPECT_EQ(ids->ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read<mr::ReadMessageIds>("[]")->ids.empty());
  // One entry of another type refuses the list; numbers are not turned into text.
  expect_refused<mr::ReadMessageIds>(R"(["a",1])", "expected a string");
  expect_refused<mr::ReadMessageIds>(R"({"ids":[]})", "expected a sequence");
}

// ---- what the client writes --------------------------------------------------------------------

mr::AttachmentPayload full_attachment() {
  // The values follow the member order, so a new member in the middle would shift them. The file
  // name brings together a quote, a backslash, a control character and a two-byte letter, to
  // exercise escaping.
  return {"Q\"\\\x01é.png", "image/png", 10, 8, 48, "zstd", "complete", 100, "sk", "ab", "md"};
}

TEST(AttachmentPayloadWriter, ExactBytes) {
  std::string out;
  // append_json() adds to the end of the string and does not clear it, which is why the test
  // empties it between the parts.
  full_attachment().append_json(out);
  EXPECT_EQ(out, "{\"file_name\":\"Q\\\"\\\\\\u0001é.png\",\"mime_type\":\"image/png\","
                 "\"size_bytes\":10,\"compressed_size_bytes\":8,\"encrypted_size_bytes\":48,"
                 "\"compression\":\"zstd\",\"upload_status\":\"complete\",\"upload_progress\":100,"
                 "\"storage_key\":\"sk\",\"sha256\":\"ab\",\"encrypted_metadata\":\"md\"}");
  out.clear();
  // A default payload writes empty texts and zeros, not the "none", "complete" and 100 that the
  // reader fills in for missing keys. The fields without a value are written as null and keep
  // their keys.
  mr::AttachmentPayload{}.append_json(out);
  EXPECT_EQ(out, R"({"file_name":"","mime_type":"","size_bytes":0,"compressed_size_bytes":0,)"
                 R"("encrypted_size_bytes":0,"compression":"","upload_status":"",)"
                 R"("upload_progress":0,"storage_key":null,"sha256":null,)"
                 R"("encrypted_metadata":null})");
  out.clear();
  mr::append_attachments(out, {});
  EXPECT_EQ(out, "[]");
  // What is written reads back as the server's record.
  out.clear();
  mr::AttachmentPayload no_digest = full_attachment();
  no_digest.sha256.reset();
  // Two entries are needed to see the comma between them, and the second one is read back below.
  mr::append_attachments(out, {no_digest, no_digest});
  const auto back = common::strict_json::parse(out);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 2u);
  const auto read_back = mr::RemoteAttachment::from_json((*back)[1]);
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(read_back->file_name, no_digest.file_name);
  // The absent digest was written as null and must come back as none.
  EXPECT_FALSE(read_back->sha256);
}

// Has no device id, so the tests that use it also fix how an absent one is written.
ck::ChatKeyEnvelopePayload envelope() {
  return {42, std::nullopt, "k1", "ek", "signal_x3dh_xchacha20poly1305"};
}

TEST(SendMessageBody, FullAndMinimal) {
  shared::polls::PollRules poll;
  poll.option_count = 2;
  poll.quiz = true;
  poll.correct = {1};
  poll.closes_at = 1700000000;
  // Sets each optional part once. The body is empty because the content travels in the encrypted
  // payload, and the writer sends both keys.
  mr::SendMessagePayload full{
      poll, "", "enc", "poll", "cm-1", "m0", "m9", {full_attachment()}, {envelope()}};
  EXPECT_EQ(
      full.to_json(),
      R"({"receipt_only":true,"poll":{"option_count":2,"public_votes":false,)"
      R"("multiple":false,"allow_change":false,"shuffle":false,"quiz":true,"correct":[1],)"
      R"("closes_at":1700000000},"body":"","encrypted_payload":"enc","message_type":"poll",)"
      R"("client_message_id":"cm-1","reply_to_message_id":"m0",)"
      R"("forwarded_from_message_id":"m9","attachments":[)" +
          [] {
            // The attachment's bytes are fixed by its own writer test, so they are generated here
            // instead of being spelled out again.
            std::string a;
            full_attachment().append_json(a);
            return a;
          }() +
          R"(],"key_envelopes":[{"recipient_public_user_id":42,"recipient_device_id":null,)"
          R"("recipient_key_id":"k1","encrypted_key":"ek",)"
          R"("algorithm":"signal_x3dh_xchacha20poly1305"}]})");
  // Shows two ways of being absent. Without a value, the poll and the forwarded message id lose
  // their keys, while the encrypted payload, the client id and the reply id are written as null.
  mr::SendMessagePayload minimal;
  minimal.body = "hi";
  minimal.message_type = "message";
  EXPECT_EQ(minimal.to_json(),
            R"({"receipt_only":true,"body":"hi","encrypted_payload":null,"message_type":"message",)"
            R"("client_message_id":null,"reply_to_message_id":null,"attachments":[],)"
            R"("key_envelopes":[]})");
}

TEST(MessageRouteBodies, ExactBytes) {
  // No attachment list at all leaves the key out, while an empty list, as in the next check, is
  // sent as [].
  EXPECT_EQ((mr::EditMessagePayload{"", "enc", std::nullopt}.to_json()),
            R"({"body":"","encrypted_payload":"enc"})");
  // The vector type is spelled out because bare braces would create an empty optional, and that
  // would repeat the case above.
  EXPECT_EQ(
      (mr::EditMessagePayload{"b", std::nullopt, std::vector<mr::AttachmentPayload>{}}.to_json()),
      R"({"body":"b","encrypted_payload":null,"attachments":[]})");
  // The flag does not appear as a boolean; it selects one of two words.
  EXPECT_EQ(mr::DeleteMessagePayload{true}.to_json(), R"({"scope":"global"})");
  EXPECT_EQ(mr::DeleteMessagePayload{false}.to_json(), R"({"scope":"local"})");
  EXPECT_EQ((mr::PinMessagePayload{"m1", true}.to_json()), R"({"message_id":"m1","pinned":true})");
  // Unpinning can go without a message id, and then the key is still there with null.
  EXPECT_EQ((mr::PinMessagePayload{std::nullopt, false}.to_json()),
            R"({"message_id":null,"pinned":false})");
  const std::vector<std::string> ids{"a", "b\"c"};
  // The second id contains a quote, so this also checks that list entries are escaped.
  EXPECT_EQ(mr::MessageIdsPayload{ids}.to_json(), R"({"message_ids":["a","b\"c"]})");
  const std::vector<std::string> none;
  EXPECT_EQ(mr::MessageIdsPayload{none}.to_json(), R"({"message_ids":[]})");
}

TEST(PollWriters, RulesAndDefinition) {
  shared::polls::PollDefinition poll;
  poll.question = "Tea?";
  poll.options = {"Yes", "No \"really\""};
  // The count is set by hand next to the two options; nothing in this test derives it from them.
  poll.rules.option_count = 2;
  const std::string body = poll.encode();
  // A poll travels as message text: a fixed marker followed directly by JSON. An empty list of
  // correct answers leaves out its key, but a missing closing time is written as null.
  EXPECT_EQ(body, R"([qiv-poll:v1]{"question":"Tea?","description":"","options":["Yes",)"
                  R"("No \"really\""],"rules":{"option_count":2,"public_votes":false,)"
                  R"("multiple":false,"allow_change":false,"shuffle":false,"quiz":false,)"
                  R"("closes_at":null}})");
  const auto decoded = shared::polls::PollDefinition::decode(body);
  ASSERT_TRUE(decoded);
  // Decoding takes the text with its marker and must give back an equal definition, including the
  // quotes inside an option.
  EXPECT_EQ(*decoded, poll);

  poll.description = "é";
  // Given in member order: option count, public votes, multiple, allow change, shuffle, quiz,
  // correct answers, closing time. With that the list is no longer empty.
  poll.rules = {2, true, true, false, true, true, {0, 1}, -5};
  std::string rules;
  poll.rules.append_json(rules);
  // With answers present, their key appears between quiz and closes_at, and the negative time is
  // written as it is.
  EXPECT_EQ(rules, R"({"option_count":2,"public_votes":true,"multiple":true,"allow_change":false,)"
                   R"("shuffle":true,"quiz":true,"correct":[0,1],"closes_at":-5})");
  const auto again = shared::polls::PollDefinition::decode(poll.encode());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, poll);
}

// ---- chat route bodies -------------------------------------------------------------------------

TEST(ChatRouteBodies, ExactBytes) {
  cr::CreateChatPayload create;
  create.title = "  News \t";
  create.description = "\u00a0about ";
  create.kind = client_core::models::ChatKind::channel;
  create.public_link_slug = "news";
  // Includes a negative id and the largest 64-bit number; both must come out as plain digits
  // without rounding.
  create.member_public_user_ids = {3, -1, 9223372036854775807};
  create.is_private = true;
  create.admin_only_invites = true;
  create.profile_background = " bg ";
  create.encrypted_metadata = "em";
  // Title and description are trimmed, but the background keeps its spaces here, unlike in the
  // settings body below.
  EXPECT_EQ(create.to_json(),
            R"({"title":"News","description":"about","kind":"channel","public_link_slug":"news",)"
            R"("public_link_url":null,"member_public_user_ids":[3,-1,9223372036854775807],)"
            R"("is_private":true,"admin_only_messages":false,"admin_only_invites":true,)"
            R"("allow_message_editing":true,"avatar_path":null,"profile_background":" bg ",)"
            R"("profile_background_photo":null,"encrypted_metadata":"em"})");
  // Defaults as sent: a direct chat with editing allowed. The background is an empty text, while
  // the other unset fields are null, so no key is left out.
  EXPECT_EQ(cr::CreateChatPayload{}.to_json(),
            R"({"title":"","description":"","kind":"direct","public_link_slug":null,)"
            R"("public_link_url":null,"member_public_user_ids":[],"is_private":false,)"
            R"("admin_only_messages":false,"admin_only_invites":false,)"
            R"("allow_message_editing":true,"avatar_path":null,"profile_background":"",)"
            R"("profile_background_photo":null,"encrypted_metadata":null})");

  cr::ChatSettingsPayload settings;
  // Nothing but spaces, so trimming leaves an empty text, which is sent as "" and not as null.
  settings.description = "   ";
  settings.profile_background = " bg ";
  settings.profile_background_photo = " p ";
  settings.allow_message_editing = false;
  // Here the background and its photo are trimmed as well. An unset title goes out as null.
  EXPECT_EQ(settings.to_json(),
            R"({"title":null,"description":"","is_private":false,"admin_only_messages":false,)"
            R"("admin_only_invites":false,"allow_message_editing":false,"profile_background":"bg",)"
            R"("profile_background_photo":"p","encrypted_metadata":null})");
  // A title that is set is trimmed like the description, so " T " goes out as "T".
  settings.title = " T ";
  settings.encrypted_metadata = "em";
  settings.profile_background_photo.reset();
  EXPECT_EQ(settings.to_json(),
            R"({"title":"T","description":"","is_private":false,"admin_only_messages":false,)"
            R"("admin_only_invites":false,"allow_message_editing":false,"profile_background":"bg",)"
            R"("profile_background_photo":null,"encrypted_metadata":"em"})");

  // Without a path the body still has its key, with null as the value.
  EXPECT_EQ(cr::ChatAvatarPayload{}.to_json(), R"({"avatar_path":null})");
  EXPECT_EQ(cr::ChatAvatarPayload{"a/b.png"}.to_json(), R"({"avatar_path":"a/b.png"})");
  const std::vector<int64_t> ids{5, 6};
  EXPECT_EQ(cr::ChatMembersPayload{ids}.to_json(), R"({"member_public_user_ids":[5,6]})");
  EXPECT_EQ(cr::ChatMemberRolePayload{"moderator"}.to_json(), R"({"role":"moderator"})");
}

// ---- chat key distribution ---------------------------------------------------------------------

TEST(DeviceKeyAnswer, Entries) {
  const auto none = read<ck::ChatDeviceKeysResponse>(R"({"keys":[]})");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->keys.empty());
  // Three forms of device id: the key missing, null, and a text. The first two must both read as
  // none. The unknown keys, inside an entry and after the list, are skipped.
  const auto keys = read<ck::ChatDeviceKeysResponse>(
      R"({"keys":[{"public_user_id":1,"key_id":"k1","public_key":"pk","algorithm":"x25519",)"
      R"("extra":[1]},{"public_user_id":2,"device_id":null,"key_id":"k2","public_key":"{}",)"
      R"("algorithm":"unknown-scheme"},{"public_user_id":3,"device_id":"d3","key_id":"k3",)"
      R"("public_key":"pk3","algorithm":"signal-x3dh+ratchet:v1"}],"server":"x"})");
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->keys.size(), 3u);
  EXPECT_FALSE(keys->keys[0].device_id);
  EXPECT_FALSE(keys->keys[1].device_id);
  // The algorithm is read as free text, so a scheme this client does not know does not make the
  // whole list fail.
  EXPECT_EQ(keys->keys[1].algorithm, "unknown-scheme");
  EXPECT_EQ(keys->keys[2],
            (ck::RemoteDevicePublicKey{3, "d3", "k3", "pk3", "signal-x3dh+ratchet:v1"}));

  expect_refused<ck::ChatDeviceKeysResponse>(
      R"({"keys":[{"public_user_id":1,"public_key":"pk","algorithm":"x25519"}]})",
      "missing field `key_id`");
  expect_refused<ck::ChatDeviceKeysResponse>(R"({})", "missing field `keys`");
  expect_refused<ck::ChatDeviceKeysResponse>(
      R"({"keys":[{"public_user_id":"1","key_id":"k","public_key":"p","algorithm":"a"}]})",
      "expected i64");
  // In the array form every place is required, the device id's too.
  const auto array = read<ck::ChatDeviceKeysResponse>(R"([[[1,null,"k","p","a"]]])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->keys.at(0).key_id, "k");
  // Four values in place of five: the device id was left out instead of being given as null, which
  // an object would allow.
  expect_refused<ck::ChatDeviceKeysResponse>(
      R"([[[1,"k","p","a"]]])",
      "invalid length 4, expected struct RemoteDevicePublicKey with 5 elements");
  expect_refused<ck::ChatDeviceKeysResponse>(
      "[]", "invalid length 0, expected struct ChatDeviceKeysResponse with 1 element");
}

TEST(KeyEnvelopes, ReadAndWritten) {
  const auto envelope_read = read<ck::RemoteChatKeyEnvelope>(
      R"({"algorithm":"a","encrypted_key":"e","recipient_key_id":"k",)"
      R"("recipient_public_user_id":9})");
  ASSERT_TRUE(envelope_read) << envelope_read.error();
  // Compared as a whole record, with the missing device id as none in second place.
  EXPECT_EQ(*envelope_read, (ck::RemoteChatKeyEnvelope{9, std::nullopt, "k", "e", "a"}));
  expect_refused<ck::RemoteChatKeyEnvelope>(
      R"([9,"k","e","a"])",
      "invalid length 4, expected struct RemoteChatKeyEnvelope with 5 elements");
  // A device id can be absent, but if it is there it must be a text; a number is not taken for
  // none.
  expect_refused<ck::RemoteChatKeyEnvelope>(
      R"({"recipient_public_user_id":9,"recipient_device_id":1,"recipient_key_id":"k",)"
      R"("encrypted_key":"e","algorithm":"a"})",
      "expected a string");

  EXPECT_EQ(envelope().to_json(),
            R"({"recipient_public_user_id":42,"recipient_device_id":null,"recipient_key_id":"k1",)"
            R"("encrypted_key":"ek","algorithm":"signal_x3dh_xchacha20poly1305"})");
  // The first envelope has a line break in its device id, to check escaping, and a negative user
  // id.
  const std::vector<ck::ChatKeyEnvelopePayload> two{
      {-1, "d\n", "k", "e", "x25519_ed25519_hkdf_xchacha20poly1305"}, envelope()};
  // The expected text holds a backslash and an n as two characters. The second entry reuses the
  // writer's own output, which the check above has fixed byte by byte.
  EXPECT_EQ(ck::ChatKeyEnvelopeUpload{two}.to_json(),
            R"({"key_envelopes":[{"recipient_public_user_id":-1,"recipient_device_id":"d\n",)"
            R"("recipient_key_id":"k","encrypted_key":"e",)"
            R"("algorithm":"x25519_ed25519_hkdf_xchacha20poly1305"},)" +
                envelope().to_json() + "]}");
  const std::vector<ck::ChatKeyEnvelopePayload> empty;
  // With no envelopes the upload still carries its key and an empty list.
  EXPECT_EQ(ck::ChatKeyEnvelopeUpload{empty}.to_json(), R"({"key_envelopes":[]})");
}

} // namespace
} // namespace wire_records_test
