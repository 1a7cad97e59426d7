/*
 * Answers the discussion routes of channels from two maps, one of rules and one of threads, both
 * keyed by channel id. Opening a post's discussion adds a thread when none exists, and the
 * overview route lists the threads gathered so far, whether opened by request or added by the
 * test. Chat records and message counts come from the test's callbacks when these are set, and are
 * made up otherwise. One mutex guards all of it and stays held while the callbacks run, so a
 * callback must not call back into the desk.
 */
#include "support/fake_api/discussion_desk.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "common/json.hpp"

#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {

// Ties a post to the chat that holds its discussion; the channel is the key of the map it sits in.
struct Thread {
  std::string post_id;
  std::string chat_id;
};

struct DiscussionDesk::State {
  mutable std::mutex lock;
  std::map<std::string, std::string> rules; // channel → rules JSON as answered
  // By channel id, in the order the threads were opened or added.
  std::map<std::string, std::vector<Thread>> threads;
  unsigned counter = 0;
  // Both callbacks may be empty, which selects the made-up record and a count of 0.
  std::function<std::optional<std::string>(const std::string &, const std::string &)> record;
  std::function<int64_t(const std::string &)> count;
};

namespace {

using json = nlohmann::ordered_json;

// The caller must hold the lock. A channel without saved rules answers an empty object.
std::string rules_of(const DiscussionDesk::State &state, const std::string &channel) {
  const auto found = state.rules.find(channel);
  return found == state.rules.end() ? "{}" : found->second;
}

Reply open(DiscussionDesk::State &state, const Request &request) {
  if (!bearer_token(request)) return error_reply(401, "invalid token");
  if (auto misfit = refuse_misfit(request, {})) return *misfit;
  // The server matches the raw path, so ids arrive percent-encoded and are decoded before they
  // serve as keys.
  const std::string channel = percent_decode(request.wildcards.at(0));
  const std::string post = percent_decode(request.wildcards.at(1));
  std::lock_guard guard(state.lock);
  auto &threads = state.threads[channel];
  auto thread = std::find_if(threads.begin(), threads.end(),
                             [&](const Thread &t) { return t.post_id == post; });
  // Opening the same post again finds its thread and keeps the chat id; the first new one is
  // "discussion-1". The iterator is taken from insert because growing the vector invalidates the
  // old one.
  if (thread == threads.end())
    thread = threads.insert(threads.end(),
                            Thread{post, "discussion-" + std::to_string(++state.counter)});
  // The token was checked above, so dereferencing it is valid. A callback that returns nothing
  // falls through to the made-up record below.
  if (state.record)
    if (auto record = state.record(*bearer_token(request), thread->chat_id))
      return Reply::json(200, *record);
  json source = json::object();
  source["id"] = 1;
  source["server_message_id"] = post;
  source["chat_id"] = channel;
  source["from_public_user_id"] = 3;
  source["from_username"] = "editor";
  source["delivery_status"] = "sent";
  source["attachments"] = json::array();
  json discussion = json::object();
  // The rules are kept as text and parsed here, so text that is not valid JSON makes this throw.
  discussion["rules"] = json::parse(rules_of(state, channel));
  discussion["message_id"] = post;
  discussion["channel_name"] = "Channel " + channel;
  discussion["channel_id"] = channel;
  json chat = json::object();
  chat["id"] = thread->chat_id;
  chat["title"] = "Comments";
  chat["kind"] = "group";
  chat["is_private"] = false;
  chat["admin_only_messages"] = false;
  chat["role"] = "member";
  chat["created_by_public_user_id"] = 3;
  chat["discussion"] = std::move(discussion);
  chat["discussion_source"] = std::move(source);
  return Reply::json(200, chat.dump());
}

// Serves both methods of the route: POST replaces the channel's rules, GET lists its threads and
// rules.
Reply discussions(DiscussionDesk::State &state, const Request &request) {
  if (!bearer_token(request)) return error_reply(401, "invalid token");
  const std::string channel = percent_decode(request.wildcards.at(0));
  std::lock_guard guard(state.lock);
  if (request.method == "POST") {
    if (auto misfit = refuse_misfit(request, {{"files", Kind::boolean},
                                              {"voice", Kind::boolean},
                                              {"video", Kind::boolean},
                                              {"show_participants", Kind::boolean}}))
      return *misfit;
    // Stored exactly as sent, so the answer repeats the client's own bytes.
    state.rules[channel] = request.body;
    return Reply::json(200, request.body);
  }
  json threads = json::array();
  // A channel not seen before gets an empty list here and so answers "threads":[].
  for (const Thread &t : state.threads[channel]) {
    json summary = json::object();
    summary["count"] = state.count ? state.count(t.chat_id) : 0;
    summary["chat_id"] = t.chat_id;
    summary["message_id"] = t.post_id;
    threads.push_back(std::move(summary));
  }
  json overview = json::object();
  overview["threads"] = std::move(threads);
  overview["rules"] = json::parse(rules_of(state, channel));
  return Reply::json(200, overview.dump());
}

} // namespace

DiscussionDesk::DiscussionDesk(FakeApi &api) : state_(std::make_shared<State>()) {
  // The two patterns cannot compete, as they differ in their number of segments and a match needs
  // the same number.
  api.route_matching("POST", "/messenger/chats/*/messages/*/discussion",
                     [s = state_](const Request &r) { return open(*s, r); });
  for (const char *method : {"GET", "POST"})
    api.route_matching(method, "/messenger/chats/*/discussions",
                       [s = state_](const Request &r) { return discussions(*s, r); });
}

// The text is not parsed until a route answers with it, so it must be valid JSON by then.
void DiscussionDesk::set_rules_answer(std::string channel_id, std::string json) {
  std::lock_guard guard(state_->lock);
  state_->rules[std::move(channel_id)] = std::move(json);
}

// Duplicates are not merged: with two threads for one post, opening it finds the one added first,
// while the overview lists both.
void DiscussionDesk::add_thread(std::string channel_id, std::string post_id, std::string chat_id) {
  std::lock_guard guard(state_->lock);
  state_->threads[std::move(channel_id)].push_back(Thread{std::move(post_id), std::move(chat_id)});
}

// Replaces both callbacks at once; passing an empty function brings back the made-up answer for
// that part.
void DiscussionDesk::serve_threads_with(
    std::function<std::optional<std::string>(const std::string &, const std::string &)> record,
    std::function<int64_t(const std::string &)> count) {
  std::lock_guard guard(state_->lock);
  state_->record = std::move(record);
  state_->count = std::move(count);
}

} // namespace velmora::testing::fake_api
