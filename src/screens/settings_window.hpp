// The settings window: one 460 x 560 window that shows one page at a time (the application
// state's `window_layer.settings_page`), each page in a scroll area of its own so a page keeps
// its scroll position while another is shown. A change of page fades the new page in and slides
// it up by at most 8 points over 0.22 s; drawing the same page again keeps the fade where it is.
//
// Opening (the main menu) and signing out set the page to main; the window's close control only
// closes it, and reopening from the menu shows main again. The pages themselves are methods of
// `MessengerApp`; this header holds the window's small rules that need no state. Interface thread
// only.
#pragma once

#include <string>
#include <string_view>

#include "app/update_state.hpp"
#include "ui/settings_page.hpp"
#include "ui/toolkit/color.hpp"

namespace screens::settings_window {

inline constexpr std::string_view window_key = "settings";
inline constexpr std::string_view transition_id = "settings-transition";
inline constexpr float window_width = 460.0f;
inline constexpr float window_height = 560.0f;
inline constexpr float content_width = 420.0f;
inline constexpr float slide_points = 8.0f;

// The light palette of the pages: text, secondary text, accent.
inline constexpr ui::toolkit::Color32 text_colour = ui::toolkit::Color32::from_rgb(16, 22, 31);
inline constexpr ui::toolkit::Color32 secondary_colour =
    ui::toolkit::Color32::from_rgb(108, 119, 132);
inline constexpr ui::toolkit::Color32 accent_colour = ui::toolkit::Color32::from_rgb(42, 139, 224);

// The interface scale's range and step on the scale page.
inline constexpr float min_scale = 0.8f;
inline constexpr float max_scale = 1.3f;
inline constexpr float scale_step = 0.05f;

// The space above a page whose fade is at `progress` (0..1): (1 - p) x 8 points in steps of
// 1/32 point.
float slide_offset(float progress);

// The scale as a whole percentage, "110%" for 1.1.
std::string percent_text(float scale);

// What the update row's subtitle is built from: the English key with its built-in Russian text,
// and the release's version (trimmed) when the state shows one.
struct UpdateRowText {
  std::string_view english;
  std::string_view russian;
  std::string version;
};
UpdateRowText update_row_text(const app::update_state::UpdateStatus &status);

} // namespace screens::settings_window
