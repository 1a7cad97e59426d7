// The attachment tiles of a message bubble and the built-in player's small controls.
//
// A tile is a picture tile when a texture of it exists (the picture's own file, or an inline
// video's latest frame), otherwise a file card with the kind's icon, a title, the file's local
// path and, for a text file, its first lines. A media attachment sent as a spoiler stays under the
// animated cover until the user reveals it; its open flag lives in the toolkit's temporary data
// under `spoiler_id`. A send on its way shows its upload strip over the tile. Everything paints on
// the interface thread within the frame; nothing here blocks or keeps timers (the animations are
// the toolkit's).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// A card's text lines.
inline constexpr ui::toolkit::Color32 kPreviewInk = ui::toolkit::Color32::from_rgb(42, 52, 62);
inline constexpr std::size_t kTitleChars = 58;
// A picture tile gets its caption strip from this size on.
inline constexpr ui::toolkit::Vec2 kCaptionTileMin{150.0f, 70.0f};
// A file card's title and path start right of its icon and stop short of its right edge: they
// wrap at the card's width less these 66 points.
inline constexpr float kCardTextLeft = 58.0f;
inline constexpr float kCardTextRight = 8.0f;
float card_text_width(float card_width);

struct AttachmentBubbleLayout {
  std::optional<screens::avatars::SizedTexture> texture;
  client_core::models::Attachment attachment;
  std::shared_ptr<const ui::toolkit::Galley> title;
  std::shared_ptr<const ui::toolkit::Galley> path_line; // a file card's local path
  std::shared_ptr<const ui::toolkit::Galley> preview;   // a text file's first lines
  float width = 0;
  bool text_present = false; // the bubble has a text beside its cards
  AttachmentKind kind = AttachmentKind::file;
};

// A tile laid out as it shows (a file card, a media tile, a document's inline medium): the title
// in 12.5-point blue (`title` as given), the local path cut to 58 characters in 11-point grey
// (both wrapped in a card's text column, the title of a picture on one row), the snippet in 11.5
// points wrapped to the tile's width (at least 120) less 20.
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

// ---- the records a bubble builds before it paints -------------------------------------------

// The thumbnail a bubble shows for an attachment: a video's inline preview frame (by id), a
// picture's cached texture; none for other kinds or while not loaded.
std::optional<screens::avatars::SizedTexture>
bubble_thumbnail(ui::toolkit::Context &ctx, const client_core::models::Attachment &attachment,
                 const std::map<int64_t, screens::avatars::SizedTexture> &inline_videos,
                 screens::avatars::TextureCache &textures);

// One media tile's natural size, by its index among the message's attachments.
struct MediaSize {
  std::size_t index = 0;
  ui::toolkit::Vec2 size;
};

// The file cards of a bubble: one per attachment whose index is not in `leave_out` (the bubble
// shows those in its media grid), in order. A card is `card_width` wide, at least 120; its title
// "name | size" is cut to fit, its path line to 58 characters (both wrapped at the card's text
// width), and a text file on disk gets its first lines. A video's thumbnail is its inline preview's
// frame, a picture's its cached texture.
std::vector<AttachmentBubbleLayout> bubble_attachment_layouts(
    ui::toolkit::Context &ctx, std::span<const client_core::models::Attachment> attachments,
    std::span<const std::size_t> leave_out,
    const std::map<int64_t, screens::avatars::SizedTexture> &inline_videos,
    screens::avatars::TextureCache &textures, std::map<int64_t, std::string> &snippets,
    float card_width, const ui::toolkit::Galley *text);

// The natural sizes of the grid's media (`first_index` is the first one's index): its texture's
// size, else 320 × 180 for pictures and videos and 240 × 72 for anything else.
std::vector<MediaSize>
bubble_media_sizes(ui::toolkit::Context &ctx, std::span<const client_core::models::Attachment> grid,
                   std::size_t first_index,
                   const std::map<int64_t, screens::avatars::SizedTexture> &inline_videos,
                   screens::avatars::TextureCache &textures);

// The bars a voice message shows until its waveform is read, one per index of start..end: the
// same seed (the message) always gives the same bars, within 0.08..0.86.
std::vector<float> placeholder_waveform(std::size_t start, std::size_t end, int64_t seed);

} // namespace screens::attachment_bubbles
