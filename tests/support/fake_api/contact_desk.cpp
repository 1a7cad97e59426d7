/*
 * Plays the contact, block, profile and report routes of a pretend server against state held in
 * memory. The constructor registers each route behind one wrapper that takes the lock, logs the
 * request and then runs a handler, so handlers work with the lock already held. A handler first
 * resolves the bearer token through the chat directory, then checks what the path and body name,
 * and only then reads or changes the state. The desk's public methods take the same lock and work
 * on the same state, so what a test sets up shows in the next answer and what a client sends can
 * be read back.
 */
#include "support/fake_api/contact_desk.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <expected>
#include <map>
#include <mutex>
#include <utility>

#include "common/json.hpp"

#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {

struct ContactDesk::State {
  explicit State(ChatDirectory d) : directory(std::move(d)) {}
  const ChatDirectory directory; // a handle on the directory's shared state
  // Guards the members below. It is not recursive, so handlers and block_in, which run with it
  // held, must not call the public ContactDesk methods that lock it again.
  mutable std::mutex lock;
  std::map<int64_t, std::vector<int64_t>> contacts; // owner → contacts, in the order added
  std::map<int64_t, std::vector<std::pair<int64_t, std::string>>> blocked; // owner → (id, when)
  std::map<int64_t, ProfileExtras> profiles;
  std::vector<std::string> log;
  // Counts blocks over all owners and is not lowered by an unblock, so a user blocked again gets a
  // new time.
  unsigned blocks_made = 0;
  std::vector<FiledReport> reports;
  // Held for one report call: the handler that answers with it also clears it.
  std::optional<Reply> report_refusal;
};

namespace {

using json = nlohmann::ordered_json;
using DeskState = ContactDesk::State;

// The whole segment must be a number that fits: "12a" stops at the "a", an empty segment has no
// digits and too many digits overflow, and each gives none. A minus sign parses, so "-5" is left
// for the directory lookup to judge.
std::optional<int64_t> id_segment(const std::string &segment) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), value);
  if (ec != std::errc{} || end != segment.data() + segment.size()) return std::nullopt;
  return value;
}

// A record without a status counts as not online.
std::string last_seen_label(const json &record) {
  return record.value("status", "") == "online" ? "" : "last seen recently";
}

// The caller of a request, or the reply that refuses it.
std::expected<int64_t, Reply> caller_of(const DeskState &state, const Request &request) {
  const auto token = bearer_token(request);
  // A missing token and an unregistered one end in the same 401.
  const auto caller = token ? state.directory.user_of_token(*token) : std::nullopt;
  if (!caller) return std::unexpected(error_reply(401, "invalid token"));
  return *caller;
}

// The caller and the other user a contact or block call names, or the reply that refuses it.
std::expected<std::pair<int64_t, int64_t>, Reply> pair_of(const DeskState &state,
                                                          const Request &request, bool with_body) {
  auto caller = caller_of(state, request);
  if (!caller) return std::unexpected(caller.error());
  // Decoding comes before parsing, so "4%32" names user 42.
  const auto other = id_segment(percent_decode(request.wildcards.at(0)));
  if (!other || !state.directory.user_record(*other))
    return std::unexpected(error_reply(404, "user not found"));
  // Checked after the lookup, so callers naming themselves get this 400 and not the 404.
  if (*other == *caller) return std::unexpected(error_reply(400, "that is you"));
  // The empty table stands for a body of exactly {}. The DELETE handlers pass false, so their
  // bodies are not looked at.
  if (with_body)
    if (auto misfit = refuse_misfit(request, {})) return std::unexpected(*misfit);
  return std::pair{*caller, *other};
}

Reply done() { return Reply::json(200, "{}"); }

