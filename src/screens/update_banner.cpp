// The update banner: a rounded strip with a drifting blue-to-orange gradient, the status's title
// and subtitle, pulsing dots while downloading, and the release's details on hover.
#include "screens/update_banner.hpp"

#include <algorithm>
#include <cmath>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "ui/chat_rows.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::update_banner {
namespace {

namespace st = app::update_state::status;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

using common::utf8::trimmed;

// Absent and blank text both become nullopt, so callers add a line on a plain truth test and never
// show an empty one.
std::optional<std::string> present(const std::optional<std::string> &text) {
  if (!text || common::utf8::is_blank(*text)) return std::nullopt;
  return trimmed(*text);
}

std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Signed distance from p to the edge of the rounded rectangle (negative inside).
float rounded_distance(Vec2 p, Rect rect, float radius) {
  // qx and qy are measured from the core left after taking the radius off each side. For a 200 by
  // 58 strip with radius 29, the centre gives qx -71 and qy 0, so -29; the middle of the right
  // edge gives 29 - 29 = 0; the bounding corner gives hypot(29, 29) - 29, about 12 outside.
  const Vec2 c = rect.center();
  const float qx = std::abs(p.x - c.x) - (rect.width() * 0.5f - radius);
  const float qy = std::abs(p.y - c.y) - (rect.height() * 0.5f - radius);
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

constexpr float edge_feather = 1.5f;

// Lays a grid over the full rectangle whose vertices carry the gradient; the rounded ends come
// from vertex alpha alone. h is the hover amount from 0 to 1 and lifts the alpha from 210 to 244.
void paint_background(ui::toolkit::Painter &painter, Rect rect, float radius, double now, float h) {
  const float w = rect.width();
  const float ht = rect.height();
  if (w <= 1.0f || ht <= 1.0f) return;
  const int columns = std::clamp(static_cast<int>(std::ceil(w / 2.0f)), 48, 360);
  const int rows = std::clamp(static_cast<int>(std::ceil(ht / 2.0f)), 32, 180);
  // Swings between 0 and 0.14 in about 8.7 seconds. Added to 0.86 * f it takes the right end to 1
  // at most, so the gradient slides without running into the clamp.
  const double drift = 0.14 * (0.5 + 0.5 * std::sin(0.72 * now));
  const double alpha = (210.0 + 34.0 * h) * painter.opacity();
  ui::toolkit::MeshShape &mesh = painter.add_mesh();
  for (int row = 0; row <= rows; ++row) {
    const float y = rect.min.y + ht * static_cast<float>(row) / static_cast<float>(rows);
    for (int column = 0; column <= columns; ++column) {
      const float f = static_cast<float>(column) / static_cast<float>(columns);
      const Vec2 p{rect.min.x + w * f, y};
      const double s = std::clamp(0.86 * f + drift, 0.0, 1.0);
      const float coverage =
          std::clamp(0.5f - rounded_distance(p, rect, radius) / edge_feather, 0.0f, 1.0f);
      mesh.vertices.push_back(
          {p,
           {},
           Color32::from_rgba_unmultiplied(byte(42 + 176 * s), byte(139 - 4 * s),
                                           byte(224 - 213 * s), byte(alpha * coverage))});
    }
  }
  // A row holds columns + 1 vertices, pushed row by row above; with 150 columns, vertex (1, 0) is
  // number 151.
  const auto index = [columns](int row, int column) {
    return static_cast<std::uint32_t>(row * (columns + 1) + column);
  };
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column)
      mesh.indices.insert(mesh.indices.end(),
                          {index(row, column), index(row, column + 1), index(row + 1, column + 1),
                           index(row, column), index(row + 1, column + 1), index(row + 1, column)});
}

void paint_text(ui::toolkit::Painter &painter, Vec2 left_centre, std::string_view text, float size,
                Color32 colour) {
  auto galley =
      painter.ctx().fonts().layout_text(text, FontId{size, FontFamily::proportional()}, colour);
  const Vec2 extent = galley->size();
  painter.galley({left_centre.x, left_centre.y - extent.y * 0.5f}, std::move(galley), colour);
}

// The text as it fits into `room` points: cut shorter than its row of characters when the
// banner is too narrow for that row.
std::string fitted(ui::toolkit::Painter &painter, const std::string &text, float size, float room) {
  const FontId font{size, FontFamily::proportional()};
  // Measures with a real layout, so size has to equal the one later given to paint_text; the
  // colour has no effect on the width.
  const auto width = [&](const std::string &t) {
    return painter.ctx().fonts().layout_text(t, font, ui::toolkit::kWhite)->size().x;
  };
  if (width(text) <= room) return text;
  // Drops one character at a time, with a layout per try, and keeps the first cut that fits. Four
  // characters is the floor, returned even when they are wider than the room.
  for (std::size_t chars = subtitle_chars; chars > 4; --chars) {
    std::string cut = chat_rows::one_line_text(text, chars);
    if (width(cut) <= room) return cut;
  }
  return chat_rows::one_line_text(text, 4);
}

} // namespace

std::string release_hover_text(const app::update_manifest::UpdateManifest &manifest) {
  std::string text = "Version " + trimmed(manifest.version);
  if (const auto channel = present(manifest.channel)) text += "\nChannel " + *channel;
  // The build date stands in only when the build is absent or blank, so the two never appear
  // together.
  if (const auto build = present(manifest.build))
    text += "\nBuild " + *build;
  else if (const auto date = app::update_manifest::update_manifest_build_date_label(manifest);
           date && !date->empty())
    text += "\nBuild date " + *date;
  if (const auto notes = present(manifest.notes)) text += "\n" + *notes;
  return text;
}

