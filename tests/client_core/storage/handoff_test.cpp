/*
 * Tests the one-time token that one process leaves in the keyring for the next during an account
 * switch. issue() stores a token under the account named in the selection file, and consume()
 * accepts a text only if it equals the stored entry, is fresh and can be deleted. The current time
 * is passed in, so expiry is tested without waiting. The pipe tests cover read_token(), which
 * takes the token from a file descriptor.
 */
#include "client_core/storage/handoff.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/services.hpp"
#include "store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace handoff = client_core::storage::handoff;

// The time at which tests issue tokens. It has ten digits, so with the colon the prefix of a token
// is 11 characters long.
constexpr int64_t t0 = 1'800'000'000;

class HandoffTest : public velmora::testing::StoreTest {
protected:
  static fs::path data() { return services::try_app_data_directory().value() / "data"; }

  // issue(), consume() and storage() follow this file, so it has to be written before they are
  // called. With legacy and active equal the entry has no account prefix; otherwise it is the one
  // entry_of() gives.
  static void select(int64_t legacy, int64_t active) {
    fs::create_directories(data());
    std::ofstream(data() / "active-account.json", std::ios::binary)
        << "{\"legacy\":" << legacy << ",\"active\":" << active << "}";
  }

  // The secret cache lives for the process, so each test picks accounts of its own.
  static int64_t fresh_account() {
    static int64_t next = 500;
    // The first account is 501, so none collides with the legacy accounts 3 and 4 used below.
    return ++next;
  }

  static std::string entry_of(int64_t account) {
    return "account-" + std::to_string(account) + ":private-switch-handoff";
  }

  std::string issue_for(int64_t account, int64_t now = t0) {
    select(3, account);
    const auto token = handoff::issue(now);
    EXPECT_TRUE(token);
    return token ? token->str() : std::string();
  }
};

TEST_F(HandoffTest, TokenIsAcceptedOnceAndThenDeleted) {
  const int64_t account = fresh_account();
  const std::string token = issue_for(account);
  // 11 characters of time and colon, then 32 random bytes in base64: 44 characters, the last one a
  // "=".
  ASSERT_EQ(token.size(), 11u + 44u);
  EXPECT_TRUE(token.starts_with("1800000000:") && token.ends_with("=")) << token;
  const auto random = client_core::crypto::base64_decode(std::string_view(token).substr(11));
  ASSERT_TRUE(random);
  EXPECT_EQ(random->size(), 32u);
  EXPECT_EQ(keyring->stored(entry_of(account)), token);

  EXPECT_TRUE(handoff::consume(token, t0));
  EXPECT_EQ(keyring->stored(entry_of(account)), std::nullopt);
  EXPECT_FALSE(handoff::consume(token, t0));

  // Every token is new, and a second issue replaces the first.
  const std::string first = issue_for(account);
  // Both tokens use the same entry, so only the second is left in the keyring. Offering the first
  // is refused and does not use up the second.
  const std::string second = issue_for(account);
  EXPECT_NE(first, second);
  EXPECT_FALSE(handoff::consume(first, t0));
  EXPECT_TRUE(handoff::consume(second, t0));
}

TEST_F(HandoffTest, EntryLivesInTheSelectedAccountsNamespace) {
  select(4, 4);
  const auto shared = handoff::issue(t0);
  ASSERT_TRUE(shared);
  EXPECT_EQ(keyring->stored("private-switch-handoff"), shared->str());
  EXPECT_EQ(handoff::storage(), client_core::secure_storage::SecureStorage());

  const int64_t account = fresh_account();
  const std::string own = issue_for(account);
  EXPECT_EQ(keyring->stored(entry_of(account)), own);
  EXPECT_EQ(handoff::storage(), client_core::secure_storage::SecureStorage(account));
  // The shared token does not open another account's hand-off.
  EXPECT_FALSE(handoff::consume(shared->str(), t0));
  EXPECT_TRUE(handoff::consume(own, t0));
}

