// Bodies that hold a password, a code or a token leave no copy behind in freed memory: every
// block this thread frees while a call runs is searched for the secret first, and after the calls
// the whole memory of the process is searched as someone reading it from outside would. This
// suite has its own executable because it replaces the process's allocation functions.
#include "client_core/protocol/auth.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

// Where `first` directly followed by `second` lies in this process's writable memory: every
// private mapping read through /proc/self/mem (so freed and poisoned blocks are read as well),
// the sanitizer's shadow excepted. The two halves are searched apart, so the test's own needle
// never forms the secret.
std::size_t copies_in_memory(std::string_view first, std::string_view second) {
  std::ifstream maps("/proc/self/maps");
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(mem, 0);
  std::size_t found = 0;
  std::vector<char> buffer;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.size() < 4 || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') continue;
    const auto dash = range.find('-');
    const uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // AddressSanitizer's shadow on x86-64: terabytes of bookkeeping, never the program's data.
    if (begin >= 0x7fff8000ULL && end <= 0x10007fff8000ULL) continue;
    if (end - begin > (1ULL << 30)) continue;
    buffer.resize(end - begin);
    const ssize_t got = ::pread(mem, buffer.data(), buffer.size(), static_cast<off_t>(begin));
    if (got <= 0) continue;
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
    for (auto at = bytes.find(first); at != std::string_view::npos; at = bytes.find(first, at + 1))
      if (bytes.substr(at + first.size()).starts_with(second)) ++found;
  }
  ::close(mem);
  return found;
}

// The loopback server in a process of its own, so that what it read is not in this one's
// memory: its address, then it serves until the test closes the pipe.
class ServerProcess {
public:
  ServerProcess() {
    int address[2], stop[2];
    EXPECT_EQ(::pipe(address), 0);
    EXPECT_EQ(::pipe(stop), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(address[0]);
      ::close(stop[1]);
      {
        fake::FakeApi api;
        api.route("POST", "/auth/login", fake::Reply::json(200, challenge));
        api.route("POST", "/auth/login/verify", fake::Reply::json(200, signed_in));
        api.route("POST", "/auth/refresh", fake::Reply::json(200, signed_in));
        const std::string url = api.base_url();
        (void)!::write(address[1], url.data(), url.size());
        ::close(address[1]);
        char byte = 0;
        (void)!::read(stop[0], &byte, 1);
      }
      ::_exit(0);
    }
    ::close(address[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char text[256];
    const ssize_t got = ::read(address[0], text, sizeof text);
    ::close(address[0]);
    url_ = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
  }
  ~ServerProcess() {
    ::close(stop_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  const std::string &url() const { return url_; }

private:
  pid_t pid_ = -1;
  int stop_ = -1;
  std::string url_;
};

TEST(SecretBodies, NoCopyOfASecretIsLeftInTheProcessAfterTheCalls) {
  const ServerProcess server;
  ASSERT_FALSE(server.url().empty());
  const ServerEndpoint endpoint{server.url(), ""};
  // Each secret exists here only as its two halves until a call needs it whole.
  const std::string password_start = "unguessable horse ", password_end = "battery staple 9731";
  const std::string code_start = "code-8181-", code_end = "8181-8181-8181";
  const std::string token_start = "refresh-token-", token_end = "fedcba9876543210";
  {
    client_core::models::LoginDraft draft{"ann@x.org", password_start + password_end};
    EXPECT_TRUE(endpoint.login(draft));
    client_core::crypto::wipe(draft.password);
  }
  {
    std::string code = code_start + code_end;
    EXPECT_TRUE(endpoint.verify_login_code("c-1", code, "Desk", "linux"));
    client_core::crypto::wipe(code);
  }
  {
    std::string token = token_start + token_end;
    EXPECT_TRUE(endpoint.refresh_session(token));
    client_core::crypto::wipe(token);
  }
  EXPECT_EQ(copies_in_memory(password_start, password_end), 0u) << "the password";
  EXPECT_EQ(copies_in_memory(code_start, code_end), 0u) << "the code";
  EXPECT_EQ(copies_in_memory(token_start, token_end), 0u) << "the refresh token";
}

} // namespace
