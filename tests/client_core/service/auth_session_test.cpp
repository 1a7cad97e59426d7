/*
 * Checks how the client stores, refreshes, replaces and drops its sign-in session, against a fake
 * sign-in desk over loopback HTTP. Most tests put a session in the store, bend one field such as
 * the expiry or the refresh token, make one call, and compare the result, the stored session and
 * the desk's counters. The store, the desk and the request log are the shared state, so counts
 * taken before a call matter. Refreshing is serialised by a process-wide lock, covered by a test
 * with several threads and by one that runs in a child process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <limits>
#include <thread>

#include "client_core/calls.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/service/client_core.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/call_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
namespace auth = client_core::protocol::auth;
using client_core::secure_storage::SecureSession;
using client_core::service::ClientCore;
using client_core::service::CoreError;
namespace service = client_core::service;

// The largest possible expiry does not mean a token that lasts: auth_token() refreshes it just as
// it does an expiry of 0.
constexpr int64_t far_future = std::numeric_limits<int64_t>::max();

// Builds a sign-in answer by hand. The public id is the user id times 100, so 42 gives 4200. Empty
// tokens or a missing session id stand for the partial answers some tests need.
auth::AuthResponse answer_for(int64_t user_id, std::string token, std::string refresh,
                              std::optional<std::string> session_id, int64_t expires_in = 3600) {
  auth::AuthResponse answer;
  answer.token = std::move(token);
  answer.refresh_token = std::move(refresh);
  answer.expires_in = expires_in;
  answer.session_id = std::move(session_id);
  answer.user.id = user_id;
  answer.user.public_user_id = user_id * 100;
  answer.user.username = "user" + std::to_string(user_id);
  answer.user.email = answer.user.username + "@example.test";
  answer.user.first_name = "First";
  answer.user.last_name = "Last";
  return answer;
}

// Gives each test a signed-out client on a database in the test folder, pointed at the test's own
// API server through the environment.
class AuthSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    // Copied into a string because a later setenv may invalidate the pointer from getenv. An empty
    // optional records that the variable was not set, so TearDown can unset it instead of leaving
    // it blank.
    saved_api = std::getenv("ORVANE_API_URL")
                    ? std::optional<std::string>(std::getenv("ORVANE_API_URL"))
                    : std::nullopt;
    ::setenv("ORVANE_API_URL", api.base_url().c_str(), 1);
    // Comes after the keyring and the server address are in place, since the client works with
    // both.
    core = open();
  }
  void TearDown() override {
    if (saved_api)
      ::setenv("ORVANE_API_URL", saved_api->c_str(), 1);
    else
      ::unsetenv("ORVANE_API_URL");
  }

  fs::path database() const {
    return velmora::testing::test_folder() / "data" / "messenger.sqlite3";
  }
  // Can be called more than once in a test: each call gives a separate client on the same
  // database, and so on the same stored session.
  std::unique_ptr<ClientCore> open() {
    auto opened = ClientCore::open_database(database());
    EXPECT_TRUE(opened) << opened.error().to_string();
    return std::make_unique<ClientCore>(std::move(*opened));
  }

  // Signs in account 42 on the desk and stores the answer the way a sign-in does.
  fake::DeskTokens sign_in() {
    // The desk opens the session directly, without the two login steps, and the answer built from
    // its tokens is then stored. The token is good for an hour, so a test that wants a refresh has
    // to move the expiry.
    fake::DeskTokens tokens = desk.start_session(42);
    auto stored = core->persist_auth_response(
        answer_for(42, tokens.access_token, tokens.refresh_token, tokens.session_id));
    EXPECT_TRUE(stored) << stored.error().to_string();
    return tokens;
  }

  // Reports a failure when the session is missing or unreadable, and then returns a blank one so
  // that the caller's comparisons fail instead of dereferencing nothing.
  SecureSession stored_session() {
    auto session = core->store().auth_session();
    EXPECT_TRUE(session);
    EXPECT_TRUE(session && *session);
    return session && *session ? **session : SecureSession{};
  }
  // A store that cannot be read does not count as signed out.
  bool signed_out() {
    auto session = core->store().auth_session();
    return session && !*session;
  }
  // Rewrites the stored session with another expiry and keeps the rest. The assertion inside
  // returns from this helper only; the calling test carries on.
  void set_expiry(int64_t expires_at) {
    SecureSession session = stored_session();
    session.access_expires_at = expires_at;
    ASSERT_TRUE(core->store().set_auth_session(session));
  }
  void replace_session(const SecureSession &session) {
    ASSERT_TRUE(core->store().set_auth_session(session));
  }
  size_t requests_to(std::string_view path) const {
    size_t n = 0;
    for (const fake::Request &request : api.requests())
      if (request.path == path) ++n;
    return n;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  fake::FakeApi api;
  // The default account is user 42, the one sign_in() uses; the second is there so that the desk
  // knows another user.
  fake::AuthDesk desk{api, {fake::DeskAccount{}, fake::DeskAccount{7, 700, "bob"}}};
  std::optional<std::string> saved_api;
  // Declared last and therefore destroyed first, while the server and the desk still exist.
  std::unique_ptr<ClientCore> core;
};

// ---- auth_token ---------------------------------------------------------------------------

TEST_F(AuthSessionTest, SignedOutAsksToSignIn) {
  auto token = core->auth_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), CoreError::Kind::message);
  EXPECT_EQ(token.error().to_string(), "sign in before using server search");
  EXPECT_EQ(api.request_count(), 0u);
}

// With the next test this brackets the refresh margin: 40 seconds left is enough to use the token
// as it is, 20 seconds is not.
TEST_F(AuthSessionTest, TokenOutsideTheMarginIsUsedAsStored) {
  const auto tokens = sign_in();
  set_expiry(service::unix_now() + 40);
  EXPECT_EQ(core->auth_token().value(), tokens.access_token);
  EXPECT_EQ(desk.refresh_count(), 0u);
}

// Three expiries count as due: nearly over, zero, and the largest integer. The refresh must
// replace both tokens in the store yet keep the session id, because rotation continues the same
// session.
TEST_F(AuthSessionTest, DueTokenIsRefreshedWithRotation) {
  for (const int64_t expiry : {service::unix_now() + 20, int64_t{0}, far_future}) {
    const auto tokens = sign_in();
    set_expiry(expiry);
    // The desk's count runs on across the rounds, so each round measures from its own start.
    const size_t before = desk.rotation_count();
    auto token = core->auth_token();
    ASSERT_TRUE(token) << token.error().to_string();
    EXPECT_NE(*token, tokens.access_token);
    EXPECT_EQ(desk.rotation_count(), before + 1);
    const SecureSession stored = stored_session();
    EXPECT_EQ(stored.access_token, *token);
    EXPECT_NE(stored.refresh_token, tokens.refresh_token);
    EXPECT_EQ(stored.session_id, tokens.session_id);
    // The clock may have moved on between the refresh and this line; the two seconds allow for
    // that.
    EXPECT_GE(stored.access_expires_at, service::unix_now() + 3600 - 2);
    // The new token is one the server takes.
    EXPECT_TRUE(core->endpoint().current_user(*token)) << expiry;
  }
}

// A refresh token of blanks counts as none. With no way to refresh, the expired access token is
// handed out and no request is made, leaving the server to judge it.
TEST_F(AuthSessionTest, WithoutRefreshTokenTheExpiredTokenIsUsed) {
  replace_session(SecureSession{42, "old-access", "  ", 0, std::nullopt});
  EXPECT_EQ(core->auth_token().value(), "old-access");
  EXPECT_EQ(api.request_count(), 0u);
}

// The distant expiry does not help here: a blank access token with nothing to refresh it is an
// error, not a token.
TEST_F(AuthSessionTest, BlankAccessTokenWithoutRefreshIsEmpty) {
  replace_session(SecureSession{42, " ", "", far_future, std::nullopt});
  auto token = core->auth_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().to_string(), "authentication session is empty");
}

// The refresh lock and the stored session must work together: the first thread refreshes, and each
// later one finds the new token in the store and uses it. A second refresh with the old token
// would look like reuse to the desk and end the session.
TEST_F(AuthSessionTest, ManyThreadsFindingTheTokenDueCauseOneRefresh) {
  sign_in();
  set_expiry(0);
  constexpr int threads = 6;
  // Set before any thread starts, so the first refresh cannot finish before the test has seen it
  // in flight.
  desk.hold_refreshes();
  // Each thread writes only to its own slot, so the vectors need no lock; they are read after the
  // joins.
  std::vector<std::string> tokens(threads);
  std::vector<std::string> errors(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      // Each thread owns its own object, as background jobs do.
      auto own = ClientCore::open_database(database());
      if (!own) {
        errors[i] = own.error().to_string();
        return;
      }
      auto token = own->auth_token();
      if (token)
        tokens[i] = *token;
      else
        errors[i] = token.error().to_string();
    });
  }
  // One refresh is in flight and held; the other threads meet it at the lock or after it.
  desk.wait_for_held_refreshes(1);
  desk.release_refreshes();
  for (std::thread &worker : workers)
    worker.join();
  EXPECT_EQ(desk.refresh_count(), 1u);
  for (int i = 0; i < threads; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    // Equal tokens show that the threads which did not refresh took the stored result and not the
    // old token.
    EXPECT_EQ(tokens[i], tokens[0]) << i;
  }
  EXPECT_EQ(stored_session().access_token, tokens[0]);
}

// The refresh made straight through the endpoint rotates the token at the desk but stores nothing,
// so the client is left holding a spent one. Presenting it ends the session on both sides, and the
// server's text reaches the caller once; the next call reports a plain signed-out state.
TEST_F(AuthSessionTest, ReusedRefreshTokenSignsOutWithTheServerText) {
  const auto tokens = sign_in();
  set_expiry(0);
  // Someone else used this session's refresh token first.
  ASSERT_TRUE(core->endpoint().refresh_session(tokens.refresh_token));
  auto token = core->auth_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), CoreError::Kind::message);
  EXPECT_EQ(token.error().to_string(), "refresh token was reused or expired");
  EXPECT_TRUE(signed_out());
  EXPECT_FALSE(desk.session_live(tokens.session_id));
  EXPECT_EQ(core->active_profile().value(), std::nullopt);
  EXPECT_EQ(core->auth_token().error().to_string(), "sign in before using server search");
}

TEST_F(AuthSessionTest, InvalidRefreshTokenSignsOut) {
  sign_in();
  SecureSession session = stored_session();
  session.refresh_token = "not-a-token";
  // The expiry has to be moved as well: a token with an hour left would be used without the bad
  // refresh token ever being sent.
  session.access_expires_at = 0;
  replace_session(session);
  auto token = core->auth_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().to_string(), "invalid refresh token");
  EXPECT_TRUE(signed_out());
}

// The counterpart to the two tests above: a refusal from the server ends the session, but a
// connection that gives no answer says nothing about the token, so the session must survive
// unchanged.
TEST_F(AuthSessionTest, RefreshWithoutAnAnswerKeepsTheSession) {
  sign_in();
  set_expiry(0);
  const SecureSession before = stored_session();
  fake::RefusedPort refused;
  ::setenv("ORVANE_API_URL", ("http://127.0.0.1:" + std::to_string(refused.port())).c_str(), 1);
  // A second client is opened after the address changes, while `core` remains for reading the same
  // store.
  auto offline = open();
  auto token = offline->auth_token();
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().to_string().starts_with("server connection failed: "))
      << token.error().to_string();
  EXPECT_EQ(stored_session(), before);
}

// ---- 401 handling -------------------------------------------------------------------------

TEST_F(AuthSessionTest, RejectedTokenIsRefreshedOnceAndWorksAgain) {
  const auto tokens = sign_in();
  desk.expire_access_tokens();
  auto refused = core->endpoint().current_user(tokens.access_token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unauthorized");

  auto retry = core->refresh_rejected_auth_token(tokens.access_token);
  ASSERT_TRUE(retry) << retry.error().to_string();
  EXPECT_NE(*retry, tokens.access_token);
  EXPECT_TRUE(core->endpoint().current_user(*retry));
  // A second caller with the same rejected token finds it replaced and does not refresh again.
  EXPECT_EQ(core->refresh_rejected_auth_token(tokens.access_token).value(), *retry);
  EXPECT_EQ(desk.refresh_count(), 1u);
}

// Two ways to have no refresh: no session at all, and a session whose refresh token is empty. Both
// give the same text without a request.
TEST_F(AuthSessionTest, RejectedTokenWithoutWayToRefreshAsksToSignInAgain) {
  const std::string expired = "Session expired. Sign in again to save your profile.";
  EXPECT_EQ(core->refresh_rejected_auth_token("t").error().to_string(), expired);
  replace_session(SecureSession{42, "t", "", far_future, std::nullopt});
  EXPECT_EQ(core->refresh_rejected_auth_token("t").error().to_string(), expired);
  EXPECT_EQ(api.request_count(), 0u);
}

// ---- persist_auth_response ----------------------------------------------------------------

TEST_F(AuthSessionTest, LifetimeIsClampedToItsBounds) {
  for (const auto &[expires_in, lifetime] :
       std::vector<std::pair<int64_t, int64_t>>{{0, 60}, {-5, 60}, {100000, 86400}, {600, 600}}) {
    // The clock is read before and after the call, so the expiry is checked against a range and a
    // second ticking over does no harm.
    const int64_t before = service::unix_now();
    ASSERT_TRUE(core->persist_auth_response(answer_for(42, "a", "r", "s", expires_in)));
    const int64_t at = stored_session().access_expires_at;
    EXPECT_GE(at, before + lifetime) << expires_in;
    EXPECT_LE(at, service::unix_now() + lifetime) << expires_in;
  }
}

TEST_F(AuthSessionTest, StoredProfileIsTheAnswersUser) {
  auto profile = core->persist_auth_response(answer_for(42, "access", "refresh", "s-1"));
  ASSERT_TRUE(profile) << profile.error().to_string();
  EXPECT_EQ(profile->server_user_id, 42);
  EXPECT_EQ(profile->username, "user42");
  auto active = core->active_profile();
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->auth_token, "access");
  EXPECT_EQ((*active)->public_user_id, 4200);
}

// Without a refresh token an answer only updates the current session. When the access token is
// empty too, tokens and expiry all stay as they were. With a new access token, that one is taken,
// while the refresh token and the session id, absent from the answer, are kept.
TEST_F(AuthSessionTest, AnswerWithoutRefreshTokenContinuesTheSameSession) {
  ASSERT_TRUE(core->persist_auth_response(answer_for(42, "access-1", "refresh-1", "s-1")));
  // An expiry that no lifetime would produce, so the comparison below shows it was carried over
  // and not worked out anew.
  set_expiry(12345678);
  ASSERT_TRUE(core->persist_auth_response(answer_for(42, "", "", "s-1")));
  EXPECT_EQ(stored_session(), (SecureSession{42, "access-1", "refresh-1", 12345678, "s-1"}));
  ASSERT_TRUE(core->persist_auth_response(answer_for(42, "access-2", "", std::nullopt)));
  const SecureSession after = stored_session();
  EXPECT_EQ(after.access_token, "access-2");
  EXPECT_EQ(after.refresh_token, "refresh-1");
  EXPECT_EQ(after.session_id, "s-1");
}

// Such an answer has to match the stored session in both user and session id. The first differs in
// user though the session id agrees, the second differs in session id though the user agrees; both
// are refused with the store untouched.
TEST_F(AuthSessionTest, AnswerWithoutRefreshTokenForAnotherAccountIsRefused) {
  ASSERT_TRUE(core->persist_auth_response(answer_for(42, "access-1", "refresh-1", "s-1")));
  const SecureSession before = stored_session();
  for (const auto &answer :
       {answer_for(7, "access-7", "", "s-1"), answer_for(42, "access-2", "", "s-other")}) {
    auto refused = core->persist_auth_response(answer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "the active account changed");
    EXPECT_EQ(stored_session(), before);
  }
  // With nothing stored there is no session to continue, so the same answer is refused and does
  // not sign anyone in.
  ASSERT_TRUE(core->store().clear_auth_session());
  EXPECT_EQ(core->persist_auth_response(answer_for(42, "a", "", std::nullopt)).error().to_string(),
            "the active account changed");
  EXPECT_TRUE(signed_out());
}

// An answer with a refresh token starts a session of its own, even with an empty access token.
// User 7's expiry must then come from the answer's 600 seconds and not from the huge value left by
// user 42.
TEST_F(AuthSessionTest, AnswerWithoutAccessTokenNeverTakesAnotherUsersExpiry) {
  ASSERT_TRUE(core->persist_auth_response(answer_for(42, "access-42", "refresh-42", "s-42")));
  set_expiry(far_future - 1);
  const int64_t before = service::unix_now();
  ASSERT_TRUE(core->persist_auth_response(answer_for(7, "", "refresh-7", "s-7", 600)));
  const SecureSession after = stored_session();
  EXPECT_EQ(after.server_user_id, 7);
  EXPECT_EQ(after.access_token, "");
  EXPECT_EQ(after.refresh_token, "refresh-7");
  EXPECT_GE(after.access_expires_at, before + 600);
  EXPECT_LE(after.access_expires_at, service::unix_now() + 600);
}

// ---- account management token -------------------------------------------------------------

TEST_F(AuthSessionTest, AccountTokenKeepsATokenWithASessionClaim) {
  const auto tokens = sign_in();
  auto guard = service::lock_auth_session();
  ASSERT_TRUE(guard);
  EXPECT_EQ(core->account_auth_token_locked(*guard).value(), tokens.access_token);
  EXPECT_EQ(desk.refresh_count(), 0u);
}

// The expiry is still an hour away, so it is the form of the token, not its age, that causes this
// refresh.
TEST_F(AuthSessionTest, AccountTokenWithoutClaimIsRefreshedEvenWhenFresh) {
  const auto tokens = sign_in();
  SecureSession session = stored_session();
  session.access_token = "opaque-token";
  replace_session(session);
  auto guard = service::lock_auth_session();
  ASSERT_TRUE(guard);
  auto token = core->account_auth_token_locked(*guard);
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_NE(*token, "opaque-token");
  EXPECT_EQ(desk.rotation_count(), 1u);
}

// This token has expired and carries no session claim, yet there is no refresh token to use. It is
// returned as stored, since a refresh that must fail would cost the user the session. Only when
// the access token is blank as well does the call ask for a sign-in.
TEST_F(AuthSessionTest, AccountTokenOfALegacySessionIsNotRefreshedIntoASignOut) {
  replace_session(SecureSession{42, "legacy-token", "", 0, std::nullopt});
  auto guard = service::lock_auth_session();
  ASSERT_TRUE(guard);
  EXPECT_EQ(core->account_auth_token_locked(*guard).value(), "legacy-token");
  EXPECT_EQ(api.request_count(), 0u);
  EXPECT_FALSE(signed_out());
  replace_session(SecureSession{42, " ", "", 0, std::nullopt});
  EXPECT_EQ(core->account_auth_token_locked(*guard).error().to_string(),
            "sign in to manage accounts");
}

TEST_F(AuthSessionTest, AccountTokenWhileSignedOut) {
  auto guard = service::lock_auth_session();
  ASSERT_TRUE(guard);
  EXPECT_EQ(core->account_auth_token_locked(*guard).error().to_string(),
            "sign in to manage accounts");
}

// ---- profile, sign-out, workers -----------------------------------------------------------

TEST_F(AuthSessionTest, ActiveProfileRefreshesADueToken) {
  const auto tokens = sign_in();
  set_expiry(0);
  auto profile = core->active_profile();
  ASSERT_TRUE(profile && *profile);
  EXPECT_EQ(desk.rotation_count(), 1u);
  EXPECT_NE((*profile)->auth_token, tokens.access_token);
  EXPECT_EQ((*profile)->auth_token, stored_session().access_token);
}

TEST_F(AuthSessionTest, SignOutEndsTheServerSessionAndClearsTheStoredOne) {
  const auto tokens = sign_in();
  ASSERT_TRUE(core->logout());
  EXPECT_EQ(desk.ended_sessions(), std::vector<std::string>{tokens.session_id});
  EXPECT_TRUE(signed_out());
  EXPECT_EQ(core->active_profile().value(), std::nullopt);
}

TEST_F(AuthSessionTest, SignOutWithoutSessionSendsNothing) {
  ASSERT_TRUE(core->logout());
  EXPECT_EQ(api.request_count(), 0u);
  // Even with no session stored, signing out deletes from the keyring, and a failure there is
  // returned to the caller, not swallowed.
  keyring->fail_delete("Platform secure storage failure: no bus");
  auto failed = core->logout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::database);
}

// Signing out here does not depend on the server: the dropped connection is tried once, with no
// retry, and the local session is cleared all the same.
TEST_F(AuthSessionTest, SignOutClearsLocallyWhenTheServerCannotBeReached) {
  sign_in();
  api.route("POST", "/auth/logout", fake::Reply::dropped());
  ASSERT_TRUE(core->logout());
  EXPECT_TRUE(signed_out());
  EXPECT_EQ(requests_to("/auth/logout"), 1u);
}

TEST_F(AuthSessionTest, CallCredentialsCarryBothUrlsAndAFreshToken) {
  const auto tokens = sign_in();
  auto credentials = core->call_credentials();
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->endpoint.api_url, core->endpoint().api_url);
  EXPECT_EQ(credentials->endpoint.ws_url, core->endpoint().ws_url);
  EXPECT_EQ(credentials->token, tokens.access_token);
}

// Set once the worker has let go of its repaint hook, that is, once its thread has ended.
struct WorkerGone {
  // The destructor fulfils the promise when the last shared owner lets go, which turns the end of
  // the worker's thread into something a test can wait for.
  std::promise<void> gone;
  ~WorkerGone() { gone.set_value(); }
};

// Starts a real worker on the credentials and checks from the request log that it sent the token
// from the session.
TEST_F(AuthSessionTest, TheCallWorkerRunsOnTheCallCredentials) {
  const auto tokens = sign_in();
  fake::CallDesk calls(api);
  auto credentials = core->call_credentials();
  ASSERT_TRUE(credentials);
  auto signal = std::make_shared<WorkerGone>();
  // The future is taken while the test still owns the object; after the reset below it can no
  // longer be reached from here.
  auto gone = signal->gone.get_future();
  {
    auto worker = client_core::calls::CallWorker::start(std::move(credentials->endpoint),
                                                        std::move(credentials->token), 4200, {},
                                                        true, [signal] {});
    // Leaves the repaint hook as the only owner. If the test kept its share, the promise would not
    // be fulfilled while the test waits for it.
    signal.reset();
    auto update = worker.call_updates().recv_for(std::chrono::seconds(60));
    ASSERT_TRUE(update);
    EXPECT_TRUE(std::holds_alternative<client_core::calls::call_update::Snapshot>(update->value));
  }
  // Waits for the thread to finish before reading the request log, so that no request can arrive
  // after the count. The 60 seconds are an upper limit, not a delay.
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::size_t reads = 0;
  for (const fake::Request &request : api.requests())
    if (request.path == "/calls") {
      ++reads;
      EXPECT_EQ(request.header("Authorization"), "Bearer " + tokens.access_token);
    }
  EXPECT_EQ(reads, 1u);
}

// Follows the whole way from login and code to a stored session, where other tests store a
// hand-built answer. The later profile answer has no tokens, so it must leave the access token as
// it is.
TEST_F(AuthSessionTest, SignInThroughTheDeskIsStored) {
  auto challenge = core->endpoint().login({"ann", "correct horse"});
  ASSERT_TRUE(challenge) << challenge.error();
  auto answer =
      core->endpoint().verify_login_code(challenge->challenge_id, "123456", "box", "linux");
  ASSERT_TRUE(answer) << answer.error();
  // Copied out first, because the answer is moved into the store on the next line.
  const std::string token = answer->token;
  ASSERT_TRUE(core->persist_auth_response(std::move(*answer)));
  EXPECT_EQ(core->auth_token().value(), token);
  // The profile answer of "/users/me" carries no tokens and continues the session.
  auto me = core->endpoint().current_user(token);
  ASSERT_TRUE(me) << me.error();
  ASSERT_TRUE(core->persist_auth_response(std::move(*me)));
  EXPECT_EQ(core->auth_token().value(), token);
}

// The lock is process-wide and stays poisoned, so this runs in a child process.
TEST(AuthRefreshLockTest, AHolderThatFailsPoisonsTheLockForTheProcess) {
  // In this style the child starts the test binary anew instead of going on from a fork, so it
  // does not inherit locks or threads from tests that ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 2 when the lock could not be taken at all, 1 when it
  // was not poisoned or did not stay so, 0 when both later attempts failed as expected.
  EXPECT_EXIT(
      {
        try {
          auto guard = service::lock_auth_session();
          if (!guard) std::_Exit(2);
          // The guard is destroyed while this exception unwinds the block, and that is what
          // poisons the lock; a guard released in the normal way leaves it usable.
          throw std::runtime_error("refresh failed midway");
        } catch (const std::runtime_error &) {
        }
        auto again = service::lock_auth_session();
        const bool poisoned =
            !again && again.error().to_string() == "authentication refresh lock is unavailable";
        auto third = service::lock_auth_session();
        std::_Exit(poisoned && !third ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
