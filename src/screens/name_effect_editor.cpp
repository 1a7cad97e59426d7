// The customization window's name effect panel: the style, its strength, particles and palette of
// the current target's `NameEffect`, edited in place, with a live preview of the name. Every
// slider's range is the effect's accepted range, so an edited effect is always valid.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/profile_windows.hpp"
#include "ui/color_picker.hpp"
#include "ui/pills.hpp"
#include "ui/probe.hpp"
#include "ui/slider.hpp"
#include "ui/system_windows.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::profile_windows {

using shared::name_effects::NameEffect;
using shared::name_effects::NameStyle;

float effect_slider_width(float available_width) {
  return std::clamp(available_width - 72.0f, 32.0f, 180.0f);
}

bool shows_particle_controls(const NameEffect &effect) {
  return effect.particles || effect.style == NameStyle::frost || effect.style == NameStyle::fire ||
         effect.style == NameStyle::constellation || effect.style == NameStyle::star_dust;
}

bool shows_palette_controls(const NameEffect &effect) {
  return effect.animated_gradient || effect.style == NameStyle::gradient_flow;
}

NameEffect &target_effect(State &state, AppearanceTarget target) {
  if (chat_appearance::Slot *slot = chat_appearance::slot(state.chat_looks, target))
    return slot->effect;
  return state.profile_editor.username_effect;
}

} // namespace screens::profile_windows

namespace app {

namespace pw = screens::profile_windows;
using shared::name_effects::NameEffect;
using shared::name_effects::NameStyle;
using ui::toolkit::Color32;
using ui::toolkit::Ui;

namespace {

struct StyleLabel {
  NameStyle style;
  std::string_view english;
  std::string_view russian;
};
constexpr std::array<StyleLabel, 10> kStyleLabels{{
    {NameStyle::classic, "Classic", "Классика"},
    {NameStyle::holographic, "Holographic", "Голограмма"},
    {NameStyle::glitch, "Glitch", "Глитч"},
    {NameStyle::frost, "Frost", "Иней"},
    {NameStyle::fire, "Fire", "Пламя"},
    {NameStyle::constellation, "Constellation", "Созвездие"},
    {NameStyle::neon_glow, "Neon Glow", "Неоновое свечение"},
    {NameStyle::gradient_flow, "Gradient Flow", "Перелив оттенков"},
    {NameStyle::metallic_shine, "Metallic Shine", "Металлический блик"},
    {NameStyle::star_dust, "Star Dust", "Звёздная пыль"},
}};

Color32 opaque(const shared::name_effects::Rgb &rgb) {
  return Color32::from_rgb(rgb[0], rgb[1], rgb[2]);
}
// Only red, green and blue are stored.
void store(shared::name_effects::Rgb &rgb, Color32 colour) { rgb = {colour.r, colour.g, colour.b}; }

void probe(Ui &ui, const std::string &id, const ui::toolkit::Response &response) {
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), id, response);
}

void float_slider(Ui &ui, std::string_view id, float &value, std::pair<float, float> range,
                  float width) {
  probe(ui, std::string(id), ui::slider::accent_slider(ui, value, range, std::nullopt, width));
}

void whole_slider(Ui &ui, std::string_view id, std::uint8_t &value, int lo, int hi, float width) {
  float v = static_cast<float>(value);
  const auto response = ui::slider::accent_slider(
      ui, v, {static_cast<float>(lo), static_cast<float>(hi)}, 1.0f, width);
  probe(ui, std::string(id), response);
  if (response.changed)
    value = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), lo, hi));
}

} // namespace

std::string MessengerApp::customization_preview_name() const {
  const pw::AppearanceTarget target = profile_windows.customization_target;
  switch (target.kind) {
  case pw::AppearanceTarget::Profile: {
    const std::string_view name = profile_windows.profile_editor.username;
    const std::string_view bare =
        common::utf8::trim(name.substr(std::min(name.find_first_not_of('@'), name.size())));
    // Blank: the preview card shows "@username".
    return bare.empty() ? std::string() : "@" + std::string(bare);
  }
  case pw::AppearanceTarget::NewChat:
    return new_chat.title;
  case pw::AppearanceTarget::Chat:
    break;
  }
  const auto found = std::ranges::find(chats, target.chat_id, &client_core::models::Chat::id);
  return found == chats.end() ? std::string() : found->title;
}

