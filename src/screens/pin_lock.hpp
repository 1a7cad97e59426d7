// The PIN lock's rules, apart from its drawing (`MessengerApp::pin_lock_screen`, pin_lock.cpp):
// what the field may hold, its hint and the lock-out line. The typed PIN lives in `PinLockInput`
// and is wiped whenever it is emptied or cut.
#pragma once

#include "client_core/crypto.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace screens::pin_lock {

// The PIN as typed on the lock screen.
struct PinLockInput {
  std::string text; // ASCII digits only, at most the PIN's length once a frame has drawn the field
  PinLockInput() = default;
  PinLockInput(const PinLockInput &) = delete;
  PinLockInput &operator=(const PinLockInput &) = delete;
  ~PinLockInput() { wipe(); }
  void wipe() { client_core::crypto::wipe(text); }
};

// Keeps the ASCII digits of `text` in their order, at most `pin_length` of them; what is dropped
// is wiped.
void keep_pin_digits(std::string &text, std::size_t pin_length);
// One bullet per digit, four for a PIN shorter than five.
std::string pin_hint(std::size_t pin_length);
// "{prefix} MM:SS" for the seconds left (never below 0).
std::string countdown_text(std::string_view prefix, std::int64_t seconds_left);

} // namespace screens::pin_lock
