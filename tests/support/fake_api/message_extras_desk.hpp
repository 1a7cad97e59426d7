// The server's side of reactions, shared GIFs and voice-note transcription states, as the fake
// API plays it.
//
// Reactions are kept per message and per caller (the bearer token, or the name the test gives
// it, stands for the user): PUT and
// DELETE "/messenger/messages/{id}/reactions" with exactly {"emoji":…} add or remove the caller's
// reaction and answer the message's snapshot, whose version grows with every change;
// POST "/messenger/chats/{id}/reactions/query" with exactly {"message_ids":[…]} answers the
// snapshots of the asked messages in the asked order. Polls opened by the test answer
// GET "/messenger/messages/{id}/poll" and POST there with exactly {"close":…,"selected":…}
// (a vote by the caller, or closing). GET "/gifs/search" takes exactly q, locale, limit=24, then
// provider and cursor when present, form-encoded, and pages through the test's catalogue by
// title. POST "/gifs/share" takes exactly
// {"id":…,"provider":…} and answers 204. POST "/messenger/messages/{id}/voice-transcription"
// takes the transcription record in its order and answers the message record with that state.
// Every body is checked exactly (keys, order, kinds); a misfit is 400 {"error":"fake: …"}, a
// request without a bearer token 401.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

class MessageExtrasDesk {
public:
  explicit MessageExtrasDesk(FakeApi &api);

  // A poll on a message, with no votes yet.
  void open_poll(std::string message_id, unsigned option_count);
  // A poll on a message with the rules its send request carried (their JSON), no votes yet.
  void open_poll_with_rules(std::string message_id, const std::string &rules);
  // Who a bearer token is in votes and reactions (the users' names); the token itself when it
  // answers none.
  void set_caller_names(std::function<std::optional<std::string>(const std::string &)> names);
  // A reaction another user sets or clears, as named by `set_caller_names` (or their token);
  // the message's new reactions version.
  int64_t react_as(const std::string &message_id, const std::string &caller,
                   const std::string &emoji, bool add = true);
  // The next `times` poll requests (reads and changes) are refused with this status and error.
  void refuse_poll(int status, std::string text, std::size_t times = 1);
  // A vote another user casts on an open poll.
  void vote_as(const std::string &message_id, std::string caller, std::vector<uint64_t> chosen);
  // Poll requests that reached the desk, refused ones included.
  std::size_t poll_requests() const;
  // GIFs as the search answers them, each a JSON object typed from the GIF table; its "title"
  // is what the search matches.
  void set_gif_catalogue(std::vector<std::string> gifs);

  // (id, provider) of every shared GIF, in arrival order.
  std::vector<std::pair<std::string, std::string>> shared_gifs() const;
  // Every accepted transcription body, in arrival order.
  std::vector<std::string> transcriptions() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
