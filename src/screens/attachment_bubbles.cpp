/*
 * Turns a message's attachments into laid-out tiles, then paints those tiles together with the
 * round buttons, level bar and placeholder panel of a media player. bubble_attachment_layouts
 * finds a thumbnail and a text snippet for an attachment and hands them to
 * layout_attachment_bubble, whose result paint_message_attachment draws later. Whether that result
 * holds a texture decides between the picture tile and the file card, both in text wrapping and in
 * painting. Hover fades and spoiler reveals live in the toolkit context under ids built here, so
 * an id must come out the same from frame to frame. The texture cache and the snippet map belong
 * to the caller and are passed through by reference.
 */
#include "screens/attachment_bubbles.hpp"

#include "common/utf8.hpp"
#include "ui/chat_rows.hpp"
#include "ui/effects.hpp"
#include "ui/image_textures.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/ui.hpp"

#include "screens/attachment_files.hpp"
#include "screens/attachment_text_previews.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace screens::attachment_bubbles {

namespace {

using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Stroke;
using ui::toolkit::Vec2;

// Unmultiplied red, green and blue with an alpha from a formula (clamped, towards zero).
Color32 with_alpha(std::uint8_t r, std::uint8_t g, std::uint8_t b, float alpha) {
  return Color32::from_rgba_unmultiplied(r, g, b, Color32::alpha_from_float(alpha));
}

// The file kind breaks out of the switch to share the final return, which also serves a value
// outside the enumeration.
ui::icons::AppIcon kind_icon(AttachmentKind kind) {
  switch (kind) {
  case AttachmentKind::image:
    return ui::icons::AppIcon::photo;
  case AttachmentKind::video:
    return ui::icons::AppIcon::video;
  case AttachmentKind::audio:
    return ui::icons::AppIcon::audio_files;
  case AttachmentKind::file:
    break;
  }
  return ui::icons::AppIcon::files;
}

// Folds ASCII capitals and leaves other bytes alone, so multi-byte UTF-8 characters survive. That
// is enough for upload_progress_shown, which compares the result with an ASCII word.
std::string lowered_trimmed(std::string_view text) {
  std::string out(common::utf8::trim(text));
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Draws the speaker shape shared by the sound and muted buttons. `w` and `h` must be the size of
// `area`, as positions are fractions of them. The cone ends at 0.55 of the width, which leaves the
// right part free for the caller's sound bars or cross.
void paint_speaker(ui::toolkit::Painter &painter, Rect area, float w, float h) {
  const Color32 white = ui::toolkit::kWhite;
  const float cy = area.center().y;
  const Rect box{{area.min.x + 0.12f * w, cy - 0.14f * h},
                 {area.min.x + 0.32f * w, cy + 0.14f * h}};
  painter.rect_filled(box, CornerRadius::same(std::uint8_t{1}), white);
  ui::toolkit::PathShape cone;
  // The cone starts half a point inside the box, so the two shapes overlap and no gap shows
  // between them.
  cone.points = {{box.max.x - 0.5f, box.min.y},
                 {area.min.x + 0.55f * w, area.min.y + 0.15f * h},
                 {area.min.x + 0.55f * w, area.max.y - 0.15f * h},
                 {box.max.x - 0.5f, box.max.y}};
  cone.closed = true;
  cone.fill = white;
  painter.add(std::move(cone));
}

} // namespace

// Runs the text layout once, so painting needs no further measuring. An absent preview leaves
// `preview` null, which paint_attachment_bubble takes as a card without a snippet box.
AttachmentBubbleLayout
layout_attachment_bubble(ui::toolkit::Context &ctx,
                         const client_core::models::Attachment &attachment, std::string title,
                         std::optional<screens::avatars::SizedTexture> texture,
                         const std::optional<std::string> &preview, float width) {
  AttachmentBubbleLayout layout;
  layout.attachment = attachment;
  layout.texture = texture;
  // The stored width is the one given, while the text below wraps by `w`, which is at least 120. A
  // width of 100 is kept as 100, yet its card text wraps at 120 - 66 = 54.
  layout.width = width;
  layout.kind = screens::attachment_files::attachment_kind(attachment);
  auto &fonts = ctx.fonts();
  const float w = std::max(width, 120.0f);
  // A card's text column, right of its icon, is narrower than the card; a picture's strip keeps
  // its title on one row.
  layout.title = fonts.layout_text(title, FontId{12.5f, FontFamily::proportional()}, kTitleBlue,
                                   texture ? INFINITY : card_text_width(w));
  layout.path_line = fonts.layout_text(
      screens::chat_rows::trim_for_row(attachment.local_path, kTitleChars),
      FontId{11.0f, FontFamily::proportional()}, kDetailsGrey, card_text_width(w));
  if (preview)
    layout.preview = fonts.layout_text(*preview, FontId{11.5f, FontFamily::proportional()},
                                       kPreviewInk, std::max(w - 20.0f, 90.0f));
  return layout;
}

// The message id in the base lets the same file be revealed separately in two messages. The tags 1
// and 2 keep a storage key from producing the same id as a local path with equal text. Code that
// opens a spoiler has to use this function too, or paint_message_attachment will look for the flag
// under another id.
Id spoiler_id(const client_core::models::Attachment &attachment) {
  const Id base =
      Id::from_text("media-spoiler").with(static_cast<std::uint64_t>(attachment.message_id));
  if (attachment.storage_key) return base.with(std::uint64_t{1}).with(*attachment.storage_key);
  return base.with(std::uint64_t{2})
      .with(attachment.local_path)
      .with(static_cast<std::uint64_t>(attachment.id));
}

// Chooses between three cases: a plain tile, a revealed spoiler and a covered one. It reads the
// open flag but never sets it, so reacting to the click on `response` is left to the caller.
void paint_message_attachment(ui::toolkit::Ui &ui, Rect rect, const AttachmentBubbleLayout &layout,
                              const ui::toolkit::Response &response, bool english) {
  if (!layout.attachment.spoiler) {
    paint_attachment_bubble(ui, rect, layout, response.hovered);
    return;
  }
  const Id id = spoiler_id(layout.attachment);
  const std::string_view label = english ? "Spoiler" : "Спойлер";
  if (effects::spoiler_open(ui.ctx(), id)) {
    paint_attachment_bubble(ui, rect, layout, response.hovered);
    // The cover goes on after the tile so that it can fade away above it. Its label is left out
    // because the cover is already opening.
    paint_media_spoiler(ui, rect, id, true, std::nullopt);
    return;
  }
  // While the spoiler is closed the tile itself isn't painted at all, so the translucent cover has
  // no picture, title or path beneath it to let through.
  paint_media_spoiler(ui, rect, id, false, label);
  if (response.hovered) ui.ctx().show_hover_text(english ? "Reveal media" : "Показать медиа");
  // The other two branches get the upload strip from paint_attachment_bubble. This one skips that
  // call and must add the strip itself, or a covered attachment would show no progress.
  paint_attachment_upload_progress(ui.painter(), rect, layout.attachment);
}

// Drawing is clipped to both the tile and the Ui's own clip, so effect particles can't spill onto
// neighbouring tiles or out of a scrolled area.
void paint_media_spoiler(ui::toolkit::Ui &ui, Rect rect, Id id, bool revealed,
                         std::optional<std::string_view> label) {
  ui::toolkit::Context &ctx = ui.ctx();
  const float p = effects::spoiler_progress(ctx, id, revealed);
  // Progress is requested before this exit because the value decides it. Once the reveal has
  // finished, nothing more is drawn over the tile.
  if (revealed && p >= 1.0f) return;
  ui::toolkit::Painter painter = ui.painter().with_clip_rect(ui.clip_rect().intersected(rect));
  effects::spoiler(painter, rect, id.value(), revealed, p);
  // The tint thins as the reveal advances: alpha is 140 at progress 0, 70 at 0.5 and 0 at 1.
  painter.rect_filled(rect, CornerRadius::same(std::uint8_t{3}),
                      with_alpha(85, 103, 130, (1.0f - p) * 140.0f));
  if (!revealed && label && rect.width() >= 76.0f && rect.height() >= 24.0f)
    painter.text(rect.center(), {0.5f, 0.5f}, *label, FontId{13.0f, FontFamily::proportional()},
                 ui.style().visuals.text_color());
}

// Draws the background and border first, then either the card or the picture, and the upload strip
// last so that it covers both. All of it is clipped to the tile, which is what cuts off a
// picture's one-row title when it is too long.
void paint_attachment_bubble(ui::toolkit::Ui &ui, Rect rect, const AttachmentBubbleLayout &layout,
                             bool hovered) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter painter = ui.painter().with_clip_rect(ui.clip_rect().intersected(rect));
  // The fade is keyed by attachment id, so tiles whose attachments share an id also share one
  // hover animation.
  const float t = ctx.animate_bool(
      Id::from_text("attachment-hover").with(static_cast<std::uint64_t>(layout.attachment.id)),
      hovered);
  // The fill switches between two colours as soon as the fade passes 0.01, while the border
  // blends: its alpha runs from 92 to 134 and is 113 halfway.
  painter.rect_filled(rect, CornerRadius::same(std::uint8_t{9}),
                      t > 0.01f ? Color32::from_rgb(252, 254, 255)
                                : Color32::from_rgb(248, 252, 255));
  // The half-point inset keeps the one-point border within the clip; centred on the very edge, it
  // would lose its outer half.
  painter.rect_stroke(rect.shrunk(0.5f), CornerRadius::same(std::uint8_t{9}),
                      Stroke{1.0f, with_alpha(151, 193, 241, 92.0f + 42.0f * t)});
  if (!layout.texture) {
    // Beside the title when a snippet fills the card's middle, where it would hide the icon.
    const float icon_y = layout.preview ? rect.min.y + 26.0f : rect.center().y;
    // The icon is 34 wide around x = 32, so it spans 15 to 49 and leaves 9 points before the text
    // at kCardTextLeft.
    const Rect icon = Rect::from_center_size({rect.min.x + 32.0f, icon_y}, {34, 34});
    painter.rect_filled(icon, CornerRadius::same(std::uint8_t{8}),
                        Color32::from_rgba_unmultiplied(151, 193, 241, 76));
    ui::icons::paint_app_icon(painter, icon, kind_icon(layout.kind), kTitleBlue);
    // The path (up to two rows) under the title; a snippet's box starts below it.
    const bool path = layout.path_line && !layout.path_line->job->text.empty();
    // The title starts at 12 and the path follows 4 points below it, hence the 16. With a title 15
    // high and a path 26 high, the path runs from 31 to 57, the snippet box starts at 63 and the
    // text is clipped at 61, all measured from the tile's top.
    const float path_top = rect.min.y + 16.0f + (layout.title ? layout.title->size().y : 16.0f);
    const float path_bottom = path ? path_top + layout.path_line->size().y : 0.0f;
    const float box_top = std::max(rect.min.y + 52.0f, path_bottom + 6.0f);
    // Title and path have a clip of their own. With a snippet it ends 2 points above the box, so
    // extra rows are cut there instead of running into it.
    const Rect text_area{
        rect.min + Vec2{8.0f, 8.0f},
        {rect.max.x - kCardTextRight, layout.preview ? box_top - 2.0f : rect.max.y - 8.0f}};
    ui::toolkit::Painter lines = painter.with_clip_rect(painter.clip_rect().intersected(text_area));
    if (layout.title)
      lines.galley({rect.min.x + kCardTextLeft, rect.min.y + 12.0f}, layout.title, kTitleBlue);
    if (path) lines.galley({rect.min.x + kCardTextLeft, path_top}, layout.path_line, kDetailsGrey);
    if (layout.preview) {
      const Rect box{{rect.min.x + 10.0f, box_top}, {rect.max.x - 10.0f, rect.max.y - 10.0f}};
      painter.rect_filled(box, CornerRadius::same(std::uint8_t{7}),
                          Color32::from_rgba_premultiplied(238, 246, 252, 230));
      painter.rect_stroke(box, CornerRadius::same(std::uint8_t{7}),
                          Stroke{1.0f, Color32::from_rgba_unmultiplied(151, 193, 241, 54)});
      // The snippet may hold more rows than fit. Clipping to the box hides the surplus, so the
      // layout needn't know the tile's height.
      painter.with_clip_rect(painter.clip_rect().intersected(box))
          .galley(box.min + Vec2{9.0f, 8.0f}, layout.preview, kPreviewInk);
    }
  } else {
    // The 3-point inset leaves the tile's background visible as a frame around the picture.
    const Rect media = rect.shrunk(3.0f);
    // The dark fill goes down before the texture and shows wherever the picture leaves part of the
    // area uncovered or is see-through.
    painter.rect_filled(media, CornerRadius::same(std::uint8_t{8}),
                        Color32::from_rgba_premultiplied(10, 14, 18, 236));
    ui::image_textures::paint_texture_fit_rounded(
        painter, *layout.texture, media, CornerRadius::same(std::uint8_t{8}), ui::toolkit::kWhite);
    // Both dimensions must reach the minimum. At 70 high the media area is 64, so the 42-point
    // strip still leaves 22 points of picture clear.
    if (rect.width() >= kCaptionTileMin.x && rect.height() >= kCaptionTileMin.y) {
      const Rect strip{{media.min.x, media.max.y - 42.0f}, media.max};
      painter.rect_filled(strip, CornerRadius::same(std::uint8_t{8}),
                          Color32::from_rgba_premultiplied(0, 0, 0, 92));
      if (layout.title)
        painter.galley(strip.min + Vec2{10.0f, 8.0f}, layout.title, ui::toolkit::kWhite);
    }
  }
  paint_attachment_upload_progress(painter, rect, layout.attachment);
}

