// The report window's entry: which chat the user asked to report. The window itself belongs to
// the report module and draws from this state; until it does, opening only records the chat.
// Interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client_core/models.hpp"

namespace ui::toolkit {
class Context;
}

namespace report_ui {

struct State {
  bool open = false;
  std::optional<int64_t> chat_id;
  std::optional<std::string> remote_chat_id;
  std::string chat_title;
};

// Kept once per toolkit context, beside the application state.
State &state(ui::toolkit::Context &ctx);
// Opens the report window for the chat.
void open(ui::toolkit::Context &ctx, const client_core::models::Chat &chat);

} // namespace report_ui
