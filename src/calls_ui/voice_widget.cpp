/*
 * Turns the voice overlay into JSON, reads it back and paints it. Reading runs through two field
 * tables, `widget_fields` and `row_fields`, the first calling `read_row` for each participant; the
 * append functions write the same keys, so a change to one side needs the other. Painting goes
 * from `VoiceWidget::paint`, which works out opacity, row height and width, to
 * `window::paint_overlay_row`, which draws a single row. Avatars come from a cache handed in by
 * the caller, which also remembers failed loads, so the same cache has to be passed from frame to
 * frame.
 */
#include "calls_ui/voice_widget.hpp"

#include <algorithm>
#include <cmath>

#include "common/json.hpp"

#include "app/desktop_notifications.hpp"
#include "app/notification_popup.hpp"
#include "common/json_writer.hpp"
#include "common/record_reader.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "shared/name_effects.hpp"
#include "ui/icons.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/theme_painting.hpp"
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

namespace rr = common::record_reader;
using common::json_cursor::Cursor;
using shared::name_effects::NameEffect;

// Exactly four integers that fit in 0..255.
std::expected<Rgba, std::string> read_rgba(Cursor &cursor) {
  constexpr std::string_view expected = "an array of 4 integers 0-255";
  if (cursor.peek() != '[') return cursor.invalid_type(expected);
  if (auto r = cursor.enter(); !r) return std::unexpected(std::move(r.error()));
  Rgba colour{};
  std::size_t count = 0;
  bool first = true;
  while (true) {
    auto more = cursor.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // Tested before the element is read, so nothing is written past the fourth place:
    // `[1,2,3,4,5]` stops with "invalid length 5".
    if (count == colour.size())
      return cursor.fail("invalid length " + std::to_string(count + 1) + ", expected " +
                         std::string(expected));
    auto channel = rr::read_scalar<std::uint8_t>(cursor);
    if (!channel) return std::unexpected(std::move(channel.error()));
    colour[count++] = *channel;
  }
  cursor.leave();
  // Catches the short case: `[1,2,3]` leaves the loop with a count of 3 and is refused, so a
  // colour with unset channels is not returned.
  if (count != colour.size())
    return cursor.fail("invalid length " + std::to_string(count) + ", expected " +
                       std::string(expected));
  if (auto r = cursor.end_array(); !r) return std::unexpected(std::move(r.error()));
  return colour;
}

// One reader for both the plain colour and the optional one; the member's type decides whether
// null is accepted.
template <class Record, auto Member>
std::expected<void, std::string> stream_rgba(Record &record, Cursor &cursor, std::string_view) {
  using T = std::remove_cvref_t<decltype(record.*Member)>;
  // Has to be settled at compile time: a plain `Rgba` cannot be assigned `nullopt`, so an ordinary
  // `if` would not compile for `start`.
  if constexpr (!std::is_same_v<T, Rgba>) {
    // One letter is enough to choose this path, as no array begins with it; `read_literal` then
    // insists on the whole word.
    if (cursor.peek() == 'n') {
      if (auto r = cursor.read_literal("null"); !r) return r;
      record.*Member = std::nullopt;
      return {};
    }
  }
  auto colour = read_rgba(cursor);
  if (!colour) return std::unexpected(std::move(colour.error()));
  record.*Member = *colour;
  return {};
}

std::expected<void, std::string> stream_effect(VoiceWidgetRow &row, Cursor &cursor,
                                               std::string_view) {
  // The effect has a parser of its own that takes text, so its value is first read as a document
  // and then dumped for it.
  auto effect = rr::via_document<NameEffect>(
      cursor, [](const json &value) { return NameEffect::from_json(value.dump()); });
  if (!effect) return std::unexpected(std::move(effect.error()));
  row.effect = *effect;
  return {};
}

using R = VoiceWidgetRow;
// Binds each JSON key to its member. Only `end` may be absent; the colours and the effect have
// their own readers because they are not plain scalars.
const std::array<rr::Field<R>, 9> row_fields = {
    rr::field<R, &R::name>("name", rr::required),
    rr::field_required_in_array<R, &R::avatar>("avatar"),
    rr::field<R, &R::speaking>("speaking", rr::required),
    rr::field<R, &R::muted>("muted", rr::required),
    rr::field<R, &R::deafened>("deafened", rr::required),
    rr::field<R, &R::live>("live", rr::required),
    rr::Field<R>{"start", rr::required, nullptr, false, &stream_rgba<R, &R::start>},
    rr::Field<R>{"end", rr::not_required, nullptr, true, &stream_rgba<R, &R::end>},
    rr::Field<R>{"effect", rr::required, nullptr, false, &stream_effect},
};

std::expected<VoiceWidgetRow, std::string> read_row(Cursor &cursor) {
  return rr::read(cursor, "VoiceWidgetRow", row_fields);
}

