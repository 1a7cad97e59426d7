// The server's per-chat message log, as the fake API plays it.
//
// Each chat keeps its messages in order, numbered 1, 2, … ("id"), with a text id
// ("server_message_id") and a change log: every post, edit, deletion and pin adds one change
// with a cursor that only grows. The routes:
// - POST "/messenger/chats/{id}/messages": the send body exactly as its table has it, "poll" and
//   "forwarded_from_message_id" only when present, each attachment and envelope checked too.
//   Answers the receipt. A post whose client message id the chat already holds is not stored
//   again and gets the first post's receipt (unless `set_deduplicate(false)`).
// - POST "/messenger/messages/{id}/edit", ".../delete", "/messenger/chats/{id}/pin-message",
//   "/messenger/messages/read" and ".../read-status" with their exact bodies.
// - GET "/messenger/chats/{id}/messages?limit=N&…" with exactly one of after_id, before_id,
//   latest=true, or after_change with latest; a limit outside 1..100 is refused (400).
// A bearer token stands for its user: one the test named (`add_user`), else the first token seen
// is user 1, the next user 2, ….
//
// The change feed of a chat can be made to misbehave (`set_feed_fault`): after a number of good
// change pages, the next pages are dropped without an answer, answered again as the page before,
// answered with a cursor that goes back, or made endless (no messages, a new cursor, "more").
//
// Hostile mode (`plant`): the server posts a message nobody sent, from any user it names, member
// or not, with a payload and key envelopes of its own making (sealed boxes for the members'
// published device keys are within any server's reach). It is served like every other message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

enum class FeedFault {
  dropped_page,  // the connection closes without an answer
  repeated_page, // the previous change page again, cursor and all
  cursor_back,   // the right messages under a cursor below the one asked for, "more" set
  endless,       // an empty page with a new cursor and "more" set
};

struct LoggedMessage {
  int64_t id = 0;
  std::string server_message_id;
  std::string chat_id;
  std::string from; // the poster's token
  std::string body;
  std::optional<std::string> encrypted_payload;
  std::optional<std::string> client_message_id;
  std::string message_type;
  std::optional<std::string> reply_to_message_id;
  std::optional<std::string> forwarded_from_message_id;
  std::optional<std::string> poll; // the rules as sent
  std::string attachments;         // the JSON array as sent
  std::string key_envelopes;       // the JSON array as sent
  bool edited = false;
  bool deleted = false;
  bool pinned = false;
  std::optional<std::string> created_at; // the fixed time when none
  // The last voice transcription update's body ({"encrypted_payload", "language",
  // "duration_ms", "status"}), served with the message; none before one.
  std::optional<std::string> voice_transcription;
};

class MessageLog {
public:
  explicit MessageLog(FakeApi &api);

  // Whether a repeated client message id is recognised (on by default).
  void set_deduplicate(bool on);
  // The next `count` posts are stored (a repeat is recognised as ever), then their connections
  // closed without an answer.
  void drop_answers_after_storing(unsigned count);
  // `count` plain messages from "seed" appended to the chat. Spaced, the chat's n-th message is
  // created n seconds after 2026-01-02T03:00:00Z; otherwise all at the fixed time.
  void seed(const std::string &chat_id, unsigned count, bool spaced = false);
  // One message from "seed" per payload, with an empty body.
  void seed_encrypted(const std::string &chat_id, const std::vector<std::string> &payloads);
  // The token's messages carry this public user id, and this username (the token when none).
  void add_user(const std::string &token, int64_t public_user_id,
                std::optional<std::string> username = std::nullopt);
  // Posts from now on are stamped with the time they arrive instead of the fixed time, each a
  // second after the one before at least.
  void stamp_arrival_times();
  // The title and kind ("direct", "group", "channel") a forward from the chat names as its
  // origin; without them a forward names only the original's author and chat id.
  void describe_chat(const std::string &chat_id, std::string title, std::string kind);
  // The next post is stamped that many seconds before it arrives (an old message to show); the
  // posts after it keep their arrival times.
  void backdate_next_post(int64_t seconds);
  // Called with a stored post's server id and its poll rules (their JSON) whenever a poll is
  // posted, outside the log's lock.
  void on_poll_posted(std::function<void(const std::string &, const std::string &)> hook);
  // Serves a voice transcription update (its request body as sent) with the message from now on.
  void set_voice_transcription(const std::string &server_message_id, std::string body);
  // A plain message the server writes itself, as into a system chat, from `author` with this
  // public user id, stamped now; its server id.
  std::string post_notice(const std::string &chat_id, int64_t author_id, const std::string &author,
                          std::string body);
  // Hostile mode: a message the server makes up itself, from `author` (a token or any name,
  // answered as the username) with this public user id unless the name already has one, the
  // envelopes one JSON array; its server id.
  std::string plant(const std::string &chat_id, int64_t author_id, const std::string &author,
                    std::string encrypted_payload, std::string key_envelopes_json);
  // The chat's change pages after the first `good_pages` misbehave as `fault`, `times` pages
  // long (0: for ever); then the feed is sound again.
  void set_feed_fault(const std::string &chat_id, FeedFault fault, unsigned good_pages,
                      unsigned times = 1);
  // Hostile pages: each history and change page of the chat holds up to `factor` times the
  // limit asked for.
  void set_page_overrun(const std::string &chat_id, std::size_t factor);
  // Change pages of the chat answered so far (those with after_change and latest=false).
  unsigned change_pages(const std::string &chat_id) const;

  std::vector<LoggedMessage> messages(const std::string &chat_id) const;
  // Every send body as it arrived, stored or not.
  std::vector<std::string> send_bodies() const;
  // Ids marked read, in arrival order.
  std::vector<std::string> read_ids() const;
  // The chat's newest change cursor; 0 before any change.
  int64_t change_cursor(const std::string &chat_id) const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
