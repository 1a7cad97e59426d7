/*
 * Answers the sign-in, registration, password, e-mail and session routes of the fake API from
 * accounts, sessions and challenges held in memory. A handler parses the body, holds the state's
 * one lock while it reads or changes anything, and works through the state's helpers. Sign-in,
 * password reset, password change and e-mail change each take two requests: the first stores a
 * challenge, the second brings its code, uses the challenge up and applies the effect. Ended
 * sessions stay in the list, marked not live, so their tokens are still recognised and refused.
 * The routes share ownership of the state with the desk object and can outlive it.
 */
#include "support/fake_api/auth_desk.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

#include "common/json.hpp"
#include <sodium.h>

#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/passkey_server.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// One sign-in of one account. `rotation` goes into both tokens, so each refresh yields a new pair:
// "desk-session-1" starts with the refresh token "rt-desk-session-1-0" and holds
// "rt-desk-session-1-1" after one refresh. A session taken over from the passkey desk starts with
// other tokens and gets this form at its first refresh.
struct Session {
  std::string id;
  int64_t user_id = 0;
  std::string access_token;
  std::string refresh_token;
  std::vector<std::string> spent_refresh_tokens; // rotated away; presenting one is a reuse
  // Cleared by `State::end` and not set again; a new sign-in makes a new session instead.
  bool live = true;
  int rotation = 0;
};

namespace {

// URL-safe base64 without padding, the alphabet signed tokens use. Sodium's length counts the
// terminating NUL it writes, so three bytes ask for 5 characters: four of text and the NUL.
std::string base64url(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // Cuts off the NUL, which would otherwise end up inside the token.
  out.resize(out.find('\0'));
  return out;
}

} // namespace

// What a challenge may be spent on. Confirming and resending both compare it, so a password
// reset's challenge cannot complete a sign-in.
enum class ChallengeKind { login, password_reset, password_change, email_change };

// A step waiting for its code, stored under its id in `State::challenges`. The right code removes
// it; a wrong one leaves it in place for another try.
struct Challenge {
  ChallengeKind kind = ChallengeKind::login;
  int64_t user_id = 0;
  std::string new_value;           // the password or e-mail address the code confirms
  std::optional<std::string> code; // a mailed one; none: the account's fixed code
};

constexpr size_t mailed_code_length = 10;
// No 0/O or 1/I, which a person reading the code would mix up.
constexpr std::string_view code_alphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// Ten independent draws. The alphabet has 32 characters, so each draw is an index from 0 to 31,
// and `randombytes_uniform` makes them equally likely; the bound follows the alphabet's size if
// that changes.
std::string random_code() {
  std::string code;
  for (size_t i = 0; i < mailed_code_length; ++i)
    code += code_alphabet[randombytes_uniform(static_cast<uint32_t>(code_alphabet.size()))];
  return code;
}

// What the routes and the desk's own methods share. The helpers take no lock: their callers hold
// `lock`, which is not recursive. Accounts and sessions sit in vectors, so adding one may move the
// others and void pointers and references that `account` or `session_of` returned earlier.
struct AuthDesk::State {
  mutable std::mutex lock;
  // Carries two kinds of waiters: refreshes held back until the release, and
  // `wait_for_held_refreshes` watching their number. That is why it is signalled with notify_all;
  // a single wake-up could reach the wrong kind.
  mutable std::condition_variable refresh_released;
  std::vector<DeskAccount> accounts;
  std::vector<Session> sessions;
  std::map<std::string, Challenge> challenges;
  // The raw body of the last registration with complete fields, kept even when the name turned out
  // to be taken.
  std::optional<std::string> last_registration;
  // The raw body of the last switch that succeeded; a refused one leaves it as it was.
  std::optional<std::string> last_switch;
  // Pairs of user ids linked to each other, the smaller first.
  std::set<std::pair<int64_t, int64_t>> links;
  // Session ids in the order they ended, each once.
  std::vector<std::string> ended;
  // Borrowed, not owned: it must stay alive as long as requests can reach the desk. Null until
  // `accept_tokens_of`.
  const PasskeyServer *passkeys = nullptr;
  CodeMailer mailer;
  // How many of the passkey desk's tokens already have a session here, and so the index of the
  // next one to take.
  size_t passkey_sessions_taken = 0;
  // Only reported to the client. No clock runs here: an access token stops working through a
  // refresh, `expire_access_tokens` or the end of its session.
  int64_t expires_in = 3600;
  bool holding = false;
  size_t waiting = 0;
  // Counts refresh requests as they arrive, held and refused ones included; `rotations` counts
  // those that gave out new tokens.
  size_t refreshes = 0;
  size_t rotations = 0;
  int next_session = 0;
  int next_challenge = 0;

