// Bodies that hold a password, a code or a token leave no copy behind in freed memory: every
// block this thread frees while a call runs is searched for the secret first. This suite has
// its own executable because it replaces the process's allocation functions.
#include "client_core/protocol/auth.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "client_core/crypto.hpp"
#include "client_core/protocol/server_endpoint.hpp"
#include "support/fake_api/fake_api.hpp"

namespace {

// Only the calling thread is watched: the loopback server's threads read the body as any
// server would.
thread_local std::string_view watched;
thread_local int unwiped_frees = 0;

void *allocate(std::size_t size) {
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void release(void *p) {
  if (p == nullptr) return;
  if (!watched.empty() &&
      ::memmem(p, malloc_usable_size(p), watched.data(), watched.size()) != nullptr)
    ++unwiped_frees;
  std::free(p);
}

} // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }

namespace {

using client_core::protocol::server_endpoint::ServerEndpoint;
namespace fake = velmora::testing::fake_api;

const std::string challenge =
    R"({"challenge_id":"c-1","masked_email":"a***@x.org","expires_in_seconds":600,)"
    R"("attempts_remaining":5})";
const std::string signed_in =
    R"({"token":"tok","refresh_token":"ref","expires_in":900,"session_id":"s-1","user":)"
    R"({"id":7,"username":"ann","email":"a@x.org","first_name":"Ann","last_name":"Lee"}})";

// The number of freed blocks that still held `secret` while `call` ran.
template <class Call> int unwiped_during(std::string_view secret, const Call &call) {
  unwiped_frees = 0;
  watched = secret;
  call();
  watched = {};
  return unwiped_frees;
}

TEST(SecretBodies, SignInCallsWipeEveryCopyOfTheirSecret) {
  fake::FakeApi api;
  api.route("POST", "/auth/login", fake::Reply::json(200, challenge));
  api.route("POST", "/auth/login/verify", fake::Reply::json(200, signed_in));
  api.route("POST", "/auth/register", fake::Reply::json(201, signed_in));
  api.route("POST", "/auth/refresh", fake::Reply::json(200, signed_in));
  api.route("POST", "/auth/logout", fake::Reply::json(200, "{}"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  // Longer than a string keeps inside itself, so every copy is on the heap.
  const std::string password = "correct horse battery staple 42";
  const std::string code = "code-4242-4242-4242-4242";
  const std::string refresh = "refresh-token-0123456789abcdef";

  EXPECT_EQ(unwiped_during(password,
                           [&] {
                             client_core::models::LoginDraft draft{"ann@x.org", password};
                             EXPECT_TRUE(endpoint.login(draft));
                             client_core::crypto::wipe(draft.password);
                           }),
            0);
  EXPECT_EQ(unwiped_during(code,
                           [&] {
                             EXPECT_TRUE(endpoint.verify_login_code("c-1", code, "Desk", "linux"));
                           }),
            0);
  EXPECT_EQ(unwiped_during(password,
                           [&] {
                             client_core::models::RegistrationDraft draft{
                                 "Ann", "Lee", "ann", "a@x.org", "+100", password};
                             EXPECT_TRUE(endpoint.register_account(draft, "Desk", "linux"));
                             client_core::crypto::wipe(draft.password);
                           }),
            0);
  EXPECT_EQ(unwiped_during(refresh, [&] { EXPECT_TRUE(endpoint.refresh_session(refresh)); }), 0);
  EXPECT_EQ(unwiped_during(refresh, [&] { EXPECT_TRUE(endpoint.revoke_session(refresh)); }), 0);
  // The server got each body whole all the same.
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_NE(requests[0].body.find(password), std::string::npos);
  EXPECT_NE(requests[4].body.find(refresh), std::string::npos);
}

} // namespace
