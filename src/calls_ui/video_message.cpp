/*
 * Draws a square video message as one row: an optional header (forward origin or author name), an
 * optional reply band, the video with its sound button, and the metadata below. The height helpers
 * and message_bubble share the same constants and sums, so a row can be measured without drawing
 * it. Clicks on the origin, reply and the bubble go back to the caller in the response, while the
 * sound button writes straight into the caller's audible id.
 */
#include "calls_ui/video_message.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "screens/context_menu.hpp"
#include "screens/message_metadata.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/probe.hpp"

namespace video_message {
namespace {

using client_core::models::Message;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Sense;
using ui::toolkit::Vec2;

constexpr Color32 kHeaderBlue = Color32::from_rgb(42, 139, 224);
// Counted in the row height and used again to draw the band, so both change together.
constexpr float kReplyBand = 36.0f;
// Room under the video for the metadata line, which is placed 25 points below its lower edge.
constexpr float kBelow = 30.0f;
constexpr float kRadius = 24.0f;

// Built once on first use; the reference stays good for the rest of the run.
const FontId &small_font() {
  static const FontId font{12.0f, FontFamily::proportional()};
  return font;
}

// Cut to the characters the width holds at 6.5 points each, never fewer than 8.
std::string cut(std::string_view text, float available) {
  // Negative widths are raised to 0 first, since casting a negative float to an unsigned type is
  // undefined. A width of 280 gives 43 characters.
  const auto chars = static_cast<std::size_t>(std::floor(std::max(available, 0.0f) / 6.5f));
  return screens::chat_rows::trim_for_row(text, std::max<std::size_t>(chars, 8));
}

// The text keeps the click areas of one message apart, and the number keeps messages apart, so
// each area needs its own text.
Id message_id(std::string_view text, int64_t id) {
  return Id::from_text(text).with(static_cast<std::uint64_t>(id));
}

Color32 with_alpha(Color32 c, std::uint8_t alpha) {
  return Color32::from_rgba_unmultiplied(c.r, c.g, c.b, alpha);
}

} // namespace

// The 88 points cover the side margins and the sound button. With an avatar factor of 0, a width
// of 300 gives a side of 212, and 400 gives the upper limit of 280; a very narrow row still gets
// 1.
float video_side(float width, float avatar_factor) {
  return std::clamp(width - 88.0f - avatar_column * avatar_factor, 1.0f, 280.0f);
}

// The cases must follow the header branches in message_bubble: a forwarded message shows its
// origin even when outgoing, an incoming one its author, and an own one nothing.
float header_height(const Message &message) {
  if (message.forwarded_from) return 24.0f;
  return message.outgoing ? 0.0f : 22.0f;
}

// Equals the height message_bubble allocates when `width` is the width it settles on. An incoming
// message with a reply at width 400 and avatar factor 0 takes 30 + 280 + 22 + 36 = 368.
float bubble_height(const Message &message, float width, float avatar_factor, bool reply) {
  return kBelow + video_side(width, avatar_factor) + header_height(message) +
         (reply ? kReplyBand : 0.0f);
}

screens::message_bubble::MessageBubbleResponse
message_bubble(ui::toolkit::Ui &ui, const Message &message,
               const client_core::models::Attachment &attachment, const BubbleInputs &inputs) {
  screens::message_bubble::MessageBubbleResponse out;
  const float available = ui.available_size().x;
  // A NaN width is replaced before std::min can see it, and the lower limit of 1 keeps the row
  // from having no width or a negative one.
  const float w =
      std::max(std::isnan(available) ? inputs.max_width : std::min(inputs.max_width, available),
               1.0f);
  const float side = video_side(w, inputs.avatar_factor);
  const float header = header_height(message);
  const float reply = inputs.reply ? kReplyBand : 0.0f;
  const Rect row = ui.allocate_space({w, kBelow + side + header + reply});
  out.row_rect = row;
  const float shift = avatar_column * inputs.avatar_factor;
  // Outgoing videos are placed from the right edge: of the 60 points kept there, 40 hold the sound
  // button and 20 stay free.
  const float x = message.outgoing ? row.max.x - side - 60.0f - shift : row.min.x + 18.0f;
  const float top = row.min.y;
  const Rect video = Rect::from_min_size({x, top + header + reply}, {side, side});

  // Reaches 40 points past the video so that the sound button lies inside the bubble's area.
  out.response = ui.interact(Rect{{x, row.min.y}, {x + side + 40.0f, row.max.y}},
                             message_id("video-note", message.id), Sense::click_only());
  ui::toolkit::Painter &painter = ui.painter();

  if (message.forwarded_from) {
    const std::string text =
        cut((inputs.english ? "Forwarded from " : "\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB5\xD1\x81\xD0\xBB"
                                                  "\xD0\xB0\xD0\xBD\xD0\xBE \xD0\xBE\xD1\x82 ") +
                message.forwarded_from->display_name(),
            side);
    // The click area below is the rectangle this call returns, not the full width of the header.
    const Rect drawn = painter.text({x, top + header * 0.5f}, {0.0f, 0.5f}, text, small_font(),
                                    kHeaderBlue);
    const auto clicked = ui.interact(drawn, message_id("video-note-origin", message.id),
                                     Sense::click_only());
    if (clicked.clicked)
      out.forward_origin = screens::message_bubble::forward_origin_target(*message.forwarded_from);
  } else if (!message.outgoing) {
    const std::string name = cut(message.author_name, side - 12.0f);
    if (!name.empty()) {
      // The name is laid out before it is painted, because the pill behind it must be drawn first
      // and needs its size. The extra 12 and 6 points are the padding on both sides.
      const Vec2 size = ui.ctx().fonts().layout_text(name, small_font(), kHeaderBlue)->size();
      painter.rect_filled(Rect::from_min_size({x, top}, {size.x + 12.0f, size.y + 6.0f}),
                          CornerRadius::same(7.0f), with_alpha(inputs.name_pill, 228));
      painter.text({x + 6.0f, top + 3.0f}, {0.0f, 0.0f}, name, small_font(), kHeaderBlue);
    }
  }

  if (inputs.reply) {
    const auto &preview = *inputs.reply;
    const float band_top = top + header;
    const Rect pill{{x + 2.0f, band_top + 2.0f}, {x + side - 2.0f, band_top + kReplyBand - 2.0f}};
    painter.rect_filled(pill, CornerRadius::same(8.0f), with_alpha(preview.dark, 105));
    // The accent bar is 3 points wide, from the pill's left edge at x + 2 to x + 5.
    painter.rect_filled(Rect{pill.min, {x + 5.0f, pill.max.y}}, CornerRadius::same(2.0f),
                        preview.accent);
    painter.text({x + 12.0f, band_top + kReplyBand * 0.5f}, {0.0f, 0.5f},
                 cut(preview.name + ": " + preview.text, side - 24.0f), small_font(), kHeaderBlue);
    // The whole band takes the click, including the 2 points left free around the pill.
    const auto band = ui.interact(Rect{{x, band_top}, {x + side, band_top + kReplyBand}},
                                  message_id("video-note-reply", message.id), Sense::click_only());
    if (band.clicked) out.reply_clicked = true;
  }

  // Painted first as the ground for the picture, and for the white loading text while there is no
  // texture.
  painter.rect_filled(video, CornerRadius::same(kRadius), Color32::from_rgb(0, 0, 0));
  // Without a texture map this is an empty iterator that must not be compared or read; the
  // condition below tests the pointer first for that reason.
  const auto texture = inputs.textures ? inputs.textures->find(attachment.id)
                                       : std::map<int64_t, screens::avatars::SizedTexture>::const_iterator{};
  if (inputs.textures && texture != inputs.textures->end()) {
    ui::image_textures::paint_texture_fit_rounded(painter, texture->second, video,
                                                  CornerRadius::same(kRadius), ui::toolkit::kWhite);
  } else {
    painter.text(video.center(), {0.5f, 0.5f},
                 inputs.english ? "Loading video\xE2\x80\xA6"
                                : "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB0 "
                                  "\xD0\xB2\xD0\xB8\xD0\xB4\xD0\xB5\xD0\xBE\xE2\x80\xA6",
                 FontId{14.0f, FontFamily::proportional()}, ui::toolkit::kWhite);
  }

  // The caller's variable holds at most one attachment id, so turning on the sound of one video
  // turns off that of another using the same variable.
  const bool audible = inputs.audible && *inputs.audible == attachment.id;
  // The centre lies 22 points right of the video and half the button is 18, so it spans 4 to 40
  // points past the edge.
  const Rect sound = Rect::from_center_size({video.max.x + 22.0f, video.max.y - 22.0f}, {36, 36});
  // The label names what a press will do, while the icon shows the present state: an audible video
  // has the sound icon and "Mute".
  const std::string label =
      audible ? (inputs.english ? "Mute"
                                : "\xD0\x92\xD1\x8B\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xB8\xD1\x82"
                                  "\xD1\x8C \xD0\xB7\xD0\xB2\xD1\x83\xD0\xBA")
              : (inputs.english ? "Unmute"
                                : "\xD0\x92\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xB8\xD1\x82\xD1\x8C "
                                  "\xD0\xB7\xD0\xB2\xD1\x83\xD0\xBA");
  const auto pressed = buttons::paint_icon_button_response(
      ui, sound, ui.interact(sound, message_id("video-note-sound", message.id), Sense::click_only()),
      audible ? ui::icons::AppIcon::sound : ui::icons::AppIcon::mute, label, false);
  // The recorded name carries the label as drawn, before the press takes effect, for example
  // "video-note-sound:Mute#42".
  if (ui::probe::recording(ui.ctx()))
    ui::probe::record(ui.ctx(), "video-note-sound:" + label + "#" + std::to_string(message.id),
                      pressed);
  if (pressed.clicked && inputs.audible) {
    // This frame's icon and label are already painted with the old state, so another frame is
    // needed to show the change.
    ui.ctx().request_repaint();
    if (audible)
      inputs.audible->reset();
    else
      *inputs.audible = attachment.id;
  }

  screens::message_metadata::paint_message_metadata(painter, message, inputs.english,
                                                    {video.max.x - 7.0f, video.max.y + 25.0f}, 1.0f);

  if (screens::context_menu::context_menu_requested(out.response))
    out.context_menu_at = screens::context_menu::context_menu_position(out.response);
  // Tested with the video's square, not the row, so a bubble with only its header or metadata in
  // view is not reported. A video whose texture is already present is reported too.
  if (video.intersects(ui.clip_rect())) out.visible_videos.push_back(attachment);
  return out;
}

} // namespace video_message