  // Null for an unknown id. The pointer holds until the next account is added.
  const DeskAccount *account(int64_t user_id) const {
    for (const DeskAccount &a : accounts)
      if (a.user_id == user_id) return &a;
    return nullptr;
  }
  DeskAccount *account(int64_t user_id) {
    // `as_const` selects the const overload; without it this function would call itself forever.
    // Casting the const away is allowed because the accounts themselves are not const.
    return const_cast<DeskAccount *>(std::as_const(*this).account(user_id));
  }
  bool linked(int64_t a, int64_t b) const {
    // Sorted the way the links are stored, so the order of the arguments does not matter: 7 and 3
    // look up the pair {3, 7}.
    return links.contains({std::min(a, b), std::max(a, b)});
  }
  // Compares the login name exactly and ignores e-mail addresses, which only the sign-in route
  // accepts as well.
  const DeskAccount *account_by_login(std::string_view login) const {
    for (const DeskAccount &a : accounts)
      if (a.login == login) return &a;
    return nullptr;
  }

  // The live session of a bearer token, or none.
  const Session *session_of(const Request &request) {
    const auto token = bearer_token(request);
    if (!token) return nullptr;
    // Before the search, so that a passkey token issued since the last request is found. It may
    // grow `sessions`, so a pointer from an earlier call must not be used after this one.
    take_passkey_sessions();
    for (const Session &session : sessions)
      if (session.live && session.access_token == *token) return &session;
    return nullptr;
  }

  // The code a challenge for `a` expects: a new mailed one, or none for the account's own.
  std::optional<std::string> new_code(const DeskAccount &a) {
    // Without a mailer the challenge stores no code, and `code_matches` falls back to the
    // account's fixed one.
    if (!mailer) return std::nullopt;
    std::string code = random_code();
    // Runs with the lock held, so a mailer must not call back into the desk: that would lock the
    // same mutex twice.
    mailer(a, code);
    return code;
  }

  bool code_matches(const Challenge &challenge, const std::string &code) const {
    // `value_or` evaluates the account lookup even when a mailed code is present, so the
    // challenge's user must exist. That holds because accounts are added but not removed.
    return code == challenge.code.value_or(account(challenge.user_id)->code);
  }

  // Stores a new challenge under the next number, "challenge-1" first, and answers with its id.
  // The code goes to the mailer while the challenge is being built, so it is out before the client
  // gets the answer. Other challenges of the account stay open.
  Reply challenge(ChallengeKind kind, const DeskAccount &a, std::string new_value = {}) {
    const std::string id = "challenge-" + std::to_string(++next_challenge);
    challenges[id] = Challenge{kind, a.user_id, std::move(new_value), new_code(a)};
    return challenge_answer(id, a);
  }

  // The same answer for a new challenge and a resent one. The login "alice" is shown as
  // "a***@example.test"; the expiry and the attempts are constants that nothing here counts down.
  static Reply challenge_answer(const std::string &id, const DeskAccount &a) {
    ordered body = ordered::object();
    body["challenge_id"] = id;
    body["delivery_method"] = "email";
    body["masked_email"] = a.login.substr(0, 1) + "***@example.test";
    body["expires_in_seconds"] = 600;
    body["attempts_remaining"] = 5;
    body["available_at"] = nullptr;
    return Reply::json(200, body.dump());
  }

  // The challenge a {"challenge_id","code"} body confirms, taken; an error reply otherwise.
  std::variant<Challenge, Reply> confirm(const Request &request, ChallengeKind kind) {
    const auto body = object_body(request);
    if (!body) return error_reply(400, "invalid JSON body");
    const auto id = text_member(*body, "challenge_id");
    const auto code = text_member(*body, "code");
    // The size check refuses a body with further members; with both texts present, exactly two
    // members means nothing else was sent.
    if (!id || !code || body->size() != 2) return error_reply(400, "invalid verification body");
    const auto found = challenges.find(*id);
    // A challenge of another kind is answered like a missing one.
    if (found == challenges.end() || found->second.kind != kind)
      return error_reply(404, "challenge not found");
    if (!code_matches(found->second, *code)) return error_reply(401, "invalid code");
    // Moved out first, since the erase invalidates `found`. Once erased, the same code cannot be
    // used a second time.
    Challenge taken = std::move(found->second);
    challenges.erase(found);
    return taken;
  }

  // Signed-token shape: the payload carries the session claim the client looks for.
  static std::string access_token_for(const Session &session) {
    // The rotation number makes the token text differ after each refresh. Without it the claims
    // would repeat, and the token from before a refresh would go on working.
    const json claims{
        {"session_id", session.id}, {"sub", session.user_id}, {"n", session.rotation}};
    // Three parts divided by dots, like a signed token, with a fixed word where the signature
    // would be. The desk recognises a token by comparing its whole text and does not decode it.
    return base64url(R"({"alg":"none"})") + "." + base64url(claims.dump()) + ".fake";
  }

  // Overwrites both tokens from the id and the current rotation. Whoever refreshes must raise
  // `rotation` and save the old refresh token beforehand.
  void issue(Session &session) {
    session.access_token = access_token_for(session);
    session.refresh_token = "rt-" + session.id + "-" + std::to_string(session.rotation);
  }

  // The user id must belong to a known account, because `answer` dereferences the lookup. The
  // returned reference is good until another session is added, so callers use it at once.
  Session &start(int64_t user_id) {
    Session session;
    session.id = "desk-session-" + std::to_string(++next_session);
    session.user_id = user_id;
    issue(session);
    sessions.push_back(std::move(session));
    return sessions.back();
  }

