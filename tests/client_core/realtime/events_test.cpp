/*
 * Checks both directions of the realtime text protocol: JSON events read into signals, and the
 * frames and header values built for sending or waiting. Most reader tests go through a table of
 * text and expected signal that one helper walks, while events that must be ignored are compared
 * with an empty optional. The tests share no mutable state, so they can run in any order. Together
 * they fix which members are required, which fall back to a default, and which bad values make the
 * reader drop the event.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client_core/realtime/events.hpp"

namespace client_core::realtime {
namespace {

using Signal = RealtimeSignal;
using events::read_event;

// The full 36-character form is needed: the ignored-events test cuts off one character to get a
// 35-character id that must be refused.
constexpr const char *connection = "123e4567-e89b-12d3-a456-426614174000";

// One row of a table: the raw event text and the signal it must produce. An empty expected value
// would mean that the event is ignored.
struct Case {
  std::string text;
  std::optional<Signal::Value> expected;
};

// The second argument is fixed at 7 for all rows. It shows up in the result only for
// game_activity_ready, whose expected signal carries that 7. EXPECT_EQ lets the remaining rows run
// after a mismatch, and the trace prints the text of the failing one.
void expect_cases(const std::vector<Case> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_event(c.text, 7), c.expected);
  }
}

// Builds the smallest expected message: both ids, plus the "user" name that the reader fills in
// when from_username is absent. The other fields keep the struct's own defaults, so a test sets
// just what its event changes.
Signal::Message message(std::string chat, std::string id) {
  Signal::Message m;
  m.chat_id = std::move(chat);
  m.server_message_id = std::move(id);
  m.from_username = "user";
  return m;
}

TEST(RealtimeEvents, EveryTypeGivesItsSignal) {
  Signal::Message full = message("c1", "m1");
  full.from_public_user_id = 42;
  full.from_username = "ann";
  full.attachment_count = 3;
  full.avatar_path = "/a.png";
  full.client_message_id = "local-1";
  full.updated = true;
  // The last two values are the automatic flag and the public flag. The incoming activity has no
  // public member, so false is expected there even though automatic is true.
  game_activity::GameActivity game{"elden_ring",
                                   "Elden Ring",
                                   game_activity::GameState::foreground,
                                   game_activity::GamePlatform::steam,
                                   60,
                                   true,
                                   false};
  // Some rows do more than copy members. The avatar path " /a.png " loses its outer spaces,
  // messages_read becomes a chat sync that leaves the pinned message unchanged, and
  // chat_membership_revoked drops its chat id and asks for a general sync. A negative reaction
  // version such as -4 is kept.
  expect_cases({
      {R"({"type":"error","message":"boom"})", Signal::ServerError{"boom"}},
      {R"({"type":"typing","chat_id":"c1","from_public_user_id":5,"from_username":"bo","is_typing":false})",
       Signal::Typing{"c1", 5, "bo", false}},
      {R"({"type":"message","chat_id":"c1","server_message_id":"m1","from_public_user_id":42,
           "from_username":"ann","attachment_count":3,"avatar_path":" /a.png ",
           "client_message_id":"local-1","updated":true})",
       full},
      {R"({"type":"presence","public_user_id":9,"status":"online"})",
       Signal::Presence{9, "online"}},
      {R"({"type":"call_changed"})", Signal::CallChanged{}},
      {std::string(R"({"type":"game_activity","public_user_id":3,"connection_id":")") + connection +
           R"(","activity":{"game_id":"elden_ring","name":"Elden Ring","state":"foreground",
             "platform":"steam","elapsed_secs":60,"automatic":true}})",
       Signal::GameActivity{connection, game, 3}},
      {R"({"type":"messages_read","chat_id":"c2"})",
       Signal::ChatSyncRequired{"c2", PinnedMessageChange::unchanged()}},
      {R"({"type":"sync_required","chat_id":"c3","pinned_message_id":"p9"})",
       Signal::ChatSyncRequired{"c3", PinnedMessageChange::set("p9")}},
      {R"({"type":"message_deleted","chat_id":"c1","server_message_id":"m2"})",
       Signal::MessageDeleted{"c1", "m2"}},
      {R"({"type":"game_activity_ready"})", Signal::GameActivityReady{7}},
      {R"({"type":"security_notification","kind":"login","message":"New sign-in"})",
       Signal::SecurityNotification{"login", "New sign-in"}},
      {R"({"type":"chat_membership_revoked","chat_id":"c1"})", Signal::SyncRequired{}},
      {R"({"type":"message.reaction.updated","chat_id":"c1","server_message_id":"m1","version":-4})",
       Signal::ReactionUpdated{"c1", "m1", -4}},
      {R"({"type":"chat_history_sync_required","chat_id":"c5"})",
       Signal::ChatHistorySyncRequired{"c5"}},
  });
}

// A missing or wrongly typed optional member does not discard the event; it takes a default. For
// typing, a sender id of 1.5 becomes 0 and an is_typing of "no" becomes true, the same result as
// leaving both out.
TEST(RealtimeEvents, DefaultsOfOptionalMembers) {
  Signal::Message plain = message("c1", "m1");
  Signal::Message negative = message("c1", "m1");
  // -1 fits in 32 bits and passes through with its sign, whereas 3000000000 is above 2147483647
  // and 2.0 is written as a fraction, so both of those match the plain message.
  negative.attachment_count = -1;
  expect_cases({
      {R"({"type":"error"})", Signal::ServerError{"websocket error"}},
      {R"({"type":"error","message":7})", Signal::ServerError{"websocket error"}},
      {R"({"type":"typing","chat_id":"c1"})", Signal::Typing{"c1", 0, "user", true}},
      {R"({"type":"typing","chat_id":"c1","from_public_user_id":1.5,"is_typing":"no"})",
       Signal::Typing{"c1", 0, "user", true}},
      {R"({"type":"presence","public_user_id":9})", Signal::Presence{9, "offline"}},
      {R"({"type":"security_notification"})",
       Signal::SecurityNotification{"security", "Account security notification"}},
      // Wrong kinds take the defaults; a count outside 32 bits is 0, minus one stays.
      {R"({"type":"message","chat_id":"c1","server_message_id":"m1","attachment_count":3000000000,
           "from_public_user_id":"42","client_message_id":5,"updated":"yes"})",
       plain},
      {R"({"type":"message","chat_id":"c1","server_message_id":"m1","attachment_count":-1})",
       negative},
      {R"({"type":"message","chat_id":"c1","server_message_id":"m1","attachment_count":2.0})",
       plain},
  });
}

// Without a server id the message cannot be identified, so the reader asks for a sync of that chat
// instead of dropping the event. A null id counts as a missing one, and the pinned message is left
// unchanged.
TEST(RealtimeEvents, MessageWithoutServerIdAsksForAChatSync) {
  expect_cases({
      {R"({"type":"message","chat_id":"c1"})",
       Signal::ChatSyncRequired{"c1", PinnedMessageChange::unchanged()}},
      {R"({"type":"message","chat_id":"c1","server_message_id":null})",
       Signal::ChatSyncRequired{"c1", PinnedMessageChange::unchanged()}},
  });
}

// In this event a missing pinned id means that nothing is pinned: absent, null and the number 12
// all give clear, unlike messages_read, which gives unchanged. Without a usable string chat id the
// request widens from one chat to a general sync.
TEST(RealtimeEvents, SyncRequiredPinnedStates) {
  expect_cases({
      {R"({"type":"sync_required","chat_id":"c1"})",
       Signal::ChatSyncRequired{"c1", PinnedMessageChange::clear()}},
      {R"({"type":"sync_required","chat_id":"c1","pinned_message_id":null})",
       Signal::ChatSyncRequired{"c1", PinnedMessageChange::clear()}},
      {R"({"type":"sync_required","chat_id":"c1","pinned_message_id":12})",
       Signal::ChatSyncRequired{"c1", PinnedMessageChange::clear()}},
      {R"({"type":"sync_required"})", Signal::SyncRequired{}},
      {R"({"type":"sync_required","chat_id":4})", Signal::SyncRequired{}},
  });
}

TEST(RealtimeEvents, AvatarPathChoice) {
  // Members must be empty or start with a comma, because they are appended right after the last
  // required member and before the closing brace.
  const auto avatar = [](std::string members) -> std::optional<std::string> {
    const auto value =
        read_event(R"({"type":"message","chat_id":"c","server_message_id":"m")" + members + "}", 1);
    // Relies on the text still being a valid message: the three required members are fixed above,
    // and the callers add avatar members only.
    return std::get<Signal::Message>(*value).avatar_path;
  };
  // The mere presence of chat_avatar_path decides the choice. Once it is there, a null, blank or
  // numeric value gives no avatar, and avatar_path is not used as a fallback. Whichever path is
  // chosen is trimmed, and an empty one counts as none.
  EXPECT_EQ(avatar(R"(,"avatar_path":"/u.png")"), "/u.png");
  EXPECT_EQ(avatar(R"(,"chat_avatar_path":" /c.png","avatar_path":"/u.png")"), "/c.png");
  EXPECT_EQ(avatar(R"(,"chat_avatar_path":null,"avatar_path":"/u.png")"), std::nullopt);
  EXPECT_EQ(avatar(R"(,"chat_avatar_path":"  ","avatar_path":"/u.png")"), std::nullopt);
  EXPECT_EQ(avatar(R"(,"chat_avatar_path":3,"avatar_path":"/u.png")"), std::nullopt);
  EXPECT_EQ(avatar(R"(,"avatar_path":"")"), std::nullopt);
  EXPECT_EQ(avatar(""), std::nullopt);
}

TEST(RealtimeEvents, IgnoredEvents) {
  // The elements of the braced list must all have one type for the loop to deduce it, hence the
  // explicit std::string around the plain literals.
  for (
      const std::string &text : {
          // Type names are case-sensitive, so "Typing" is unknown. Ids that were optional
          // elsewhere are required here: a presence id of 1.0, or of 18446744073709551615, which
          // is beyond the signed 64-bit range, drops the event instead of becoming 0. An activity
          // with an unknown extra member is refused as a whole, and leaving activity out is not
          // the same as sending null.
          std::string("not json"),
          std::string(R"([1,2])"),
          std::string(R"({"chat_id":"c1"})"),
          std::string(R"({"type":5})"),
          std::string(R"({"type":"Typing","chat_id":"c1"})"),
          std::string(R"({"type":"unknown"})"),
          std::string(R"({"type":"typing"})"),
          std::string(R"({"type":"typing","chat_id":7})"),
          std::string(R"({"type":"presence","public_user_id":18446744073709551615})"),
          std::string(R"({"type":"presence","public_user_id":1.0})"),
          std::string(R"({"type":"message_deleted","chat_id":"c1"})"),
          std::string(
              R"({"type":"message.reaction.updated","chat_id":"c","server_message_id":"m"})"),
          std::string(
              R"({"type":"message.reaction.updated","chat_id":"c","server_message_id":"m","version":1.5})"),
          std::string(R"({"type":"chat_history_sync_required"})"),
          std::string(R"({"type":"messages_read"})"),
          // game activity: a 35-character connection id, no activity member, a bad activity
          R"({"type":"game_activity","public_user_id":1,"connection_id":")" +
              std::string(connection).substr(1) + R"(","activity":null})",
          R"({"type":"game_activity","public_user_id":1,"connection_id":")" +
              std::string(connection) + R"("})",
          R"({"type":"game_activity","connection_id":")" + std::string(connection) +
              R"(","activity":null})",
          R"({"type":"game_activity","public_user_id":1,"connection_id":")" +
              std::string(connection) + R"(","activity":{"game_id":"Bad Id","name":"Game",
               "state":"running","automatic":false}})",
          R"({"type":"game_activity","public_user_id":1,"connection_id":")" +
              std::string(connection) + R"(","activity":{"game_id":"g","name":"Game",
               "state":"running","automatic":false,"extra":1}})",
          R"({"type":"game_activity","public_user_id":1,"connection_id":")" +
              std::string(connection) + R"(","activity":7})",
          // a repeated member
          std::string(R"({"type":"typing","chat_id":"a","chat_id":"b"})"),
      }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_event(text, 1), std::nullopt);
  }
}

TEST(RealtimeEvents, GameActivityNullIsAnAbsentActivity) {
  const auto value = read_event(std::string(R"({"type":"game_activity","public_user_id":1,)") +
                                    R"("connection_id":")" + connection + R"(","activity":null})",
                                1);
  // Stops the test here if nothing was read, since the next line dereferences the optional.
  ASSERT_TRUE(value);
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ(*value, (Signal::Value{Signal::GameActivity{connection, std::nullopt, 1}}));
}

TEST(RealtimeEvents, OversizeTextIsIgnoredUnread) {
  // The text is a well-formed error event that would otherwise give a ServerError, so an empty
  // result can come only from the size limit. The filler alone is as long as the limit, and the
  // JSON around it adds 29 bytes.
  std::string text = R"({"type":"error","message":")";
  text.append(events::max_message_bytes, 'x');
  text += "\"}";
  EXPECT_EQ(read_event(text, 1), std::nullopt);
}

TEST(RealtimeFrames, TypingAndGameActivityFramesHaveSortedKeys) {
  // Frames are compared as exact text, so key order and escaping both matter: the quote inside the
  // chat id must come out with a backslash.
  EXPECT_EQ(events::typing_frame({"c\"1", true}),
            R"({"chat_id":"c\"1","is_typing":true,"type":"typing"})");
  // With no activity the frame still carries both members, activity as null and public as false.
  EXPECT_EQ(events::game_activity_frame(std::nullopt),
            R"({"activity":null,"public":false,"type":"game_activity"})");
  game_activity::GameActivity game{"minecraft_java",
                                   "Minecraft",
                                   game_activity::GameState::running,
                                   std::nullopt,
                                   std::nullopt,
                                   false,
                                   true};
  // The public flag is lifted out of the activity object to the top level of the frame. Unset
  // platform and elapsed time are written as null rather than left out.
  EXPECT_EQ(events::game_activity_frame(game),
            R"({"activity":{"automatic":false,"elapsed_secs":null,"game_id":"minecraft_java",)"
            R"("name":"Minecraft","platform":null,"state":"running"},"public":true,)"
            R"("type":"game_activity"})");
  // This frame is a fixed text with type before status, so the sorted order of the built frames
  // does not apply to it.
  EXPECT_EQ(events::presence_frame, R"({"type":"presence","status":"online"})");
}

TEST(RealtimeFrames, AuthorizationValue) {
  // Outer spaces and tabs are trimmed before the Bearer prefix is added, while the non-ASCII
  // letter and a tab inside the token are kept.
  EXPECT_EQ(events::authorization_value("  tok\u00e9n \t"), "Bearer tok\u00e9n");
  EXPECT_EQ(events::authorization_value("a\tb"), "Bearer a\tb");
  // A line feed, carriage return, DEL or NUL within the token gives an error instead of a value.
  // The NUL case passes its length of 3, because building the string from the pointer alone would
  // stop at "a".
  for (const std::string &bad :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\x7f"), std::string("a\0b", 3)})
    EXPECT_EQ(events::authorization_value(bad).error(),
              "authorization token contains invalid characters");
}

TEST(RealtimeFrames, RetryAfterValues) {
  using std::chrono::seconds;
  // Accepts digits with an optional leading plus and caps the wait at 300 seconds, so 900 becomes
  // 300. A number too large for 64 bits also gives the cap, not an empty result. Nothing is
  // trimmed, so "5 " is refused, as are signs without digits, fractions and the HTTP date form.
  const std::vector<std::pair<std::string, std::optional<seconds>>> cases{
      {"120", seconds(120)},
      {"900", seconds(300)},
      {"+5", seconds(5)},
      {"0", seconds(0)},
      {"300", seconds(300)},
      {"99999999999999999999999", seconds(300)},
      {"5 ", std::nullopt},
      {" 5", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"1.5", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
  };
  for (const auto &[text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(events::retry_after_from_header(text), expected);
  }
}

} // namespace
} // namespace client_core::realtime
