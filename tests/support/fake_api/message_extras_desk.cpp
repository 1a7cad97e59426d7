/*
 * Plays the server for reactions, polls, GIF search and sharing, and voice transcriptions, with
 * all its data in one State behind one mutex. The constructor ties each route to a handler through
 * a shared pointer to that State, so requests and the test's own calls work on the same data. A
 * handler checks the bearer token first, refuses a misshapen request before storing anything from
 * it, and holds the lock while it touches State. Reaction and poll snapshots are built anew for
 * the caller who asks, because they mark that caller's own choices.
 */
#include "support/fake_api/message_extras_desk.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "common/json.hpp"
#include "common/text_case.hpp"

#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {

// The reactions of one message. A message nobody has reacted to equals a default one: version 0
// and no emoji.
struct MessageReactions {
  int64_t version = 0;
  // A vector keeps the emoji in the order of their first use, where a map would sort them. The set
  // counts a caller once per emoji. An entry whose set has run empty stays, so a returning emoji
  // gets its old place back.
  std::vector<std::pair<std::string, std::set<std::string>>> by_emoji; // emoji → callers
};

struct OpenPoll {
  unsigned option_count = 0;
  nlohmann::ordered_json rules;                       // as sent; null: the desk's own
  // One entry per caller, so a new vote replaces the older one. The map's order also sorts the
  // voters in the snapshot by name.
  std::map<std::string, std::vector<uint64_t>> votes; // caller → chosen options
  bool closed = false;
};

// Owned jointly by the desk and its route handlers. The mutex is not recursive: caller_of and
// add_reaction run with it already held and must not take it.
struct MessageExtrasDesk::State {
  mutable std::mutex lock;
  std::map<std::string, MessageReactions> reactions;
  std::map<std::string, OpenPoll> polls;
  std::size_t poll_requests = 0;
  // Refusals still to give. Each poll request with a token uses one up until this is 0; the status
  // and text below serve for all of them.
  std::size_t poll_refusals = 0;
  int refusal_status = 0;
  std::string refusal_text;
  std::function<std::optional<std::string>(const std::string &)> names;
  std::vector<std::string> gifs;
  std::vector<std::pair<std::string, std::string>> shared_gifs;
  std::vector<std::string> transcriptions;
};