  // Sessions the passkey desk started since the last look.
  void take_passkey_sessions() {
    if (passkeys == nullptr) return;
    const std::vector<std::string> tokens = passkeys->issued_tokens();
    // The passkey desk's user gets an account here with the first token seen. It is added directly
    // because it must keep the id that desk gave it, while `add_account` would assign a new one.
    if (tokens.size() > passkey_sessions_taken && account(passkeys->user_id()) == nullptr) {
      DeskAccount added;
      added.user_id = passkeys->user_id();
      added.login = passkeys->login();
      accounts.push_back(std::move(added));
    }
    // Continues where the last look stopped, so no token is taken twice: with 2 taken and 3
    // issued, only index 2 is added, as "session-3". This relies on the token list growing only at
    // its end.
    for (; passkey_sessions_taken < tokens.size(); ++passkey_sessions_taken) {
      Session session;
      session.id = "session-" + std::to_string(passkey_sessions_taken + 1);
      session.user_id = passkeys->user_id();
      session.access_token = tokens[passkey_sessions_taken];
      session.refresh_token = "refresh-" + tokens[passkey_sessions_taken];
      sessions.push_back(std::move(session));
    }
  }

  void end(Session &session) {
    // Ending a session twice is harmless and leaves a single entry in `ended`.
    if (!session.live) return;
    session.live = false;
    ended.push_back(session.id);
  }

  // The user as the client sees it. Optional fields that are empty are left out rather than sent
  // empty, and the colour, about text and phone come with the flag that shows them. An account
  // without an e-mail gets one built from its login, by the rule the sign-in route also uses.
  json user_record(const DeskAccount &a) const {
    json user{{"id", a.user_id},
              {"public_user_id", a.public_user_id},
              {"username", a.login},
              {"email", a.email.empty() ? a.login + "@example.test" : a.email},
              {"first_name", a.first_name},
              {"last_name", a.last_name}};
    if (!a.username_color.empty()) {
      user["username_color"] = a.username_color;
      user["show_username_color"] = true;
    }
    if (!a.avatar_path.empty()) user["avatar_path"] = a.avatar_path;
    if (!a.about.empty()) {
      user["about"] = a.about;
      user["show_about"] = true;
    }
    if (!a.birthday.empty()) user["birthday"] = a.birthday;
    if (!a.phone.empty()) {
      user["phone"] = a.phone;
      user["show_phone"] = true;
    }
    return user;
  }

  // The sign-in shape, also used for profile reads and saves. Without tokens the two members are
  // still there, as empty texts, so the client can parse both cases alike.
  Reply answer(const Session &session, bool with_tokens) const {
    ordered body = ordered::object();
    body["token"] = with_tokens ? session.access_token : "";
    body["refresh_token"] = with_tokens ? session.refresh_token : "";
    body["expires_in"] = expires_in;
    body["session_id"] = session.id;
    body["user"] = user_record(*account(session.user_id));
    return Reply::json(200, body.dump());
  }
};