TEST_F(HandoffTest, TokenLivesLessThanAMinuteAndNeverComesFromTheFuture) {
  struct Case {
    int64_t age;
    bool accepted;
  };
  // A token is good while its age is at least 0 and below 60 seconds: 59 passes, 60 does not, and
  // an age of -1 means it was issued after the current time.
  for (const Case c : {Case{0, true}, Case{59, true}, Case{60, false}, Case{3600, false},
                       Case{-1, false}, Case{-3600, false}}) {
    const int64_t account = fresh_account();
    const std::string token = issue_for(account);
    EXPECT_EQ(handoff::consume(token, t0 + c.age), c.accepted) << c.age;
    // Only an accepted token is deleted; consume() leaves an expired one in the keyring.
    EXPECT_EQ(keyring->stored(entry_of(account)).has_value(), !c.accepted) << c.age;
  }
}

TEST_F(HandoffTest, AnythingButTheExactTokenIsRefusedAndTheEntryStays) {
  const int64_t account = fresh_account();
  const std::string token = issue_for(account);
  std::string other_random = token;
  // Index 20 lies in the random part, which starts at 11. Choosing between A and B makes sure the
  // character changes while the length stays the same.
  other_random[20] = other_random[20] == 'A' ? 'B' : 'A';
  // These differ from the stored token by an added, missing or changed part. In "1800000001" only
  // the time is altered: substr(10) starts at the colon and keeps the random part.
  const std::string refused[] = {
      token + "\n",
      token.substr(0, token.size() - 1),
      " " + token,
      other_random,
      "+" + token,
      "1800000001" + token.substr(10),
      token.substr(11),
      "",
      ":",
      "1800000000:",
  };
  for (const std::string &text : refused) {
    EXPECT_FALSE(handoff::consume(text, t0)) << text;
    EXPECT_EQ(keyring->stored(entry_of(account)), token) << text;
  }
  EXPECT_TRUE(handoff::consume(token, t0));
}

TEST_F(HandoffTest, TimePrefixIsASignedDecimalNumber) {
  struct Case {
    std::string stored;
    bool accepted;
  };
  // The same text is stored and offered, so the comparison holds and the time prefix alone
  // decides. 1799999941 is 59 seconds old. 0x6b49d200 equals 1800000000 but is not decimal. The
  // twenty nines do not fit in 64 bits, and subtracting the lowest 64-bit number from t0 would
  // overflow.
  const Case cases[] = {
      {"1800000000:x", true},
      {"+1800000000:x", true},
      {"1799999941:x", true},
      {"01800000000:x", true},
      {"1800000000:a:b", true}, // split at the first ":"
      {"-1800000000:x", false},
      {"1800000000 :x", false},
      {" 1800000000:x", false},
      {"18e8:x", false},
      {"+-1800000000:x", false},
      {"0x6b49d200:x", false},
      {"99999999999999999999:x", false},
      {"-9223372036854775808:x", false},
      {"9223372036854775807:x", false},
      {"no colon", false},
  };
  for (const Case &c : cases) {
    const int64_t account = fresh_account();
    select(3, account);
    keyring->put(entry_of(account), c.stored);
    EXPECT_EQ(handoff::consume(c.stored, t0), c.accepted) << c.stored;
    EXPECT_EQ(keyring->stored(entry_of(account)).has_value(), !c.accepted) << c.stored;
  }
}

TEST_F(HandoffTest, WithoutASelectionNothingIsIssuedOrAccepted) {
  fs::remove(data() / "active-account.json");
  EXPECT_EQ(handoff::storage(), std::nullopt);
  EXPECT_EQ(handoff::issue(t0), std::nullopt);
  // This entry would be accepted if the legacy account were selected, so the refusal comes from
  // the missing selection. Placing it with put() does not count as a write.
  keyring->put("private-switch-handoff", "1800000000:x");
  EXPECT_FALSE(handoff::consume("1800000000:x", t0));
  EXPECT_EQ(keyring->calls().writes, 0);
  EXPECT_EQ(keyring->calls().deletes, 0);

  // A selection file that does not read counts as none.
  fs::create_directories(data());
  std::ofstream(data() / "active-account.json") << R"({"legacy":3,"active":0})";
  EXPECT_EQ(handoff::issue(t0), std::nullopt);
}

