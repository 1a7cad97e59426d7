// The program's own choice widget: a 40-point button that shows the current choice, with an
// amber bar at its left and a chevron at its right, and a list panel in a foreground layer that
// unfolds from the button's edge on a spring. The panel closes on a choice, a click outside it
// and the button, a click on the button, Escape, or when its region is disabled. It paints its
// own frame and is not a system surface.
//
// State, all in the context's temporary data and animation memory under ids derived from the
// dropdown's id (the region's id with the id source): the open flag, the panel rectangle of the
// last pass (a click inside it keeps the panel open), the openness spring, the button hover and
// each row's hover. The chosen value is the caller's.
#pragma once

#include "ui/animation.hpp"
#include "ui/toolkit/function_ref.hpp"
#include "ui/toolkit/ui.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace ui::dropdown {

inline constexpr toolkit::Color32 kAmber = toolkit::Color32::from_rgb(0xDA, 0x87, 0x0B);
inline constexpr float kButtonHeight = 40.0f;
inline constexpr float kMinButtonWidth = 132.0f;
inline constexpr float kRowHeight = 36.0f;

// What names a dropdown within its region: a text, or a text with a flag or a number, so that
// one view can hold dropdowns of one name for several entities.
struct IdSource {
  std::string_view text;
  std::optional<std::uint64_t> salt;
  IdSource(std::string_view t) : text(t) {} // NOLINT: a plain text is the common case
  IdSource(const char *t) : text(t) {}      // NOLINT
  IdSource(std::string_view t, bool flag) : text(t), salt(flag ? 1 : 0) {}
  IdSource(std::string_view t, std::int64_t n) : text(t), salt(static_cast<std::uint64_t>(n)) {}
  // No number stands for itself (the smallest 64-bit integer is no id of an entity).
  IdSource(std::string_view t, std::optional<std::int64_t> n)
      : text(t), salt(static_cast<std::uint64_t>(n.value_or(INT64_MIN))) {}
  toolkit::Id in(toolkit::Id region) const {
    const toolkit::Id id = region.with(text);
    return salt ? id.with(*salt) : id;
  }
};

struct PopupBounds {
  toolkit::Rect rect;
  bool upward = false;
};

// Where the full panel goes for a button at anchor: below it when the rows fit there, otherwise
// on the side with more room (downward on a tie), 6 points from the button.
PopupBounds popup_bounds(toolkit::Rect anchor, toolkit::Rect screen, std::size_t item_count);

void paint_button(toolkit::Ui &ui, toolkit::Rect rect, std::string_view label, bool open, bool dark,
                  float openness, float hover);
void paint_popup(toolkit::Ui &ui, toolkit::Rect rect, bool dark, float openness);
void paint_item(toolkit::Ui &ui, toolkit::Rect rect, std::string_view label, bool selected,
                bool dark, float hover, float openness);

// The openness spring of the animation module, under this module's name.
inline float animated_openness(toolkit::Context &ctx, toolkit::Id id, bool open) {
  return animation::spring_openness(ctx, id, open);
}

// The options as the untyped core sees them.
struct Rows {
  std::size_t count = 0;
  toolkit::FunctionRef<std::string_view(std::size_t)> label;
  toolkit::FunctionRef<bool(std::size_t)> selected;
};

// One pass of a dropdown over untyped rows; `chosen` is set to the row picked this pass.
toolkit::Response show(toolkit::Ui &ui, const IdSource &source, std::string_view current_label,
                       const Rows &rows, float width, std::optional<std::size_t> &chosen);

// One pass of the dropdown. Options are (value, label) pairs in display order (`first` and
// `second`, the label convertible to a text view). In the pass in which a row is chosen (the
// current one too) the value is replaced and the button's response is marked changed.
template <class T, class Options>
toolkit::Response animated_dropdown(toolkit::Ui &ui, const IdSource &source, T &current,
                                    std::string_view current_label, const Options &options,
                                    float width) {
  const auto label = [&](std::size_t i) -> std::string_view { return options[i].second; };
  const auto selected = [&](std::size_t i) { return options[i].first == current; };
  std::optional<std::size_t> chosen;
  toolkit::Response response =
      show(ui, source, current_label, Rows{std::size(options), label, selected}, width, chosen);
  if (chosen) current = options[*chosen].first;
  return response;
}

} // namespace ui::dropdown