namespace {

Reply login(AuthDesk::State &state, const Request &request) {
  const auto body = object_body(request);
  if (!body) return error_reply(400, "invalid JSON body");
  const auto name = text_member(*body, "login");
  const auto password = text_member(*body, "password");
  if (!name || !password) return error_reply(400, "login and password are required");
  std::lock_guard guard(state.lock);
  for (const DeskAccount &a : state.accounts) {
    const std::string email = a.email.empty() ? a.login + "@example.test" : a.email;
    if ((a.login != *name && email != *name) || a.password != *password) continue;
    // No session yet; `verify_login` starts it once the code arrives.
    return state.challenge(ChallengeKind::login, a);
  }
  return error_reply(401, "invalid login or password");
}

Reply resend_login(AuthDesk::State &state, const Request &request) {
  const auto body = object_body(request);
  const auto id = body ? text_member(*body, "challenge_id") : std::nullopt;
  // `id` is empty when there is no body, so testing it first keeps `body->size()` from being
  // reached on a missing body.
  if (!id || body->size() != 1) return error_reply(400, "invalid resend body");
  std::lock_guard guard(state.lock);
  const auto found = state.challenges.find(*id);
  if (found == state.challenges.end() || found->second.kind != ChallengeKind::login)
    return error_reply(404, "challenge not found");
  const DeskAccount &a = *state.account(found->second.user_id);
  // The id stays and the code is replaced, so a code mailed earlier for this challenge no longer
  // matches.
  found->second.code = state.new_code(a);
  return AuthDesk::State::challenge_answer(*id, a);
}

// The second step of a sign-in. It checks the challenge itself instead of calling `confirm`, which
// allows only two members, while this body also names the device.
Reply verify_login(AuthDesk::State &state, const Request &request) {
  const auto body = object_body(request);
  if (!body) return error_reply(400, "invalid JSON body");
  const auto id = text_member(*body, "challenge_id");
  const auto code = text_member(*body, "code");
  if (!id || !code || !text_member(*body, "device_name") || !text_member(*body, "device_os"))
    return error_reply(400, "invalid verification body");
  std::lock_guard guard(state.lock);
  const auto challenge = state.challenges.find(*id);
  if (challenge == state.challenges.end() || challenge->second.kind != ChallengeKind::login)
    return error_reply(404, "challenge not found");
  const DeskAccount *account = state.account(challenge->second.user_id);
  if (!state.code_matches(challenge->second, *code)) return error_reply(401, "invalid code");
  // The account was looked up before this, because the erase invalidates `challenge`.
  state.challenges.erase(challenge);
  return state.answer(state.start(account->user_id), true);
}

Reply refresh(AuthDesk::State &state, const Request &request) {
  // A unique_lock, because the wait below has to release it; other routes keep answering while
  // refreshes are held.
  std::unique_lock guard(state.lock);
  ++state.refreshes;
  if (state.holding) {
    // Counted and announced before waiting, so a test in `wait_for_held_refreshes` wakes up and
    // sees this request.
    ++state.waiting;
    state.refresh_released.notify_all();
    state.refresh_released.wait(guard, [&] { return !state.holding; });
    --state.waiting;
  }
  const auto body = object_body(request);
  const auto token = body ? text_member(*body, "refresh_token") : std::nullopt;
  if (!token) return error_reply(400, "refresh_token is required");
  // Lets a passkey session be refreshed even when its access token was never presented here.
  state.take_passkey_sessions();
  for (Session &session : state.sessions) {
    if (session.refresh_token == *token) {
      // The current token of a session that has ended; it was not rotated away, so the search
      // through the spent ones would miss it.
      if (!session.live) return error_reply(401, "refresh token was reused or expired");
      // The order matters: the old token is saved before `issue` overwrites it, and `issue` builds
      // the new pair from the raised number. Presenting "rt-desk-session-1-0" stores it as spent
      // and returns "rt-desk-session-1-1"; presenting the first one again ends the session.
      ++session.rotation;
      session.spent_refresh_tokens.push_back(session.refresh_token);
      state.issue(session);
      ++state.rotations;
      return state.answer(session, true);
    }
    for (const std::string &spent : session.spent_refresh_tokens) {
      if (spent != *token) continue;
      // A rotated token presented again: someone else holds this session, end it.
      state.end(session);
      return error_reply(401, "refresh token was reused or expired");
    }
  }
  return error_reply(401, "invalid refresh token");
}

Reply logout(AuthDesk::State &state, const Request &request) {
  const auto body = object_body(request);
  const auto token = body ? text_member(*body, "refresh_token") : std::nullopt;
  if (!token) return error_reply(400, "refresh_token is required");
  std::lock_guard guard(state.lock);
  state.take_passkey_sessions();
  // Only the current refresh token ends a session. An unknown or spent one changes nothing and
  // still gets 204, so a logout can be repeated.
  for (Session &session : state.sessions)
    if (session.refresh_token == *token) state.end(session);
  return Reply::status_only(204);
}

// Serves both profile paths. The answer carries empty token texts, so reading the profile neither
// hands out nor rotates tokens.
Reply current_user(AuthDesk::State &state, const Request &request) {
  const auto token = bearer_token(request);
  std::lock_guard guard(state.lock);
  state.take_passkey_sessions();
  if (token) {
    for (const Session &session : state.sessions)
      if (session.live && session.access_token == *token) return state.answer(session, false);
  }
  return error_reply(401, "unauthorized");
}

// The profile save (live token): the names follow the body, and the answer is the saved user as
// a sign-in answer without tokens, the body's values echoed; a hidden about, phone or e-mail is
// not returned.
Reply save_profile(AuthDesk::State &state, const Request &request) {
  const auto body = object_body(request);
  std::lock_guard guard(state.lock);
  const Session *session = state.session_of(request);
  // The token is judged before the body, so a dead session gets 401 whatever it sent.
  if (session == nullptr) return error_reply(401, "unauthorized");
  if (!body) return error_reply(400, "invalid profile body");
  DeskAccount &a = *state.account(session->user_id);
  // A name the body does not give keeps its stored value.
  a.first_name = text_member(*body, "firstName").value_or(a.first_name);
  a.last_name = text_member(*body, "lastName").value_or(a.last_name);
  // The colour is kept, so a later sign-in or profile read shows the saved one.
  a.username_color = text_member(*body, "username_color").value_or(a.username_color);
  // Built after the names and the colour are stored, so the record already shows them. It is
  // parsed back below only to lay the body's other values over it.
  const Reply answer = state.answer(*session, false);
  ordered out = ordered::parse(answer.body);
  ordered &user = out["user"];
  for (const auto &[key, value] : body->items()) {
    // These are not echoed: the two names are already in the record under its own spelling, this
    // route does not change the username, and the encrypted payload is not part of a user record.
    if (key == "firstName" || key == "lastName" || key == "username" ||
        key == "encrypted_profile_payload")
      continue;
    user[key] = value;
  }
  // Runs after the echo so that it has the last word: {"about":"hi","show_about":false} comes back
  // with an empty "about". A missing flag, or one that is not a boolean, counts as hidden.
  for (const char *field : {"about", "phone", "email"}) {
    const auto shown = body->find(std::string("show_") + field);
    if (shown == body->end() || !shown->is_boolean() || !shown->get<bool>())
      user[field] = std::string_view(field) == "phone" ? ordered(nullptr) : ordered("");
  }
  return Reply::json(200, out.dump());
}

// The registration fields of a body, all texts; none when one is missing.
std::optional<DeskAccount> registration_of(const json &body, bool with_device) {
  DeskAccount a;
  const auto first = text_member(body, "firstName");
  const auto last = text_member(body, "lastName");
  const auto username = text_member(body, "username");
  const auto email = text_member(body, "email");
  const auto phone = text_member(body, "phone");
  const auto password = text_member(body, "password");
  if (!first || !last || !username || !email || !phone || !password) return std::nullopt;
  // Asked for only when the registration also opens a session. The device texts are checked here
  // but not stored.
  if (with_device && (!text_member(body, "device_name") || !text_member(body, "device_os")))
    return std::nullopt;
  a.first_name = *first;
  a.last_name = *last;
  a.login = *username;
  a.email = *email;
  a.password = *password;
  return a;
}

// Numbers the account one above the highest id in use: after 3 and 7 comes 8, with public id 800,
// and an empty list starts at 1 and 100. It does not look for a taken login; callers do that first
// under the same lock. The reference holds until the next account is added.
DeskAccount &add_account(AuthDesk::State &state, DeskAccount a) {
  int64_t highest = 0;
  for (const DeskAccount &known : state.accounts)
    highest = std::max(highest, known.user_id);
  a.user_id = highest + 1;
  a.public_user_id = a.user_id * 100;
  state.accounts.push_back(std::move(a));
  return state.accounts.back();
}

Reply register_account(AuthDesk::State &state, const Request &request) {
  const auto body = object_body(request);
  const auto fields = body ? registration_of(*body, true) : std::nullopt;
  if (!fields) return error_reply(400, "invalid registration body");
  std::lock_guard guard(state.lock);
  // Recorded before the name check, so a test can also read the body of a registration refused
  // with 409.
  state.last_registration = request.body;
  if (state.account_by_login(fields->login)) return error_reply(409, "username is already taken");
  const DeskAccount &added = add_account(state, *fields);
  // Starting a session grows `sessions`, not `accounts`, so `added` is still valid here.
  return state.answer(state.start(added.user_id), true);
}

Reply create_child_account(AuthDesk::State &state, const Request &request) {
  const auto body = object_body(request);
  std::lock_guard guard(state.lock);
  if (state.session_of(request) == nullptr) return error_reply(401, "unauthorized");
  const auto fields = body ? registration_of(*body, false) : std::nullopt;
  if (!fields) return error_reply(400, "invalid registration body");
  state.last_registration = request.body;
  if (state.account_by_login(fields->login)) return error_reply(409, "username is already taken");
  const int64_t parent = state.session_of(request)->user_id;
  const int64_t child = add_account(state, *fields).user_id;
  // Stored smaller id first, as `linked` looks it up.
  state.links.insert({std::min(parent, child), std::max(parent, child)});
  // No tokens are returned: the caller stays signed in as the parent and reaches the new account
  // through `switch_account`.
  return Reply::status_only(201);
}

// The new password and its confirmation of a reset or change body; an error reply otherwise.
std::variant<std::string, Reply> new_password_of(const json &body) {
  const auto password = text_member(body, "new_password");
  const auto confirmation = text_member(body, "new_password_confirmation");
  if (!password || !confirmation) return error_reply(400, "invalid password body");
  if (*password != *confirmation) return error_reply(400, "passwords do not match");
  return *password;
}

Reply start_password_reset(AuthDesk::State &state, const Request &request) {
  const auto body = object_body(request);
  // Three members: the login, the new password and its confirmation.
  if (!body || body->size() != 3) return error_reply(400, "invalid password body");
  const auto login = text_member(*body, "login");
  auto password = new_password_of(*body);
  if (auto *refused = std::get_if<Reply>(&password)) return *refused;
  if (!login) return error_reply(400, "invalid password body");
  std::lock_guard guard(state.lock);
  const DeskAccount *a = state.account_by_login(*login);
  if (a == nullptr) return error_reply(404, "account not found");
  // The new password waits inside the challenge; the account keeps its old one until the code is
  // confirmed.
  return state.challenge(ChallengeKind::password_reset, *a, std::get<std::string>(password));
}

// Needs no bearer token, as someone who forgot the password has none; the challenge names the
// account. `confirm` takes no lock of its own, so it runs under this one.
Reply verify_password_reset(AuthDesk::State &state, const Request &request) {
  std::lock_guard guard(state.lock);
  auto confirmed = state.confirm(request, ChallengeKind::password_reset);
  if (auto *refused = std::get_if<Reply>(&confirmed)) return *refused;
  const Challenge &challenge = std::get<Challenge>(confirmed);
  state.account(challenge.user_id)->password = challenge.new_value;
  return Reply::status_only(204);
}

Reply start_password_change(AuthDesk::State &state, const Request &request) {
  const auto body = object_body(request);
  std::lock_guard guard(state.lock);
  const Session *session = state.session_of(request);
  if (session == nullptr) return error_reply(401, "unauthorized");
  if (!body || body->size() != 3) return error_reply(400, "invalid password body");
  const DeskAccount &a = *state.account(session->user_id);
  // A missing current password compares unequal to any text, so it is refused here too.
  if (text_member(*body, "current_password") != a.password)
    return error_reply(401, "current password is wrong");
  auto password = new_password_of(*body);
  if (auto *refused = std::get_if<Reply>(&password)) return *refused;
  return state.challenge(ChallengeKind::password_change, a, std::get<std::string>(password));
}

Reply verify_password_change(AuthDesk::State &state, const Request &request) {
  std::lock_guard guard(state.lock);
  const Session *session = state.session_of(request);
  if (session == nullptr) return error_reply(401, "unauthorized");
  auto confirmed = state.confirm(request, ChallengeKind::password_change);
  if (auto *refused = std::get_if<Reply>(&confirmed)) return *refused;
  const Challenge &challenge = std::get<Challenge>(confirmed);
  state.account(challenge.user_id)->password = challenge.new_value;
  // The caller's own session ends with the others, so the client has to sign in again with the new
  // password.
  for (Session &s : state.sessions)
    if (s.user_id == challenge.user_id) state.end(s);
  return Reply::status_only(204);
}

Reply start_email_change(AuthDesk::State &state, const Request &request) {
  const auto body = object_body(request);
  std::lock_guard guard(state.lock);
  const Session *session = state.session_of(request);
  if (session == nullptr) return error_reply(401, "unauthorized");
  const auto email = body ? text_member(*body, "new_email") : std::nullopt;
  // The only check on the address is that it contains an "@". It is stored on the account when the
  // code is confirmed.
  if (!email || email->find('@') == std::string::npos) return error_reply(400, "invalid e-mail");
  return state.challenge(ChallengeKind::email_change, *state.account(session->user_id), *email);
}

Reply verify_email_change(AuthDesk::State &state, const Request &request) {
  std::lock_guard guard(state.lock);
  const Session *session = state.session_of(request);
  if (session == nullptr) return error_reply(401, "unauthorized");
  auto confirmed = state.confirm(request, ChallengeKind::email_change);
  if (auto *refused = std::get_if<Reply>(&confirmed)) return *refused;
  const Challenge &challenge = std::get<Challenge>(confirmed);
  state.account(challenge.user_id)->email = challenge.new_value;
  // `session` is still valid, since `confirm` touches only the challenges, and the answer already
  // shows the new address.
  return state.answer(*session, false);
}

// {"challenge_id"} (live token): the account's own challenge of that kind again, with a new code.
Reply resend_signed_in(AuthDesk::State &state, const Request &request, ChallengeKind kind) {
  const auto body = object_body(request);
  std::lock_guard guard(state.lock);
  const Session *session = state.session_of(request);
  if (session == nullptr) return error_reply(401, "unauthorized");
  const auto id = body ? text_member(*body, "challenge_id") : std::nullopt;
  if (!id || body->size() != 1) return error_reply(400, "invalid resend body");
  const auto found = state.challenges.find(*id);
  // Someone else's challenge is reported as missing, so the answer does not reveal that it exists.
  if (found == state.challenges.end() || found->second.kind != kind ||
      found->second.user_id != session->user_id)
    return error_reply(404, "challenge not found");
  const DeskAccount &a = *state.account(found->second.user_id);
  found->second.code = state.new_code(a);
  return AuthDesk::State::challenge_answer(*id, a);
}

// This and the next function fix the kind, because the constructor's `post` helper takes plain
// functions of state and request.
Reply resend_password_change(AuthDesk::State &state, const Request &request) {
  return resend_signed_in(state, request, ChallengeKind::password_change);
}

Reply resend_email_change(AuthDesk::State &state, const Request &request) {
  return resend_signed_in(state, request, ChallengeKind::email_change);
}

// The accounts linked to the caller's: made by it, or linked by the test.
Reply linked_accounts(AuthDesk::State &state, const Request &request) {
  std::lock_guard guard(state.lock);
  const Session *session = state.session_of(request);
  if (session == nullptr) return error_reply(401, "unauthorized");
  ordered accounts = ordered::array();
  for (const DeskAccount &a : state.accounts) {
    // The caller is not listed, since no account is linked to itself. Links are direct: with 1-2
    // and 2-3 linked, user 1 sees 2 but not 3.
    if (!state.linked(a.user_id, session->user_id)) continue;
    ordered entry = ordered::object();
    entry["public_user_id"] = a.public_user_id;
    entry["username"] = a.login;
    accounts.push_back(std::move(entry));
  }
  ordered body = ordered::object();
  body["accounts"] = std::move(accounts);
  body["can_add"] = true;
  return Reply::json(200, body.dump());
}

// {"device_name","device_os","public_user_id"}: a new session for that linked account.
Reply switch_account(AuthDesk::State &state, const Request &request) {
  const auto body = object_body(request);
  std::lock_guard guard(state.lock);
  const Session *session = state.session_of(request);
  if (session == nullptr) return error_reply(401, "unauthorized");
  if (!body || !text_member(*body, "device_name") || !text_member(*body, "device_os"))
    return error_reply(400, "invalid switch body");
  const auto target = body->find("public_user_id");
  if (target == body->end() || !target->is_number_integer())
    return error_reply(400, "invalid switch body");
  const int64_t caller = session->user_id;
  for (const DeskAccount &a : state.accounts) {
    // An account that exists but is not linked falls through to the same 404 as an unknown public
    // id.
    if (a.public_user_id != target->get<int64_t>() || !state.linked(a.user_id, caller)) continue;
    state.last_switch = request.body;
    // The caller's own session stays live beside the new one. Adding that session may move the
    // list, so `session` must not be used after `start`.
    return state.answer(state.start(a.user_id), true);
  }
  return error_reply(404, "account is not linked");
}

// Ends every session of the caller's account, the caller's own included.
Reply revoke_all_sessions(AuthDesk::State &state, const Request &request) {
  std::lock_guard guard(state.lock);
  const Session *session = state.session_of(request);
  if (session == nullptr) return error_reply(401, "unauthorized");
  const int64_t user_id = session->user_id;
  // Ending only marks sessions and removes none, so the loop can go on over the same list.
  for (Session &s : state.sessions)
    if (s.user_id == user_id) state.end(s);
  return Reply::status_only(204);
}

// The caller's account's live sessions, the caller's own marked current.
Reply list_sessions(AuthDesk::State &state, const Request &request) {
  std::lock_guard guard(state.lock);
  const Session *caller = state.session_of(request);
  if (caller == nullptr) return error_reply(401, "unauthorized");
  ordered list = ordered::array();
  for (const Session &s : state.sessions) {
    if (s.user_id != caller->user_id || !s.live) continue;
    ordered one = ordered::object();
    one["id"] = s.id;
    one["device_id"] = nullptr;
    // `caller` points into the list being walked, so comparing addresses identifies the session of
    // this very request.
    one["device_name"] = &s == caller ? "This device" : "Phone";
    one["device_os"] = "Linux";
    one["created_at"] = "2026-01-01T00:00:00Z";
    one["last_active_at"] = "2026-01-01T00:00:00Z";
    one["expires_at"] = "2027-01-01T00:00:00Z";
    one["current"] = &s == caller;
    list.push_back(std::move(one));
  }
  ordered body = ordered::object();
  body["sessions"] = std::move(list);
  return Reply::json(200, body.dump());
}

// Ends one live session of the caller's account (204); 404 for any other.
Reply revoke_session(AuthDesk::State &state, const Request &request) {
  std::lock_guard guard(state.lock);
  const Session *caller = state.session_of(request);
  if (caller == nullptr) return error_reply(401, "unauthorized");
  const int64_t user_id = caller->user_id;
  // The part of the path matched by the route's single "*".
  const std::string id = request.wildcards.at(0);
  for (Session &s : state.sessions)
    if (s.id == id && s.user_id == user_id && s.live) {
      state.end(s);
      return Reply::status_only(204);
    }
  return error_reply(404, "session not found");
}

} // namespace