Reply get_contacts(DeskState &state, const Request &request) {
  auto caller = caller_of(state, request);
  if (!caller) return caller.error();
  json users = json::array();
  // Indexing makes an empty list for a caller without contacts, who then gets an empty array.
  for (const int64_t id : state.contacts[*caller]) {
    auto record = state.directory.user_record(id);
    // add_contact takes ids without asking the directory, so one it has no user for is left out
    // here.
    if (!record) continue;
    (*record)["role"] = "member";
    (*record)["last_seen_label"] = last_seen_label(*record);
    // A contact whose profile was never set gets neither key from here; once it is set, show_phone
    // is always given but phone only when there is one.
    if (const auto extras = state.profiles.find(id); extras != state.profiles.end()) {
      if (extras->second.phone) (*record)["phone"] = *extras->second.phone;
      (*record)["show_phone"] = extras->second.show_phone;
    }
    users.push_back(std::move(*record));
  }
  return Reply::json(200, json::object({{"users", std::move(users)}}).dump());
}

Reply post_contact(DeskState &state, const Request &request) {
  auto pair = pair_of(state, request, true);
  if (!pair) return pair.error();
  auto &list = state.contacts[pair->first];
  // Adding a contact again keeps its first place in the list.
  if (std::ranges::find(list, pair->second) == list.end()) list.push_back(pair->second);
  return done();
}

Reply delete_contact(DeskState &state, const Request &request) {
  auto pair = pair_of(state, request, false);
  if (!pair) return pair.error();
  std::erase(state.contacts[pair->first], pair->second);
  return done();
}

Reply get_blocked(DeskState &state, const Request &request) {
  auto caller = caller_of(state, request);
  if (!caller) return caller.error();
  json users = json::array();
  for (const auto &[id, when] : state.blocked[*caller]) {
    const auto record = state.directory.user_record(id);
    if (!record) continue;
    json user = json::object();
    user["public_user_id"] = id;
    user["username"] = record->value("username", "");
    user["first_name"] = record->value("first_name", "");
    user["last_name"] = record->value("last_name", "");
    // The key is always answered, null without an avatar. The record is const, and indexing a
    // const object needs a key that exists, hence the test first.
    user["avatar_path"] = record->contains("avatar_path") ? (*record)["avatar_path"] : json();
    user["blocked_at"] = when;
    users.push_back(std::move(user));
  }
  return Reply::json(200, json::object({{"users", std::move(users)}}).dump());
}

// Shared by the route and ContactDesk::block; the caller holds the lock. Blocking someone again
// returns before the counter moves, so the first time stands.
void block_in(DeskState &state, int64_t owner, int64_t other) {
  auto &list = state.blocked[owner];
  if (std::ranges::any_of(list, [&](const auto &entry) { return entry.first == other; })) return;
  // A minute apart from the first, so the list reads in the order blocked.
  const unsigned n = state.blocks_made++;
  char when[32];
  // The counter becomes hours and minutes: n = 75 gives 75 / 60 = 1 and 75 % 60 = 15, so
  // "2026-12-01T01:15:00Z".
  std::snprintf(when, sizeof when, "2026-12-01T%02u:%02u:00Z", (n / 60) % 24, n % 60);
  list.emplace_back(other, when);
}

Reply post_block(DeskState &state, const Request &request) {
  auto pair = pair_of(state, request, true);
  if (!pair) return pair.error();
  block_in(state, pair->first, pair->second);
  return done();
}

Reply delete_block(DeskState &state, const Request &request) {
  auto pair = pair_of(state, request, false);
  if (!pair) return pair.error();
  std::erase_if(state.blocked[pair->first],
                [&](const auto &entry) { return entry.first == pair->second; });
  return done();
}

