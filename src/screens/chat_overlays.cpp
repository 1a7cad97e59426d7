/*
 * Holds the arithmetic and texts behind the chat's overlays, and passes queued window commands to
 * the host. Apart from that hand-over, the functions work on their arguments alone and keep no
 * state, so equal input gives equal results. For the chips, the grid is computed first and then
 * handed to the function that places each one.
 */
#include "screens/chat_overlays.hpp"

#include <algorithm>
#include <cmath>

#include "app/messenger_app.hpp"

namespace screens::chat_overlays {

using client_core::models::Chat;
using client_core::models::ChatKind;
using ui::toolkit::Rect;

void send_viewport_commands(app::MessengerApp &app, app::FrameHost &host) {
  // The queue is emptied before sending, so a command queued during the loop waits for the next
  // call.
  auto commands = std::exchange(app.chat_overlays.viewport_commands, {});
  for (auto &command : commands)
    host.send(std::move(command));
}

std::array<int, 2> widened_size(std::array<int, 2> inner) {
  return {inner[0] + chat_info_width, inner[1]};
}

// Stops at the minimum width, so narrowing does not always undo a widening exactly.
std::array<int, 2> narrowed_size(std::array<int, 2> inner) {
  return {std::max(inner[0] - chat_info_width, min_window_width), inner[1]};
}

// A channel counts even when it is a system chat.
bool four_buttons(const Chat *chat) {
  if (chat == nullptr) return false;
  const bool channel = chat->kind == ChatKind::channel;
  return channel || !chat->is_system;
}

float title_area_right(const Rect &header, bool four) {
  return std::max(header.max.x - (four ? 204.0f : 160.0f), header.min.x);
}

std::string call_strip_text(std::string_view group_call, std::string_view participants,
                            std::size_t present, std::string_view action) {
  std::string text(group_call);
  text += " \xC2\xB7 ";
  text += participants;
  text += ": ";
  text += std::to_string(present);
  text += " \xC2\xB7 ";
  text += action;
  return text;
}

PinBarGeometry pin_bar_geometry(float content_left, float content_width, float y0) {
  PinBarGeometry g;
  const float width = std::min(std::max(content_width - 44.0f, 230.0f), 520.0f);
  const float left = content_left + (content_width - width) * 0.5f;
  g.centre = y0 + 104.0f;
  g.bar = {{left, y0 + 92.0f}, {left + width, y0 + 116.0f}};
  g.unpin = Rect::from_center_size({g.bar.max.x - 17.0f, g.centre}, {22.0f, 22.0f});
  // The tab ends 4 points before the unpin button, so their areas do not overlap.
  g.tab = {g.bar.min, {g.unpin.min.x - 4.0f, g.bar.max.y}};
  g.icon = Rect::from_center_size({g.bar.min.x + 19.0f, g.centre}, {15.0f, 15.0f});
  return g;
}

// `index` counts from zero: index 1 of 3 gives "2/3".
std::string pin_label(std::string_view pinned, std::size_t index, std::size_t count) {
  if (count <= 1) return std::string(pinned);
  return std::string(pinned) + " " + std::to_string(index + 1) + "/" + std::to_string(count);
}

ChipGrid chip_grid(float panel_width, std::size_t count, bool labelled) {
  ChipGrid grid;
  if (count == 0) return grid;
  const float inner = panel_width - 32.0f;
  // A panel of 400 has an inner width of 368; 374 / 166 gives 2 columns, so 5 chips take 3 rows.
  grid.columns =
      static_cast<std::size_t>(std::clamp(std::floor((inner + 6.0f) / 166.0f), 1.0f, 5.0f));
  grid.rows = (count + grid.columns - 1) / grid.columns;
  const auto c = static_cast<float>(grid.columns);
  // Never wider than the inner area, so a narrow panel keeps its one column inside.
  grid.chip_width =
      std::min(std::clamp((inner - 6.0f * (c - 1.0f)) / c, 132.0f, 178.0f), std::max(inner, 1.0f));
  const auto r = static_cast<float>(grid.rows);
  grid.height = 46.0f + 32.0f * r + 6.0f * (r - 1.0f) + 10.0f;
  if (labelled) {
    grid.first_row += chip_label_band;
    grid.height += chip_label_band;
  }
  return grid;
}

Rect chip_rect(const ChipGrid &grid, float inner_left, float grid_top, std::size_t i) {
  // With 2 columns, chip 3 lands in column 1 of row 1.
  const auto col = static_cast<float>(i % grid.columns);
  const auto row = static_cast<float>(i / grid.columns);
  return Rect::from_min_size(
      {inner_left + col * (grid.chip_width + 6.0f), grid_top + grid.first_row + row * 38.0f},
      {grid.chip_width, 32.0f});
}

} // namespace screens::chat_overlays