AuthDesk::AuthDesk(FakeApi &api, std::vector<DeskAccount> accounts)
    : state_(std::make_shared<State>()) {
  state_->accounts = std::move(accounts);
  // The routes capture this pointer by value and not the desk itself, so they stay usable after
  // the desk object is gone.
  auto state = state_;
  api.route("POST", "/auth/login", [state](const Request &r) { return login(*state, r); });
  api.route("POST", "/auth/login/verify",
            [state](const Request &r) { return verify_login(*state, r); });
  api.route("POST", "/auth/login/resend",
            [state](const Request &r) { return resend_login(*state, r); });
  api.route("POST", "/auth/refresh", [state](const Request &r) { return refresh(*state, r); });
  api.route("POST", "/auth/logout", [state](const Request &r) { return logout(*state, r); });
  for (const char *path : {"/users/me", "/users/me/profile"})
    api.route("GET", path, [state](const Request &r) { return current_user(*state, r); });
  // Registers a handler that needs only state and request. The outer lambda borrows `api` and is
  // used only inside this constructor; the inner one, which the route keeps, holds its own copies.
  const auto post = [&](const char *path, Reply (*handler)(State &, const Request &)) {
    api.route("POST", path, [state, handler](const Request &r) { return handler(*state, r); });
  };
  post("/auth/register", register_account);
  post("/auth/accounts", create_child_account);
  post("/auth/password-reset", start_password_reset);
  post("/auth/password-reset/verify", verify_password_reset);
  post("/users/me/password-change", start_password_change);
  post("/users/me/password-change/verify", verify_password_change);
  post("/users/me/email-change", start_email_change);
  post("/users/me/email-change/verify", verify_email_change);
  post("/users/me/password-change/resend", resend_password_change);
  post("/users/me/email-change/resend", resend_email_change);
  api.route("GET", "/auth/accounts",
            [state](const Request &r) { return linked_accounts(*state, r); });
  post("/auth/accounts/switch", switch_account);
  post("/users/me/sessions/revoke-all", revoke_all_sessions);
  post("/users/me/profile", save_profile);
}

