#include "calls_ui/voice_widget.hpp"

#include <algorithm>
#include <cmath>

#include "common/json.hpp"

#include "app/desktop_notifications.hpp"
#include "app/notification_popup.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "shared/name_effects.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/ui.hpp"

namespace calls_ui {
namespace {

namespace jw = common::json_writer;
namespace sj = common::strict_json;
namespace tk = ui::toolkit;
using json = nlohmann::json;

template <class T>
std::expected<T, std::string> field(sj::ObjectReader &reader, std::string_view key) {
  return reader.required<T>(key);
}

std::expected<VoiceWidgetStyle, std::string> style_from_json(const json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(reader.error());
  const json *border = reader->raw("border");
  const json *background = reader->raw("background");
  if (border->is_null() || background->is_null())
    return std::unexpected(std::string("missing field `border` or `background`"));
  auto b = rgba_from_json(*border, "border");
  if (!b) return std::unexpected(b.error());
  auto f = rgba_from_json(*background, "background");
  if (!f) return std::unexpected(f.error());
  return VoiceWidgetStyle{*b, *f};
}

std::expected<VoiceWidgetRow, std::string> row_from_json(const json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(reader.error());
  VoiceWidgetRow row;
  auto name = field<std::string>(*reader, "name");
  if (!name) return std::unexpected(name.error());
  row.name = std::move(*name);
  if (!reader->has("avatar")) return std::unexpected(std::string("missing field `avatar`"));
  auto avatar = reader->optional<std::string>("avatar");
  if (!avatar) return std::unexpected(avatar.error());
  row.avatar = std::move(*avatar);
  for (auto [key, flag] : {std::pair{"speaking", &row.speaking}, std::pair{"muted", &row.muted},
                           std::pair{"deafened", &row.deafened}, std::pair{"live", &row.live}}) {
    auto v = field<bool>(*reader, key);
    if (!v) return std::unexpected(v.error());
    *flag = *v;
  }
  if (!reader->has("start") || !reader->has("end") || !reader->has("effect"))
    return std::unexpected(std::string("missing field `start`, `end` or `effect`"));
  auto start = rgba_from_json(*reader->raw("start"), "start");
  if (!start) return std::unexpected(start.error());
  row.start = *start;
  if (const json *end = reader->raw("end"); !end->is_null()) {
    auto e = rgba_from_json(*end, "end");
    if (!e) return std::unexpected(e.error());
    row.end = *e;
  }
  const json *effect = reader->raw("effect");
  if (!effect->is_object()) return std::unexpected(std::string("`effect` is not an object"));
  row.effect = effect->dump();
  return row;
}

void append_row(std::string &out, const VoiceWidgetRow &row) {
  jw::ObjectWriter w(out);
  w.string("name", row.name);
  w.nullable_string("avatar", row.avatar);
  w.boolean("speaking", row.speaking);
  w.boolean("muted", row.muted);
  w.boolean("deafened", row.deafened);
  w.boolean("live", row.live);
  w.value("start", [&](std::string &o) { append_rgba(o, row.start); });
  w.value("end", [&](std::string &o) {
    if (row.end)
      append_rgba(o, *row.end);
    else
      o += "null";
  });
  // Only an object read back by the strict reader goes out verbatim.
  w.value("effect", [&](std::string &o) {
    const auto parsed = sj::parse(row.effect);
    o += parsed && parsed->is_object() ? parsed->dump() : std::string("{}");
  });
  w.close();
}

tk::Color32 colour(const Rgba &c) {
  return tk::Color32::from_rgba_unmultiplied(c[0], c[1], c[2], c[3]);
}

Rgba mix(const Rgba &a, const Rgba &b, float t) {
  Rgba out{};
  for (std::size_t i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>(std::lround(a[i] + (b[i] - a[i]) * t));
  return out;
}

const tk::FontId &name_font() {
  static const tk::FontId font{overlay_name_size, tk::FontFamily::proportional()};
  return font;
}

// The name in its colour, or with the gradient spread over its characters.
tk::LayoutJob name_job(const VoiceWidgetRow &row) {
  tk::LayoutJob job;
  tk::TextFormat format;
  format.font = name_font();
  if (!row.end) {
    format.color = colour(row.start);
    job.append(row.name, format);
    return job;
  }
  const std::size_t count = std::max<std::size_t>(common::utf8::char_count(row.name), 1);
  std::size_t index = 0;
  for (std::size_t pos = 0; pos < row.name.size(); ++index) {
    const std::size_t length = common::utf8::char_length(row.name, pos);
    const float t = count > 1 ? static_cast<float>(index) / static_cast<float>(count - 1) : 0.0f;
    format.color = colour(mix(row.start, *row.end, t));
    job.append(std::string_view(row.name).substr(pos, length), format);
    pos += length;
  }
  return job;
}

std::optional<std::string> overlay_avatar_key(const std::optional<std::string> &value) {
  return "voice-overlay-avatar-" + std::to_string(std::hash<std::string>{}(*value));
}

std::optional<std::uint64_t> avatar_texture(AvatarTextures &cache, tk::Context &ctx,
                                            const std::optional<std::string> &value) {
  if (!value || common::utf8::is_blank(*value)) return std::nullopt;
  const std::string *key = cache.key_for(cache.avatar_keys, *value, overlay_avatar_key);
  if (key == nullptr) return std::nullopt;
  if (const auto found = cache.textures.find(*key); found != cache.textures.end())
    return found->second.id;
  if (cache.resting(*key)) return std::nullopt;
  // Peers choose these values: only inline images, the built-in logo and our own cache files.
  std::optional<std::uint64_t> texture;
  auto pixels = notifications::load_popup_avatar(*value);
  if (pixels)
    texture = ui::icons::upload_texture(ctx, *key, pixels->width, pixels->height, pixels->rgba);
  if (texture)
    cache.textures.emplace(*key,
                           screens::avatars::SizedTexture{*texture, pixels->width, pixels->height});
  else
    cache.failed(*key, notifications::resolve_notification_avatar_path(*value));
  return texture;
}

void paint_marks(tk::Painter &painter, const VoiceWidgetRow &row, tk::Vec2 right_centre) {
  // Right to left: live, deafened, muted; each a small disc with its own colour.
  float x = right_centre.x;
  const auto mark = [&](tk::Color32 fill, std::string_view glyph) {
    painter.circle_filled({x, right_centre.y}, 7.0f, fill);
    painter.text({x, right_centre.y}, {0.5f, 0.5f}, glyph,
                 tk::FontId{8.5f, tk::FontFamily::proportional()}, tk::kWhite);
    x -= 17.0f;
  };
  if (row.live) mark(tk::Color32::from_rgb(220, 48, 64), "L");
  if (row.deafened) mark(tk::Color32::from_rgb(150, 92, 44), "D");
  if (row.muted) mark(tk::Color32::from_rgb(176, 58, 58), "M");
}

} // namespace

void append_rgba(std::string &out, const Rgba &c) {
  jw::append_array(out, c, [](std::string &o, std::uint8_t v) { jw::append_uint(o, v); });
}

std::expected<Rgba, std::string> rgba_from_json(const json &value, std::string_view name) {
  if (!value.is_array() || value.size() != 4)
    return std::unexpected("`" + std::string(name) + "` is not an array of 4 integers");
  Rgba out{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = sj::as<std::uint8_t>(value[i], name);
    if (!v) return std::unexpected(v.error());
    out[i] = *v;
  }
  return out;
}

void VoiceWidget::append_json(std::string &out) const {
  jw::ObjectWriter w(out);
  w.value("style", [&](std::string &o) {
    jw::ObjectWriter s(o);
    s.value("border", [&](std::string &c) { append_rgba(c, style.border); });
    s.value("background", [&](std::string &c) { append_rgba(c, style.background); });
    s.close();
  });
  w.value("opacity", [&](std::string &o) {
    if (std::isfinite(opacity))
      o += shared::name_effects::float_json(opacity);
    else
      o += "null";
  });
  w.value("rows", [&](std::string &o) { jw::append_array(o, rows, append_row); });
  w.close();
}

std::expected<VoiceWidget, std::string> VoiceWidget::from_json(const json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(reader.error());
  if (!reader->has("style") || !reader->has("rows"))
    return std::unexpected(std::string("missing field `style` or `rows`"));
  VoiceWidget voice;
  auto style = style_from_json(*reader->raw("style"));
  if (!style) return std::unexpected(style.error());
  voice.style = *style;
  auto opacity = reader->required<float>("opacity");
  if (!opacity) return std::unexpected(opacity.error());
  voice.opacity = *opacity;
  const json *rows = reader->raw("rows");
  if (!rows->is_array()) return std::unexpected(std::string("`rows` is not an array"));
  for (const json &item : *rows) {
    auto row = row_from_json(item);
    if (!row) return std::unexpected(row.error());
    voice.rows.push_back(std::move(*row));
  }
  return voice;
}

void VoiceWidget::paint(const VoiceWidget &voice, tk::Ui &ui, const tk::Rect &area,
                        AvatarTextures &avatars) {
  tk::Painter painter = ui.painter().with_clip_rect(area);
  painter.multiply_opacity(std::isfinite(voice.opacity) ? std::clamp(voice.opacity, 0.0f, 1.0f)
                                                        : 0.0f);
  if (!painter.is_visible()) return;
  const auto radius = tk::CornerRadius::same(std::uint8_t{14});
  painter.rect_filled(area, radius, colour(voice.style.background));
  painter.rect_stroke(area, radius, tk::Stroke{1.0f, colour(voice.style.border)});
  tk::Context &ctx = ui.ctx();
  float top = area.min.y + overlay_padding * 0.5f;
  for (const VoiceWidgetRow &row : voice.rows) {
    const tk::Rect place =
        tk::Rect::from_min_size({area.min.x + overlay_padding * 0.5f, top},
                                {area.width() - overlay_padding, overlay_row_height});
    top += overlay_row_height;
    if (place.min.y > area.max.y) break;
    const tk::Vec2 disc{place.min.x + 26.0f, place.center().y};
    constexpr float avatar_radius = 18.0f;
    if (row.speaking)
      painter.circle_stroke(disc, avatar_radius + 2.5f,
                            tk::Stroke{2.0f, tk::Color32::from_rgb(67, 214, 120)});
    if (const auto texture = avatar_texture(avatars, ctx, row.avatar)) {
      tk::RectShape image = tk::RectShape::filled(
          tk::Rect::from_min_size(disc - tk::Vec2{avatar_radius, avatar_radius},
                                  {avatar_radius * 2, avatar_radius * 2}),
          tk::CornerRadius::same(std::uint8_t{18}), tk::kWhite);
      image.fill_texture = *texture;
      painter.rect(std::move(image));
    } else {
      painter.circle_filled(disc, avatar_radius, tk::Color32::from_rgb(42, 139, 224));
      const std::string initial = row.name.empty()
                                      ? std::string("?")
                                      : row.name.substr(0, common::utf8::char_length(row.name, 0));
      painter.text(disc, {0.5f, 0.5f}, initial, tk::FontId{14.0f, tk::FontFamily::proportional()},
                   tk::kWhite);
    }
    const float name_left = disc.x + avatar_radius + 10.0f;
    const auto galley = ctx.fonts().layout_job(name_job(row));
    painter.with_clip_rect(tk::Rect{{name_left, place.min.y}, {place.max.x - 8.0f, place.max.y}})
        .galley({name_left, place.center().y - galley->size().y * 0.5f}, galley, tk::kWhite);
    paint_marks(painter, row, {place.max.x - 12.0f, place.center().y});
  }
}

namespace window {
float overlay_text_width(tk::Context &ctx, std::string_view text) {
  return ctx.fonts().layout_text(text, name_font(), tk::kWhite)->size().x;
}
} // namespace window

} // namespace calls_ui