// Any other combination shows the strip: "complete" at 60, an empty status at 5, or some other
// status at 0. The raw progress is compared here, before the painter clamps it.
bool upload_progress_shown(std::string_view status, std::int32_t progress) {
  const std::string normal = lowered_trimmed(status);
  if (normal == "complete" && progress >= 100) return false;
  if (normal.empty() && progress <= 0) return false;
  return true;
}

// Takes a Painter instead of the Ui, so it draws under whatever clip its caller has set up. It
// darkens the whole tile first to keep the bar and the percentage readable over a bright picture.
void paint_attachment_upload_progress(ui::toolkit::Painter &painter, Rect rect,
                                      const client_core::models::Attachment &attachment) {
  if (!upload_progress_shown(attachment.upload_status, attachment.upload_progress)) return;
  // Values out of range are drawn as the nearest end: -5 with a status shows 0% and 130 shows
  // 100%.
  const int progress = std::clamp(attachment.upload_progress, 0, 100);
  painter.rect_filled(rect.shrunk(3.0f), CornerRadius::same(std::uint8_t{8}),
                      Color32::from_rgba_premultiplied(6, 10, 14, 96));
  const Rect track{{rect.min.x + 13.0f, rect.max.y - 20.0f},
                   {rect.max.x - 13.0f, rect.max.y - 12.0f}};
  painter.rect_filled(track, CornerRadius::same(std::uint8_t{4}),
                      Color32::from_rgba_premultiplied(255, 255, 255, 70));
  // On a tile 200 wide the track is 174, so 25% fills 43.5 points.
  const Rect filled{
      track.min,
      {track.min.x + track.width() * static_cast<float>(progress) / 100.0f, track.max.y}};
  // At 0% the bar has no width, and a rounded rectangle without width is not worth handing to the
  // painter.
  if (filled.width() > 0.0f)
    painter.rect_filled(filled, CornerRadius::same(std::uint8_t{4}), kTitleBlue);
  // The anchor {1, 1} pins the text's lower right corner 4 points above the track's right end, so
  // longer numbers grow to the left.
  painter.text({track.max.x, track.min.y - 4.0f}, {1.0f, 1.0f}, std::to_string(progress) + "%",
               FontId{11.0f, FontFamily::proportional()}, ui::toolkit::kWhite);
}

