/*
 * Remembers the first identity key seen for each device and compares later keys with it.
 * check_device_identity reads the pin through device_identity_pin, inserts one if none exists and
 * the caller allows it, and otherwise reports a match or records the differing key beside the pin.
 * is_member_device_identity answers from the same table whether a key is pinned for a device of
 * some member of a chat.
 */
#include "client_core/storage/identity_pins.hpp"

#include <utility>

#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"

namespace client_core::storage {

StoreResult<std::optional<DeviceIdentityPin>>
SqliteStore::device_identity_pin(int64_t public_user_id, std::string_view device_id) {
  std::optional<DeviceIdentityPin> found;
  // The upsert below relies on (public_user_id, device_id) being unique, so the callback runs at
  // most once. Having no row leaves the result empty and is not an error.
  auto read = connection_.query_each(
      "SELECT public_user_id, device_id, identity_key, pinned_at, offered_identity_key, "
      "offered_at FROM device_identity_pins WHERE public_user_id = ?1 AND device_id = ?2",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        DeviceIdentityPin pin;
        sqlite::FieldReader field(row);
        field(0, pin.public_user_id);
        field(1, pin.device_id);
        field(2, pin.identity_key);
        field(3, pin.pinned_at);
        field(4, pin.offered_identity_key);
        field(5, pin.offered_at);
        // One check after all six reads covers them together, and the record is handed out only
        // when every column could be read.
        if (field.failure) return std::unexpected(std::move(*field.failure));
        found = std::move(pin);
        return {};
      },
      public_user_id, device_id);
  if (!read) return std::unexpected(std::move(read.error()));
  return found;
}

StoreResult<PinCheck> SqliteStore::check_device_identity(int64_t public_user_id,
                                                         std::string_view device_id,
                                                         std::string_view identity_key,
                                                         bool may_pin) {
  // A pinned device, the usual case at every send, costs one read and no write.
  auto pin = device_identity_pin(public_user_id, device_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (!*pin) {
    if (!may_pin) return PinCheck::unpinned;
    // One statement pins a first key, so two connections cannot pin two different ones.
    auto inserted = connection_.execute(
        "INSERT INTO device_identity_pins (public_user_id, device_id, identity_key, pinned_at) "
        "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(public_user_id, device_id) DO NOTHING",
        public_user_id, device_id, identity_key, common::clock::now_unix());
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    // One changed row means this call placed the pin. DO NOTHING gives 0 when a pin was already
    // there.
    if (*inserted == 1) return PinCheck::pinned_now;
    // Another connection pinned the device meanwhile.
    pin = device_identity_pin(public_user_id, device_id);
    if (!pin) return std::unexpected(std::move(pin.error()));
    // The pin that blocked the insert can be gone again by the second read; the caller then gets
    // unpinned even though it was allowed to pin.
    if (!*pin) return PinCheck::unpinned;
  }
  // The texts are compared byte for byte. With A pinned, offering B records B and gives changed;
  // offering A afterwards gives matches and leaves the recorded B in place.
  if ((*pin)->identity_key == identity_key) return PinCheck::matches;
  // Overwrites an earlier offer but leaves identity_key alone. If the write fails the caller gets
  // an error, not changed.
  auto offered = connection_.execute(
      "UPDATE device_identity_pins SET offered_identity_key = ?3, offered_at = ?4 WHERE "
      "public_user_id = ?1 AND device_id = ?2",
      public_user_id, device_id, identity_key, common::clock::now_unix());
  if (!offered) return std::unexpected(std::move(offered.error()));
  return PinCheck::changed;
}

StoreResult<bool> SqliteStore::is_member_device_identity(int64_t chat_id,
                                                         std::string_view identity_key) {
  // EXISTS yields one row holding 0 or 1, even for an unknown chat. Only pinned keys count here,
  // not the ones merely offered.
  auto found = connection_.query_one<int64_t>(
      "SELECT EXISTS (SELECT 1 FROM device_identity_pins AS pin JOIN chat_members AS member ON "
      "member.public_user_id = pin.public_user_id WHERE member.chat_id = ?1 AND "
      "pin.identity_key = ?2)",
      chat_id, identity_key);
  if (!found) return std::unexpected(std::move(found.error()));
  return *found == 1;
}

} // namespace client_core::storage
