#include "account_ui.hpp"

namespace account_ui {

std::atomic<bool> RESTART{false};

} // namespace account_ui