MediaButton volume_button(bool muted, double volume) {
  return muted || volume <= 0.01 ? MediaButton::muted : MediaButton::sound;
}

// The tooltip is part of the control's identity as well as its hover text. Two buttons with the
// same tooltip would share one id, and a button whose tooltip changes becomes a new control with a
// fresh hover fade. `opacity` affects the disc and its rim, and `spinner_angle` matters to the
// loading glyph alone. The click is reported through the returned response.
ui::toolkit::Response media_round_button_at(ui::toolkit::Ui &ui, Rect rect, MediaButton kind,
                                            std::string_view tooltip, float opacity,
                                            float spinner_angle) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Response response = ui.interact(rect, Id::from_text("media-control").with(tooltip),
                                               ui::toolkit::Sense::click_only());
  const float t =
      ctx.animate_bool(Id::from_text("media-control-hover").with(tooltip), response.hovered);
  ui::toolkit::Painter &painter = ui.painter();
  const Vec2 c = rect.center();
  // The shorter side sets the radius, so the disc stays round in a rectangle that isn't square.
  const float radius = std::min(rect.width(), rect.height()) * 0.5f;
  painter.circle_filled(c, radius, with_alpha(48, 139, 224, (194.0f + 38.0f * t) * opacity));
  painter.circle_stroke(c, radius - 0.5f,
                        Stroke{1.0f, with_alpha(255, 255, 255, (66.0f + 54.0f * t) * opacity)});
  // Glyphs are placed by fractions of this inner area, so they scale with the button. A 36-point
  // button leaves 18 by 18.
  const Rect area = rect.shrunk(9.0f);
  const float w = area.width();
  const float h = area.height();
  const Color32 white = ui::toolkit::kWhite;
  switch (kind) {
  case MediaButton::play: {
    ui::toolkit::PathShape triangle;
    // The tip stops short of the right edge, so the three corners average about 0.51 of the width
    // and the triangle looks centred in the disc.
    triangle.points = {{area.min.x + 0.35f * w, area.min.y + 0.2f * h},
                       {area.min.x + 0.35f * w, area.max.y - 0.2f * h},
                       {area.max.x - 0.18f * w, area.center().y}};
    triangle.closed = true;
    triangle.fill = white;
    painter.add(std::move(triangle));
    break;
  }
  case MediaButton::pause: {
    // The minimums of 3 and 2 points keep two distinct bars on a small button. With an area 18
    // wide, a bar is 3.96 and the centres are 6.84 apart.
    const float bar = std::max(0.22f * w, 3.0f);
    const float apart = std::max(0.16f * w, 2.0f) + bar;
    for (const float dx : {-apart * 0.5f, apart * 0.5f})
      painter.rect_filled(Rect::from_center_size(c + Vec2{dx, 0.0f}, {bar, 0.68f * h}),
                          CornerRadius::same(std::uint8_t{2}), white);
    break;
  }
  case MediaButton::sound:
    paint_speaker(painter, area, w, h);
    // Two upright bars stand for the sound waves. Both lie to the right of the cone, and the outer
    // one is taller, 0.56 of the height against 0.30.
    painter.line_segment({area.min.x + 0.68f * w, area.min.y + 0.35f * h},
                         {area.min.x + 0.68f * w, area.max.y - 0.35f * h}, Stroke{1.8f, white});
    painter.line_segment({area.min.x + 0.84f * w, area.min.y + 0.22f * h},
                         {area.min.x + 0.84f * w, area.max.y - 0.22f * h}, Stroke{1.8f, white});
    break;
  case MediaButton::muted:
    paint_speaker(painter, area, w, h);
    painter.line_segment({area.min.x + 0.64f * w, area.min.y + 0.32f * h},
                         {area.max.x - 0.04f * w, area.max.y - 0.32f * h}, Stroke{2.2f, white});
    painter.line_segment({area.min.x + 0.64f * w, area.max.y - 0.32f * h},
                         {area.max.x - 0.04f * w, area.min.y + 0.32f * h}, Stroke{2.2f, white});
    break;
  case MediaButton::loading: {
    // The rings scale with the button, but the eight spokes keep a fixed reach of 5.8 to 8.3
    // points from the centre.
    const float side = std::min(w, h);
    painter.circle_stroke(c, 0.3f * side, Stroke{2.0f, white});
    painter.circle_stroke(c, 0.1f * side, Stroke{2.0f, white});
    for (int k = 0; k < 8; ++k) {
      // Spokes sit 45 degrees apart, so the figure looks the same after an eighth of a turn.
      // Nothing here advances the angle: it turns if the caller passes a changing one.
      const float a = spinner_angle + static_cast<float>(k) * std::numbers::pi_v<float> / 4.0f;
      const Vec2 dir{std::cos(a), std::sin(a)};
      painter.line_segment(c + dir * 5.8f, c + dir * 8.3f, Stroke{2.0f, white});
    }
    break;
  }
  }
  if (response.hovered) ctx.show_hover_text(tooltip);
  return response;
}

