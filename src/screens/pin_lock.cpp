// The PIN lock screen: the card's content while a PIN is set and not yet entered in this run. The
// state and the check live in the store; every step runs on the interface thread.
#include "screens/pin_lock.hpp"

#include "app/messenger_app.hpp"
#include "client_core/crypto.hpp"
#include "screens/auth_screen.hpp"
#include "ui/buttons.hpp"
#include "ui/form_fields.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"

#include <algorithm>
#include <cstdio>

namespace screens::pin_lock {

// Compacts the text in place: the write position `kept` can't overtake the character being read,
// so no second buffer holds the PIN. "12a345" with length 4 becomes "1234".
void keep_pin_digits(std::string &text, std::size_t pin_length) {
  std::size_t kept = 0;
  for (const char c : text)
    if (c >= '0' && c <= '9' && kept < pin_length) text[kept++] = c;
  // An equal count means that no character was dropped or moved, so there is nothing to wipe.
  if (kept == text.size()) return;
  // The wipe has to precede the resize, which would shorten the string but leave old characters in
  // its buffer. "1a23" is compacted to "1233" with `kept` 3, and the last "3" is the leftover
  // wiped here.
  client_core::crypto::wipe(text.data() + kept, text.size() - kept);
  text.resize(kept);
}

std::string pin_hint(std::size_t pin_length) {
  std::string hint;
  // Each bullet takes three bytes in UTF-8, so the size of the hint is not its number of bullets.
  for (std::size_t i = 0; i < (pin_length < 5 ? 4 : pin_length); ++i)
    hint += "•";
  return hint;
}

// Minutes are not carried into hours: 299 seconds give "04:59" and 3600 give "60:00". A negative
// rest shows as "00:00".
std::string countdown_text(std::string_view prefix, std::int64_t seconds_left) {
  seconds_left = std::max<std::int64_t>(seconds_left, 0);
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld", static_cast<long long>(seconds_left / 60),
                static_cast<long long>(seconds_left % 60));
  return std::string(prefix) + " " + clock;
}

} // namespace screens::pin_lock

namespace app {
namespace {

namespace auth = screens::auth;
namespace pin = screens::pin_lock;

} // namespace

void MessengerApp::pin_lock_screen(ui::toolkit::Ui &ui, double) {
  auth::text_line(ui, "Velmora", 22.0f, auth::ink);
  auth::text_line(ui, tr("Введите код-пароль", "Enter PIN code"), 13.5f, auth::muted);
  ui.add_space(16.0f);

  // The state is read afresh on each frame. If the read fails, the last known `pin_state` stays in
  // force, including its lock-out time.
  if (core)
    if (auto state = core->store().pin_security_state()) pin_state = *state;

  const int64_t now = now_unix();
  // The lock-out ends in the very second of `locked_until`. Until then the function returns before
  // the field and the button, so no PIN can be entered here.
  if (now < pin_state.locked_until) {
    const auto line = auth::text_line(
        ui,
        pin::countdown_text(tr("Повторите через", "Try again in"), pin_state.locked_until - now),
        14.0f, auth::error_red);
    ui::probe::record(ui.ctx(), "pin-lock-countdown", line);
    // Without input nothing else here asks for a new frame, and the countdown would stand still.
    ui.ctx().request_repaint_after(1.0);
    return;
  }

  form_fields::form_password(ui, tr("Код-пароль", "PIN code"), pin_lock.text,
                             pin::pin_hint(pin_state.pin_length));
  if (ui::probe::recording(ui.ctx())) {
    // The field is the last 32 points the form took.
    const float bottom = ui.min_rect().max.y;
    ui::probe::record(ui.ctx(), "pin-unlock-field", ui::toolkit::Id::from_text("pin-unlock-field"),
                      {{ui.max_rect().min.x, bottom - 32.0f}, {ui.max_rect().max.x, bottom}}, true,
                      false);
  }
  // Runs after the field has edited the text and before its length is compared, so `complete`
  // counts digits and not letters or blanks.
  pin::keep_pin_digits(pin_lock.text, pin_state.pin_length);
  ui.add_space(12.0f);
  const bool complete = pin_lock.text.size() == pin_state.pin_length;
  if (buttons::text_button(ui, tr("Разблокировать", "Unlock"), complete, "pin-unlock-submit")
          .clicked)
    submit_pin_unlock();
  if (security_page_error) {
    ui.add_space(8.0f);
    auth::text_line(ui, *security_page_error, 12.5f, auth::error_red);
  }
}

void MessengerApp::submit_pin_unlock() {
  if (!core) return;
  auto verified = core->store().verify_pin(pin_lock.text, now_unix());
  if (!verified) {
    // The typed PIN stays: the check itself failed, not the PIN.
    security_page_error = verified.error().message();
    return;
  }
  using client_core::storage::PinVerification;
  std::visit(
      [&](const auto &outcome) {
        using O = std::decay_t<decltype(outcome)>;
        // The PIN has been checked by now, so it is wiped for all outcomes; a wrong one has to be
        // typed again from the start.
        pin_lock.wipe();
        if constexpr (std::is_same_v<O, PinVerification::Unlocked>) {
          unlocked = true;
          security_page_error.reset();
        } else if constexpr (std::is_same_v<O, PinVerification::WrongPin>) {
          security_page_error = tr("Осталось попыток", "Attempts remaining") + ": " +
                                std::to_string(outcome.remaining_attempts);
        } else {
          security_page_error = tr("Вход заблокирован на 5 минут", "Locked for 5 minutes");
          // Takes over the new lock-out time straight away. If that read fails, its error replaces
          // the lock-out message.
          auto state = core->store().pin_security_state();
          if (state)
            pin_state = *state;
          else
            security_page_error = state.error().message();
        }
      },
      verified->outcome);
}

} // namespace app
