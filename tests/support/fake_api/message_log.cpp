/*
 * Keeps the messages of each chat and answers requests to send, edit, delete, pin, mark read and
 * page through them. Storing a message, editing it, deleting it globally or changing its pin adds
 * an entry to the chat's change list, with a cursor from one shared counter; history pages are cut
 * from that list or from the messages themselves. The handlers take State without locking it,
 * while the test's calls lock it themselves. Those calls can also plant messages, lose answers or
 * spoil pages of the change feed.
 */
#include "support/fake_api/message_log.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "common/json.hpp"

#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {

// All that is kept of one chat. Handlers look chats up with `chats[id]`, which creates an unknown
// one empty, so its history is an empty page with cursor 0 and not an error.
struct ChatLog {
  // Only ever appended to. A message's id is its index plus 1, and change_page and the resend
  // check turn stored numbers back into indexes, so erasing or reordering would lead them to other
  // messages.
  std::vector<LoggedMessage> messages;
  // Where the first message of each client message id is in `messages`, for the resend check.
  std::map<std::string, std::size_t> by_client_id;
  std::vector<std::pair<int64_t, int64_t>> changes; // (cursor, message id), cursor growing
  // The change feed's fault and how far it got.
  std::optional<FeedFault> fault;
  // The number of feed pages, counted from the chat's first, that come before the fault;
  // set_feed_fault adds those already asked for.
  unsigned good_pages = 0;
  // How many pages the fault spoils; 0 means all from then on.
  unsigned fault_times = 0;
  unsigned pages_asked = 0;
  // The last page built without a fault, kept for `repeated_page` to answer again.
  std::optional<Reply> last_page;
  std::size_t overrun = 1; // every page holds up to this many times the limit asked
};

struct MessageLog::State {
  mutable std::mutex lock;
  std::map<std::string, ChatLog> chats;
  // Also holds the authors a test plants, under their names in place of a token. Each message's
  // `from` must have an entry here before the message is written out.
  std::map<std::string, int64_t> users;         // token → public user id
  std::map<std::string, std::string> usernames; // token → username, when named
  // Chat id → its title and kind, for the origin of a forward (`describe_chat`).
  std::map<std::string, std::pair<std::string, std::string>> chat_names;
  bool arrival_times = false;
  std::time_t last_arrival = 0;
  int64_t backdate_next = 0; // seconds before its arrival the next post is stamped
  // The bodies of all sends that came with a token, refused ones and resends included.
  std::vector<std::string> send_bodies;
  std::vector<std::string> read_ids;
  bool deduplicate = true;
  // Answers still to be lost, each after its message was stored or recognised as a resend.
  unsigned drops = 0;
  // Numbers the server ids across all chats, so that "msg-3" names one message and find_message
  // needs no chat.
  unsigned counter = 0;
  int64_t cursor = 0; // shared by all chats, so cursors never repeat
  std::function<void(const std::string &, const std::string &)> poll_hook;
  // The poll the send being answered stored (server id, rules), for the hook after the lock.
  std::optional<std::pair<std::string, std::string>> posted_poll;
};

