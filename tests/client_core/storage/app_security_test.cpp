/*
 * Checks the PIN lock of the store, whose state is one app_security row: hash, salt, PIN length,
 * failure count and end of the lock-out. PinLockTest opens a database for each test; the tests
 * then use configure_pin, verify_pin and clear_pin, or write the row with SQL to reach older and
 * damaged states. Results are compared through pin_security_state and through the raw columns. The
 * time is passed in as a number, so lock-outs are tested without waiting. Unlocked, wrong and
 * locked are outcomes, while a failing store or an unusable row has to come back as an error.
 */
#include "client_core/storage/app_security.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "common/clock.hpp"
#include "store_test_support.hpp"

namespace client_core::storage {

// Readable failures.
void PrintTo(const PinVerification &verification, std::ostream *out) {
  // The final branch takes Locked for granted, and std::get throws on any other alternative. A new
  // outcome needs its own branch here.
  if (std::holds_alternative<PinVerification::Unlocked>(verification.outcome)) {
    *out << "Unlocked";
  } else if (const auto *wrong = std::get_if<PinVerification::WrongPin>(&verification.outcome)) {
    *out << "WrongPin(" << wrong->remaining_attempts << ")";
  } else {
    *out << "Locked(" << std::get<PinVerification::Locked>(verification.outcome).seconds << ")";
  }
}

void PrintTo(const PinSecurityState &state, std::ostream *out) {
  *out << "{enabled " << state.enabled << ", length " << state.pin_length << ", failed "
       << state.failed_attempts << ", locked until " << state.locked_until << "}";
}

} // namespace client_core::storage

namespace {

namespace store = client_core::storage;
using store::PinSecurityState;
using store::PinVerification;

const PinVerification unlocked{PinVerification::Unlocked{}};
// The number is how many attempts are left before the lock-out, not how many have failed: after
// the first of three it is 2.
PinVerification wrong(uint32_t remaining) { return {PinVerification::WrongPin{remaining}}; }
PinVerification locked(int64_t seconds) { return {PinVerification::Locked{seconds}}; }

// Fixed base time in seconds. Tests add offsets to it, which makes the remaining lock time exact.
constexpr int64_t t0 = 1'800'000'000;

class PinLockTest : public velmora::testing::StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Opened after the base SetUp, which has to run before folder() is used.
    db.emplace(open_ok(folder() / "data" / "messenger.sqlite3"));
  }

  // Turns a store error into a test failure. The default value returned in that case is a filler
  // and says nothing about the PIN. Tests that expect an error call db->verify_pin directly
  // instead.
  PinVerification verify(std::string_view pin, int64_t now = t0) {
    auto result = db->verify_pin(pin, now);
    EXPECT_TRUE(result) << result.error().message();
    return result ? *result : PinVerification{};
  }

  PinSecurityState state() {
    auto result = db->pin_security_state();
    EXPECT_TRUE(result) << result.error().message();
    return result ? *result : PinSecurityState{};
  }

  // Raw columns in the order hash, salt, length, failures, locked until. NULL is shown as "<null>"
  // to keep it apart from an empty string. Comparing two of these shows whether a call wrote
  // anything.
  std::vector<std::string> row() {
    return {one<std::string>(*db, "SELECT coalesce(pin_hash, '<null>') FROM app_security"),
            one<std::string>(*db, "SELECT coalesce(pin_salt, '<null>') FROM app_security"),
            std::to_string(one(*db, "SELECT pin_length FROM app_security")),
            std::to_string(one(*db, "SELECT failed_attempts FROM app_security")),
            std::to_string(one(*db, "SELECT locked_until FROM app_security"))};
  }

  // Puts a hash in place without configure_pin, which would only produce the current format. The
  // failure count and lock time are left alone, so tests that loop over hashes reset them
  // separately.
  void store_hash(const std::string &hash, std::optional<std::string> salt = std::nullopt) {
    auto done = db->connection().execute(
        "UPDATE app_security SET pin_hash = ?1, pin_salt = ?2, pin_length = 4 WHERE id = 1", hash,
        salt);
    ASSERT_TRUE(done) << done.error().message();
  }

  // Optional because the store can be opened only in SetUp, not when the fixture is constructed.
  std::optional<store::SqliteStore> db;
};