// Callers may ask for their own profile, and block lists are not consulted.
Reply get_profile(DeskState &state, const Request &request) {
  auto caller = caller_of(state, request);
  if (!caller) return caller.error();
  const auto id = id_segment(percent_decode(request.wildcards.at(0)));
  auto record = id ? state.directory.user_record(*id) : std::nullopt;
  if (!record) return error_reply(404, "user not found");
  json &user = *record;
  user["last_seen_label"] = last_seen_label(user);
  // Defaults for a user without set extras; the branch below overwrites them when there are some.
  user["profile_background"] = "";
  user["game_activity"] = nullptr;
  if (const auto extras = state.profiles.find(*id); extras != state.profiles.end()) {
    const ProfileExtras &e = extras->second;
    user["phone"] = optional_text(e.phone);
    user["show_phone"] = e.show_phone;
    user["about"] = e.about;
    user["profile_background"] = e.profile_background;
    user["profile_background_photo"] = optional_text(e.profile_background_photo);
    // The text is parsed so that it nests as JSON and not as a quoted string; text that is not
    // valid JSON makes the parse throw.
    if (e.game_activity) user["game_activity"] = json::parse(*e.game_activity);
  }
  return Reply::json(200, user.dump());
}

bool report_id_shape(const std::string &id) {
  return id.size() == 32 && std::ranges::all_of(id, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Characters as the client counts them: bytes that do not continue a UTF-8 sequence.
std::size_t characters(const std::string &text) {
  // "é" is the bytes C3 A9: C3 counts and A9, a continuation byte, does not, so it is one
  // character. A comment of 4000 such letters is 8000 bytes and still fits.
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Reply post_report(DeskState &state, const Request &request) {
  // Comes before the token check, so even a call with a bad token gets the scripted reply and uses
  // it up.
  if (auto refusal = std::exchange(state.report_refusal, std::nullopt)) return *refusal;
  auto caller = caller_of(state, request);
  if (!caller) return caller.error();
  const std::string chat_id = percent_decode(request.wildcards.at(0));
  const auto chat = state.directory.find(chat_id);
  if (!chat) return error_reply(404, "chat not found");
  if (std::ranges::none_of(chat->members,
                           [&](const ChatMemberEntry &m) { return m.public_user_id == *caller; }))
    return error_reply(403, "not a member of this chat");
  // The parse and the three text reads below rely on this check having passed.
  if (auto misfit = refuse_misfit(
          request, {{"id", Kind::text}, {"category", Kind::text}, {"comment", Kind::text}}))
    return *misfit;
  const json body = json::parse(request.body);
  FiledReport report;
  report.reporter = *caller;
  report.chat_id = chat_id;
  report.client_id = body["id"].get<std::string>();
  report.category = body["category"].get<std::string>();
  report.comment = body["comment"].get<std::string>();
  if (!report_id_shape(report.client_id))
    return error_reply(400, "fake: report id is not 32 lower-case hex digits");
  // An empty category finds no such character either, so it counts as blank.
  if (report.category.find_first_not_of(" \t\n") == std::string::npos)
    return error_reply(400, "fake: blank category");
  if (characters(report.comment) > 4000) return error_reply(400, "fake: comment over 4000");
  // Runs after the checks, so a repeat must be well formed too. Only reporter and client id are
  // compared, and reports from add_report take part.
  for (const FiledReport &earlier : state.reports)
    if (earlier.reporter == *caller && earlier.client_id == report.client_id)
      return Reply::json(200, json::object({{"id", earlier.server_id}}).dump());
  char id[32];
  // Numbered by list size, added reports included: after two of them the first filed one is
  // "report-0003".
  std::snprintf(id, sizeof id, "report-%04zu", state.reports.size() + 1);
  report.server_id = id;
  report.created_at = static_cast<int64_t>(std::time(nullptr));
  state.reports.push_back(report);
  return Reply::json(200, json::object({{"id", report.server_id}}).dump());
}

Reply get_reports(DeskState &state, const Request &request) {
  if (auto refusal = std::exchange(state.report_refusal, std::nullopt)) return *refusal;
  auto caller = caller_of(state, request);
  if (!caller) return caller.error();
  json out = json::array();
  // Newest means last appended; created_at is not compared.
  for (auto it = state.reports.rbegin(); it != state.reports.rend(); ++it)
    if (it->reporter == *caller)
      out.push_back(json::object({{"id", it->server_id},
                                  {"category", it->category},
                                  {"status", it->status},
                                  {"created_at", it->created_at}}));
  return Reply::json(200, out.dump());
}

} // namespace

ContactDesk::ContactDesk(FakeApi &api, ChatDirectory directory)
    : state_(std::make_shared<State>(std::move(directory))) {
  const auto serve = [this](Reply (*handler)(State &, const Request &)) {
    // The route holds its own reference to the state and not the desk's pointer, so it keeps
    // working once the desk is gone.
    return [state = state_, handler](const Request &request) {
      std::lock_guard guard(state->lock);
      // Logged before the handler runs, so refused requests are in the log too.
      state->log.push_back(request.method + " " + request.path);
      return handler(*state, request);
    };
  };
  api.route("GET", "/users/me/contacts", serve(get_contacts));
  api.route("GET", "/users/me/blocked", serve(get_blocked));
  api.route_matching("POST", "/users/*/contact", serve(post_contact));
  api.route_matching("DELETE", "/users/*/contact", serve(delete_contact));
  api.route_matching("POST", "/users/*/block", serve(post_block));
  api.route_matching("DELETE", "/users/*/block", serve(delete_block));
  api.route_matching("GET", "/users/*/profile", serve(get_profile));
  // Both prefixes use the same state, so a report filed under one is listed under the other.
  for (const std::string prefix : {"", "/messenger-api"}) {
    api.route_matching("POST", prefix + "/chats/*/report", serve(post_report));
    api.route("GET", prefix + "/reports/mine", serve(get_reports));
  }
}

// Stored as given, without the checks a posted report passes.
void ContactDesk::add_report(FiledReport report) {
  std::lock_guard guard(state_->lock);
  state_->reports.push_back(std::move(report));
}

// A second call before the refusal is used replaces the first.
void ContactDesk::refuse_next_report(int status, std::string error) {
  std::lock_guard guard(state_->lock);
  state_->report_refusal = error_reply(status, error);
}

std::vector<FiledReport> ContactDesk::reports() const {
  std::lock_guard guard(state_->lock);
  return state_->reports;
}

void ContactDesk::add_contact(int64_t owner, int64_t contact) {
  std::lock_guard guard(state_->lock);
  auto &list = state_->contacts[owner];
  if (std::ranges::find(list, contact) == list.end()) list.push_back(contact);
}

void ContactDesk::block(int64_t owner, int64_t blocked) {
  std::lock_guard guard(state_->lock);
  block_in(*state_, owner, blocked);
}

// Replaces the earlier extras as a whole: setting only a phone drops an about text set before.
void ContactDesk::set_profile(int64_t public_user_id, ProfileExtras extras) {
  std::lock_guard guard(state_->lock);
  state_->profiles[public_user_id] = std::move(extras);
}

std::vector<int64_t> ContactDesk::contacts_of(int64_t owner) const {
  std::lock_guard guard(state_->lock);
  // Looks the owner up without making an entry for one who has none.
  const auto found = state_->contacts.find(owner);
  return found == state_->contacts.end() ? std::vector<int64_t>{} : found->second;
}

// Gives ids the directory does not know as well, which the route leaves out.
std::vector<int64_t> ContactDesk::blocked_by(int64_t owner) const {
  std::lock_guard guard(state_->lock);
  std::vector<int64_t> out;
  if (const auto found = state_->blocked.find(owner); found != state_->blocked.end())
    for (const auto &[id, when] : found->second)
      out.push_back(id);
  return out;
}

std::vector<std::string> ContactDesk::requests() const {
  std::lock_guard guard(state_->lock);
  return state_->log;
}

} // namespace velmora::testing::fake_api
