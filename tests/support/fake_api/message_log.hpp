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
// A bearer token stands for its user: the first token seen is user 1, the next user 2, ….
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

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
};

class MessageLog {
public:
  explicit MessageLog(FakeApi &api);

  // Whether a repeated client message id is recognised (on by default).
  void set_deduplicate(bool on);
  // The next `count` posts are stored, then their connections closed without an answer.
  void drop_answers_after_storing(unsigned count);
  // `count` plain messages from "seed" appended to the chat. Spaced, the chat's n-th message is
  // created n seconds after 2026-01-02T03:00:00Z; otherwise all at the fixed time.
  void seed(const std::string &chat_id, unsigned count, bool spaced = false);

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