TEST_F(PinLockTest, WithoutAPinEveryTextUnlocksAndNothingIsWritten) {
  const auto before = row();
  EXPECT_EQ(state(), (PinSecurityState{false, 0, 0, 0}));
  // With no hash stored there is nothing to compare, so even empty text unlocks, and no attempt is
  // counted.
  for (const char *pin : {"x", "", "1234"})
    EXPECT_EQ(verify(pin), unlocked);
  EXPECT_EQ(row(), before);
}

TEST_F(PinLockTest, ConfiguredPinIsAnArgon2idHashWithAFreshSalt) {
  const auto configured = db->configure_pin("1234");
  ASSERT_TRUE(configured) << configured.error().message();
  EXPECT_EQ(*configured, (PinSecurityState{true, 4, 0, 0}));
  const std::string first = one<std::string>(*db, "SELECT pin_hash FROM app_security");
  EXPECT_TRUE(first.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << first;
  // The lengths are unpadded Base64: 16 salt bytes take 22 characters, 32 hash bytes take 43, and
  // one "$" stands between them.
  EXPECT_EQ(first.size(), std::string("$argon2id$v=19$m=19456,t=2,p=1$").size() + 22 + 1 + 43);
  // The salt is part of the hash string, so the separate column stays empty; it is used by legacy
  // hashes.
  EXPECT_EQ(row()[1], "<null>");

  // The stored string is the real thing: the strict reader takes it and the PIN verifies.
  const auto parsed = store::argon2_phc::parse(first);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->salt.size(), 16u);
  EXPECT_EQ(parsed->hash.size(), 32u);
  EXPECT_EQ(store::argon2_phc::verify(first, client_core::crypto::bytes_of("1234")), true);

  // Setting the same PIN again draws a new salt, so the stored text changes although the PIN still
  // matches.
  ASSERT_TRUE(db->configure_pin("1234"));
  EXPECT_NE(one<std::string>(*db, "SELECT pin_hash FROM app_security"), first);
  EXPECT_EQ(verify("1234"), unlocked);

  // A six-digit PIN replaces it, and the old one stops working.
  EXPECT_EQ(db->configure_pin("654321").value(), (PinSecurityState{true, 6, 0, 0}));
  // Two attempts are left because the new PIN started from a failure count of zero.
  EXPECT_EQ(verify("1234"), wrong(2));
  EXPECT_EQ(verify("654321"), unlocked);
}

TEST_F(PinLockTest, ThreeWrongAttemptsLockForFiveMinutes) {
  ASSERT_TRUE(db->configure_pin("1234"));
  EXPECT_EQ(verify("0000", t0), wrong(2));
  EXPECT_EQ(state(), (PinSecurityState{true, 4, 1, 0}));
  EXPECT_EQ(verify("1235", t0 + 1), wrong(1));
  // The third failure locks for 300 seconds from its own time: t0 + 2 + 300 gives t0 + 302. The
  // failure count goes back to 0 in the same step, since the lock now stands for it.
  EXPECT_EQ(verify("4321", t0 + 2), locked(300));
  EXPECT_EQ(state(), (PinSecurityState{true, 4, 0, t0 + 302}));

  // While locked even the right PIN is refused and nothing changes.
  const auto during = row();
  struct Probe {
    int64_t at;
    int64_t seconds_left;
  };
  // Seconds left are the lock end minus the current time: 302 - 3 = 299, 302 - 150 = 152, 302 -
  // 301 = 1. The right and the wrong PIN get the same answer, so a locked store does not reveal
  // which one was right.
  for (const Probe probe : {Probe{t0 + 3, 299}, Probe{t0 + 150, 152}, Probe{t0 + 301, 1}}) {
    EXPECT_EQ(verify("1234", probe.at), locked(probe.seconds_left)) << probe.at;
    EXPECT_EQ(verify("0000", probe.at), locked(probe.seconds_left)) << probe.at;
  }
  EXPECT_EQ(row(), during);

  // Once the time has passed, the first wrong PIN starts a new count and clears the lock.
  EXPECT_EQ(verify("0000", t0 + 302), wrong(2));
  EXPECT_EQ(state(), (PinSecurityState{true, 4, 1, 0}));
  EXPECT_EQ(verify("1234", t0 + 303), unlocked);
  EXPECT_EQ(state(), (PinSecurityState{true, 4, 0, 0}));
}