using W = VoiceWidget;
const std::array<rr::Field<W>, 3> widget_fields = {
    rr::nested<W, &W::style, &chat_panel_styles::read_voice_widget_style>("style", rr::required),
    rr::field<W, &W::opacity>("opacity", rr::required),
    rr::nested<W, &W::rows, &read_row>("rows", rr::required),
};

// Writes the keys that `row_fields` reads. A missing end colour is written as null, which
// `stream_rgba` turns back into an empty value.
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
  w.value("effect", [&](std::string &o) { row.effect.append_json(o); });
  w.close();
}

// Shared by measuring and painting: a row's width is worked out from this font, so drawing the
// name in another would make it too wide or too narrow.
const tk::FontId &name_font() {
  static const tk::FontId font{overlay_name_size, tk::FontFamily::proportional()};
  return font;
}

constexpr tk::Color32 call_text = tk::Color32::from_rgb(236, 242, 250);
constexpr tk::Color32 alert_red = tk::Color32::from_rgb(238, 79, 97);
constexpr tk::Color32 speaking_green = tk::Color32::from_rgb(57, 215, 137);
// The largest avatar has a radius of 16.2, so it ends 39.6 from the row's left edge, 9 before the
// name.
constexpr float avatar_centre_x = 23.4f;
constexpr float name_left = 48.6f;
constexpr float icon_places = 52.2f;
constexpr float icon_side = 23.4f;

// The bytes are taken as already multiplied by their alpha and are not multiplied again.
tk::Color32 premultiplied(const Rgba &c) {
  return tk::Color32::from_rgba_premultiplied(c[0], c[1], c[2], c[3]);
}

void paint_icon(tk::Painter &painter, ui::icons::AppIcon icon, tk::Vec2 centre) {
  const tk::Vec2 half{icon_side / 2, icon_side / 2};
  ui::icons::paint_app_icon(painter, {centre - half, centre + half}, icon, alert_red);
}

// The value must be present, since it is read without a test. Hashing keeps the key short even for
// a whole inline image. `std::hash` is only sure to repeat within one run, so the key must not be
// stored.
std::optional<std::string> overlay_avatar_key(const std::optional<std::string> &value) {
  return "voice-overlay-avatar-" + std::to_string(std::hash<std::string>{}(*value));
}

// Runs during painting, so the cheap answers come first: no value, a texture already uploaded, a
// recent failure. Only then is the image loaded. An empty result leaves the row without a picture.
std::optional<std::uint64_t> avatar_texture(AvatarTextures &cache, tk::Context &ctx,
                                            const std::optional<std::string> &value) {
  if (!value || common::utf8::is_blank(*value)) return std::nullopt;
  const std::string *key = cache.key_for(cache.avatar_keys, *value, overlay_avatar_key);
  if (key == nullptr) return std::nullopt;
  if (const auto found = cache.textures.find(*key); found != cache.textures.end())
    return found->second.id;
  // A key whose load failed is left alone for a while, instead of being loaded again in each
  // frame.
  if (cache.resting(*key)) return std::nullopt;
  // Peers choose these values: only inline images, the built-in logo and our own cache files.
  std::optional<std::uint64_t> texture;
  auto pixels = notifications::load_popup_avatar(*value);
  if (pixels)
    texture = ui::icons::upload_texture(ctx, *key, pixels->width, pixels->height, pixels->rgba);
  // Set only when both decoding and upload succeeded, so `pixels` is certain to be there. Failure
  // of either is noted in the cache.
  if (texture)
    cache.textures.emplace(*key,
                           screens::avatars::SizedTexture{*texture, pixels->width, pixels->height});
  else
    cache.failed(*key, notifications::resolve_notification_avatar_path(*value));
  return texture;
}

} // namespace

void append_rgba(std::string &out, const Rgba &c) {
  jw::append_array(out, c, [](std::string &o, std::uint8_t v) { jw::append_uint(o, v); });
}

void VoiceWidget::append_json(std::string &out) const {
  jw::ObjectWriter w(out);
  w.value("style", [&](std::string &o) { chat_panel_styles::append_voice_widget_style(o, style); });
  w.value("opacity", [&](std::string &o) {
    // JSON has no form for infinity or NaN, so these are written as null to keep the text valid.
    if (std::isfinite(opacity))
      o += shared::name_effects::float_json(opacity);
    else
      o += "null";
  });
  w.value("rows", [&](std::string &o) { jw::append_array(o, rows, append_row); });
  w.close();
}

std::expected<VoiceWidget, std::string> VoiceWidget::from_json(const json &value) {
  return rr::read(value, "VoiceWidget", widget_fields);
}