void MessengerApp::name_effect_editor(Ui &ui) {
  pw::State &p = profile_windows;
  NameEffect &effect = pw::target_effect(p, p.customization_target);
  const float width = pw::effect_slider_width(ui.available_size().x);
  ui::toolkit::Frame::group(ui.style()).show(ui, [&](Ui &panel) {
    panel.colored_label(panel.visuals().text_color(), tr("Эффекты имени · видны участникам",
                                                         "Name effects · visible to participants"));
    // The styles in a row that wraps at the panel's edge.
    const float room = panel.available_size().x;
    std::size_t next = 0;
    while (next < kStyleLabels.size()) {
      panel.horizontal([&](Ui &row) {
        float used = 0.0f;
        while (next < kStyleLabels.size()) {
          const StyleLabel &s = kStyleLabels[next];
          const std::string label = tr(s.russian, s.english);
          const float w = pills::pill_width(label) + row.style().spacing.item_spacing.x;
          if (used > 0.0f && used + w > room) break;
          used += w;
          const auto response = pills::pill(row, label, effect.style == s.style);
          probe(row, "name-effect-style#" + std::to_string(next), response);
          if (response.clicked) effect.style = s.style;
          ++next;
        }
      });
    }
    panel.label(tr("Интенсивность", "Intensity"));
    float_slider(panel, "name-effect-intensity", effect.intensity, {0.0f, 1.0f}, width);
    probe(panel, "name-effect-particles",
          toggle_rows::glass_checkbox(panel, effect.particles, tr("Частицы", "Particles")));
    if (pw::shows_particle_controls(effect)) {
      ui::toolkit::Frame chip;
      chip.inner_margin = {9.0f, 9.0f, 7.0f, 7.0f};
      chip.corner_radius = ui::toolkit::CornerRadius::same(std::uint8_t{8});
      chip.fill = Color32::from_rgb(255, 255, 255);
      // The white chip and its dark text look the same in either theme.
      std::optional<ui::system_windows::PreserveColors> keep(
          ui::system_windows::preserve_colors(panel.painter()));
      const auto framed = chip.show(panel, [&](Ui &inside) {
        Color32 colour = opaque(effect.particle_color);
        username_color_chip(inside, tr("Цвет частиц", "Particle color"), colour);
        store(effect.particle_color, colour);
      });
      keep.reset();
      probe(panel, "name-effect-particle-color", framed.response);
      panel.label(tr("Плотность", "Density"));
      whole_slider(panel, "name-effect-density", effect.density, 1, 80, width);
      panel.label(tr("Скорость частиц", "Particle speed"));
      float_slider(panel, "name-effect-particle-speed", effect.particle_speed, {0.1f, 4.0f}, width);
    }
    probe(panel, "name-effect-rotating",
          toggle_rows::glass_checkbox(panel, effect.animated_gradient,
                                      tr("Вращающийся градиент", "Rotating gradient")));
    if (pw::shows_palette_controls(effect)) {
      panel.label(tr("Количество цветов", "Color count"));
      whole_slider(panel, "name-effect-count", effect.count, 2, 6, width);
      panel.horizontal([&](Ui &row) {
        const std::size_t shown = std::min<std::size_t>(effect.count, effect.colors.size());
        for (std::size_t i = 0; i < shown; ++i) {
          row.push_id("name-effect-colour-" + std::to_string(i), [&](Ui &slot) {
            Color32 colour = opaque(effect.colors[i]);
            probe(slot, "name-effect-color#" + std::to_string(i),
                  ui::color_picker::color_picker_button(slot, colour));
            store(effect.colors[i], colour);
          });
        }
      });
    }
    panel.label(tr("Скорость анимации", "Animation speed"));
    float_slider(panel, "name-effect-rotation-speed", effect.rotation_speed, {0.02f, 2.0f}, width);
    // The user's own colours, for chats too.
    const pw::ProfileEditor &e = p.profile_editor;
    name_effect_ui::UsernamePaint paint;
    paint.start = e.username_start_color;
    if (e.username_gradient) paint.end = e.username_end_color;
    paint.effect = effect;
    username_color_preview(panel, customization_preview_name(), paint);
  });
}

} // namespace app