TEST_F(PinLockTest, RightPinAfterTheLockOutUnlocks) {
  ASSERT_TRUE(db->configure_pin("1234"));
  // All three attempts happen at t0, so the lock ends at t0 + 300. One second earlier is still
  // refused with 1 second left.
  for (int i = 0; i < 3; ++i)
    verify("9999", t0);
  EXPECT_EQ(verify("1234", t0 + 299), locked(1));
  EXPECT_EQ(verify("1234", t0 + 300), unlocked);
  EXPECT_EQ(state(), (PinSecurityState{true, 4, 0, 0}));
}

TEST_F(PinLockTest, RightPinResetsTheCounterAndTextIsTakenExactly) {
  ASSERT_TRUE(db->configure_pin("1234"));
  EXPECT_EQ(verify("1111"), wrong(2));
  // Success wipes earlier failures, so wrong attempts add up only between two successful unlocks.
  EXPECT_EQ(verify("1234"), unlocked);
  EXPECT_EQ(state().failed_attempts, 0u);
  for (const char *near_miss : {"1234 ", " 1234", "12340", "123", "１２３４"})
    EXPECT_NE(verify(near_miss), unlocked) << near_miss;
}

TEST_F(PinLockTest, LegacyHashUnlocksOnceAndBecomesArgon2id) {
  // hex SHA-256 of "k9Qe2:1234", computed apart from the code under test.
  store_hash("407aab0bad6710602e263026c37dbfbc0764c170908eba21cbaa88d0a7f528f6", "k9Qe2");
  // Starting from one failure shows that legacy hashes share the same counter: the next wrong PIN
  // is the second, which leaves 1.
  exec(*db, "UPDATE app_security SET failed_attempts = 1");
  EXPECT_EQ(verify("1235"), wrong(1));
  // The plain PIN is at hand only during a successful check, so this is where the hash can be
  // replaced. The salt column is cleared along with it, and later checks take the Argon2id path.
  EXPECT_EQ(verify("1234"), unlocked);
  const auto after = row();
  EXPECT_TRUE(after[0].starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << after[0];
  EXPECT_EQ(after[1], "<null>");
  EXPECT_EQ(state(), (PinSecurityState{true, 4, 0, 0}));
  EXPECT_EQ(verify("1234"), unlocked);
  EXPECT_EQ(verify("1235"), wrong(2));
}

TEST_F(PinLockTest, LegacyHashIsComparedExactly) {
  struct Case {
    std::string hash;
    std::optional<std::string> salt;
  };
  const std::string right = "407aab0bad6710602e263026c37dbfbc0764c170908eba21cbaa88d0a7f528f6";
  std::string upper = right;
  for (char &c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each case is one small step away from a matching pair, so a comparison that ignores case,
  // trims or accepts a prefix would unlock here.
  const Case cases[] = {
      {upper, "k9Qe2"},        // case matters
      {right + "\n", "k9Qe2"}, // nothing is trimmed
      {right, "k9Qe2 "},       // another salt
      {right, std::nullopt},   // no salt: no legacy check
      {right.substr(0, 63), "k9Qe2"},
  };
  for (const Case &c : cases) {
    store_hash(c.hash, c.salt);
    // Without this reset the failures would add up across cases, and the third would answer with a
    // lock instead of wrong(2).
    exec(*db, "UPDATE app_security SET failed_attempts = 0, locked_until = 0");
    EXPECT_EQ(verify("1234"), wrong(2)) << c.hash;
    // A failed check must not upgrade or otherwise touch the stored hash.
    EXPECT_EQ(row()[0], c.hash);
  }
}

TEST_F(PinLockTest, StoredPhcStringsOfBothVersionsAndDamagedOnes) {
  // From data/pin_vectors.json (independent implementation).
  const std::string v19 = "$argon2id$v=19$m=19456,t=2,p=1$kDMulHBBd5SFm1k0dq+Ptg$"
                          "SE59NOzKtAi3cE4OMs6cWBH9HgziGRut49SHxGiSXIc";
  const std::string v16 = "$argon2id$v=16$m=19456,t=2,p=1$Et9xO138FIYd9fCJ2Zp1GA$"
                          "21iKigytiCzb3fy9ewHGZvSWOuCX5pcffJz0/hlAZwE";
  // Besides lacking a version field, this string has other costs, an 8-byte salt and a 16-byte
  // hash, so the reader has to take sizes and costs from the string and not from the current
  // defaults.
  const std::string no_version = "$argon2id$m=64,t=3,p=2$ayN3OwIqFU4$Z+aDBf0TZtmGw8YUex/jPw";
  struct Case {
    std::string hash;
    const char *right_pin; // nullptr: nothing matches
  };
  // The damaged strings lack a hash, lose or gain a character at the end, carry an unsupported
  // version, have a hash of three bytes, or give less memory than Argon2 requires: m=15 is below 8
  // × p = 16.
  const Case cases[] = {
      {v19, "1234"},
      {v16, "482916"},
      {no_version, "0000"},
      {"$argon2id$", nullptr},
      {"$argon2id$v=19$m=19456,t=2,p=1$kDMulHBBd5SFm1k0dq+Ptg", nullptr},
      {v19.substr(0, v19.size() - 1), nullptr},
      {v19 + "$", nullptr},
      {"$argon2id$v=17$m=19456,t=2,p=1$kDMulHBBd5SFm1k0dq+Ptg$"
       "SE59NOzKtAi3cE4OMs6cWBH9HgziGRut49SHxGiSXIc",
       nullptr},
      {"$argon2id$v=19$m=19456,t=2,p=1$kDMulHBBd5SFm1k0dq+Ptg$AAAA", nullptr},
      {"$argon2id$v=19$m=15,t=2,p=2$kDMulHBBd5SFm1k0dq+Ptg$"
       "SE59NOzKtAi3cE4OMs6cWBH9HgziGRut49SHxGiSXIc",
       nullptr},
      // Only "$argon2id$" strings take the PHC path; without a salt nothing else applies.
      {"$argon2i$v=19$m=64,t=2,p=1$AAAAAAAAAAAAAAAAAAAAAA$"
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       nullptr},
      {"garbage", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hash);
    store_hash(c.hash);
    exec(*db, "UPDATE app_security SET failed_attempts = 0, locked_until = 0");
    // Older Argon2id strings unlock without being rewritten, unlike legacy SHA-256 hashes.
    if (c.right_pin != nullptr) {
      EXPECT_EQ(verify("9999"), wrong(2));
      EXPECT_EQ(verify(c.right_pin), unlocked);
      EXPECT_EQ(state().failed_attempts, 0u);
      EXPECT_EQ(row()[0], c.hash); // a valid hash is kept as it is
    } else {
      // These are the PINs of the three valid strings above, so none of them opens a damaged row.
      // Such a row behaves like a wrong PIN: attempts are counted and the third one locks.
      EXPECT_EQ(verify("1234"), wrong(2));
      EXPECT_EQ(verify("0000"), wrong(1));
      EXPECT_EQ(verify("482916"), locked(300));
    }
  }
}

TEST_F(PinLockTest, RowWithCostsPastTheBoundsIsDamagedNotAWrongPin) {
  // 1 GiB and 64 passes would hold the interface thread for over a minute per check.
  const std::string salt_and_hash = "$kDMulHBBd5SFm1k0dq+Ptg$"
                                    "SE59NOzKtAi3cE4OMs6cWBH9HgziGRut49SHxGiSXIc";
  // Memory is given in KiB, so 1048576 is 1 GiB, and 4294967295 is the largest 32-bit value. The
  // last set is far smaller but still past the accepted bounds.
  for (const std::string parameters :
       {"m=1048576,t=64,p=1", "m=4294967295,t=4294967295,p=1", "m=65536,t=3,p=1"}) {
    SCOPED_TRACE(parameters);
    const std::string hash = "$argon2id$v=19$" + parameters + salt_and_hash;
    store_hash(hash);
    exec(*db, "UPDATE app_security SET failed_attempts = 1, locked_until = 0");
    // With one failure already stored, two counted attempts would be enough to lock. Four calls
    // that all return the error show that none of them is counted.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const auto result = db->verify_pin("1234", t0);
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().message().starts_with(
          "the stored PIN hash is damaged: invalid Argon2 PHC string: "))
          << result.error().message();
    }
    // Nothing counted, nothing locked, the row kept for whoever repairs it.
    EXPECT_EQ(row(), (std::vector<std::string>{hash, "<null>", "4", "1", "0"}));
  }
}

