/*
 * Checks that the store pins the first identity key it may trust for a user's device and
 * afterwards only compares later keys with it. The steps run in order on one database, so each
 * result depends on the pins made before it.
 */
#include "client_core/storage/identity_pins.hpp"

#include <gtest/gtest.h>

#include "store_test_support.hpp"

namespace store = client_core::storage;
using store::PinCheck;

namespace {

class IdentityPinTest : public velmora::testing::StoreTest {
protected:
  void SetUp() override {
    // The base fixture is set up first; the database is then opened under its folder.
    StoreTest::SetUp();
    db.emplace(open_ok(folder() / "pins" / "velmora.sqlite"));
  }
  std::optional<store::SqliteStore> db;
};

} // namespace

TEST_F(IdentityPinTest, TheFirstSignedKeyIsPinnedAndAChangeIsRecordedNotTaken) {
  struct Step {
    int64_t user;
    const char *device, *key;
    bool may_pin;
    PinCheck expected;
  };
  // K2 and K3 are both reported as changed for device d1 of user 7, even when pinning is allowed,
  // because K1 is already pinned there.
  const Step steps[] = {
      {7, "d1", "K1", false, PinCheck::unpinned}, // an unsigned key never pins
      {7, "d1", "K1", true, PinCheck::pinned_now}, {7, "d1", "K1", false, PinCheck::matches},
      {7, "d1", "K1", true, PinCheck::matches},    {7, "d1", "K2", true, PinCheck::changed},
      {7, "d2", "K2", true, PinCheck::pinned_now}, // another device of the user
      {8, "d1", "K3", true, PinCheck::pinned_now}, // the same device id of another user
      {7, "d1", "K3", false, PinCheck::changed},
  };
  for (const Step &step : steps)
    EXPECT_EQ(db->check_device_identity(step.user, step.device, step.key, step.may_pin).value(),
              step.expected)
        << step.user << " " << step.device << " " << step.key;
  const auto pin = db->device_identity_pin(7, "d1").value();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->identity_key, "K1");
  EXPECT_GT(pin->pinned_at, 0);
  EXPECT_EQ(pin->offered_identity_key, "K3"); // the latest offer
  EXPECT_TRUE(pin->offered_at);
  EXPECT_EQ(db->device_identity_pin(7, "d3").value(), std::nullopt);
}