// The braces fill BannerTexts by position, ending with reacts_to_hover and activity_dots; swapping
// fields of the same type there would change the meaning here without a compile error.
std::optional<BannerTexts> banner_texts(const app::update_state::UpdateStatus &status,
                                        const Translate &tr) {
  using app::update_manifest::update_manifest_version_label;
  if (const auto *s = std::get_if<st::Available>(&status))
    return BannerTexts{tr("Доступна новая версия", "New version available"),
                       "Update Velmora " + update_manifest_version_label(s->manifest),
                       release_hover_text(s->manifest), true, false};
  if (const auto *s = std::get_if<st::Downloading>(&status))
    return BannerTexts{tr("Загрузка обновления", "Downloading update"),
                       "Velmora " + update_manifest_version_label(s->manifest),
                       release_hover_text(s->manifest), false, true};
  if (const auto *s = std::get_if<st::Ready>(&status))
    return BannerTexts{tr("Обновление готово", "Update is ready"),
                       tr("Перезапустить и установить", "Restart and install") + " " +
                           trimmed(s->downloaded.manifest.version),
                       release_hover_text(s->downloaded.manifest), true, false};
  if (std::holds_alternative<st::Installing>(status))
    return BannerTexts{tr("Установка обновления", "Installing update"),
                       tr("Velmora перезапустится", "Velmora will restart"), "Update Velmora",
                       false, false};
  if (const auto *s = std::get_if<st::Failed>(&status))
    return BannerTexts{tr("Не удалось обновить", "Update failed"),
                       chat_rows::one_line_text(s->error, subtitle_chars), "Update Velmora", true,
                       false};
  return std::nullopt;
}

} // namespace screens::update_banner

namespace app {

using ui::toolkit::Color32;
using ui::toolkit::Id;
using ui::toolkit::Rect;

ui::toolkit::Response MessengerApp::update_banner_row(ui::toolkit::Ui &ui, double now) {
  namespace banner = screens::update_banner;
  const auto texts = banner::banner_texts(
      update.status, [this](std::string_view ru, std::string_view en) { return tr(ru, en); });
  // The disabled response is how a caller can tell that there is no banner; returning before
  // allocate_space means no room is taken.
  if (!texts) {
    ui::toolkit::Response none;
    none.enabled = false;
    return none;
  }
  auto &ctx = ui.ctx();
  const Rect rect = ui.allocate_space({ui.available_size().x, banner::banner_height});
  ui::toolkit::Response response =
      ui.interact(rect, Id::from_text("update-banner"), ui::toolkit::Sense::click_only());
  // The title is part of the animation's id, so each title fades from its own state. A status that
  // doesn't react to hover keeps the target false even with the pointer over the strip.
  const float h =
      std::clamp(ctx.animate_bool(Id::from_text("update-banner-hover").with(texts->title),
                                  response.hovered && texts->reacts_to_hover),
                 0.0f, 1.0f);
  auto &painter = ui.painter();
  const float radius =
      std::min(std::clamp(std::round(rect.height() * 0.5f), 1.0f, 255.0f), rect.width() * 0.5f);
  screens::update_banner::paint_background(painter, rect, radius, now, h);
  painter.rect_stroke(rect.shrunk(0.5f), ui::toolkit::CornerRadius::same(radius),
                      {1.0f, Color32::from_rgba_unmultiplied(
                                 255, 255, 255, Color32::alpha_from_float(86 + 58 * h))});
  screens::update_banner::paint_text(painter, {rect.min.x + 18, rect.min.y + 16}, texts->title,
                                     13.5f, ui::toolkit::kWhite);
  // Clear of the rounded end, and of the dots while they show.
  const float room = rect.width() - 18 - (texts->activity_dots ? 34.0f : radius * 0.6f);
  // On a 300-point strip with radius 29 the room is 248 points beside the dots and 264.6 without
  // them. The 12-point size is passed twice so that the measured and painted widths agree.
  screens::update_banner::paint_text(
      painter, {rect.min.x + 18, rect.min.y + 38},
      screens::update_banner::fitted(painter, texts->subtitle, 12.0f, room), 12.0f,
      Color32::from_rgba_unmultiplied(255, 255, 255, 218));
  if (texts->activity_dots) {
    const float middle = rect.center().y;
    // Paired by index with the offsets from the right edge. A larger phase peaks earlier, so the
    // pulse starts at the rightmost dot and travels left, repeating about every 2.1 seconds; the
    // alpha moves between 120 and 215.
    const double phases[] = {0.0, 0.7, 1.4};
    const float offsets[] = {24, 17, 10};
    for (int i = 0; i < 3; ++i) {
      const double pulse = 0.5 + 0.5 * std::sin(3.0 * now + phases[i]);
      painter.circle_filled({rect.max.x - offsets[i], middle}, 2.2f,
                            Color32::from_rgba_unmultiplied(
                                255, 255, 255, static_cast<std::uint8_t>(120 + 95 * pulse)));
    }
  }
  // Not tied to reacts_to_hover: the details also appear while downloading or installing, when the
  // strip doesn't brighten.
  if (response.hovered) ctx.show_hover_text(texts->hover);
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "update-banner", response);
  return response;
}

} // namespace app
