// What the sign-in screens share with the client core and the program's entry: the restart flag,
// the accepted hand-off, and the account-switch restart itself.
#pragma once

#include <atomic>
#include <expected>
#include <span>
#include <string>

namespace account_ui {

// Set once a sign-in has moved the workspace to another account's database, or an account switch
// is prepared; the program's entry then restarts the program into that account.
extern std::atomic<bool> RESTART;
// Set when this process was started by an account switch whose hand-off token was accepted; read
// and cleared in one exchange by the state's construction (the PIN lock then starts open).
extern std::atomic<bool> UNLOCK_HANDOFF;

// With "--resume-account-switch" among `args`: reads the hand-off token from standard input and
// sets UNLOCK_HANDOFF when the store accepts it. Read or decode failures are ignored.
void receive_handoff(std::span<const std::string> args);

// Starts this executable again, with "--safe-graphics" when `args` (this process's command line)
// had it and, when a hand-off token could be issued, "--resume-account-switch" with the token on
// its standard input. The child is not waited for. The error text names the step that failed.
std::expected<void, std::string> restart(std::span<const std::string> args);

} // namespace account_ui
