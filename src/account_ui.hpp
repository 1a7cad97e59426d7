// What the sign-in screens share with the client core below them.
#pragma once

#include <atomic>

namespace account_ui {

// Set once a sign-in has moved the workspace to another account's database; the interface then
// restarts the program into that account.
extern std::atomic<bool> RESTART;

} // namespace account_ui