TEST_F(PinLockTest, DamagedCountersNeitherOverflowNorLeakNegatives) {
  ASSERT_TRUE(db->configure_pin("1234"));
  struct Case {
    int64_t failed, locked_until;
    PinSecurityState state;
    PinVerification wrong_attempt;
  };
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  // A negative count reads as 0, and one too large for 32 bits is capped at the maximum. Counts
  // already at or above the limit lock on the next failure, without adding 1 to the largest value.
  // A lock end at the minimum is simply past, while one at the maximum leaves max - t0 seconds.
  const Case cases[] = {
      {-5, 0, {true, 4, 0, 0}, wrong(2)},
      {max, 0, {true, 4, std::numeric_limits<uint32_t>::max(), 0}, locked(300)},
      {7, 0, {true, 4, 7, 0}, locked(300)},
      {0, min, {true, 4, 0, min}, wrong(2)},
      {0, max, {true, 4, 0, max}, locked(max - t0)},
  };
  for (const Case &c : cases) {
    auto set =
        db->connection().execute("UPDATE app_security SET failed_attempts = ?1, locked_until = ?2",
                                 c.failed, c.locked_until);
    ASSERT_TRUE(set);
    EXPECT_EQ(state(), c.state) << c.failed << " " << c.locked_until;
    EXPECT_EQ(verify("0000"), c.wrong_attempt) << c.failed << " " << c.locked_until;
  }
  exec(*db, "UPDATE app_security SET pin_length = -1, locked_until = 0");
  EXPECT_EQ(state().pin_length, 0u);
  // A lock-out set at the end of time stays at the end of time.
  for (int i = 0; i < 3; ++i)
    db->verify_pin("0000", max).value();
  EXPECT_EQ(state().locked_until, max);
}