// The track is 4 points high and centred, whatever the height of `rect`.
void paint_media_level_slider(ui::toolkit::Ui &ui, Rect rect, float value, float opacity) {
  ui::toolkit::Painter &painter = ui.painter();
  const float cy = rect.center().y;
  const Rect track{{rect.min.x, cy - 2.0f}, {rect.max.x, cy + 2.0f}};
  painter.rect_filled(track, CornerRadius::same(std::uint8_t{2}),
                      with_alpha(255, 255, 255, 46.0f * opacity));
  // Clamping keeps the filled part on the track. A value of 0.25 on a track 80 wide ends at 20.
  const float end = track.min.x + track.width() * std::clamp(value, 0.0f, 1.0f);
  painter.rect_filled(Rect{track.min, {end, track.max.y}}, CornerRadius::same(std::uint8_t{2}),
                      with_alpha(150, 207, 250, 224.0f * opacity));
  // The knob is centred on the end of the fill, so at 0 or 1 it reaches 4.5 points beyond the
  // track. Callers need that much room at the sides.
  painter.circle_filled({end, cy}, 4.5f, with_alpha(245, 251, 255, 240.0f * opacity));
}

// Icon and text are placed from the centre and aren't clipped to `rect`. The 72-point icon reaches
// 68 points above the centre, so a panel less than 136 high lets it stick out.
void attachment_viewer_placeholder(ui::toolkit::Ui &ui, Rect rect, ui::icons::AppIcon icon,
                                   std::string_view text) {
  ui::toolkit::Painter &painter = ui.painter();
  painter.rect_filled(rect, CornerRadius::same(std::uint8_t{10}),
                      Color32::from_rgba_unmultiplied(24, 32, 42, 180));
  painter.rect_stroke(rect.shrunk(0.5f), CornerRadius::same(std::uint8_t{10}),
                      Stroke{1.0f, Color32::from_rgba_unmultiplied(255, 255, 255, 42)});
  ui::icons::paint_app_icon(painter,
                            Rect::from_center_size(rect.center() - Vec2{0.0f, 32.0f}, {72, 72}),
                            icon, Color32::from_rgb(230, 230, 230));
  painter.text(rect.center() + Vec2{0.0f, 34.0f}, {0.5f, 0.5f}, text,
               FontId{16.0f, FontFamily::proportional()}, Color32::from_rgb(220, 220, 220));
}