namespace {

using json = nlohmann::ordered_json;
using LogState = MessageLog::State;

const Shape attachment_shape = {{"file_name", Kind::text},
                                {"mime_type", Kind::text},
                                {"size_bytes", Kind::integer},
                                {"compressed_size_bytes", Kind::integer},
                                {"encrypted_size_bytes", Kind::integer},
                                {"compression", Kind::text},
                                {"upload_status", Kind::text},
                                {"upload_progress", Kind::integer},
                                {"storage_key", Kind::text_or_null},
                                {"sha256", Kind::text_or_null},
                                {"encrypted_metadata", Kind::text_or_null}};

// Listed in the order the keys must be sent; send_misfit walks the body's rules alongside it.
constexpr std::string_view poll_keys[] = {"option_count", "public_votes", "multiple",
                                          "allow_change", "shuffle",      "quiz",
                                          "correct",      "closes_at"};

// Takes the text only as a whole: "12x", an empty text and a number too large for int64_t give
// nothing. A minus sign is accepted, which `after_change=-1` needs.
std::optional<int64_t> number(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gives a token its public user id, numbering new ones as they come: the first gets 1, the next 2.
// A known token keeps its id, as try_emplace leaves an existing entry alone. The id is handed out
// even if the request is refused later.
std::optional<int64_t> caller(LogState &state, const Request &request) {
  const auto token = bearer_token(request);
  if (!token) return std::nullopt;
  const auto [it, added] = state.users.try_emplace(*token, state.users.size() + 1);
  return it->second;
}

// Writes a message as it stands now, so a page shows the latest text and flags even for an old
// change. Ids and names are looked up at this moment too, so a later add_user shows on messages
// already stored.
json message_json(const LogState &state, const LoggedMessage &m) {
  json out = json::object();
  out["attachments"] = json::parse(m.attachments);
  out["key_envelopes"] = json::parse(m.key_envelopes);
  out["id"] = m.id;
  out["server_message_id"] = m.server_message_id;
  out["chat_id"] = m.chat_id;
  // Throws when the author is unknown. Senders are entered by caller(), and the methods that plant
  // messages enter their author first.
  out["from_public_user_id"] = state.users.at(m.from);
  const auto named = state.usernames.find(m.from);
  out["from_username"] = named == state.usernames.end() ? m.from : named->second;
  out["body"] = m.body;
  out["encrypted_payload"] = optional_text(m.encrypted_payload);
  out["client_message_id"] = optional_text(m.client_message_id);
  out["message_type"] = m.message_type;
  out["delivery_status"] = "sent";
  // Without a stamp of their own, all messages share this fixed time, which keeps answers the same
  // from run to run.
  out["created_at"] = m.created_at.value_or("2026-01-02T03:04:05Z");
  out["edited_at"] = m.edited ? json("2026-01-02T04:00:00+03:00") : json(nullptr);
  out["deleted_at"] = m.deleted ? json("2026-01-02T05:00:00Z") : json(nullptr);
  out["reply_to_message_id"] = optional_text(m.reply_to_message_id);
  out["forwarded_from_message_id"] = optional_text(m.forwarded_from_message_id);
  out["is_pinned"] = m.pinned;
  if (m.voice_transcription) {
    // The stored update must be a JSON object. A key it lacks is written as null, while a message
    // without any update gets none of these four keys.
    const json update = json::parse(*m.voice_transcription);
    out["voice_transcript_encrypted_payload"] = update.value("encrypted_payload", json(nullptr));
    out["voice_transcript_language"] = update.value("language", json(nullptr));
    out["voice_duration_ms"] = update.value("duration_ms", json(nullptr));
    out["voice_transcription_status"] = update.value("status", json(nullptr));
  }
  // A forward names its origin as the server knows it: the original's author and chat.
  if (m.forwarded_from_message_id)
    for (const auto &[chat_id, chat] : state.chats)
      for (const LoggedMessage &origin : chat.messages) {
        // Server ids are not repeated between chats, so at most one message matches. If none does,
        // the origin's keys are left out, and its chat's name and kind are added only after
        // describe_chat.
        if (origin.server_message_id != *m.forwarded_from_message_id) continue;
        out["forwarded_from_user_public_id"] = state.users.at(origin.from);
        const auto origin_name = state.usernames.find(origin.from);
        out["forwarded_from_username"] =
            origin_name == state.usernames.end() ? origin.from : origin_name->second;
        out["forwarded_from_chat_id"] = chat_id;
        if (const auto known = state.chat_names.find(chat_id); known != state.chat_names.end()) {
          out["forwarded_from_chat_name"] = known->second.first;
          out["forwarded_from_chat_kind"] = known->second.second;
        }
      }
  return out;
}

// Every visible change to a message must pass through here, or clients following the feed will not
// learn of it. The counter grows first, so the first cursor is 1 and 0 stands before all changes.
// Changes in chats A, B and A again give A the cursors 1 and 3.
void add_change(LogState &state, ChatLog &chat, int64_t message_id) {
  chat.changes.emplace_back(++state.cursor, message_id);
}

// Looks through all chats, because the edit and delete routes carry only a server id. The pointer
// leads into a vector and holds only until that chat gets another message.
LoggedMessage *find_message(LogState &state, const std::string &server_id) {
  for (auto &[id, chat] : state.chats)
    for (LoggedMessage &m : chat.messages)
      if (m.server_message_id == server_id) return &m;
  return nullptr;
}

// The send body's table: "poll" and "forwarded_from_message_id" only when present.
std::optional<std::string> send_misfit(const json &body, std::string_view text) {
  // The table is put together in the order of the wire, since the place of an optional key matters
  // as much as its presence.
  ShapeList shape{{"receipt_only", Kind::boolean}};
  if (body.contains("poll")) shape.emplace_back("poll", Kind::object);
  shape.insert(shape.end(), {{"body", Kind::text},
                             {"encrypted_payload", Kind::text_or_null},
                             {"message_type", Kind::text},
                             {"client_message_id", Kind::text_or_null},
                             {"reply_to_message_id", Kind::text_or_null}});
  if (body.contains("forwarded_from_message_id"))
    shape.emplace_back("forwarded_from_message_id", Kind::text);
  shape.insert(shape.end(), {{"attachments", Kind::array}, {"key_envelopes", Kind::array}});
  // This must come before the reads below: `get` throws on a value of another type, and this check
  // settles that each key is there with its kind.
  if (auto error = shape_error(body, text, shape)) return error;
  if (!body["receipt_only"].get<bool>()) return "receipt_only is always true";
  static const std::set<std::string> types{"message", "animation",  "poll",
                                           "voice",   "video_note", "system"};
  if (!types.contains(body["message_type"].get<std::string>())) return "unknown message type";
  if (body.contains("poll")) {
    // The rules' own writer leaves "correct" out when no answer is marked.
    const json &poll = body["poll"];
    // `it` moves only when a key matches, so a missing, foreign or misplaced key stops at the name
    // expected there. ordered_json keeps the keys as sent; sorted keys would make this walk
    // meaningless.
    auto it = poll.begin();
    for (const std::string_view key : poll_keys) {
      // A missing "correct" is passed over without moving `it`, so after "quiz" the walk goes on
      // to compare "closes_at" with the same position.
      if (key == "correct" && (it == poll.end() || it.key() != key)) continue;
      if (it == poll.end() || it.key() != key) return "poll rules lack " + std::string(key);
      ++it;
    }
    if (it != poll.end()) return "poll rules have other keys";
  }
  for (const json &attachment : body["attachments"])
    if (auto error = value_shape_error(attachment, attachment_shape))
      return "attachment: " + *error;
  for (const json &envelope : body["key_envelopes"])
    if (auto error = key_envelope_error(envelope)) return "envelope: " + *error;
  return std::nullopt;
}

// "YYYY-MM-DDTHH:MM:SSZ" of the current time, a second after the last arrival at least: the
// times have whole seconds, and messages of one second would order their chats by chance.
std::string utc_text(std::time_t at) {
  std::tm utc{};
  // Fills the caller's own buffer, unlike gmtime, whose shared one another thread could overwrite.
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string arrival_text(std::time_t &last) {
  // If the last arrival was second 100 and the clock still shows 100, the result is 101. In a
  // quick burst the stamps run ahead of the clock, but they stay strictly growing.
  const std::time_t now = std::max(std::time(nullptr), last + 1);
  last = now;
  return utc_text(now);
}

// The short answer to a send. A resend gets the receipt of the first message, so both attempts
// yield the same server id.
json receipt_of(const LoggedMessage &m) {
  json receipt = json::object();
  receipt["server_message_id"] = m.server_message_id;
  receipt["client_message_id"] = optional_text(m.client_message_id);
  receipt["chat_id"] = m.chat_id;
  return receipt;
}

// Checks the request in full, answers a resend from what is stored, and otherwise appends the
// message with its change. Needs the lock held; the route runs the poll hook afterwards.
Reply send(LogState &state, const Request &request) {
  const auto user = caller(state, request);
  if (!user) return error_reply(401, "invalid token");
  // Recorded before any check of the body, so tests can also see what was refused.
  state.send_bodies.push_back(request.body);
  if (request.header("Content-Type") != "application/json")
    return error_reply(400, "fake: body is not sent as application/json");
  json body;
  try {
    body = json::parse(request.body);
  } catch (const nlohmann::json::exception &) {
    return error_reply(400, "fake: body is not JSON");
  }
  if (!body.is_object()) return error_reply(400, "fake: body is not an object");
  if (auto misfit = send_misfit(body, request.body)) return error_reply(400, "fake: " + *misfit);

  const std::string chat_id = percent_decode(request.wildcards.at(0));
  ChatLog &chat = state.chats[chat_id];
  const auto client_id = text_or_none(body["client_message_id"]);
  // A resend is known by its client id within the same chat. Nothing is stored and no change or
  // poll is announced for it. Sends without a client id are always new messages.
  if (client_id && state.deduplicate) {
    if (const auto sent = chat.by_client_id.find(*client_id); sent != chat.by_client_id.end()) {
      // A resend's answer can be lost as well: with 2 drops pending, the first send is stored and
      // dropped, its resend is dropped too, and the third try gets the receipt.
      if (state.drops > 0) {
        --state.drops;
        return Reply::dropped();
      }
      return Reply::json(200, receipt_of(chat.messages[sent->second]).dump());
    }
  }
  LoggedMessage m;
  // Taken from the size before the message is appended, which keeps the id at index plus 1.
  m.id = static_cast<int64_t>(chat.messages.size()) + 1;
  m.server_message_id = "msg-" + std::to_string(++state.counter);
  m.chat_id = chat_id;
  // There is a token to read: caller() above gave an id only because it found one.
  m.from = *bearer_token(request);
  m.body = body["body"].get<std::string>();
  m.encrypted_payload = text_or_none(body["encrypted_payload"]);
  m.client_message_id = client_id;
  m.message_type = body["message_type"].get<std::string>();
  m.reply_to_message_id = text_or_none(body["reply_to_message_id"]);
  if (body.contains("forwarded_from_message_id"))
    m.forwarded_from_message_id = body["forwarded_from_message_id"].get<std::string>();
  if (body.contains("poll")) m.poll = body["poll"].dump();
  m.attachments = body["attachments"].dump();
  m.key_envelopes = body["key_envelopes"].dump();
  // The exchange uses the backdating up, so it touches one post only. `last_arrival` stays as it
  // was, and the next ordinary post is stamped as if this one had not come. Without arrival times
  // the backdating stays pending.
  if (state.arrival_times && state.backdate_next > 0)
    m.created_at = utc_text(std::time(nullptr) - std::exchange(state.backdate_next, 0));
  else if (state.arrival_times)
    m.created_at = arrival_text(state.last_arrival);
  // The reference holds for the rest of the function because nothing more is added to `messages`
  // here.
  const LoggedMessage &kept = chat.messages.emplace_back(std::move(m));
  // try_emplace keeps the first message of a client id, also when repeats are stored because
  // deduplication is off.
  if (client_id) chat.by_client_id.try_emplace(*client_id, chat.messages.size() - 1);
  add_change(state, chat, kept.id);
  // Left for the route to pick up once the lock is released. It is set even if the answer is
  // dropped below, since the poll exists by then.
  if (kept.poll) state.posted_poll.emplace(kept.server_message_id, *kept.poll);
  // The drop comes after storing, so the client sees a failure for a message the server has, and
  // only a resend with the same client id avoids a duplicate.
  if (state.drops > 0) {
    --state.drops;
    return Reply::dropped();
  }
  return Reply::json(200, receipt_of(kept).dump());
}

Reply edit(LogState &state, const Request &request) {
  if (!caller(state, request)) return error_reply(401, "invalid token");
  std::optional<Reply> misfit;
  if (request.body.find("\"attachments\"") != std::string::npos)
    misfit = refuse_misfit(request, {{"body", Kind::text},
                                     {"encrypted_payload", Kind::text_or_null},
                                     {"attachments", Kind::array}});
  else
    misfit =
        refuse_misfit(request, {{"body", Kind::text}, {"encrypted_payload", Kind::text_or_null}});
  if (misfit) return *misfit;
  const json body = json::parse(request.body);
  LoggedMessage *m = find_message(state, percent_decode(request.wildcards.at(0)));
  // A globally deleted message counts as missing, so it can no longer be edited.
  if (!m || m->deleted) return error_reply(404, "message not found");
  if (m->from != *bearer_token(request)) return error_reply(403, "only the sender can edit");
  // Checked before the first change to the message, so a refused edit leaves it whole and adds
  // nothing to the feed.
  for (const json &attachment : body.value("attachments", json::array()))
    if (auto error = shape_error(attachment.dump(), attachment_shape))
      return error_reply(400, "fake: attachment: " + *error);
  m->body = body["body"].get<std::string>();
  m->encrypted_payload = text_or_none(body["encrypted_payload"]);
  // An edit that does not mention attachments keeps the ones the message has; an empty array
  // removes them.
  if (body.contains("attachments")) m->attachments = body["attachments"].dump();
  m->edited = true;
  add_change(state, state.chats[m->chat_id], m->id);
  return Reply::json(200, message_json(state, *m).dump());
}

Reply remove(LogState &state, const Request &request) {
  if (!caller(state, request)) return error_reply(401, "invalid token");
  if (auto misfit = refuse_misfit(request, {{"scope", Kind::text}})) return *misfit;
  const std::string scope = json::parse(request.body)["scope"].get<std::string>();
  if (scope != "global" && scope != "local") return error_reply(400, "fake: unknown scope");
  LoggedMessage *m = find_message(state, percent_decode(request.wildcards.at(0)));
  if (!m) return error_reply(404, "message not found");
  // A global deletion only marks the message, which stays in its place so that later ids still
  // match their indexes. A local one is accepted with 204 but changes nothing here and puts
  // nothing in the feed.
  if (scope == "global") {
    m->deleted = true;
    add_change(state, state.chats[m->chat_id], m->id);
  }
  return Reply::status_only(204);
}

// Sets or clears the pin of one message in the chat. With an id it is that message; with null it
// is the first one pinned now, so a client can unpin without knowing which it is.
Reply pin(LogState &state, const Request &request) {
  if (!caller(state, request)) return error_reply(401, "invalid token");
  if (auto misfit =
          refuse_misfit(request, {{"message_id", Kind::text_or_null}, {"pinned", Kind::boolean}}))
    return *misfit;
  const json body = json::parse(request.body);
  ChatLog &chat = state.chats[percent_decode(request.wildcards.at(0))];
  const auto id = text_or_none(body["message_id"]);
  for (LoggedMessage &m : chat.messages) {
    const bool target = id ? m.server_message_id == *id : m.pinned;
    if (!target) continue;
    m.pinned = body["pinned"].get<bool>();
    // Adds to `changes` and not to `messages`, so the loop's reference stays valid. The return
    // then ends the search at the first match.
    add_change(state, chat, m.id);
    return Reply::status_only(204);
  }
  return error_reply(404, "message not found");
}

// Gives nothing both for a wrong body and for an id that is not a text; the two callers answer 400
// in their own words.
std::optional<std::vector<std::string>> asked_ids(const Request &request) {
  if (refuse_misfit(request, {{"message_ids", Kind::array}})) return std::nullopt;
  std::vector<std::string> ids;
  const json body = json::parse(request.body);
  for (const json &id : body["message_ids"]) {
    if (!id.is_string()) return std::nullopt;
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

Reply mark_read(LogState &state, const Request &request) {
  if (!caller(state, request)) return error_reply(401, "invalid token");
  const auto ids = asked_ids(request);
  if (!ids) return error_reply(400, "fake: the body is exactly {\"message_ids\":[text,…]}");
  // One list for all chats and callers, in arrival order. Ids marked twice stay twice, and unknown
  // ids are accepted.
  state.read_ids.insert(state.read_ids.end(), ids->begin(), ids->end());
  return Reply::status_only(204);
}

Reply read_status(LogState &state, const Request &request) {
  if (!caller(state, request)) return error_reply(401, "invalid token");
  const auto ids = asked_ids(request);
  if (!ids) return error_reply(400, "fake: the body is exactly {\"message_ids\":[text,…]}");
  json answer = json::array();
  // Answers the part of the asked ids that has been marked read, in the asked order. Who marked
  // them makes no difference.
  for (const std::string &id : *ids)
    if (std::find(state.read_ids.begin(), state.read_ids.end(), id) != state.read_ids.end())
      answer.push_back(id);
  return Reply::json(200, answer.dump());
}

// The common form of all history answers. `cursor` is what the client passes as its next
// after_change, and `more` tells it to ask again at once.
Reply page(const LogState &state, const std::vector<const LoggedMessage *> &messages,
           int64_t cursor, bool more) {
  json list = json::array();
  for (const LoggedMessage *m : messages)
    list.push_back(message_json(state, *m));
  json out = json::object();
  out["more_changes"] = more;
  out["messages"] = std::move(list);
  out["change_cursor"] = cursor;
  return Reply::json(200, out.dump());
}

Reply change_page(const LogState &state, const ChatLog &chat, int64_t after, size_t n);

// Accepts four forms, each starting with limit: latest=true alone, after_id or before_id,
// after_change=-1 with latest=true, and after_change with latest=false. Only the last reads the
// change feed, counts as a feed page and can meet a fault.
Reply history(LogState &state, const Request &request) {
  if (!caller(state, request)) return error_reply(401, "invalid token");
  const auto pairs = query_pairs(request.query);
  const auto limit =
      pairs.empty() || pairs[0].first != "limit" ? std::nullopt : number(pairs[0].second);
  if (!limit || *limit < 1 || *limit > 100) return error_reply(400, "fake: limit is 1..100");
  ChatLog &chat = state.chats[percent_decode(request.wildcards.at(0))];
  // The message pages carry the newest cursor of the chat, so a client that starts with one can
  // follow the feed from there without missing a change.
  const int64_t newest = chat.changes.empty() ? 0 : chat.changes.back().first;
  const auto n = static_cast<size_t>(*limit) * chat.overrun;
  std::vector<const LoggedMessage *> all;
  for (const LoggedMessage &m : chat.messages)
    all.push_back(&m);
  // Keeps the n newest and leaves them oldest first: of messages 1 to 5 with n = 2 it returns 4
  // and 5. A shorter list passes unchanged.
  const auto last = [&](std::vector<const LoggedMessage *> from) {
    if (from.size() > n) from.erase(from.begin(), from.end() - static_cast<ptrdiff_t>(n));
    return from;
  };

  const auto at = [&](size_t i) -> std::optional<std::pair<std::string, std::string>> {
    if (i < pairs.size()) return pairs[i];
    return std::nullopt;
  };
  const auto second = at(1);
  if (!second) return error_reply(400, "fake: a page needs a cursor or latest");
  if (second->first == "latest" && pairs.size() == 2) {
    if (second->second != "true") return error_reply(400, "fake: latest alone is true");
    return page(state, last(all), newest, false);
  }
  const auto value = number(second->second);
  if (!value) return error_reply(400, "fake: cursors are numbers");
  if ((second->first == "after_id" || second->first == "before_id") && pairs.size() == 2) {
    std::vector<const LoggedMessage *> chosen;
    for (const LoggedMessage *m : all)
      if (second->first == "after_id" ? m->id > *value : m->id < *value) chosen.push_back(m);
    // Paging forward takes the n messages right after the given id, and paging back the n right
    // before it. With messages 1 to 9 and n = 2, after_id=3 gives 4 and 5, before_id=8 gives 6 and
    // 7.
    if (second->first == "after_id" && chosen.size() > n) chosen.resize(n);
    return page(state, second->first == "after_id" ? chosen : last(chosen), newest, false);
  }
  const auto third = at(2);
  if (second->first != "after_change" || !third || third->first != "latest" || pairs.size() != 3)
    return error_reply(400, "fake: unexpected query");
  if (third->second == "true") {
    if (*value != -1) return error_reply(400, "fake: latest=true comes with after_change=-1");
    return page(state, last(all), newest, false);
  }
  if (third->second != "false") return error_reply(400, "fake: latest is true or false");
  // The number of this page counted from 0, faulty pages included, so a fault that is due passes
  // on even when the client gets no answer.
  const unsigned asked = chat.pages_asked++;
  if (chat.fault && asked >= chat.good_pages &&
      (chat.fault_times == 0 || asked < chat.good_pages + chat.fault_times)) {
    switch (*chat.fault) {
    case FeedFault::dropped_page:
      return Reply::dropped();
    case FeedFault::repeated_page:
      // Before any good page there is nothing to repeat, and the request is answered normally.
      if (chat.last_page) return *chat.last_page;
      break;
    case FeedFault::cursor_back:
      // An empty page whose cursor lies before the one asked for, yet promises more, as if the
      // feed ran backwards.
      return page(state, {}, *value - 1, true);
    case FeedFault::endless:
      // An empty page that promises more with a cursor beyond every real change. The cursor grows
      // with each request, so a client cannot end the loop by noticing a cursor that stands still.
      return page(state, {}, std::max(*value, state.cursor) + 1, true);
    }
  }
  chat.last_page = change_page(state, chat, *value, n);
  return *chat.last_page;
}

// Collects up to n changes after `after`. n counts changes and not messages, so a page can hold
// fewer messages than that.
Reply change_page(const LogState &state, const ChatLog &chat, int64_t after, size_t n) {
  std::vector<const LoggedMessage *> changed;
  int64_t cursor = after;
  size_t taken = 0;
  for (const auto &[change, id] : chat.changes) {
    if (change <= after) continue;
    // Tested only when another change is waiting, so `more` is true just when something was left
    // out; a feed ending exactly at n says false.
    if (taken == n) return page(state, changed, cursor, true);
    const LoggedMessage *m = &chat.messages.at(static_cast<size_t>(id - 1));
    // A message changed twice is listed once, at the place of its later change. Changes of
    // messages 1, 2 and 1 on one page give 2, then 1.
    std::erase(changed, m);
    changed.push_back(m);
    // Moves only with changes taken, so the next request goes on right behind them. If there was
    // none, the client gets back the cursor it sent.
    cursor = change;
    ++taken;
  }
  return page(state, changed, cursor, false);
}

} // namespace

MessageLog::MessageLog(FakeApi &api) : state_(std::make_shared<LogState>()) {
  const auto serve = [this](Reply (*handler)(LogState &, const Request &)) {
    return locked(state_, handler);
  };
  // The poll hook may take other desks' locks: it runs once the log's own is let go.
  api.route_matching("POST", "/messenger/chats/*/messages", [state = state_](const Request &request) {
    std::optional<std::pair<std::string, std::string>> posted;
    std::function<void(const std::string &, const std::string &)> hook;
    Reply reply = [&] {
      std::lock_guard guard(state->lock);
      Reply answer = send(*state, request);
      // Taken out under the same lock as the send, so the poll cannot be mixed up with that of
      // another request. The hook is copied there too, as on_poll_posted may replace it meanwhile.
      posted = std::exchange(state->posted_poll, std::nullopt);
      if (posted) hook = state->poll_hook;
      return answer;
    }();
    // Runs before the reply is returned, so what the hook sets up is in place by the time the
    // client learns the message's id.
    if (posted && hook) hook(posted->first, posted->second);
    return reply;
  });
  api.route_matching("GET", "/messenger/chats/*/messages", serve(history));
  api.route_matching("POST", "/messenger/messages/*/edit", serve(edit));
  api.route_matching("POST", "/messenger/messages/*/delete", serve(remove));
  api.route_matching("POST", "/messenger/chats/*/pin-message", serve(pin));
  api.route("POST", "/messenger/messages/read", serve(mark_read));
  api.route("POST", "/messenger/messages/read-status", serve(read_status));
}

void MessageLog::on_poll_posted(
    std::function<void(const std::string &, const std::string &)> hook) {
  std::lock_guard guard(state_->lock);
  state_->poll_hook = std::move(hook);
}

void MessageLog::set_page_overrun(const std::string &chat_id, std::size_t factor) {
  std::lock_guard guard(state_->lock);
  // A factor of 0 counts as 1, as pages would otherwise hold nothing and the feed would never move
  // on. With a limit of 50 and a factor of 3, a page holds up to 150.
  state_->chats[chat_id].overrun = factor == 0 ? 1 : factor;
}

void MessageLog::seed_encrypted(const std::string &chat_id,
                                const std::vector<std::string> &payloads) {
  std::lock_guard guard(state_->lock);
  // "seed" becomes an ordinary author with the next free id, once, however often messages are
  // seeded.
  state_->users.try_emplace("seed", state_->users.size() + 1);
  ChatLog &chat = state_->chats[chat_id];
  for (const std::string &payload : payloads) {
    LoggedMessage m;
    m.id = static_cast<int64_t>(chat.messages.size()) + 1;
    m.server_message_id = "msg-" + std::to_string(++state_->counter);
    m.chat_id = chat_id;
    m.from = "seed";
    m.encrypted_payload = payload;
    m.message_type = "message";
    m.attachments = "[]";
    m.key_envelopes = "[]";
    chat.messages.push_back(m);
    add_change(*state_, chat, m.id);
  }
}

std::string MessageLog::plant(const std::string &chat_id, int64_t author_id,
                              const std::string &author, std::string encrypted_payload,
                              std::string key_envelopes_json) {
  std::lock_guard guard(state_->lock);
  // The author's name stands in for a token. A name already known keeps its first id, and
  // `author_id` is then ignored.
  state_->users.try_emplace(author, author_id);
  ChatLog &chat = state_->chats[chat_id];
  LoggedMessage m;
  m.id = static_cast<int64_t>(chat.messages.size()) + 1;
  m.server_message_id = "msg-" + std::to_string(++state_->counter);
  m.chat_id = chat_id;
  m.from = author;
  m.encrypted_payload = std::move(encrypted_payload);
  m.message_type = "message";
  m.attachments = "[]";
  m.key_envelopes = std::move(key_envelopes_json);
  chat.messages.push_back(m);
  add_change(*state_, chat, m.id);
  return m.server_message_id;
}

void MessageLog::add_user(const std::string &token, int64_t public_user_id,
                          std::optional<std::string> username) {
  std::lock_guard guard(state_->lock);
  // Unlike the numbering in caller(), this replaces an id the token already has. Leaving out the
  // username keeps an earlier one.
  state_->users[token] = public_user_id;
  if (username) state_->usernames[token] = std::move(*username);
}

void MessageLog::stamp_arrival_times() {
  std::lock_guard guard(state_->lock);
  state_->arrival_times = true;
}

void MessageLog::describe_chat(const std::string &chat_id, std::string title, std::string kind) {
  std::lock_guard guard(state_->lock);
  state_->chat_names[chat_id] = {std::move(title), std::move(kind)};
}

void MessageLog::backdate_next_post(int64_t seconds) {
  std::lock_guard guard(state_->lock);
  // Negative values become 0, which means no backdating. The value waits for a post made while
  // arrival times are on.
  state_->backdate_next = std::max<int64_t>(seconds, 0);
}

// Stores the update for message_json to show whenever the message is next read. It adds no entry
// to the change feed, and an unknown id changes nothing.
void MessageLog::set_voice_transcription(const std::string &server_message_id, std::string body) {
  std::lock_guard guard(state_->lock);
  for (auto &[chat_id, chat] : state_->chats)
    for (LoggedMessage &m : chat.messages)
      if (m.server_message_id == server_message_id) m.voice_transcription = body;
}

std::string MessageLog::post_notice(const std::string &chat_id, int64_t author_id,
                                    const std::string &author, std::string body) {
  std::lock_guard guard(state_->lock);
  state_->users.try_emplace(author, author_id);
  ChatLog &chat = state_->chats[chat_id];
  LoggedMessage m;
  m.id = static_cast<int64_t>(chat.messages.size()) + 1;
  m.server_message_id = "msg-" + std::to_string(++state_->counter);
  m.chat_id = chat_id;
  m.from = author;
  m.body = std::move(body);
  m.message_type = "message";
  m.attachments = "[]";
  m.key_envelopes = "[]";
  // Always stamped with an arrival time, even when stamp_arrival_times was not called, and later
  // than any such stamp before it.
  m.created_at = arrival_text(state_->last_arrival);
  chat.messages.push_back(m);
  add_change(*state_, chat, m.id);
  return m.server_message_id;
}

void MessageLog::set_feed_fault(const std::string &chat_id, FeedFault fault, unsigned good_pages,
                                unsigned times) {
  std::lock_guard guard(state_->lock);
  ChatLog &chat = state_->chats[chat_id];
  chat.fault = fault;
  // Counts on from the pages already asked for. After 2 pages, with good_pages 1 and times 2, the
  // third page is good, the fourth and fifth are spoilt, and the feed recovers from the sixth.
  chat.good_pages = chat.pages_asked + good_pages;
  chat.fault_times = times;
}

unsigned MessageLog::change_pages(const std::string &chat_id) const {
  std::lock_guard guard(state_->lock);
  // Uses find and not `[]`, so asking about a chat does not create it.
  const auto found = state_->chats.find(chat_id);
  return found == state_->chats.end() ? 0 : found->second.pages_asked;
}

void MessageLog::set_deduplicate(bool on) {
  std::lock_guard guard(state_->lock);
  state_->deduplicate = on;
}

void MessageLog::drop_answers_after_storing(unsigned count) {
  std::lock_guard guard(state_->lock);
  // Replaces a number still pending; 0 stops the dropping.
  state_->drops = count;
}

// Appends plain messages named after their ids, so a second call continues the numbering. Unless
// `spaced` is set, they all show the fixed time from message_json.
void MessageLog::seed(const std::string &chat_id, unsigned count, bool spaced) {
  std::lock_guard guard(state_->lock);
  state_->users.try_emplace("seed", state_->users.size() + 1);
  ChatLog &chat = state_->chats[chat_id];
  for (unsigned i = 0; i < count; ++i) {
    LoggedMessage m;
    m.id = static_cast<int64_t>(chat.messages.size()) + 1;
    m.server_message_id = "msg-" + std::to_string(++state_->counter);
    m.chat_id = chat_id;
    m.from = "seed";
    m.body = "message " + std::to_string(m.id);
    m.message_type = "message";
    m.attachments = "[]";
    m.key_envelopes = "[]";
    if (spaced) {
      // One second per id, counted from 03:00:00 on the 2nd: id 1 gets 03:00:01, and id 75600
      // reaches 86400 seconds, which is 00:00:00 on the 3rd. The times therefore sort like the
      // ids.
      const int64_t at = 3 * 3600 + m.id;
      char text[48]; // room for any id's day, never a cut-off time
      std::snprintf(text, sizeof text, "2026-01-%02lldT%02lld:%02lld:%02lldZ",
                    static_cast<long long>(2 + at / 86400), static_cast<long long>(at / 3600 % 24),
                    static_cast<long long>(at / 60 % 60), static_cast<long long>(at % 60));
      m.created_at = text;
    }
    chat.messages.push_back(m);
    add_change(*state_, chat, m.id);
  }
}

std::vector<LoggedMessage> MessageLog::messages(const std::string &chat_id) const {
  std::lock_guard guard(state_->lock);
  const auto found = state_->chats.find(chat_id);
  return found == state_->chats.end() ? std::vector<LoggedMessage>{} : found->second.messages;
}

std::vector<std::string> MessageLog::send_bodies() const {
  std::lock_guard guard(state_->lock);
  return state_->send_bodies;
}

std::vector<std::string> MessageLog::read_ids() const {
  std::lock_guard guard(state_->lock);
  return state_->read_ids;
}

// The cursor of the chat's latest change, or 0 when the chat is unknown or has none. It may jump
// between calls, since other chats use the same counter.
int64_t MessageLog::change_cursor(const std::string &chat_id) const {
  std::lock_guard guard(state_->lock);
  const auto found = state_->chats.find(chat_id);
  if (found == state_->chats.end() || found->second.changes.empty()) return 0;
  return found->second.changes.back().first;
}

} // namespace velmora::testing::fake_api
