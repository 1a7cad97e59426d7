/*
 * Builds the two stock colour sets and turns a Shadow into a blurred RectShape. dark() and light()
 * each start from a default Visuals and fill its widget states through state(), so neither builds
 * on the other, and a field left out of one keeps the header's default there. Corner radii and the
 * two optional text colours are left that way in both.
 */
#include "ui/toolkit/style.hpp"

namespace ui::toolkit {

// With offset (10, 20), blur 15 and spread 0, a rectangle from (0, 0) to (100, 50) gives one from
// (10, 20) to (110, 70) whose fade reaches 7.5 points past its edges.
RectShape Shadow::as_shape(const Rect &rect, CornerRadius radius) const {
  RectShape s;
  s.rect = rect.translated(offset).expanded(spread);
  const auto grow = [this](std::uint8_t r) {
    // Corners grow with the spread to follow the larger outline. The clamp keeps the cast in
    // range, also for a negative spread, and the cast drops fractions: radius 6 with spread 2.5
    // gives 8.
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(r) + spread, 0.0f, 255.0f));
  };
  s.corner_radius = {grow(radius.nw), grow(radius.ne), grow(radius.sw), grow(radius.se)};
  s.fill = color;
  s.blur_width = blur;
  return s;
}

namespace {

WidgetVisuals state(Color32 bg, Color32 weak, Stroke bg_stroke, Stroke fg, float expansion = 0) {
  WidgetVisuals v;
  v.bg_fill = bg;
  v.weak_bg_fill = weak;
  v.bg_stroke = bg_stroke;
  v.fg_stroke = fg;
  v.expansion = expansion;
  return v;
}

} // namespace

Visuals Visuals::dark() {
  Visuals v;
  v.dark_mode = true;
  // The last stroke's colour doubles as the text colour: text_color() reads it while no override
  // is set, and weak_text() derives from that.
  v.widgets.noninteractive = state(Color32::from_gray(27), Color32::from_gray(27),
                                   {1, Color32::from_gray(60)}, {1, Color32::from_gray(140)});
  v.widgets.inactive =
      state(Color32::from_gray(60), Color32::from_gray(60), {}, {1, Color32::from_gray(180)});
  v.widgets.hovered = state(Color32::from_gray(70), Color32::from_gray(70),
                            {1, Color32::from_gray(150)}, {1.5f, Color32::from_gray(240)}, 1);
  v.widgets.active =
      state(Color32::from_gray(55), Color32::from_gray(55), {1, kWhite}, {2, kWhite}, 1);
  // The one state in this set whose weak fill differs from its fill.
  v.widgets.open = state(Color32::from_gray(45), Color32::from_gray(27),
                         {1, Color32::from_gray(60)}, {1, Color32::from_gray(210)});
  v.selection_bg = Color32::from_rgb(0, 92, 128);
  v.selection_stroke = {1, Color32::from_rgb(192, 222, 255)};
  v.hyperlink_color = Color32::from_rgb(90, 170, 255);
  v.faint_bg_color = Color32::from_gray(35);
  v.extreme_bg_color = Color32::from_gray(10);
  v.window_fill = Color32::from_gray(27);
  v.window_stroke = {1, Color32::from_gray(60)};
  v.window_shadow = {{10, 20}, 15, 0, Color32::from_black_alpha(96)};
  v.panel_fill = Color32::from_gray(27);
  v.popup_shadow = {{6, 10}, 8, 0, Color32::from_black_alpha(96)};
  v.modal_backdrop = Color32::from_black_alpha(100);
  v.scroll_bar_color = Color32::from_gray(120);
  return v;
}

Visuals Visuals::light() {
  Visuals v;
  // Must be set, as dark_mode defaults to true.
  v.dark_mode = false;
  v.widgets.noninteractive = state(Color32::from_gray(248), Color32::from_gray(248),
                                   {1, Color32::from_gray(190)}, {1, Color32::from_gray(80)});
  v.widgets.inactive =
      state(Color32::from_gray(230), Color32::from_gray(230), {}, {1, Color32::from_gray(60)});
  // Hovering darkens the fill here, 230 to 220, where dark() lightens it, 60 to 70.
  v.widgets.hovered = state(Color32::from_gray(220), Color32::from_gray(220),
                            {1, Color32::from_gray(105)}, {1.5f, kBlack}, 1);
  v.widgets.active =
      state(Color32::from_gray(165), Color32::from_gray(165), {1, kBlack}, {2, kBlack}, 1);
  v.widgets.open = state(Color32::from_gray(220), Color32::from_gray(220),
                         {1, Color32::from_gray(160)}, {1, kBlack});
  v.selection_bg = Color32::from_rgb(144, 209, 255);
  v.selection_stroke = {1, Color32::from_rgb(0, 83, 125)};
  v.hyperlink_color = Color32::from_rgb(0, 155, 255);
  v.faint_bg_color = Color32::from_gray(245);
  v.extreme_bg_color = kWhite;
  v.window_fill = Color32::from_gray(248);
  v.window_stroke = {1, Color32::from_gray(190)};
  v.window_shadow = {{10, 20}, 15, 0, Color32::from_black_alpha(25)};
  v.panel_fill = Color32::from_gray(248);
  v.popup_shadow = {{6, 10}, 8, 0, Color32::from_black_alpha(25)};
  v.modal_backdrop = Color32::from_black_alpha(100);
  v.scroll_bar_color = Color32::from_gray(140);
  return v;
}

} // namespace ui::toolkit