// Kept out of the constructor, so the session list and the ending of a single session are served
// only where a test asks for them.
void AuthDesk::serve_sessions(FakeApi &api) {
  auto state = state_;
  api.route("GET", "/users/me/sessions",
            [state](const Request &r) { return list_sessions(*state, r); });
  api.route_matching("DELETE", "/users/me/sessions/*",
                     [state](const Request &r) { return revoke_session(*state, r); });
}

DeskTokens AuthDesk::start_session(int64_t user_id) {
  std::lock_guard guard(state_->lock);
  const Session &session = state_->start(user_id);
  // Copied while the lock is held, since `session` refers into a list that the next sign-in may
  // move.
  return DeskTokens{session.access_token, session.refresh_token, session.id};
}

// Applies to challenges made or resent from now on; those already open keep the code they have. An
// empty mailer brings back the accounts' fixed codes.
void AuthDesk::mail_codes(CodeMailer mailer) {
  std::lock_guard guard(state_->lock);
  state_->mailer = std::move(mailer);
}

std::optional<DeskAccount> AuthDesk::account_of_token(const std::string &access_token) const {
  std::lock_guard guard(state_->lock);
  state_->take_passkey_sessions();
  for (const Session &session : state_->sessions)
    if (session.live && session.access_token == access_token)
      return *state_->account(session.user_id);
  return std::nullopt;
}

