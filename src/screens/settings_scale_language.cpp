// The scale and language pages of the settings window. The scale lives only in the application
// state and is applied to the window as its pixels per point; the language is switched through
// `set_language`, which also stores it in the install options.
#include <algorithm>
#include <cmath>

#include "app/messenger_app.hpp"
#include "screens/settings_window.hpp"
#include "ui/buttons.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/slider.hpp"
#include "ui/toolkit/zoom.hpp"

namespace app {

namespace settings_ui = screens::settings_window;
using client_core::localization::AppLanguage;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Ui;

namespace {

// One line of text at `size` points, as wide as it is.
void sized_text(Ui &ui, std::string_view text, float size, Color32 colour) {
  auto galley =
      ui.ctx().fonts().layout_text(text, FontId{size, FontFamily::proportional()}, colour);
  const Rect r = ui.allocate_space(galley->size());
  ui.painter().galley(r.min, std::move(galley), colour);
}

} // namespace

void MessengerApp::apply_interface_scale(ui::toolkit::Context &ctx, float scale) {
  // Every path in keeps the range, whatever the caller was given.
  interface_scale = std::clamp(std::isfinite(scale) ? scale : 1.0f, settings_ui::min_scale,
                               settings_ui::max_scale);
  ui::toolkit::set_pixels_per_point(ctx, interface_scale);
}

void MessengerApp::settings_scale_page(Ui &ui) {
  ui::toolkit::Context &ctx = ui.ctx();
  settings_rows::settings_page_header(ui, tr("Масштаб", "Scale"), tr("Назад", "Back"),
                                      window_layer.settings_page);
  ui.add_space(12.0f);
  ui.colored_label(settings_ui::text_colour, tr("Масштаб интерфейса", "Interface scale"));
  ui.add_space(8.0f);
  ui.horizontal([&](Ui &row) {
    sized_text(row, "80%", 12.0f, settings_ui::secondary_colour);
    const auto slider = ui::slider::accent_slider(row, interface_scale,
                                                  {settings_ui::min_scale, settings_ui::max_scale},
                                                  settings_ui::scale_step, 170.0f);
    ui::probe::record(ctx, "settings-scale-slider", slider);
    // While dragged only the percentage follows; a click, a key or the release applies.
    if ((slider.changed && !slider.dragged) || slider.drag_stopped)
      apply_interface_scale(ctx, interface_scale);
    sized_text(row, settings_ui::percent_text(interface_scale), 14.0f, settings_ui::accent_colour);
  });
  ui.add_space(8.0f);
  sized_text(ui,
             tr("Масштаб применяется после отпускания слайдера или кнопкой ниже.",
                "Scale is applied after releasing the slider or with the button below."),
             12.0f, settings_ui::secondary_colour);
  ui.add_space(6.0f);
  ui.horizontal([&](Ui &row) {
    if (buttons::text_button(row, tr("Применить", "Apply"), true, "settings-scale-apply").clicked)
      apply_interface_scale(ctx, interface_scale);
    if (buttons::text_button(row, "90%", true, "settings-scale-90").clicked)
      apply_interface_scale(ctx, 0.9f);
    if (buttons::text_button(row, "100%", true, "settings-scale-100").clicked)
      apply_interface_scale(ctx, 1.0f);
    if (buttons::text_button(row, "110%", true, "settings-scale-110").clicked)
      apply_interface_scale(ctx, 1.1f);
  });
  ui.add_space(8.0f);
  if (buttons::text_button(ui, tr("Сбросить", "Reset"), true, "settings-scale-reset").clicked)
    apply_interface_scale(ctx, 1.0f);
}

void MessengerApp::settings_language_page(Ui &ui) {
  settings_rows::settings_page_header(ui, tr("Язык", "Language"), tr("Назад", "Back"),
                                      window_layer.settings_page);
  ui.add_space(12.0f);
  const auto russian = settings_rows::settings_language_row(ui, "Русский", "Russian", !english());
  ui::probe::record(ui.ctx(), "settings-language-ru", russian);
  if (russian.clicked) set_language(AppLanguage::Russian);
  const auto english_row =
      settings_rows::settings_language_row(ui, "English", "English", english());
  ui::probe::record(ui.ctx(), "settings-language-en", english_row);
  if (english_row.clicked) set_language(AppLanguage::English);
}

} // namespace app