TEST_F(PinLockTest, ClearingTurnsThePinOff) {
  ASSERT_TRUE(db->configure_pin("1234"));
  // Leaves one failure behind, so the zero count below shows that clearing resets the counters as
  // well as the hash.
  verify("0000");
  ASSERT_TRUE(db->clear_pin());
  EXPECT_EQ(state(), (PinSecurityState{false, 0, 0, 0}));
  EXPECT_EQ(row(), (std::vector<std::string>{"<null>", "<null>", "0", "0", "0"}));
  EXPECT_EQ(verify("0000"), unlocked);
}

TEST_F(PinLockTest, FailuresOfTheStoreAreErrorsNotOutcomes) {
  ASSERT_TRUE(db->configure_pin("1234"));
  // A wrong attempt whose count cannot be written is not reported as wrong.
  exec(*db, "CREATE TRIGGER frozen BEFORE UPDATE ON app_security "
            "BEGIN SELECT RAISE(ABORT, 'frozen'); END");
  // Both PINs need a write: the wrong one to count the failure, the right one to reset the state.
  // If that write fails, the caller gets the error, so neither a free guess nor an unrecorded
  // unlock is possible.
  for (const char *pin : {"0000", "1234"}) {
    const auto result = db->verify_pin(pin, t0);
    ASSERT_FALSE(result) << pin;
    EXPECT_NE(result.error().message().find("frozen"), std::string::npos);
  }
  EXPECT_FALSE(db->configure_pin("5678"));
  exec(*db, "DROP TRIGGER frozen");
  // The failed configure_pin left the old hash in place, so the old PIN still works.
  EXPECT_EQ(verify("1234"), unlocked);

  // The calls expect the row to exist and do not create it. Without it they return an error, even
  // verify_pin, which must not take a missing row for "no PIN set".
  exec(*db, "DELETE FROM app_security");
  for (const auto &failure : {db->verify_pin("1234").error(), db->pin_security_state().error(),
                              db->configure_pin("1234").error()})
    EXPECT_EQ(failure.message(), "Query returned no rows");
}

TEST_F(PinLockTest, TheClockOfTheProgramIsUsedWithoutOne) {
  ASSERT_TRUE(db->configure_pin("1234"));
  // Calling verify_pin without a time makes it read the clock itself, so the lock is set relative
  // to that same clock.
  auto set = db->connection().execute("UPDATE app_security SET locked_until = ?1",
                                      common::clock::now_unix() + 1000);
  ASSERT_TRUE(set);
  const auto result = db->verify_pin("1234");
  ASSERT_TRUE(result);
  const auto *lock = std::get_if<PinVerification::Locked>(&result->outcome);
  ASSERT_NE(lock, nullptr);
  // The range leaves room for time passing between the two clock readings: up to 100 seconds may
  // go by before the test fails.
  EXPECT_GT(lock->seconds, 900);
  EXPECT_LE(lock->seconds, 1000);
}

} // namespace
