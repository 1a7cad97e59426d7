// The signed-out card's numbers: its size from the window and the form blends, and the success
// overlay's rings and wash at a time. Pure, so the card's rules can be checked without drawing;
// `MessengerApp::auth_screen` and `paint_auth_success_transition` (auth_screen.cpp) draw with them.
// Also the one text line the card and its forms draw (a size and a colour of their own).
#pragma once

#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/ui.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace screens::auth {

using ui::toolkit::Rect;
using ui::toolkit::Vec2;

struct CardBlends {
  bool line_shown = false;  // an error or a notice under the form
  float registration = 0;   // r
  float password_reset = 0; // p
  float reset_challenge = 0; // k
  float login_challenge = 0; // c
};

// The card's width and height in a screen of `screen` size.
Vec2 card_size(Vec2 screen, const CardBlends &blends);

struct SuccessOverlay {
  float outer_radius = 0;
  float outer_width = 0;
  std::uint8_t outer_alpha = 0;
  float inner_radius = 0;
  std::uint8_t inner_alpha = 0;
  std::uint8_t wash_alpha = 0;
};

// The overlay over `area` at t seconds (never negative) into the transition.
SuccessOverlay success_overlay(Rect area, double t);

// The whole minutes a transfer valid for `seconds` shows (truncated toward zero).
std::int64_t transfer_minutes(std::int64_t seconds);

// The card's text colours: headings and body, secondary lines, errors.
inline constexpr ui::toolkit::Color32 ink = ui::toolkit::Color32::from_rgb(0x10, 0x16, 0x1F);
inline constexpr ui::toolkit::Color32 muted = ui::toolkit::Color32::from_rgb(0x6C, 0x77, 0x84);
inline constexpr ui::toolkit::Color32 error_red = ui::toolkit::Color32::from_rgb(0xB4, 0x2A, 0x2A);

// Keeps the first `limit` characters of a typed secret; the cut tail is wiped.
void cut_secret(std::string &text, std::size_t limit);

// A text line in the font size and colour given, faded with the ui's painter.
ui::toolkit::Response text_line(ui::toolkit::Ui &ui, std::string_view text, float size,
                                ui::toolkit::Color32 color);

} // namespace screens::auth