namespace {

using json = nlohmann::ordered_json;

// A snapshot with the keys in a shuffled order, as the server is free to send them.
json snapshot_of(const std::string &message_id, const MessageReactions &state,
                 const std::string &caller) {
  json reactions = json::array();
  for (const auto &[emoji, users] : state.by_emoji) {
    // An emoji whose last caller took the reaction back is left out instead of being sent with a
    // count of 0.
    if (users.empty()) continue;
    json reaction = json::object();
    reaction["mine"] = users.contains(caller);
    reaction["count"] = static_cast<int64_t>(users.size());
    reaction["emoji"] = emoji;
    reactions.push_back(std::move(reaction));
  }
  json snapshot = json::object();
  snapshot["reactions"] = std::move(reactions);
  snapshot["version"] = state.version;
  snapshot["message_id"] = message_id;
  return snapshot;
}

// Who a token is: its user's name when the test named callers, else the token itself.
std::string caller_of(const MessageExtrasDesk::State &state, const std::string &token) {
  // An empty std::function throws when called, hence the test. The lock must be held here, since
  // set_caller_names may replace the function.
  if (state.names)
    if (auto name = state.names(token)) return std::move(*name);
  return token;
}

// Shared by the routes and react_as, so both count versions alike. The version grows on every
// call, also when the sets stay as they were: the same caller adding one emoji twice leaves a
// count of 1 at version 2.
void add_reaction(MessageReactions &message, const std::string &emoji, const std::string &caller,
                  bool add) {
  auto entry = std::find_if(message.by_emoji.begin(), message.by_emoji.end(),
                            [&](const auto &e) { return e.first == emoji; });
  // The insertion may move the vector's storage, so `entry` is taken anew from its result. A
  // removal of an unknown emoji creates no entry.
  if (entry == message.by_emoji.end() && add)
    entry = message.by_emoji.insert(message.by_emoji.end(), {emoji, {}});
  if (entry != message.by_emoji.end()) {
    if (add)
      entry->second.insert(caller);
    else
      entry->second.erase(caller);
  }
  ++message.version;
}

Reply set_reaction(MessageExtrasDesk::State &state, const Request &request, bool add) {
  auto token = bearer_token(request);
  if (!token) return error_reply(401, "invalid token");
  // The shape check comes before the parse below, which relies on "emoji" being there as a text.
  if (auto misfit = refuse_misfit(request, {{"emoji", Kind::text}})) return *misfit;
  const std::string emoji = json::parse(request.body)["emoji"].get<std::string>();
  const std::string message_id = percent_decode(request.wildcards.at(0));
  std::lock_guard guard(state.lock);
  const std::string caller = caller_of(state, *token);
  // The first reaction request for a message creates its record, a removal included; whether such
  // a message exists is not asked.
  MessageReactions &message = state.reactions[message_id];
  add_reaction(message, emoji, caller, add);
  return Reply::json(200, snapshot_of(message_id, message, caller).dump());
}

Reply query(MessageExtrasDesk::State &state, const Request &request) {
  const auto token = bearer_token(request);
  if (!token) return error_reply(401, "invalid token");
  if (auto misfit = refuse_misfit(request, {{"message_ids", Kind::array}})) return *misfit;
  const json ids = json::parse(request.body)["message_ids"];
  json answer = json::array();
  std::lock_guard guard(state.lock);
  const std::string caller = caller_of(state, *token);
  for (const json &id : ids) {
    // The shape check above only sees that there is an array, so its elements are checked here.
    // One wrong element refuses the whole query, with no partial answer.
    if (!id.is_string()) return error_reply(400, "fake: message ids are texts");
    const std::string message_id = id.get<std::string>();
    const auto found = state.reactions.find(message_id);
    // An unknown message is answered with version 0 and no reactions, and is not stored by being
    // asked for. An id asked twice is answered twice.
    answer.push_back(snapshot_of(
        message_id, found == state.reactions.end() ? MessageReactions{} : found->second, caller));
  }
  return Reply::json(200, answer.dump());
}

// Builds the poll as one caller sees it: only "selected" depends on the caller. The lock must be
// held, as the votes are walked here.
json poll_snapshot(const OpenPoll &poll, const std::string &caller) {
  json rules = json::object();
  rules["option_count"] = poll.option_count;
  for (const char *flag : {"public_votes", "multiple", "allow_change", "shuffle", "quiz"})
    rules[flag] = std::string_view(flag) == "public_votes" || std::string_view(flag) == "multiple";
  rules["closes_at"] = nullptr;
  // Rules given by the test replace the defaults as a whole; the two are not merged, so a key
  // missing there is missing in the answer too.
  if (poll.rules.is_object()) rules = poll.rules;
  // One counter per option, zero when nobody chose it. With 3 options, "ann" choosing 0 and 2 and
  // "bob" choosing 2, the counts are [1,0,2] while total_voters is 2.
  std::vector<uint64_t> counts(poll.option_count, 0);
  json voters = json::array();
  for (const auto &[user, chosen] : poll.votes) {
    for (const uint64_t index : chosen)
      ++counts[index];
    json voter = json::object();
    voter["selected"] = chosen;
    voter["username"] = user;
    // The id is made up from the length of the name, so "ann" gets 3.
    voter["public_user_id"] = static_cast<int64_t>(user.size());
    voters.push_back(std::move(voter));
  }
  json snapshot = json::object();
  snapshot["can_close"] = true;
  snapshot["counts"] = counts;
  snapshot["rules"] = std::move(rules);
  snapshot["total_voters"] = poll.votes.size();
  const auto mine = poll.votes.find(caller);
  snapshot["selected"] = mine == poll.votes.end() ? std::vector<uint64_t>{} : mine->second;
  snapshot["voters"] = std::move(voters);
  snapshot["closed"] = poll.closed;
  return snapshot;
}

// Serves both reading and changing a poll. Either way the answer is the snapshot after the request
// has taken effect.
Reply poll(MessageExtrasDesk::State &state, const Request &request) {
  auto caller = bearer_token(request);
  if (!caller) return error_reply(401, "invalid token");
  const std::string message_id = percent_decode(request.wildcards.at(0));
  std::lock_guard guard(state.lock);
  if (state.names)
    if (auto name = state.names(*caller)) caller = std::move(*name);
  // Counted after the token check and before the refusals, so a refused request counts and one
  // without a token does not.
  ++state.poll_requests;
  // Refusals come before the poll is looked up, so they also hide a 404 and leave votes untouched.
  if (state.poll_refusals > 0) {
    --state.poll_refusals;
    return error_reply(state.refusal_status, state.refusal_text);
  }
  const auto found = state.polls.find(message_id);
  if (found == state.polls.end()) return error_reply(404, "poll not found");
  OpenPoll &open = found->second;
  if (request.method == "POST") {
    if (auto misfit =
            refuse_misfit(request, {{"close", Kind::boolean}, {"selected", Kind::array_or_null}}))
      return *misfit;
    const json body = json::parse(request.body);
    // Closing wins: "selected" is not read when "close" is true. A closed poll can be read or
    // closed again, but takes no more votes through this route.
    if (body["close"].get<bool>()) {
      open.closed = true;
    } else {
      if (open.closed) return error_reply(409, "poll is closed");
      if (!body["selected"].is_array()) return error_reply(400, "fake: a vote needs options");
      // The options are gathered apart and stored only when all have passed, so a refused vote
      // leaves the caller's earlier one in place. An empty array is stored too and counts as a
      // voter.
      std::vector<uint64_t> chosen;
      for (const json &index : body["selected"]) {
        // The parser types whole numbers from 0 up as unsigned, so -1 and 1.5 fail the first test.
        // With 3 options, 2 passes and 3 is refused.
        if (!index.is_number_unsigned() || index.get<uint64_t>() >= open.option_count)
          return error_reply(400, "invalid poll option");
        chosen.push_back(index.get<uint64_t>());
      }
      open.votes[*caller] = std::move(chosen);
    }
  }
  return Reply::json(200, poll_snapshot(open, *caller).dump());
}

// The plus signs must go before the percent codes are decoded, or an encoded plus would end as a
// space: "a+b%2Bc" becomes "a b+c".
std::string form_decode(std::string value) {
  for (char &c : value)
    if (c == '+') c = ' ';
  return percent_decode(value);
}

Reply search_gifs(MessageExtrasDesk::State &state, const Request &request) {
  if (!bearer_token(request)) return error_reply(401, "invalid token");
  const auto pairs = query_pairs(request.query);
  // The size is tested first, which makes the three fixed positions valid to read.
  if (pairs.size() < 3 || pairs[0].first != "q" || pairs[1].first != "locale" ||
      pairs[2] != std::pair<std::string, std::string>{"limit", "24"})
    return error_reply(400, "fake: the query starts q, locale, limit=24");
  std::optional<std::string> provider, cursor;
  // Walks the optional keys in their one allowed order, provider before cursor. Anything left
  // over, repeated or out of order stops the walk early and is refused below.
  size_t next = 3;
  if (next < pairs.size() && pairs[next].first == "provider") {
    if (pairs[next].second.empty()) return error_reply(400, "fake: empty provider is left out");
    provider = form_decode(pairs[next++].second);
  }
  if (next < pairs.size() && pairs[next].first == "cursor")
    cursor = form_decode(pairs[next++].second);
  if (next != pairs.size()) return error_reply(400, "fake: unexpected query keys");
  // Matched as a user expects of a search: "cat" finds "Cat jumps", "КОТ" finds "кот".
  const std::string text = common::text_case::to_lower(form_decode(pairs[0].second));
  std::lock_guard guard(state.lock);
  std::vector<json> matches;
  for (const std::string &gif : state.gifs) {
    json entry = json::parse(gif);
    // An empty search text is found in every title, so it lists the whole catalogue, narrowed only
    // by the provider.
    if (common::text_case::to_lower(entry.value("title", "")).find(text) != std::string::npos &&
        (!provider || entry.value("provider", "") == *provider))
      matches.push_back(std::move(entry));
  }
  // The cursor is an offset into the filtered matches, not into the catalogue, so it fits only the
  // same text and provider. With 30 matches the first page holds 0 to 23 and gives "24"; the
  // second holds 24 to 29 and gives null.
  size_t offset = cursor ? std::stoul(*cursor) : 0;
  json results = json::array();
  for (size_t i = offset; i < matches.size() && i < offset + 24; ++i)
    results.push_back(matches[i]);
  json page = json::object();
  page["provider"] = provider ? json(*provider) : json(nullptr);
  page["results"] = std::move(results);
  page["next_cursor"] =
      offset + 24 < matches.size() ? json(std::to_string(offset + 24)) : json(nullptr);
  return Reply::json(200, page.dump());
}

Reply share(MessageExtrasDesk::State &state, const Request &request) {
  if (!bearer_token(request)) return error_reply(401, "invalid token");
  if (auto misfit = refuse_misfit(request, {{"id", Kind::text}, {"provider", Kind::text}}))
    return *misfit;
  const json body = json::parse(request.body);
  std::lock_guard guard(state.lock);
  state.shared_gifs.emplace_back(body["id"].get<std::string>(),
                                 body["provider"].get<std::string>());
  return Reply::status_only(204);
}

Reply transcription(MessageExtrasDesk::State &state, const Request &request) {
  if (!bearer_token(request)) return error_reply(401, "invalid token");
  if (auto misfit = refuse_misfit(request, {{"encrypted_payload", Kind::text},
                                            {"language", Kind::text_or_null},
                                            {"duration_ms", Kind::integer_or_null},
                                            {"status", Kind::text}}))
    return *misfit;
  const json body = json::parse(request.body);
  const std::string message_id = percent_decode(request.wildcards.at(0));
  {
    std::lock_guard guard(state.lock);
    // The raw text is kept, so a test can compare the body exactly as it was sent.
    state.transcriptions.push_back(request.body);
  }
  json message = json::object();
  message["attachments"] = json::array();
  // The record's identity is made up and the same each time; only the message id from the path and
  // the four transcription values below come from the request.
  message["id"] = 41;
  message["server_message_id"] = message_id;
  message["chat_id"] = "chat-1";
  message["from_public_user_id"] = 7;
  message["from_username"] = "ann";
  message["message_type"] = "voice";
  message["delivery_status"] = "sent";
  message["voice_transcript_encrypted_payload"] = body["encrypted_payload"];
  message["voice_transcript_language"] = body["language"];
  message["voice_duration_ms"] = body["duration_ms"];
  message["voice_transcription_status"] = body["status"];
  return Reply::json(200, message.dump());
}

} // namespace