TEST_F(HandoffTest, KeyringFailuresRefuse) {
  const int64_t writing = fresh_account();
  select(3, writing);
  keyring->fail_write("Platform secure storage failure: no");
  EXPECT_EQ(handoff::issue(t0), std::nullopt);
  keyring->fail_write(std::nullopt);

  // The deletion decides: a token that cannot be deleted is not accepted.
  const int64_t deleting = fresh_account();
  const std::string token = issue_for(deleting);
  keyring->fail_delete("Platform secure storage failure: no");
  EXPECT_FALSE(handoff::consume(token, t0));
  EXPECT_EQ(keyring->stored(entry_of(deleting)), token);
  keyring->fail_delete(std::nullopt);
  EXPECT_TRUE(handoff::consume(token, t0));

  const int64_t reading = fresh_account();
  select(3, reading);
  keyring->put(entry_of(reading), "1800000000:x");
  // The right token is in place, yet a keyring that cannot be read refuses it.
  keyring->fail_read("Platform secure storage failure: no");
  EXPECT_FALSE(handoff::consume("1800000000:x", t0));
}

// ---- standard input -----------------------------------------------------------------------------

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  ~Pipe() {
    close_write();
    if (ends[0] >= 0) ::close(ends[0]);
  }
  void write_all(std::string_view text) {
    // Expects one write to take the whole text. The pieces are far smaller than a pipe's buffer,
    // so it does not block while nobody reads yet.
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_write() {
    if (ends[1] >= 0) ::close(ends[1]);
    // Marks the end as closed, so the destructor does not close the same number again after it may
    // have been given to another file.
    ends[1] = -1;
  }
  int ends[2] = {-1, -1};
};

TEST(HandoffInput, ReadsAtMost96BytesOfUtf8Untrimmed) {
  struct Case {
    std::string written;
    std::optional<std::string> read;
  };
  const std::string long_text(200, '7');
  // A trailing newline is kept, which consume() would then refuse. Empty input is an empty token,
  // whereas invalid UTF-8 is no token at all.
  const Case cases[] = {
      {"1800000000:abc", "1800000000:abc"},
      {"1800000000:abc\n", "1800000000:abc\n"},
      {"", ""},
      {long_text, long_text.substr(0, 96)},
      {"\xff\xfe", std::nullopt},
      {"1800000000:\xd0\x96", "1800000000:\xd0\x96"},
  };
  for (const Case &c : cases) {
    Pipe pipe;
    pipe.write_all(c.written);
    // Without the end of input the read of a short text would wait for more bytes, in the same
    // thread that should write them.
    pipe.close_write();
    const auto token = handoff::read_token(pipe.ends[0]);
    EXPECT_EQ(token.has_value(), c.read.has_value()) << c.written;
    if (token && c.read) {
      EXPECT_EQ(token->str(), *c.read);
    }
  }
  EXPECT_EQ(handoff::read_token(-1), std::nullopt);
}

TEST(HandoffInput, ReadsAcrossShortWrites) {
  Pipe pipe;
  // The pieces may reach the reader separately, so read_token() has to go on until the end of
  // input and not stop at the first read.
  std::thread writer([&] {
    for (const char *piece : {"1800000000", ":", "abc"}) {
      pipe.write_all(piece);
      std::this_thread::yield();
    }
    pipe.close_write();
  });
  const auto token = handoff::read_token(pipe.ends[0]);
  // Joined before the assertion, because leaving the test with a joinable thread would terminate
  // the program.
  writer.join();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->str(), "1800000000:abc");
}

TEST_F(HandoffTest, ADiscardedTokenIsRefusedAndTheEntryGone) {
  const int64_t account = fresh_account();
  const std::string token = issue_for(account);
  EXPECT_TRUE(handoff::discard());
  EXPECT_EQ(keyring->stored(entry_of(account)), std::nullopt);
  EXPECT_FALSE(handoff::consume(token, t0 + 1));
  EXPECT_TRUE(handoff::discard()); // nothing stored is nothing to delete
}

} // namespace
