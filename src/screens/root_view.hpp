// The root view's numbers: which screen a frame shows, where the main screen's three regions and
// the attachment menu go, how the main screen reveals itself, and how in-app cards and the toast
// age, move and cut their texts. Pure functions of the state and the frame time, so the frame
// logic can be checked without drawing; `MessengerApp::show` (root_view.cpp) and the card and
// toast layers (in_app_notifications.cpp) draw with them.
#pragma once

#include "ui/toolkit/basic_types.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace screens::root_view {

using ui::toolkit::Rect;

inline constexpr double splash_seconds = 2.42;
inline constexpr double startup_fade_end = 3.0;
inline constexpr double sign_in_screen_seconds = 0.38;  // the signed-out screen stays this long
inline constexpr double sign_in_overlay_seconds = 0.92; // the success overlay ends here
inline constexpr double attachment_menu_guard = 0.18;   // a click outside closes only after this

// ---- screen choice ------------------------------------------------------------------------------

enum class Screen : std::uint8_t {
  splash,
  initial_setup,
  core_error,
  signed_out,
  sign_in_transition, // the signed-out screen under the success transition
  pin_lock,
  main,
};

struct ScreenInputs {
  double elapsed = 0; // since the first frame
  bool initial_setup = false;
  bool core_error = false;
  bool signed_in = false;
  std::optional<double> since_sign_in; // seconds since the success transition started
  bool pin_enabled = false;
  bool pin_unlocked = false;
};

// The first screen of the precedence that applies.
Screen choose_screen(const ScreenInputs &in);

// The startup animation's opacity over the chosen screen: 1 at the splash's end, 0 from 3.0 s.
float startup_fade_opacity(double elapsed);

// ---- main screen ------------------------------------------------------------------------------

struct MainLayout {
  float panel_left = 0;    // p: the docked panel's left edge, or the area's right edge
  float sidebar_right = 0; // s
  Rect sidebar;
  Rect main;
  std::optional<Rect> info_panel; // present while docked and open
};

MainLayout main_layout(Rect area, bool docked_info_shown);

// The reveal after the splash or a sign-in, from t seconds into it and the toolkit's appearance
// progress of "main-depth-reveal".
struct Reveal {
  float entrance = 0; // the composer's and sidebar's entrance factor, 1 down to 0
  float sidebar_scale = 1;
  float sidebar_drop = 0;
  float main_scale = 1;
  float main_drop = 0;
};

Reveal reveal(double t, float birth);

// rect scaled by `scale` about its centre and moved down by `drop`.
Rect scaled_about_center(Rect rect, float scale, float drop);

// The 38 × 38 attach button and the menu placed above it.
Rect attachment_anchor(Rect area, float sidebar_right);
Rect attachment_menu_rect(Rect area, float sidebar_right, float panel_left);

// ---- in-app cards ---------------------------------------------------------------------------

inline constexpr double card_lifetime = 7.0;
inline constexpr float card_height = 78;
inline constexpr float card_pitch = 87;

// 0 to 1 over the first 0.18 s, 1 until 6.62 s, down to 0 at 7.0 s.
float card_visibility(double age);
float card_width(Rect area);
// The card with list index i at visibility a.
Rect card_rect(Rect area, std::size_t index, float visibility);

struct CardBody {
  std::string first;
  std::optional<std::string> second;
};
// The compacted body in one line, or split after n characters for a text width tw.
CardBody split_card_body(std::string_view body, float text_width);
std::size_t card_title_chars(float text_width);

// ---- toast ------------------------------------------------------------------------------------

// The one-shot bool the document view leaves in the toolkit's temporary memory after copying a
// secret block; the toast layer takes it every frame.
inline constexpr std::string_view secret_copied_flag = "document-secret-copied";

float toast_visibility(double age);
float toast_width(float area_width, std::size_t characters);
std::size_t toast_text_chars(float width);
Rect toast_rect(Rect area, std::size_t characters, float visibility);

} // namespace screens::root_view
