// How a user's name is painted: the username colour value and its decoded `UsernamePaint` (one
// colour or a two-colour gradient, plus the name effect), and the painter of names with effects:
// halo copies, recolouring by palette, gradient or shine, particles, a legibility shadow and the
// glitch split.
//
// Nothing is kept between frames. The painter lays the name out once per call and copies that
// galley to recolour it, so the shared layout cache is never changed. Every effect runs on one
// clock (`effect_clock`): the input time while animations are on and the main window is not
// minimised, else zero, which freezes each animation in its first frame. A visible active effect
// asks for the next frame after 33 ms; a name outside the clip (16-point margin) costs nothing
// and asks for nothing. Particles come from the pass's shared allowance (`effects::budget`), at
// most 80 per name. Interface thread only.
#pragma once

#include "shared/name_effects.hpp"
#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/color.hpp"
#include "ui/toolkit/font_data.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ui::toolkit {
class Context;
class Painter;
} // namespace ui::toolkit

namespace client_core::models {
struct ChatMember;
}

namespace name_effect_ui {

struct UsernamePaint {
  ui::toolkit::Color32 start = ui::toolkit::Color32::from_rgb(42, 139, 224); // the left end
  std::optional<ui::toolkit::Color32> end; // present: a gradient from `start` to `end`
  shared::name_effects::NameEffect effect;
  friend bool operator==(const UsernamePaint &, const UsernamePaint &) = default;
};

// ---- username colour values --------------------------------------------------------------------

// The effect suffix is split off first, then the rest is trimmed: holding "..", else "->", else
// "|" it is a gradient cut at the first such separator, otherwise one colour. Each colour reads
// as `ui::theme::color_from_hex`, falling back to #2A8BE0 on its own. Never fails.
UsernamePaint username_paint_from_value(std::string_view value);
// "#RRGGBB", or "#RRGGBB..#RRGGBB" for a gradient; upper case, alpha never written. The effect
// suffix is `shared::name_effects::attach`'s to add.
std::string username_color_value(ui::toolkit::Color32 start,
                                 std::optional<ui::toolkit::Color32> end);
// None unless the member shows its colour and has one.
std::optional<UsernamePaint> member_username_paint(const client_core::models::ChatMember &member);
// The paint's colours rebuilt from their red, green and blue at alpha = opacity (clamped to
// 0..1) × 255, truncated; the effect is kept.
UsernamePaint fade_username_paint(const UsernamePaint &paint, float opacity);

// ---- the effect painter ------------------------------------------------------------------------

// The grey copy one point under the name that keeps it readable.
struct Shadow {
  enum class Mode : std::uint8_t { none, fixed, against_surface };
  Mode mode = Mode::none;
  ui::toolkit::Color32 surface; // the fill under the name, for `against_surface`
  static Shadow none() { return {}; }
  static Shadow fixed() { return {Mode::fixed, {}}; }
  static Shadow against(ui::toolkit::Color32 surface) { return {Mode::against_surface, surface}; }
};

enum class Align : std::uint8_t { start, center, end };
struct Anchor {
  Align horizontal = Align::start;
  Align vertical = Align::start;
};

// The effects' time in seconds: the input time while animations are on and the main window is
// not minimised, otherwise 0.
float effect_clock(ui::toolkit::Context &ctx);
bool effects_animate(ui::toolkit::Context &ctx);

// The name with its top-left corner at (x, y), in every layer of its effect.
void paint_name_impl(ui::toolkit::Painter &painter, std::string_view text,
                     const ui::toolkit::FontId &font, const UsernamePaint &paint, Shadow shadow,
                     float x, float y);
// paint_name_impl with the shadow against `surface` when given, the fixed shadow otherwise; the
// name keeps its colours through the dark-mode adaptation of system windows.
void paint_name_on_surface(ui::toolkit::Painter &painter, std::string_view text,
                           const ui::toolkit::FontId &font, const UsernamePaint &paint,
                           std::optional<ui::toolkit::Color32> surface, float x, float y);
// (x, y) is the anchor's point of the laid-out text; painted on no surface.
void banner_caption(ui::toolkit::Painter &painter, Anchor anchor, std::string_view text,
                    const ui::toolkit::FontId &font, const UsernamePaint &paint, float x, float y);
// A chat title in `colour` with the effect of the chat's background value (its colour part is
// ignored); an inactive effect gives a plain title.
void title(ui::toolkit::Painter &painter, Anchor anchor, std::string_view text,
           const ui::toolkit::FontId &font, ui::toolkit::Color32 colour, float x, float y,
           std::string_view value);
// The particles, sparkles, frost strokes and constellation lines of the effect around `rect`,
// and the repaint request of an active effect.
void decorate(ui::toolkit::Painter &painter, ui::toolkit::Rect rect, const UsernamePaint &paint);

// The colour at position t of the name (0 at its left edge, 1 at its right) at time `clock`.
ui::toolkit::Color32 style_color(const UsernamePaint &paint, float t, float clock);
// The colour at t for text painted glyph by glyph; the pulsing styles ask for the next frame.
ui::toolkit::Color32 inline_color(ui::toolkit::Context &ctx, const UsernamePaint &paint, float t);

} // namespace name_effect_ui