// A card of 300 gives 234, and anything up to 120 gives 54. The outer minimum keeps the wrap width
// positive should the margins ever outgrow the narrowest card.
float card_text_width(float card_width) {
  return std::max(std::max(card_width, 120.0f) - kCardTextLeft - kCardTextRight, 1.0f);
}

// An empty result is an ordinary outcome: it makes layout_attachment_bubble build a file card and
// bubble_media_sizes fall back to its default sizes.
std::optional<screens::avatars::SizedTexture>
bubble_thumbnail(ui::toolkit::Context &ctx, const client_core::models::Attachment &attachment,
                 const std::map<int64_t, screens::avatars::SizedTexture> &inline_videos,
                 screens::avatars::TextureCache &textures) {
  const AttachmentKind kind = screens::attachment_files::attachment_kind(attachment);
  if (kind == AttachmentKind::video) {
    const auto found = inline_videos.find(attachment.id);
    // A video without a frame isn't looked up in the texture cache, which serves pictures alone.
    if (found == inline_videos.end()) return std::nullopt;
    return found->second;
  }
  if (kind == AttachmentKind::image)
    return ui::image_textures::attachment_texture_from_cache(textures, ctx, attachment);
  return std::nullopt;
}

// Calls the thumbnail, snippet and layout helpers for the attachments that remain. `snippets` is
// passed on as mutable, so the caller should keep the same map between frames.
std::vector<AttachmentBubbleLayout> bubble_attachment_layouts(
    ui::toolkit::Context &ctx, std::span<const client_core::models::Attachment> attachments,
    std::span<const std::size_t> leave_out,
    const std::map<int64_t, screens::avatars::SizedTexture> &inline_videos,
    screens::avatars::TextureCache &textures, std::map<int64_t, std::string> &snippets,
    float card_width, const ui::toolkit::Galley *text) {
  namespace af = screens::attachment_files;
  const float w = std::max(card_width, 120.0f);
  // Estimates how many characters fit at about 6.8 points apiece. A card 300 wide gives 230 / 6.8,
  // so 33 characters; one of 120 uses the floor of 72 and gives 10.
  const auto title_chars =
      static_cast<std::size_t>(std::max(std::floor(std::max(w - 70.0f, 72.0f) / 6.8f), 8.0f));
  std::vector<AttachmentBubbleLayout> layouts;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    // `leave_out` holds positions in `attachments`, not attachment ids. Skipped entries mean a
    // layout's position in the result can differ from its attachment's index.
    if (std::ranges::find(leave_out, i) != leave_out.end()) continue;
    const client_core::models::Attachment &a = attachments[i];
    AttachmentBubbleLayout layout = layout_attachment_bubble(
        ctx, a,
        screens::chat_rows::trim_for_row(a.file_name + " | " + af::size_text(a.size_bytes),
                                         title_chars),
        bubble_thumbnail(ctx, a, inline_videos, textures),
        screens::attachment_text_previews::local_text_preview_for_attachment(snippets, a),
        card_width);
    // The text galley is tested for presence and not otherwise used.
    layout.text_present = text != nullptr;
    layouts.push_back(std::move(layout));
  }
  return layouts;
}