void AuthDesk::expire_access_tokens() {
  std::lock_guard guard(state_->lock);
  // Taken first, so passkey tokens issued before this call expire as well; otherwise they would
  // come in later as working ones.
  state_->take_passkey_sessions();
  // A token nobody can present any more; the session keeps its refresh token.
  for (Session &session : state_->sessions)
    session.access_token = "expired:" + session.access_token;
}

void AuthDesk::hold_refreshes() {
  std::lock_guard guard(state_->lock);
  state_->holding = true;
}

// The flag changes under the lock, so a refresh about to wait cannot miss it. The signal follows
// after the lock is free, so woken requests need not wait for this thread.
void AuthDesk::release_refreshes() {
  {
    std::lock_guard guard(state_->lock);
    state_->holding = false;
  }
  state_->refresh_released.notify_all();
}

// Returns at once when enough refreshes are already held. There is no time limit: if `count` is
// never reached, this blocks.
void AuthDesk::wait_for_held_refreshes(size_t count) const {
  std::unique_lock guard(state_->lock);
  state_->refresh_released.wait(guard, [&] { return state_->waiting >= count; });
}

// Each held request lowers the number itself once it wakes, so it can stay above zero briefly
// after `release_refreshes`.
size_t AuthDesk::refreshes_waiting() const {
  std::lock_guard guard(state_->lock);
  return state_->waiting;
}

