#include "screens/report_ui.hpp"

#include <memory>

#include "ui/toolkit/context.hpp"

namespace report_ui {

State &state(ui::toolkit::Context &ctx) {
  auto &held =
      ctx.get_temp_or_default<std::shared_ptr<State>>(ui::toolkit::Id::from_text("report-state"));
  if (!held) held = std::make_shared<State>();
  return *held;
}

void open(ui::toolkit::Context &ctx, const client_core::models::Chat &chat) {
  State &s = state(ctx);
  s.open = true;
  s.chat_id = chat.id;
  s.remote_chat_id = chat.remote_id;
  s.chat_title = chat.title;
}

} // namespace report_ui