// `grid` is a slice of the message's attachments, so the index is shifted back: with `first_index`
// 2, the second entry is recorded as 3.
std::vector<MediaSize>
bubble_media_sizes(ui::toolkit::Context &ctx, std::span<const client_core::models::Attachment> grid,
                   std::size_t first_index,
                   const std::map<int64_t, screens::avatars::SizedTexture> &inline_videos,
                   screens::avatars::TextureCache &textures) {
  std::vector<MediaSize> sizes;
  sizes.reserve(grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const AttachmentKind kind = screens::attachment_files::attachment_kind(grid[i]);
    const bool media = kind == AttachmentKind::image || kind == AttachmentKind::video;
    Vec2 size = media ? Vec2{320.0f, 180.0f} : Vec2{240.0f, 72.0f};
    // A loaded texture replaces the default with its pixel size. The size can therefore change
    // when the texture arrives, and a grid arranged from the earlier result has to be arranged
    // again.
    if (const auto texture = bubble_thumbnail(ctx, grid[i], inline_videos, textures))
      size = {static_cast<float>(texture->width), static_cast<float>(texture->height)};
    sizes.push_back({first_index + i, size});
  }
  return sizes;
}

std::vector<float> placeholder_waveform(std::size_t start, std::size_t end, int64_t seed) {
  std::vector<float> bars;
  // This also guards the subtraction below: the bounds are unsigned, and a reversed range would
  // wrap to a huge reservation.
  if (end <= start) return bars;
  bars.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    // The phase depends on the absolute index, so a bar keeps its height whichever range is
    // requested.
    const double a = 0.79 * static_cast<double>(i) + 0.173 * static_cast<double>(seed);
    // The terms add up to between 0.12 and 0.82, already inside the clamp. For index 0 and seed 0
    // the bar is 0.22 + 0 + 0.12 = 0.34.
    const double bar = std::abs(std::cos(0.37 * a)) * 0.22 + std::abs(std::sin(a)) * 0.48 + 0.12;
    bars.push_back(static_cast<float>(std::clamp(bar, 0.08, 0.86)));
  }
  return bars;
}

} // namespace screens::attachment_bubbles