void AuthDesk::set_expires_in(int64_t seconds) {
  std::lock_guard guard(state_->lock);
  state_->expires_in = seconds;
}

// Stores the address only. Tokens issued before this call count too, as the next look starts from
// the first one not yet taken.
void AuthDesk::accept_tokens_of(const PasskeyServer &passkeys) {
  std::lock_guard guard(state_->lock);
  state_->passkeys = &passkeys;
}

size_t AuthDesk::refresh_count() const {
  std::lock_guard guard(state_->lock);
  return state_->refreshes;
}

size_t AuthDesk::rotation_count() const {
  std::lock_guard guard(state_->lock);
  return state_->rotations;
}

std::vector<std::string> AuthDesk::ended_sessions() const {
  std::lock_guard guard(state_->lock);
  return state_->ended;
}

std::vector<DeskAccount> AuthDesk::accounts() const {
  std::lock_guard guard(state_->lock);
  return state_->accounts;
}

std::optional<std::string> AuthDesk::last_registration_body() const {
  std::lock_guard guard(state_->lock);
  return state_->last_registration;
}

void AuthDesk::link_accounts(int64_t user_a, int64_t user_b) {
  std::lock_guard guard(state_->lock);
  // A self-link is ignored, and linking the same two users again, in either order, changes
  // nothing.
  if (user_a != user_b) state_->links.insert({std::min(user_a, user_b), std::max(user_a, user_b)});
}

std::optional<std::string> AuthDesk::last_switch_body() const {
  std::lock_guard guard(state_->lock);
  return state_->last_switch;
}

// False both for an ended session and for an unknown id. Passkey sessions are not fetched here, so
// one that no request has brought in yet also reads as false.
bool AuthDesk::session_live(const std::string &session_id) const {
  std::lock_guard guard(state_->lock);
  for (const Session &session : state_->sessions)
    if (session.id == session_id) return session.live;
  return false;
}

} // namespace velmora::testing::fake_api