void VoiceWidget::paint(const VoiceWidget &voice, tk::Ui &ui, const tk::Rect &area,
                        AvatarTextures &avatars, std::optional<float> monitor_width) {
  // A fade that is not a number shows nothing rather than a half-drawn widget.
  const float opacity = std::isfinite(voice.opacity) ? std::clamp(voice.opacity, 0.0f, 1.0f) : 0.0f;
  // The painter is shared with whatever is drawn next, so its opacity is put back on every way
  // out, the early return included.
  const float before = ui.painter().opacity();
  ui.painter().multiply_opacity(opacity);
  const auto restore = [&] { ui.painter().set_opacity(before); };
  // Also keeps an empty list from reaching the division by `n` below.
  if (voice.rows.empty() || !ui.painter().is_visible()) return restore();
  const float n = static_cast<float>(voice.rows.size());
  // The distance from one row's top to the next. If the padding were 12, a height of 112 with two
  // rows gives a pitch of 50, rows 38 high and tops at 6 and 56.
  const float pitch = (area.height() - overlay_padding) / n;
  const float row_height = std::max(pitch - overlay_padding, 20.0f);
  // Slides in from the left as it fades in: 24 points away at opacity 0, 12 at one half and in
  // place at 1.
  const float x = area.min.x + overlay_padding / 2 - 24.0f * (1.0f - opacity);
  // Without a known monitor width 1280 is assumed; the floor of 80 keeps rows usable on a very
  // small one.
  const float limit = std::max(monitor_width.value_or(1280.0f) - 32.0f - overlay_padding, 80.0f);
  const float room = area.width() - overlay_padding;
  tk::Context &ctx = ui.ctx();
  for (std::size_t i = 0; i < voice.rows.size(); ++i) {
    const VoiceWidgetRow &row = voice.rows[i];
    const float top = area.min.y + overlay_padding / 2 + static_cast<float>(i) * pitch;
    // As wide as the name needs, but no wider than the monitor or the given area allows; a longer
    // name is cut by the row's clip.
    const float width =
        std::min({window::overlay_text_width(ctx, row.name) + overlay_row_extra, limit, room});
    name_effect_ui::UsernamePaint paint;
    paint.start = premultiplied(row.start);
    if (row.end) paint.end = premultiplied(*row.end);
    paint.effect = row.effect;
    window::paint_overlay_row(ui, tk::Rect::from_min_size({x, top}, {width, row_height}), row.name,
                              avatar_texture(avatars, ctx, row.avatar), row.speaking, row.muted,
                              row.deafened, row.live, voice.style, paint);
  }
  restore();
}

namespace window {
float overlay_text_width(tk::Context &ctx, std::string_view text) {
  return ctx.fonts().layout_text(text, name_font(), call_text)->size().x;
}

void paint_overlay_row(tk::Ui &ui, const tk::Rect &r, std::string_view name,
                       std::optional<std::uint64_t> avatar, bool speaking, bool muted,
                       bool deafened, bool live, VoiceWidgetStyle style,
                       const name_effect_ui::UsernamePaint &paint) {
  tk::Painter &painter = ui.painter();
  const tk::CornerRadius corners{23, 23, 23, 7};
  painter.rect_filled(r, corners, style.fill());
  painter.rect_stroke(r, corners, style.stroke(), tk::StrokeKind::inside);
  const float cy = (r.min.y + r.max.y) / 2;

  const tk::Vec2 centre{r.min.x + avatar_centre_x, cy};
  // Follows the row's height within bounds: 38 gives 14.5, 20 would give 5.5 and is raised to 7,
  // and 50 would give 20.5 and is held at 16.2.
  const float radius = std::clamp((r.height() - 9.0f) / 2, 7.0f, 16.2f);
  // Initials of the user's name, not of the "@" before it.
  const std::string_view initials_of = name.starts_with('@') ? name.substr(1) : name;
  screens::avatars::paint_avatar_with_texture(painter, initials_of, avatar, false, centre, radius);
  if (speaking) painter.circle_stroke(centre, radius + 2.25f, tk::Stroke{2.2f, speaking_green});

  const float left = r.min.x + name_left;
  // Starts 6 before the name and ends where the icons' space begins: for a row 200 wide at 0, from
  // 42.6 to 147.8. The minimum of 1 keeps the right edge beyond the left in a narrow row.
  const tk::Rect clip{{left - 6.0f, r.min.y},
                      {left + std::max(r.max.x - left - icon_places, 1.0f), r.max.y}};
  // Laid out here only for its height, which centres the name vertically.
  const auto galley = ui.ctx().fonts().layout_text(name, name_font(), call_text);
  tk::Painter name_painter = painter.with_clip_rect(clip);
  paint_gradient_text(name_painter, name, name_font(), paint, left, cy - galley->size().y / 2);

  if (live) paint_icon(painter, ui::icons::AppIcon::live, {r.max.x - 36.0f, cy});
  // Both icons use the same place and deafened wins, so someone deafened and muted shows only the
  // headphones. `live` has its own place and can stand beside either.
  if (deafened)
    paint_icon(painter, ui::icons::AppIcon::offheadphones, {r.max.x - 14.4f, cy});
  else if (muted)
    paint_icon(painter, ui::icons::AppIcon::call_mute, {r.max.x - 14.4f, cy});
}
} // namespace window

} // namespace calls_ui
