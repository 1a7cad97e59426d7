// The attachment tiles of a message bubble and the built-in player's small controls.
//
// A tile is a picture tile when a texture of it exists (the picture's own file, or an inline
// video's latest frame), otherwise a file card with the kind's icon, a title and a details line
// (or a text snippet). A media attachment sent as a spoiler stays under the animated cover until
// the user reveals it; its open flag lives in the toolkit's temporary data under `spoiler_id`. A
// send on its way shows its upload strip over the tile. Everything paints on the interface thread
// within the frame; nothing here blocks or keeps timers (the animations are the toolkit's).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "client_core/models.hpp"
#include "screens/message_payloads.hpp"
#include "ui/avatars.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/context.hpp"

namespace ui::toolkit {
class Ui;
class Galley;
} // namespace ui::toolkit

namespace screens::attachment_bubbles {

using message_payloads::AttachmentKind;

inline constexpr ui::toolkit::Color32 kTitleBlue = ui::toolkit::Color32::from_rgb(42, 139, 224);
inline constexpr ui::toolkit::Color32 kDetailsGrey = ui::toolkit::Color32::from_rgb(108, 119, 132);
inline constexpr ui::toolkit::Color32 kPreviewInk = ui::toolkit::Color32::from_rgb(62, 52, 42);
inline constexpr std::size_t kTitleChars = 58;
// A picture tile gets its caption strip from this size on.
inline constexpr ui::toolkit::Vec2 kCaptionTileMin{150.0f, 70.0f};

struct AttachmentBubbleLayout {
  std::optional<screens::avatars::SizedTexture> texture;
  client_core::models::Attachment attachment;
  std::shared_ptr<const ui::toolkit::Galley> title;
  std::shared_ptr<const ui::toolkit::Galley> details;
  std::shared_ptr<const ui::toolkit::Galley> preview; // a text file's first lines
  float width = 0;
  bool plain_tile = false; // a white backing and no caption strip
  AttachmentKind kind = AttachmentKind::file;
};

// The title, details and preview laid out as a tile shows them: the title in 12.5-point blue
// (`title` as given), "name | size" in 11-point grey, the snippet in 11.5 points wrapped to the
// tile's width less 20 (at least 90).
AttachmentBubbleLayout
layout_attachment_bubble(ui::toolkit::Context &ctx,
                         const client_core::models::Attachment &attachment, std::string title,
                         std::optional<screens::avatars::SizedTexture> texture,
                         const std::optional<std::string> &preview, float width);

// ("media-spoiler", message id) with the storage key, else with (local path, attachment id).
ui::toolkit::Id spoiler_id(const client_core::models::Attachment &attachment);

// One tile of a bubble: the tile itself, or its spoiler cover, with the upload strip.
void paint_message_attachment(ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                              const AttachmentBubbleLayout &layout,
                              const ui::toolkit::Response &response, bool english);
void paint_attachment_bubble(ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                             const AttachmentBubbleLayout &layout, bool hovered);
// The cover of spoiler `id`; revealed, it fades out over the reveal and then paints nothing. The
// label is drawn only while hidden, in a rectangle at least 76 × 24.
void paint_media_spoiler(ui::toolkit::Ui &ui, ui::toolkit::Rect rect, ui::toolkit::Id id,
                         bool revealed, std::optional<std::string_view> label);

// Whether the strip shows: not for "complete" (trimmed, any case) at 100 or more, nor for no
// status at 0 or less.
bool upload_progress_shown(std::string_view status, std::int32_t progress);
void paint_attachment_upload_progress(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                                      const client_core::models::Attachment &attachment);

enum class MediaButton : std::uint8_t { play = 0, pause = 1, sound = 2, muted = 3, loading = 4 };
// The muted glyph when muted or at volume 0.01 and below.
MediaButton volume_button(bool muted, double volume);
ui::toolkit::Response media_round_button_at(ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                                            MediaButton kind, std::string_view tooltip,
                                            float opacity, float spinner_angle);
// A level bar (position or volume) 0..1; it takes no input.
void paint_media_level_slider(ui::toolkit::Ui &ui, ui::toolkit::Rect rect, float value,
                              float opacity);

// The panel shown where an attachment has no picture yet or cannot be shown.
void attachment_viewer_placeholder(ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                                   ui::icons::AppIcon icon, std::string_view text);

} // namespace screens::attachment_bubbles
