/*
 * Exercises the client core at its outer edge: opening a database, switching to another account's
 * database, the texts of CoreError, and the free functions that read the clock, parse a zone
 * offset and read the environment. Tests that depend on environment variables change them through
 * ScopedEnv, which puts the earlier values back when it is destroyed. The tests that open a store
 * share a fixture that installs an in-memory keyring first, because opening reads the keyring and
 * fails when that read fails.
 */
#include "client_core/service/client_core.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using client_core::service::ClientCore;
using client_core::service::CoreError;
namespace service = client_core::service;
namespace storage = client_core::storage;

// Sets or unsets environment variables for one test, restoring them afterwards.
class ScopedEnv {
public:
  void set(const char *name, std::optional<std::string> value) {
    // Only the first call for a name saves the old value; a later call would otherwise save a
    // value the test set itself. EnvironmentOrder sets HOSTNAME five times and still gets back
    // what was there before the first.
    if (!saved_.contains(name)) {
      const char *old = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so the
      // destructor can unset it again. The text is copied because a later setenv may invalidate
      // the pointer from getenv.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // nullopt removes the variable, while an empty string would leave it set but blank. The 1 lets
    // setenv replace an existing value.
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Runs also when a failed ASSERT leaves the test early, so changed variables do not leak into
  // later tests of the same process.
  ~ScopedEnv() {
    for (const auto &[name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

private:
  // Value of each touched variable before its first change; nullopt means it was not set.
  std::map<std::string, std::optional<std::string>> saved_;
};

class ClientCoreTest : public ::testing::Test {
protected:
  // Has to come before the test body, whose first step is to open a store.
  void SetUp() override { keyring = velmora::testing::MemoryKeyring::install(); }
  fs::path data() const { return velmora::testing::test_folder() / "data"; }

  // Kept so that a test can make keyring reads fail after the install.
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  ScopedEnv env;
};

TEST_F(ClientCoreTest, FreshObjectHasNoSyncErrorAndEmptyQueues) {
  // Set before opening, since the core takes its URLs from the environment at that point and does
  // not follow later changes.
  env.set("ORVANE_API_URL", "http://127.0.0.1:9/api");
  env.set("ORVANE_WS_URL", "ws://127.0.0.1:9/ws");
  auto core = ClientCore::open_database(data() / "messenger.sqlite3");
  ASSERT_TRUE(core) << core.error().to_string();
  EXPECT_EQ(core->last_sync_error(), std::nullopt);
  EXPECT_EQ(core->queued_messages(), 0u);
  EXPECT_EQ(core->queued_files(), 0u);
  EXPECT_EQ(core->endpoint().api_url, "http://127.0.0.1:9/api");
  EXPECT_EQ(core->endpoint().ws_url, "ws://127.0.0.1:9/ws");
  EXPECT_EQ(core->store().path(), data() / "messenger.sqlite3");
}

TEST_F(ClientCoreTest, AStoreThatCannotOpenIsADatabaseError) {
  // Armed before the open, so the failure happens inside open_database. The word "locked" must
  // survive into the final error text, behind the "database error: " prefix.
  keyring->fail_read("Platform secure storage failure: locked");
  auto core = ClientCore::open_database(data() / "messenger.sqlite3");
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error().kind(), CoreError::Kind::database);
  EXPECT_TRUE(core.error().to_string().starts_with("database error: ")) << core.error().to_string();
  EXPECT_NE(core.error().to_string().find("locked"), std::string::npos);
}

TEST_F(ClientCoreTest, AccountDatabaseFollowsTheSelectionAndKeepsTheUrls) {
  env.set("ORVANE_API_URL", "http://127.0.0.1:9/first");
  env.set("ORVANE_WS_URL", "ws://127.0.0.1:9/first-ws");
  auto core = ClientCore::open_database(data() / "messenger.sqlite3");
  ASSERT_TRUE(core);
  // Changed between the two opens on purpose: the account's core must still report the first URLs,
  // which shows they are handed on from the open core and not read again.
  env.set("ORVANE_API_URL", "http://127.0.0.1:9/second");
  env.set("ORVANE_WS_URL", "ws://127.0.0.1:9/second-ws");

  // With equal numbers the path stays the database directly under the data folder. With {7, 9} it
  // becomes accounts/9/messenger.sqlite3, named after the second number.
  auto same = core->open_account_database(data(), {7, 7});
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_EQ(same->store().path(), data() / "messenger.sqlite3");
  auto other = core->open_account_database(data(), {7, 9});
  ASSERT_TRUE(other) << other.error().to_string();
  EXPECT_EQ(other->store().path(), data() / "accounts" / "9" / "messenger.sqlite3");
  EXPECT_EQ(other->endpoint().api_url, "http://127.0.0.1:9/first");
  EXPECT_EQ(other->endpoint().ws_url, "ws://127.0.0.1:9/first-ws");
  EXPECT_EQ(other->queued_messages(), 0u);
  EXPECT_EQ(other->last_sync_error(), std::nullopt);
}

TEST(CoreErrorTest, DisplayTexts) {
  EXPECT_EQ(CoreError::chat_missing(42).to_string(), "chat 42 does not exist");
  EXPECT_EQ(CoreError::empty_body().to_string(), "message body is empty");
  EXPECT_EQ(CoreError::database(storage::StoreError::no_rows()).to_string(),
            "database error: " + storage::StoreError::no_rows().message());
  EXPECT_EQ(CoreError::database(storage::StoreError::wrapped("could not read x")).to_string(),
            "database error: could not read x");
  // These four kinds pass their text through without a prefix, unlike the database kind above.
  for (const auto &error : {CoreError::message("m"), CoreError::invalid("m"), CoreError::file("m"),
                            CoreError::crypto("m")})
    EXPECT_EQ(error.to_string(), "m");
  EXPECT_EQ(CoreError::crypto("x").kind(), CoreError::Kind::crypto);
  EXPECT_EQ(CoreError::chat_missing(42).chat_id(), 42);
}

TEST(ClockTest, UnixNowIsTheSystemClock) {
  const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const int64_t now = service::unix_now();
  EXPECT_GE(now, before);
  // The clock may tick over between the two readings, so one second more is accepted.
  EXPECT_LE(now, before + 1);
}

TEST(TimezoneOffsetTest, Cases) {
  // Zone text against the expected offset in seconds; nullopt means refused. "-05:30" gives -(5 *
  // 3600 + 30 * 60) = -19800. Blank text and Z count as zero, a leading fraction is skipped, and
  // trailing seconds are dropped: " +05:30:15 " gives 19800, not 19815. A sign, two-digit fields
  // and the colon are required, with hours below 24 and minutes below 60.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"Z", 0},
      {"", 0},
      {"  ", 0},
      {".123Z", 0},
      {"+03:00", 10800},
      {"-05:30", -19800},
      {" +05:30:15 ", 19800},
      {".5+01:00", 3600},
      {"+3:00", std::nullopt},
      {"+24:00", std::nullopt},
      {"+05:60", std::nullopt},
      {"+0530", std::nullopt},
      {"05:30", std::nullopt},
      {"+aa:00", std::nullopt},
      // A sign in the hour field is refused, not read as a negative hour.
      {"+-5:30", std::nullopt},
      {"-+5:30", std::nullopt},
      {"+05:-1", std::nullopt},
  };
  for (const auto &[zone, expected] : cases)
    EXPECT_EQ(service::parse_timezone_offset(zone), expected) << zone;
}

TEST(DeviceNameTest, EnvironmentOrder) {
  ScopedEnv env;
  // Cleared first because COMPUTERNAME wins over HOSTNAME, and a value from the machine running
  // the test would hide it.
  env.set("COMPUTERNAME", std::nullopt);
  env.set("HOSTNAME", "  box  ");
  EXPECT_EQ(service::local_device_name(), "box");
  env.set("HOSTNAME", std::nullopt);
  EXPECT_EQ(service::local_device_name(), "Velmora Desktop");
  env.set("COMPUTERNAME", "desk");
  env.set("HOSTNAME", "box");
  EXPECT_EQ(service::local_device_name(), "desk");
  // A blank COMPUTERNAME is a name that says nothing, not a missing one.
  env.set("COMPUTERNAME", "   ");
  // HOSTNAME is still "box" here, so the fallback name shows that a blank COMPUTERNAME ends the
  // search.
  EXPECT_EQ(service::local_device_name(), "Velmora Desktop");
  env.set("COMPUTERNAME", std::nullopt);
  env.set("HOSTNAME", std::string(300, 'h'));
  EXPECT_EQ(service::local_device_name(), std::string(191, 'h'));
  std::string wide;
  for (int i = 0; i < 200; ++i)
    wide += "\xD0\xB9"; // two bytes, one character
  env.set("HOSTNAME", wide);
  // The limit of 191 counts characters, not bytes: 200 two-byte characters are cut to 382 bytes. A
  // cut at 191 bytes would split a character in half.
  EXPECT_EQ(service::local_device_name(), wide.substr(0, 191 * 2));
}

TEST(LocationHintTest, TimeZoneVariable) {
  ScopedEnv env;
  env.set("TZ", std::nullopt);
  EXPECT_EQ(service::local_location_hint(), std::nullopt);
  env.set("TZ", "  ");
  EXPECT_EQ(service::local_location_hint(), std::nullopt);
  env.set("TZ", " Europe/Berlin ");
  EXPECT_EQ(service::local_location_hint(), "Time zone: Europe/Berlin");
  env.set("TZ", std::string(200, 'z'));
  // The 160 characters are counted for the zone alone, without the "Time zone: " prefix.
  EXPECT_EQ(service::local_location_hint(), "Time zone: " + std::string(160, 'z'));
}

} // namespace
