// What the sign-in screens share with the client core and the program's entry: the restart flag,
// the accepted hand-off, and the account-switch restart itself.
//
// The restart: the selected account has changed (RESTART) -> the window closed and the chat-link
// listener joined -> `restart` issues a hand-off token into the new account's keyring, starts this
// executable again with the token on its standard input, and lets it go -> the new process's
// `receive_handoff` consumes the token (once, within a minute) and sets UNLOCK_HANDOFF. When the
// child cannot start or the token cannot reach it, the stored token is deleted again.
//
// An accepted hand-off opens the new account's PIN lock too, also after a switch to a linked
// account whose own PIN was not entered here: linked accounts share the unlock of this computer.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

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

// The new process's arguments after the program name: "--safe-graphics" once when `args` (this
// process's command line) has it, then "--resume-account-switch" when a token goes with it.
std::vector<std::string> restart_arguments(std::span<const std::string> args, bool with_token);

// Starts this executable again with `restart_arguments`, its standard input a pipe that carries
// the token when one could be issued (else ours, and the child meets the PIN lock as usual). The
// child is not waited for. The error text names the step that failed.
std::expected<void, std::string> restart(std::span<const std::string> args);
// The same with the program to start given (tests); the running executable when empty.
std::expected<void, std::string> restart(std::span<const std::string> args,
                                         const std::filesystem::path &executable);

} // namespace account_ui