// Each handler holds its own copy of the shared pointer, so State lives on while a route can still
// be called, even after the desk is gone.
MessageExtrasDesk::MessageExtrasDesk(FakeApi &api) : state_(std::make_shared<State>()) {
  api.route_matching("PUT", "/messenger/messages/*/reactions",
                     [s = state_](const Request &r) { return set_reaction(*s, r, true); });
  api.route_matching("DELETE", "/messenger/messages/*/reactions",
                     [s = state_](const Request &r) { return set_reaction(*s, r, false); });
  api.route_matching("POST", "/messenger/chats/*/reactions/query",
                     [s = state_](const Request &r) { return query(*s, r); });
  api.route_matching("GET", "/messenger/messages/*/poll",
                     [s = state_](const Request &r) { return poll(*s, r); });
  api.route_matching("POST", "/messenger/messages/*/poll",
                     [s = state_](const Request &r) { return poll(*s, r); });
  api.route("GET", "/gifs/search", [s = state_](const Request &r) { return search_gifs(*s, r); });
  api.route("POST", "/gifs/share", [s = state_](const Request &r) { return share(*s, r); });
  api.route_matching("POST", "/messenger/messages/*/voice-transcription",
                     [s = state_](const Request &r) { return transcription(*s, r); });
}

void MessageExtrasDesk::open_poll(std::string message_id, unsigned option_count) {
  std::lock_guard guard(state_->lock);
  // A second poll on the same message replaces the first with its votes. The null rules make
  // poll_snapshot use its defaults.
  state_->polls[std::move(message_id)] = OpenPoll{option_count, nullptr, {}, false};
}

