// One message of the open chat's timeline: which bubble shows it, its layout (measured once per
// message, width and reveal state, then cached by the timeline), and its painting with the
// forward header, the sender row, the reply preview, the attachment rows, the body, a security
// notice's button and the time-and-status pill; a contact card has a bubble of its own.
//
// The geometry is pure arithmetic over measured sizes (`bubble_widths`, `bubble_geometry`,
// `contact_card_geometry`), tested without a frame. The bubble never changes stored data: every
// click goes back to the timeline in the `MessageBubbleResponse`. Interface thread only, but for
// the pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client_core/models.hpp"
#include "records/location_types.hpp"
#include "screens/attachment_bubbles.hpp"
#include "screens/message_payloads.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/context.hpp"

namespace ui::toolkit {
class Ui;
class Galley;
} // namespace ui::toolkit
namespace screens::avatars {
struct TextureCache;
}
namespace screens::media_player_jobs {
struct InlineVoicePlayback;
}

namespace document_view {
class DocumentView;
}

namespace screens::message_bubble {

using client_core::models::Message;
using name_effect_ui::UsernamePaint;

// ---- which bubble -------------------------------------------------------------------------

enum class BubbleKind : std::uint8_t {
  location,
  poll,
  system,
  contact_card,
  video_note,
  voice,
  general
};

// The first that applies: a location, a poll, a system label (deleted or not), a contact card
// (not forwarded), a video note with a file, a voice note (not forwarded), else the general
// bubble. Deleted messages other than system ones are always general bubbles.
BubbleKind bubble_kind(const Message &message);

// ---- the reply preview --------------------------------------------------------------------

struct ReplyPreview {
  std::string name;
  std::string text;
  UsernamePaint paint;
  ui::toolkit::Color32 accent = ui::toolkit::Color32::from_rgb(42, 139, 224);
  ui::toolkit::Color32 light = ui::toolkit::Color32::from_rgb(211, 232, 250);
  ui::toolkit::Color32 dark = ui::toolkit::Color32::from_rgb(32, 41, 52);
};

using UsernamePaints = std::map<std::string, UsernamePaint>;

// None without a stored reply text. The name is the replied message's author (the own username
// label for an outgoing one) when it is loaded, else "Reply"/"Ответ"; a QR card's caption (or
// "QR code") stands for its payload.
std::optional<ReplyPreview> reply_preview_for_message(
    const Message &message, std::span<const Message> messages, const UsernamePaints &paints,
    const std::optional<client_core::models::UserProfile> &own_profile, bool english);

// ---- what a drawn message reports ---------------------------------------------------------

struct ForwardOriginTarget {
  enum class Kind : std::uint8_t { chat, sender };
  Kind kind = Kind::sender;
  std::string name;
  std::optional<std::string> chat_id;    // a channel origin
  std::optional<int64_t> user_public_id; // any other origin
  std::optional<std::string> username;   // the sender's, as the origin names it
  friend bool operator==(const ForwardOriginTarget &, const ForwardOriginTarget &) = default;
};

// A channel origin opens the chat, every other one its sender.
ForwardOriginTarget forward_origin_target(const client_core::models::ForwardOrigin &origin);

struct MessageBubbleResponse {
  std::optional<int64_t> write_to_user;
  std::optional<int64_t> transcribe_message;
  std::vector<client_core::models::Attachment> visible_videos;
  std::optional<client_core::models::Attachment> open_attachment;
  std::optional<std::string> open_link;
  std::optional<std::string> revoke_session;
  std::optional<ForwardOriginTarget> forward_origin;
  ui::toolkit::Response response;
  ui::toolkit::Rect row_rect;
  std::optional<ui::toolkit::Vec2> context_menu_at;
  bool reply_clicked = false;
};

// ---- geometry -----------------------------------------------------------------------------

inline constexpr float kSelectionShift = 42.0f;

struct BubbleWidths {
  float width = 0;      // W: never below 260
  float wrap = 0;       // the body's wrap width
  float body_limit = 0; // max(wrap, 1)
  float shift = 0;      // how far selection moved an outgoing bubble left
};
BubbleWidths bubble_widths(float max_width, float clip_width, float available_width,
                           float selection_offset, bool outgoing);

// C: within the body limit, at least 166 and the widest header, and at least the attachment cap.
float content_width(const BubbleWidths &widths, float text_width, float forward_width,
                    float author_width, float attachment_cap);

// The measured pieces of a general bubble; an absent row has its flag off.
struct BubbleParts {
  float content = 0; // C
  bool forward = false;
  float forward_label_height = 0;
  float forward_name_height = 0;
  float forward_width = 0;
  bool sender = false;
  ui::toolkit::Vec2 sender_size; // the name's text
  bool reply = false;
  float reply_name_height = 0;
  float reply_text_height = 0;
  ui::toolkit::Vec2 tiles; // the attachment rows' block
  std::size_t tile_count = 0;
  bool audio_tile = false;        // one of the tiles plays sound
  bool single_plain_tile = false; // exactly one tile, an audio or file one without a picture
  ui::toolkit::Vec2 body;
  bool button = false; // the security notice's action
  ui::toolkit::Vec2 metadata;
  bool full_width = false; // a reply or a security notice takes all of C
  bool qr_card = false;
};

struct BubbleGeometry {
  ui::toolkit::Vec2 inner;
  ui::toolkit::Vec2 size; // inner + (24, 20)
  float above = 0;
  float below = 0;
  float row_height = 0; // size.y + above + below
  bool clip_to_row = false;
};
BubbleGeometry bubble_geometry(const BubbleParts &parts);

// Where the bubble stands in its row: 18 points in from the left, or from the right less the
// selection shift for an outgoing one (never left of the incoming place).
ui::toolkit::Rect bubble_rect(ui::toolkit::Rect row, const BubbleGeometry &geometry, float shift,
                              bool outgoing);

struct ContactCardGeometry {
  float width = 0;         // W
  float card_width = 0;    // at most 360
  float banner_height = 0; // at least 194, at most 1.5 × the card's width
  float card_height = 0;   // banner + 100
  float margin = 0;
};
// `aspect` is the photo's width / height (none: 10/3).
ContactCardGeometry contact_card_geometry(float max_width, float available_width,
                                          std::optional<float> aspect);

// ---- layout and painting ------------------------------------------------------------------

struct BubbleInputs {
  float max_width = 560;
  float available_width = 560;
  float clip_width = 560;
  float selection_offset = 0;
  bool english = true;
  // Only the system chat's incoming messages may be account security notices.
  bool system_chat = false;
  bool revealed = false;
  // A contact card's photo: its width / height, when it has one.
  std::optional<float> card_photo_aspect;
  // Where the tiles find their pictures and snippets: the timeline's inline video frames by
  // attachment id, the attachment texture cache, and the first lines of text files by attachment
  // id (filled as files are read). A caller without them (a test) gets caches of the layout's
  // own.
  const std::map<int64_t, screens::avatars::SizedTexture> *inline_videos = nullptr;
  screens::avatars::TextureCache *textures = nullptr;
  std::map<int64_t, std::string> *snippets = nullptr;
};

// Everything measured for one message at one width; the timeline keeps it per message.
struct BubbleLayout {
  BubbleKind kind = BubbleKind::general;
  BubbleWidths widths;
  BubbleParts parts;
  BubbleGeometry geometry;
  std::string author;       // one line
  std::string forward_name; // the origin's display name
  std::optional<ForwardOriginTarget> forward_target;
  std::shared_ptr<const ui::toolkit::Galley> forward_label;
  std::string reply_name;
  std::shared_ptr<const ui::toolkit::Galley> reply_text;
  std::shared_ptr<const ui::toolkit::Galley> body;
  // A message whose text is a document: its view, and the message's files it places inline (at
  // the view's media rectangles, by attachment index).
  std::shared_ptr<const document_view::DocumentView> document;
  struct DocumentMedium {
    std::size_t index = 0;
    attachment_bubbles::AttachmentBubbleLayout layout;
  };
  std::vector<DocumentMedium> document_media;
  ui::toolkit::Id document_salt = ui::toolkit::Id::from_value(0);
  bool document_animating = false; // a section opens or closes: lay out again next frame
  bool english = true;
  std::optional<std::string> link; // opened by Ctrl+click
  bool spoilers = false;           // a plain click toggles the reveal state
  // The attachment tiles in the message's order: the media grid's pictures and videos and the
  // file cards of the other attachments, each with its place in the tile block (from the
  // block's top-left).
  std::vector<attachment_bubbles::AttachmentBubbleLayout> tile_layouts;
  std::vector<ui::toolkit::Rect> tile_rects;
  std::optional<message_payloads::SecurityEventPayload> security;
  std::optional<std::string> action_label;
  std::optional<message_payloads::ContactCardPayload> card;
  ContactCardGeometry card_geometry;
  std::string card_username; // "@" and the username without its leading at-signs
  std::string system_text;
  std::shared_ptr<const ui::toolkit::Galley> transcript; // a voice message's, wrapped
  BubbleInputs inputs;                                   // what the voice bubble is sized by
  std::optional<location_ui::location_types::Location> location; // a location card's place
  float height = 0;                                              // of the whole row
};

BubbleLayout layout_bubble(ui::toolkit::Context &ctx, const Message &message,
                           const std::optional<ReplyPreview> &reply, const BubbleInputs &inputs);

// What painting needs beyond the layout.
struct BubbleFrame {
  double time = 0;
  double arrival_age = 10; // seconds since the message arrived
  ui::toolkit::Color32 accent = ui::toolkit::Color32::from_rgb(42, 139, 224);
  bool english = true;
  float selection_offset = 0;
  UsernamePaint author_paint;
  UsernamePaint origin_paint;
  std::optional<ReplyPreview> reply;
  std::optional<ui::toolkit::Rect> hover_bounds;
  std::uint64_t scope = 0;
  screens::avatars::TextureCache *avatars = nullptr;
  screens::avatars::TextureCache *backgrounds = nullptr;
  // The voice messages' playback entries (the message list's) and how a click on play starts
  // the entry's preparation; without them a voice message is drawn without playback.
  std::map<int64_t, media_player_jobs::InlineVoicePlayback> *voice = nullptr;
  std::function<void(media_player_jobs::InlineVoicePlayback &,
                     const client_core::models::Attachment &)>
      prepare_voice;
  // Draws a poll message's card in the row; without it a poll is drawn as a general bubble.
  std::function<void(ui::toolkit::Ui &, ui::toolkit::Rect, MessageBubbleResponse &)>
      poll_card; // The timeline's inline video frames by attachment id, and the one video heard; a
                 // video note
  // draws its round bubble with them.
  const std::map<int64_t, screens::avatars::SizedTexture> *video_textures = nullptr;
  std::optional<int64_t> *audible_video = nullptr;
};

// A voice message's row height this frame, with its transcript panel opening or closing.
float voice_row_height(ui::toolkit::Context &ctx, const Message &message,
                       const BubbleLayout &layout, bool transcript_open);

// What the body drawer reports besides its painting: whether an inner element (a spoiler of its
// own, an inline medium) took the click, and the clicks and videos of inline media.
struct BodyDrawn {
  ui::toolkit::Response response;
  bool consumed = false;
  std::optional<client_core::models::Attachment> open_attachment;
  std::optional<ui::toolkit::Vec2> context_menu_at;
  std::vector<client_core::models::Attachment> visible_videos;
};
// The message list's body drawer: the laid-out body painted into `ui`, an area limited to the
// body's rectangle (id ("message-body", message id)), at `opacity`.
BodyDrawn message_bubble_body(ui::toolkit::Ui &ui, const BubbleLayout &layout, float opacity);

// Paints the laid-out message into `row` (its full width, the layout's height).
MessageBubbleResponse message_bubble(ui::toolkit::Ui &ui, const Message &message,
                                     const BubbleLayout &layout, ui::toolkit::Rect row,
                                     const BubbleFrame &frame);

// The document view's state of a message lives under this salt; its generation grows with every
// toggle inside, so the message list lays the message out again.
ui::toolkit::Id document_salt(int64_t chat_id, int64_t message_id);
std::uint64_t document_generation(ui::toolkit::Context &ctx, ui::toolkit::Id salt);

// The reveal flag of a message's spoilers, in the toolkit's temporary memory.
bool spoilers_revealed(ui::toolkit::Context &ctx, std::uint64_t scope, int64_t chat_id,
                       int64_t message_id);
void toggle_spoilers(ui::toolkit::Context &ctx, std::uint64_t scope, int64_t chat_id,
                     int64_t message_id);

} // namespace screens::message_bubble