void MessageExtrasDesk::open_poll_with_rules(std::string message_id, const std::string &rules) {
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(rules);
  // Read before `parsed` is moved away below. Rules without a usable count throw here, before any
  // poll is stored or replaced.
  const auto count = parsed["option_count"].get<unsigned>();
  std::lock_guard guard(state_->lock);
  state_->polls[std::move(message_id)] = OpenPoll{count, std::move(parsed), {}, false};
}

// The function is called while the desk's lock is held, so it must not call back into the desk.
void MessageExtrasDesk::set_caller_names(
    std::function<std::optional<std::string>(const std::string &)> names) {
  std::lock_guard guard(state_->lock);
  state_->names = std::move(names);
}

// The caller is taken as given and not passed through `names`. To act as a user who also sends
// requests, give the name that user's token leads to.
int64_t MessageExtrasDesk::react_as(const std::string &message_id, const std::string &caller,
                                    const std::string &emoji, bool add) {
  std::lock_guard guard(state_->lock);
  MessageReactions &message = state_->reactions[message_id];
  add_reaction(message, emoji, caller, add);
  return message.version;
}

void MessageExtrasDesk::refuse_poll(int status, std::string text, std::size_t times) {
  std::lock_guard guard(state_->lock);
  // Sets the number instead of adding to it: a new call replaces refusals still pending, and 0
  // cancels them.
  state_->poll_refusals = times;
  state_->refusal_status = status;
  state_->refusal_text = std::move(text);
}

void MessageExtrasDesk::vote_as(const std::string &message_id, std::string caller,
                                std::vector<uint64_t> chosen) {
  std::lock_guard guard(state_->lock);
  // Throws std::out_of_range when the message has no poll. An earlier vote of the same caller is
  // replaced.
  state_->polls.at(message_id).votes[std::move(caller)] = std::move(chosen);
}

std::size_t MessageExtrasDesk::poll_requests() const {
  std::lock_guard guard(state_->lock);
  return state_->poll_requests;
}

void MessageExtrasDesk::set_gif_catalogue(std::vector<std::string> gifs) {
  std::lock_guard guard(state_->lock);
  state_->gifs = std::move(gifs);
}

std::vector<std::pair<std::string, std::string>> MessageExtrasDesk::shared_gifs() const {
  std::lock_guard guard(state_->lock);
  return state_->shared_gifs;
}

std::vector<std::string> MessageExtrasDesk::transcriptions() const {
  std::lock_guard guard(state_->lock);
  return state_->transcriptions;
}

} // namespace velmora::testing::fake_api
