/*
 * Lays out and paints one message row of a chat. Work comes in two passes: layout_bubble picks the
 * kind through bubble_kind and measures texts, tiles and the row's height into a BubbleLayout, and
 * message_bubble later paints that layout into a row and returns what was clicked for the caller
 * to act on. The painters step down by the same paddings that the geometry functions add up, so a
 * size changed in one pass must change in the other. State that outlasts a frame (hover, revealed
 * spoilers, document generation) sits in the toolkit context under ids built from message and chat
 * ids, while voice playback sits in entries of a container the frame hands in.
 */
#include "screens/message_bubble.hpp"

#include "calls_ui/video_message.hpp"

#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/article_text.hpp"
#include "screens/attachment_bubbles.hpp"
#include "screens/attachment_files.hpp"
#include "screens/attachment_text_previews.hpp"
#include "screens/attachment_tiles.hpp"
#include "screens/context_menu.hpp"
#include "screens/document_view.hpp"
#include "screens/location_card.hpp"
#include "screens/media_player_jobs.hpp"
#include "screens/message_metadata.hpp"
#include "screens/voice_bubble.hpp"
#include "shared/polls.hpp"
#include "ui/animation.hpp"
#include "ui/avatars.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/effects.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/link_text.hpp"
#include "ui/links.hpp"
#include "ui/materials.hpp"
#include "ui/probe.hpp"
#include "ui/profile_background.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <cmath>

namespace screens::message_bubble {

namespace fmt = client_core::formatting;
namespace mp = screens::message_payloads;
using client_core::models::Attachment;
using client_core::models::MessageKind;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Galley;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Sense;
using ui::toolkit::Vec2;

namespace {

// Layout measures with these fonts and painting draws with them again, so a size changed for one
// text must change in both places or pills stop fitting their words.
const FontId kSmallFont{12.0f, FontFamily::proportional()};
const FontId kBodyFont{14.0f, FontFamily::proportional()};
constexpr Color32 kForwardBlue = Color32::from_rgb(42, 139, 224);
constexpr Color32 kBodyText = Color32::from_rgb(16, 22, 31);
// Used for the placeholder text of a deleted message.
constexpr Color32 kMuted = Color32::from_rgb(108, 119, 132);
// Longer bodies are cut for the bubble (the whole text stays in the store and in copies).
constexpr std::size_t kMaxShownChars = 4000;
const FontId kTranscriptFont{13.5f, FontFamily::proportional()};
// Monospaced, so the running position keeps its width as its digits change and the pill behind the
// times does not jitter.
const FontId kVoiceTimeFont{10.5f, FontFamily::monospace()};
const FontId kVoiceStatusFont{10.5f, FontFamily::proportional()};
constexpr Color32 kPillText = Color32::from_rgb(236, 246, 255);
constexpr Color32 kPillFill = Color32::from_rgb(34, 45, 57);
constexpr Color32 kBarPlayed = Color32::from_rgb(42, 139, 224);
constexpr Color32 kBarAhead = Color32::from_rgb(174, 188, 203);

// Replaces the colour's alpha and does not multiply it. The alpha runs to 255, so callers scale
// first: a pill at half opacity passes 228 × 0.5 = 114.
Color32 with_alpha(Color32 c, float alpha) {
  return Color32::from_rgba_unmultiplied(c.r, c.g, c.b, Color32::alpha_from_float(alpha));
}

// A widget's id from its role and its message. The text keeps the roles of one message apart, and
// the cast maps different ids to different numbers, negative ones included.
Id message_id(std::string_view text, int64_t id) {
  return Id::from_text(text).with(static_cast<std::uint64_t>(id));
}

// How far an own voice bubble moves left while messages are being selected. Incoming bubbles stay
// where they are, and an offset outside 0..1 counts as the nearer end.
float voice_shift(const Message &m, float selection_offset) {
  return m.outgoing ? std::clamp(selection_offset, 0.0f, 1.0f) * kSelectionShift : 0.0f;
}

// Keys the opening animation of the transcript panel. Measuring and painting both go through it,
// which gives them the same progress.
Id voice_transcript_id(int64_t id) {
  return Id::from_text("voice-transcript-open").with(static_cast<std::uint64_t>(id));
}

// The voice bubble's measures at the panel's current opening progress, `t`. Without a transcript
// the animation heads for 0 whatever the caller asks. Widths and selection offset come from the
// layout's stored inputs, so `layout.inputs` has to be filled before this runs; `t_out` may be
// null.
screens::voice_bubble::VoiceBubbleGeometry voice_geometry(ui::toolkit::Context &ctx,
                                                          const Message &m,
                                                          const BubbleLayout &layout,
                                                          bool transcript_open, float *t_out) {
  const float t = ctx.animate_bool(voice_transcript_id(m.id), transcript_open && layout.transcript);
  if (t_out) *t_out = t;
  std::optional<float> caption;
  if (layout.body) caption = layout.body->size().y;
  std::optional<float> transcript;
  if (layout.transcript) transcript = layout.transcript->size().y;
  return screens::voice_bubble::voice_bubble_geometry(
      layout.inputs.max_width, layout.inputs.available_width,
      voice_shift(m, layout.inputs.selection_offset), caption, transcript, t);
}

// Tells an article-like body from a plain one. The test is strict: the first two bytes must be "#
// ", so "## Title" or a body with a space before the sign is not taken as an article.
bool starts_with_heading(const Message &m) {
  return m.body.size() >= 2 && m.body.starts_with("# ");
}

// Resizes about the centre, so a growing bubble does not drift. The floor of 0.01 keeps a zero or
// negative factor from collapsing the rectangle or turning it inside out.
Rect scaled(Rect r, float factor) {
  return Rect::from_center_size(r.center(), r.size() * std::max(factor, 0.01f));
}

// What the bubble's painters take from bubble_material: contents are placed from `paint` so that
// they move with the glass, and `hover` tells whether the hover animation is still under way.
struct BubbleGlass {
  float hover = 0.0f; // 0..1
  Rect paint;         // where the glass is drawn, lifted and scaled
};

// The bubble's click area and its glass, lifted, scaled and glowing as it arrives and as the
// pointer rests on it; every kind of bubble has them.
BubbleGlass bubble_material(ui::toolkit::Ui &ui, const Message &m, Rect bubble,
                            const BubbleFrame &frame, const ui::animation::MessageArrival &arrival,
                            float opacity, MessageBubbleResponse &out) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  // The click area is the bubble as laid out, before lift and scale, so the target does not move
  // under the pointer during the animation.
  out.response = ui.interact(bubble, message_id("message-bubble", m.id), Sense::click_only());
  bool hovered = out.response.hovered;
  // The bounds narrow the glow alone: a pointer outside them leaves the bubble unlit, while the
  // response given to the caller is unchanged.
  if (hovered && frame.hover_bounds && ctx.input().pointer)
    hovered = frame.hover_bounds->contains(*ctx.input().pointer);
  const float hover = ctx.animate_bool(message_id("message-bubble-hover", m.id), hovered);
  // Lift comes first, then both scalings about the lifted centre. A full hover adds 1.8 percent,
  // so a glass 300 points wide is drawn 305.4 wide.
  Rect paint = bubble.translated({0.0f, arrival.lift});
  paint = scaled(paint, arrival.scale);
  paint = scaled(paint, 1.0f + 0.018f * hover);
  // A slow pulse brought from the sine's -1..1 into 0..1. The message id shifts it, so
  // neighbouring bubbles do not pulse in step.
  const float phase =
      std::sin(static_cast<float>(frame.time) * 1.4f + static_cast<float>(m.id)) * 0.5f + 0.5f;
  // Afterglow and flash can overlap during an arrival, hence their sum is held to at most 1.
  painter.add(ui::materials::message_material_shape(
      painter, paint, CornerRadius::same(12.0f), m.outgoing, hover, arrival.material_progress,
      phase, opacity, arrival.material_size,
      std::clamp(arrival.afterglow + arrival.flash, 0.0f, 1.0f)));
  return {hover, paint};
}

// The location card's inputs from the bubble's; the side column is taken while selecting.
location_ui::CardInputs location_card_inputs(const BubbleInputs &inputs,
                                             const std::optional<ReplyPreview> &reply, double age,
                                             std::optional<Rect> hover_bounds,
                                             Color32 tint = Color32::from_rgb(42, 139, 224)) {
  location_ui::CardInputs in;
  in.english = inputs.english;
  if (reply) in.reply = std::pair{reply->name, reply->text};
  in.max_width = inputs.max_width;
  in.available_width = inputs.available_width;
  // All or nothing, unlike the sliding shift of the other bubbles: an offset of 0.01 already takes
  // the whole side column.
  in.column_factor = inputs.selection_offset > 0.0f ? 1.0f : 0.0f;
  in.age = age;
  in.tint = tint;
  in.hover_bounds = hover_bounds;
  return in;
}

} // namespace

// ---- which bubble -------------------------------------------------------------------------

BubbleKind bubble_kind(const Message &m) {
  // A deleted message skips each of the payload kinds below and ends as a general bubble with the
  // "deleted" text, unless it is a system message, which keeps its own kind. The order of the
  // tests matters, since the first match wins.
  const bool deleted = m.deleted_at.has_value();
  if (!deleted && location_ui::location_types::Location::decode(m.body))
    return BubbleKind::location;
  // A poll whose body cannot be decoded falls through and shows as a general bubble.
  if (!deleted && m.kind == MessageKind::poll && shared::polls::PollDefinition::decode(m.body))
    return BubbleKind::poll;
  // Tested before the contact card, so a system message whose body happens to decode as a card
  // still shows as a system line.
  if (m.kind == MessageKind::system) return BubbleKind::system;
  // A forwarded contact card, like a forwarded voice message below, becomes a general bubble,
  // because that is the painter that draws the "Forwarded from" header.
  if (!deleted && !m.forwarded_from && mp::ContactCardPayload::decode(m.body))
    return BubbleKind::contact_card;
  // Painting takes the first attachment without a test of its own kind, so a video note without
  // attachments must go to the general bubble.
  if (!deleted && m.kind == MessageKind::video_note && !m.attachments.empty())
    return BubbleKind::video_note;
  if (!deleted && m.kind == MessageKind::voice && !m.forwarded_from) return BubbleKind::voice;
  return BubbleKind::general;
}

// ---- the reply preview --------------------------------------------------------------------

std::optional<ReplyPreview> reply_preview_for_message(
    const Message &message, std::span<const Message> messages, const UsernamePaints &paints,
    const std::optional<client_core::models::UserProfile> &own_profile, bool english) {
  // The quoted text decides whether there is a preview. A reply that carries only the id of its
  // target gets none.
  if (!message.reply_to_body) return std::nullopt;
  ReplyPreview preview;
  preview.name = english ? "Reply" : "Ответ";
  // The author's name can be found only while the quoted message is among `messages`; otherwise
  // the word "Reply" stays as the name. For an own message the profile's label is used when there
  // is a profile.
  if (message.reply_to_message_id) {
    const auto found = std::ranges::find(messages, *message.reply_to_message_id, &Message::id);
    if (found != messages.end())
      preview.name =
          found->outgoing && own_profile ? own_profile->username_label() : found->author_name;
  }
  // Reduces the name to the form the paints are keyed by: " @Alice " becomes "alice". The key is a
  // view into preview.name, so the name must not change before the lookup is done.
  std::string_view key = common::utf8::trim(preview.name);
  while (key.starts_with('@'))
    key.remove_prefix(1);
  // Lower-cased as the paints' keys are, beyond ASCII too.
  if (const auto paint = paints.find(common::text_case::to_lower(key)); paint != paints.end())
    preview.paint = paint->second;
  // A quoted QR card or security notice is stored as an encoded payload. The preview swaps it for
  // readable words, and any other text is shown as it is.
  preview.text = *message.reply_to_body;
  if (const auto qr = mp::QrCardPayload::decode(preview.text))
    preview.text =
        common::utf8::is_blank(qr->caption) ? (english ? "QR code" : "QR-код") : qr->caption;
  else if (const auto event = mp::SecurityEventPayload::decode(preview.text))
    // A quoted notice keeps its code as hidden as the notice does.
    preview.text = event->display_text(english);
  return preview;
}

// Chooses what a click on the forward header can lead to. Only the chat kind "channel" yields a
// chat target; every other kind is treated as a person and carries the user id and username,
// either of which may be absent if the origin lacks it.
ForwardOriginTarget forward_origin_target(const client_core::models::ForwardOrigin &origin) {
  ForwardOriginTarget target;
  target.name = origin.display_name();
  if (origin.chat_kind == "channel") {
    target.kind = ForwardOriginTarget::Kind::chat;
    target.chat_id = origin.chat_id;
  } else {
    target.kind = ForwardOriginTarget::Kind::sender;
    target.user_public_id = origin.user_public_id;
    target.username = origin.username;
  }
  return target;
}

// ---- geometry -----------------------------------------------------------------------------

BubbleWidths bubble_widths(float max_width, float clip_width, float available_width,
                           float selection_offset, bool outgoing) {
  BubbleWidths w;
  // The same clamped shift that paint_general works out from its frame. Both must be given the
  // same selection offset, or the wrapped text and the bubble's place disagree.
  w.shift = outgoing ? std::clamp(selection_offset, 0.0f, 1.0f) * kSelectionShift : 0.0f;
  // The narrowest of the three limits, yet never below 260, so a very narrow pane gets a bubble
  // that may overflow instead of one too thin to read.
  w.width = std::max(std::min({max_width, clip_width, std::max(available_width, 1.0f)}), 260.0f);
  // The 36 is the 18-point margin bubble_rect leaves on each side, the 24 the bubble's inner
  // padding. With a width of 650 and no shift: 0.78 × 650 = 507, the margin limit is 614, so wrap
  // is 507 - 24 = 483. At the minimum width of 260 the margin limit of 224 wins and wrap is 200.
  w.wrap = std::min({720.0f, std::max(280.0f, 0.78f * w.width),
                     std::max(w.width - 36.0f - w.shift, 180.0f)}) -
           24.0f;
  w.body_limit = std::max(w.wrap, 1.0f);
  return w;
}

// The width that the bubble's contents share. Text gets 18 points of slack and at least 166 is
// asked for, but no more than the body limit; attachments then raise it to their cap. With a limit
// of 483, a text 100 wide gives 166, and the same text with a cap of 483 gives 483.
float content_width(const BubbleWidths &widths, float text_width, float forward_width,
                    float author_width, float attachment_cap) {
  return std::max(std::min(widths.body_limit,
                           std::max({text_width + 18.0f, forward_width, author_width, 166.0f})),
                  attachment_cap);
}

// Adds up the bubble's height block by block. Each amount is the block's painted height plus the
// gap after it in paint_general: a reply there is its name and text plus 30, then a gap of 8,
// hence the 38 here. A mismatch shows as text running out of the glass or as an empty strip.
BubbleGeometry bubble_geometry(const BubbleParts &p) {
  BubbleGeometry g;
  const bool has_body = p.body.y > 0.0f;
  float h = 0;
  if (p.forward) h += std::max({p.forward_label_height, p.forward_name_height, 14.0f}) + 14.0f;
  if (p.sender) h += p.sender_size.y + 14.0f;
  if (p.reply) h += p.reply_name_height + p.reply_text_height + 38.0f;
  if (p.tile_count > 0) h += p.tiles.y + (has_body ? 9.0f : 0.0f);
  h += p.body.y;
  if (p.button) h += 44.0f;
  // A lone audio or file tile with a caption gives the status no line of its own, only 2 points,
  // as the painter anchors it at the end of the body. In the other cases the status takes its
  // height, at least 13, and a gap.
  if (p.single_plain_tile && has_body)
    h += 2.0f;
  else
    h += std::max(p.metadata.y, 13.0f) + (p.tile_count > 0 ? 12.0f : 11.0f);
  // With a reply or a security notice the bubble fills the content width, because the preview and
  // the button are painted that wide. Otherwise it shrinks to its widest part, but not below 100:
  // a body 40 wide and a status 70 wide give 100, or 124 with the padding.
  const float minimum = p.full_width ? p.content : 100.0f;
  const float author_width = p.sender ? p.sender_size.x + 12.0f : 0.0f;
  const float w =
      std::min(p.content, std::max({p.body.x, p.tiles.x, p.forward ? p.forward_width : 0.0f,
                                    author_width, p.metadata.x, minimum}));
  g.inner = {w, h};
  g.size = g.inner + Vec2{24.0f, 20.0f};
  // Extra room below that grows with the bubble within bounds: a height of 100 gives 6 + 2 = 8,
  // 500 gives 10, and 1000 stops at 12.
  const float e0 = 6.0f + std::clamp(0.008f * g.size.y, 2.0f, 6.0f);
  // A QR card is tested before an audio tile, so a message with both takes the card's margins.
  // Plain text leaves above and below at their defaults, and only these first two cases clip
  // painting to the row.
  if (p.qr_card) {
    g.above = 10.0f;
    g.below = e0 + 14.0f;
    g.clip_to_row = true;
  } else if (p.audio_tile) {
    g.above = 10.0f;
    g.below = e0 + 12.0f;
    g.clip_to_row = true;
  } else if (p.tile_count > 0) {
    g.below = 8.0f + std::clamp(0.006f * g.size.y, 2.0f, 5.0f);
  }
  g.row_height = g.size.y + g.above + g.below;
  return g;
}

// Own bubbles stand 18 points from the right edge, less the selection shift; others stand 18 from
// the left. In a row from 0 to 600 an own bubble 200 wide starts at 382. One too wide for its row
// starts at the left margin and runs over on the right, so the beginning of the text stays
// visible.
Rect bubble_rect(Rect row, const BubbleGeometry &g, float shift, bool outgoing) {
  const float left = row.min.x + 18.0f;
  const float right = row.max.x - 18.0f - shift - g.size.x;
  const float x = outgoing ? std::max(right, left) : left;
  return Rect::from_min_size({x, row.min.y + g.above}, g.size);
}

// Sizes the card from the room and the photo's aspect, width over height; without a photo 10:3 is
// used. For a width of 500 the card is 360 wide and the banner 336 / 3.33 = 100.8, raised to 194,
// so the card is 294 high. An aspect of 0.5 would ask for 672 and is cut to 540.
ContactCardGeometry contact_card_geometry(float max_width, float available_width,
                                          std::optional<float> aspect) {
  ContactCardGeometry g;
  g.width = std::max(std::min(max_width, available_width), 1.0f);
  g.card_width = std::min(std::max(g.width - 36.0f, 1.0f), 360.0f);
  // The floor of 0.01 keeps a zero or negative aspect out of the division below.
  const float a = aspect ? std::max(*aspect, 0.01f) : 10.0f / 3.0f;
  // However tall the photo, the banner stays within one and a half card widths.
  g.banner_height =
      std::min(std::max(std::max(g.card_width - 24.0f, 1.0f) / a, 194.0f), 1.5f * g.card_width);
  // The 100 is 12 above the banner, then a gap of 12 and the 38-point button, and 38 left for the
  // status line, as paint_contact_card places them.
  g.card_height = g.banner_height + 100.0f;
  // Half the free room when that is under 18, which centres the card in a very narrow row instead
  // of pushing it out.
  g.margin = std::min((g.width - g.card_width) * 0.5f, 18.0f);
  return g;
}

// ---- layout -------------------------------------------------------------------------------

namespace {

// Counts secrets at any depth, since document_job_interactive is given one reveal flag for each of
// them. An explicit stack replaces recursion; it holds pointers into `nodes`, which must not
// change meanwhile, and the visiting order does not affect the count.
std::size_t count_secrets(std::span<const fmt::Node> nodes) {
  std::size_t count = 0;
  std::vector<const fmt::Node *> stack;
  for (const fmt::Node &node : nodes)
    stack.push_back(&node);
  while (!stack.empty()) {
    const fmt::Node *n = stack.back();
    stack.pop_back();
    if (n->kind == fmt::Kind::secret) ++count;
    for (const fmt::Node &child : n->children)
      stack.push_back(&child);
  }
  return count;
}

std::string shown_text(std::string_view text) {
  return chat_rows::display_body(text, kMaxShownChars);
}

// The security notice's document: its last paragraph holds only the code, as a secret.
std::optional<fmt::Document> security_document(const mp::SecurityEventPayload &event,
                                               const std::string &text) {
  auto doc = fmt::Document::parse(text, fmt::Mode::message);
  // On failure the caller has no document and lays out the notice's text as plain linkified text.
  if (!doc) return std::nullopt;
  const bool code = event.code && !common::utf8::is_blank(*event.code);
  // The last paragraph's children are replaced, not added to, so the code is present once and only
  // as a secret. With a blank or absent code the document stays as parsed.
  if (code && !doc->nodes.empty()) {
    fmt::Node secret; // a secret keeps its value in its own text, as the parser makes it
    secret.kind = fmt::Kind::secret;
    secret.text = *event.code;
    doc->nodes.back().children.clear();
    doc->nodes.back().children.push_back(std::move(secret));
  }
  return std::move(*doc);
}

// Measures the general bubble into `out`. The order matters: header widths come first, then the
// text's natural width, from these the content width, and only then the final body, the tiles and
// the reply, which are fitted to it. The row height comes last, from the filled parts.
void layout_general(ui::toolkit::Context &ctx, BubbleLayout &out, const Message &m,
                    const std::optional<ReplyPreview> &reply, const BubbleInputs &in) {
  namespace tiles = screens::attachment_tiles;
  auto &fonts = ctx.fonts();
  // A caller without the timeline's sources (a test) reads into caches of this layout's own.
  const std::map<int64_t, screens::avatars::SizedTexture> no_videos;
  screens::avatars::TextureCache no_textures;
  std::map<int64_t, std::string> no_snippets;
  const auto &inline_videos = in.inline_videos ? *in.inline_videos : no_videos;
  screens::avatars::TextureCache &textures = in.textures ? *in.textures : no_textures;
  std::map<int64_t, std::string> &snippets = in.snippets ? *in.snippets : no_snippets;
  const auto snippet = [&](const Attachment &a) {
    return screens::attachment_text_previews::local_text_preview_for_attachment(snippets, a);
  };
  const bool deleted = m.deleted_at.has_value();
  BubbleParts &p = out.parts;

  float author_width = 0;
  // An own message gets the name header only when pinned, as the pin icon is drawn beside that
  // header. An empty author name is measured and drawn as "?".
  if (!m.outgoing || m.is_pinned) {
    out.author = chat_rows::one_line_text(m.author_name.empty() ? "?" : m.author_name, 60);
    p.sender = true;
    p.sender_size = fonts.layout_text(out.author, kSmallFont, kBodyText)->size();
    author_width = p.sender_size.x + 12.0f;
  }
  if (m.forwarded_from) {
    out.forward_label =
        fonts.layout_text(in.english ? "Forwarded from" : "Переслано от", kSmallFont, kForwardBlue);
    out.forward_name = chat_rows::one_line_text(m.forwarded_from->display_name(), 60);
    out.forward_target = forward_origin_target(*m.forwarded_from);
    const Vec2 name = fonts.layout_text(out.forward_name, kSmallFont, kBodyText)->size();
    p.forward = true;
    p.forward_label_height = out.forward_label->size().y;
    p.forward_name_height = name.y;
    // Icon column 20, label, gap 5, name and 12 of padding, matching the offsets in paint_general.
    // A label 90 wide and a name 60 wide make 187.
    p.forward_width = out.forward_label->size().x + 20.0f + 5.0f + name.x + 12.0f;
  }
  out.widths = bubble_widths(in.max_width, in.clip_width, in.available_width, in.selection_offset,
                             m.outgoing);

  // Only the system chat's incoming messages may be security notices; elsewhere the same bytes
  // are a member's text.
  if (!deleted && in.system_chat && !m.outgoing)
    out.security = mp::SecurityEventPayload::decode(m.body);
  // Only a message that is not deleted is decoded, so the card margins go with the card and do not
  // outlive it.
  std::optional<mp::QrCardPayload> qr;
  if (!deleted) qr = mp::QrCardPayload::decode(m.body);
  p.qr_card = qr.has_value();

  // The first case that holds supplies the text. Deletion comes first, so the old body is not
  // shown, and a QR card or notice shows its readable words instead of the encoded payload.
  std::string text;
  if (deleted)
    text = in.english ? "Message was deleted" : "Сообщение было удалено";
  else if (qr)
    text = shown_text(qr->caption);
  else if (out.security)
    text = shown_text(out.security->display_text(in.english));
  else
    text = shown_text(m.display_text());
  const Color32 colour = deleted ? kMuted : kBodyText;
  // A document is laid out as a view; its width is what its widest block takes.
  const bool as_view = !deleted && m.document.has_value();
  // The view cannot place its files without their sizes, so they are worked out before it is
  // built. Indexes refer to the message's attachments, and the view hands the same indexes back
  // with its media.
  std::vector<document_view::MediaSize> document_sizes;
  if (as_view) {
    out.document_salt = document_salt(m.chat_id, m.id);
    out.english = in.english;
    for (const std::size_t index : m.document->attachment_indices()) {
      // A reference to a file the message lacks stays text.
      if (index >= m.attachments.size()) continue;
      const Attachment &a = m.attachments[index];
      const auto kind = screens::attachment_files::attachment_kind(a);
      Vec2 size;
      // The span holds just this one picture or video, and front() counts on one size coming back
      // for it. Other files get the card size, which depends on whether a text snippet is
      // available.
      if (kind == mp::AttachmentKind::image || kind == mp::AttachmentKind::video)
        size = tiles::media_tile_size(
            attachment_bubbles::bubble_media_sizes(ctx, std::span(m.attachments).subspan(index, 1),
                                                   index, inline_videos, textures)
                .front()
                .size,
            tiles::kMaxMediaWidth);
      else
        size = tiles::card_tile_size(kind, snippet(a).has_value(), tiles::kMaxMediaWidth);
      document_sizes.push_back({index, size});
    }
  }
  // Called up to twice, at different widths. It captures `out` and the sizes by reference, so the
  // salt and the sizes must be set before the first call.
  const auto build_document = [&](float width) {
    return std::make_shared<const document_view::DocumentView>(
        document_view::DocumentView::with_media(ctx, *m.document, colour, in.revealed, {}, width,
                                                out.document_salt, document_sizes));
  };
  // The first build uses the widest allowed width just to learn how wide the document wants to be.
  if (as_view) out.document = build_document(out.widths.body_limit);
  const float text_width =
      as_view ? out.document->width
              : fonts.layout_text(text, kBodyFont, colour, out.widths.body_limit)->size().x;
  // Counts the attachments shown inside a document too, so such a bubble also opens to the media
  // width. A wrap of 483 gives 483, while a wrap of 696 is held to 672.
  const float attachment_cap =
      !deleted && !m.attachments.empty() ? std::min(672.0f, std::max(1.0f, out.widths.wrap)) : 0.0f;
  p.content = content_width(out.widths, text_width, p.forward_width, author_width, attachment_cap);
  const float c = p.content;

  if (as_view) {
    // The second build fits the view to the width finally chosen. A difference of up to half a
    // point is ignored, which saves laying the whole document out again for nothing visible.
    if (c + 0.5f < out.widths.body_limit) out.document = build_document(c);
    const document_view::DocumentView &view = *out.document;
    const auto spoiler_media = m.document->spoiler_attachment_indices();
    for (const auto &medium : view.media) {
      // A copy, because the spoiler mark is set for this bubble only and the message itself must
      // stay unchanged.
      Attachment a = m.attachments[medium.index];
      // A picture under a document spoiler takes the attachment's own cover.
      if (std::ranges::find(spoiler_media, medium.index) != spoiler_media.end()) a.spoiler = true;
      // A picture's strip names it; a file's card tells its size too, as the tiles' cards do.
      const auto kind = screens::attachment_files::attachment_kind(a);
      const bool media = kind == mp::AttachmentKind::image || kind == mp::AttachmentKind::video;
      const std::string title = chat_rows::trim_for_row(
          media ? a.file_name
                : a.file_name + " | " + screens::attachment_files::size_text(a.size_bytes),
          tiles::media_title_chars(medium.rect.width()));
      out.document_media.push_back(
          {medium.index,
           attachment_bubbles::layout_attachment_bubble(
               ctx, a, title, attachment_bubbles::bubble_thumbnail(ctx, a, inline_videos, textures),
               snippet(a), medium.rect.width())});
    }
    // True while a section at any depth is not fully open, going into the sections that are. The
    // lambda is passed to itself since it has no name of its own to call.
    const auto animating = [](const document_view::DocumentView &v, const auto &self) -> bool {
      for (const auto &section : v.sections)
        if (section.openness < 1.0f || self(*section.view, self)) return true;
      return false;
    };
    out.document_animating = animating(view, animating);
  }

  // The body: a document when there is one, else Markdown for an article-like text, else
  // linkified plain text.
  std::optional<fmt::Document> parsed;
  // Points either into the message or at `parsed`, so `parsed` has to stay alive and unmoved until
  // the body's job is built.
  const fmt::Document *document = nullptr;
  if (!deleted && m.document) {
    document = &*m.document;
  } else if (out.security) {
    parsed = security_document(*out.security, text);
  } else if (!deleted && m.kind == MessageKind::message && starts_with_heading(m)) {
    // Parses the whole body, not the shortened `text`. If parsing fails `document` stays null, and
    // the Markdown job further down takes the text with its length limit.
    if (auto doc = fmt::Document::parse(m.body, fmt::Mode::article)) parsed = std::move(*doc);
  }
  if (parsed) document = &*parsed;
  ui::toolkit::LayoutJob job;
  if (as_view) {
    // A click on one spoiler opens that one; a plain click elsewhere still reveals them all.
    out.link = article_ui::first_document_link(document->nodes, in.revealed);
    out.spoilers = std::ranges::any_of(document->nodes, article_ui::has_spoilers);
  } else if (document) {
    // A secret (a notice's code) has no reveal of its own in a bubble yet: the body's click
    // shows it as it shows spoilers.
    const std::size_t secrets = count_secrets(document->nodes);
    // Every secret gets the same flag, because the bubble has a single reveal state for spoilers
    // and secrets together. The vector's length must be the number of secrets in the document.
    job = article_ui::document_job_interactive(*document, kBodyFont, colour, in.revealed, {}, c,
                                               std::vector<bool>(secrets, in.revealed), {}, &ctx)
              .job;
    out.link = article_ui::first_document_link(document->nodes, in.revealed);
    out.spoilers = std::ranges::any_of(document->nodes, article_ui::has_spoilers) || secrets > 0;
  } else if (!deleted && m.kind == MessageKind::message && starts_with_heading(m)) {
    job = article_ui::markdown_job(text, kBodyFont, colour, c);
    out.link = ui::links::first_url(text);
  } else {
    // The deleted placeholder also comes this way but gets no link, so a ctrl-click on it opens
    // nothing.
    job = ui::link_text::linkified_text_job(text, kBodyFont, colour, c);
    if (!deleted) out.link = ui::links::first_url(text);
  }
  // Exactly one of `document` and `body` is filled from here on; message_bubble_body looks at the
  // document first.
  if (as_view) {
    p.body = {out.document->width, out.document->height};
  } else {
    out.body = fonts.layout_job(std::move(job));
    p.body = out.body->size();
  }
  // Drops whatever height the empty galley reports. Otherwise a message with attachments alone
  // would get a gap and a blank white panel under its tiles.
  if (text.empty() && !document) p.body = {0, 0};

  // The attachment tiles: those the document does not show inline, in the message's order. The
  // pictures and videos form the media grid, fitted into the media width; the other files are
  // cards that wide.
  if (!deleted) {
    std::vector<std::size_t> inline_indices;
    if (m.document) inline_indices = m.document->attachment_indices();
    std::vector<std::size_t> tile_indices;
    std::vector<std::size_t> grid;
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
      if (std::ranges::find(inline_indices, i) != inline_indices.end()) continue;
      tile_indices.push_back(i);
      const auto kind = screens::attachment_files::attachment_kind(m.attachments[i]);
      if (kind == mp::AttachmentKind::image || kind == mp::AttachmentKind::video) grid.push_back(i);
    }
    // The grid's natural sizes, asked for each run of neighbouring media.
    std::vector<attachment_bubbles::MediaSize> natural;
    // Sizes are asked for contiguous spans, so the grid is cut where its indexes jump: {0, 1, 3}
    // makes one run of two starting at 0 and one run of one starting at 3. The run's first index
    // is passed along so that the entries carry indexes into the message, not into the span.
    for (std::size_t k = 0; k < grid.size();) {
      std::size_t run = 1;
      while (k + run < grid.size() && grid[k + run] == grid[k] + run)
        ++run;
      for (const auto &entry : attachment_bubbles::bubble_media_sizes(
               ctx, std::span(m.attachments).subspan(grid[k], run), grid[k], inline_videos,
               textures))
        natural.push_back(entry);
      k += run;
    }
    // Media in the grid and files inside the document are named here, so that the call below makes
    // cards only for what remains and nothing appears twice.
    std::vector<std::size_t> leave_out = grid;
    leave_out.insert(leave_out.end(), inline_indices.begin(), inline_indices.end());
    const float media = tiles::media_width(c);
    // Null when the body takes no room, so an invisible caption is not handed to the cards.
    const Galley *caption = out.body && p.body.y > 0.0f ? out.body.get() : nullptr;
    std::vector<attachment_bubbles::AttachmentBubbleLayout> cards =
        attachment_bubbles::bubble_attachment_layouts(ctx, m.attachments, leave_out, inline_videos,
                                                      textures, snippets, media, caption);
    std::vector<Vec2> sizes;
    std::size_t next_card = 0;
    std::size_t next_medium = 0;
    // Merges the media and the cards back into the message's order, relying on both lists being in
    // that order already. For photo, file, photo the media indexes are 0 and 2: at index 1 the
    // next medium is 2, so the first card is taken, and index 2 then finds its medium.
    for (const std::size_t i : tile_indices) {
      const Attachment &a = m.attachments[i];
      if (next_medium < natural.size() && natural[next_medium].index == i) {
        const Vec2 size = tiles::media_tile_size(natural[next_medium++].size, media);
        const std::string title = chat_rows::trim_for_row(
            a.file_name + " | " + screens::attachment_files::size_text(a.size_bytes),
            tiles::media_title_chars(size.x));
        out.tile_layouts.push_back(attachment_bubbles::layout_attachment_bubble(
            ctx, a, title, attachment_bubbles::bubble_thumbnail(ctx, a, inline_videos, textures),
            std::nullopt, size.x));
        sizes.push_back(size);
      } else if (next_card < cards.size()) {
        attachment_bubbles::AttachmentBubbleLayout &card = cards[next_card++];
        sizes.push_back(tiles::card_tile_size(card.kind, card.preview != nullptr, card.width));
        if (card.kind == mp::AttachmentKind::audio) p.audio_tile = true;
        out.tile_layouts.push_back(std::move(card));
      }
    }
    p.tile_count = out.tile_layouts.size();
    // Offsets from the flow start at the top left of the tile area; the painter moves the
    // rectangles to its cursor. tile_layouts, sizes and tile_rects run in parallel, so whatever
    // adds to one must add to the others.
    const tiles::TileFlow flow = tiles::flow_tiles(sizes, c);
    p.tiles = flow.size;
    for (std::size_t i = 0; i < sizes.size(); ++i)
      out.tile_rects.push_back(Rect::from_min_size(Vec2{} + flow.offsets[i], sizes[i]));
    // Two or more files, or a single picture or video, do not count as plain: they keep a separate
    // line for the status.
    if (p.tile_count == 1) {
      const auto kind = out.tile_layouts.front().kind;
      p.single_plain_tile = kind == mp::AttachmentKind::audio || kind == mp::AttachmentKind::file;
    }
  }

  if (reply) {
    // An estimate at 7 points a character after 36 points of padding: a content width of 166 gives
    // 130 / 7, so 18 characters. The inner floor of 0 keeps a negative number out of the unsigned
    // cast, and at least 8 characters are kept.
    const auto chars =
        static_cast<std::size_t>(std::max(std::floor(std::max(c - 36.0f, 0.0f) / 7.0f), 8.0f));
    out.reply_name = chat_rows::trim_for_row(chat_rows::one_line_text(reply->name, 200), chars);
    out.reply_text = fonts.layout_text(
        chat_rows::one_line_text(chat_rows::trim_for_row(reply->text, chars), chars), kSmallFont,
        kBodyText);
    p.reply = true;
    p.reply_name_height = fonts.layout_text(out.reply_name, kSmallFont, kBodyText)->size().y;
    p.reply_text_height = out.reply_text->size().y;
  }

  // The button needs both a session to act on and a label in the interface's language. A label
  // that exists only in the other language gives no button.
  if (out.security && out.security->session_id) {
    const auto &label = in.english ? out.security->action_en : out.security->action_ru;
    if (label && !common::utf8::is_blank(*label)) {
      out.action_label = *label;
      p.button = true;
    }
  }
  p.full_width = reply.has_value() || out.security.has_value();
  // Only the size is kept. It widens the bubble to fit the status and reserves its line, while the
  // text itself is drawn by paint_message_metadata.
  const std::string status = message_metadata::message_status_line(m, in.english);
  p.metadata = fonts
                   .layout_text(status, FontId{11.0f, FontFamily::proportional()},
                                message_metadata::kPillText)
                   ->size();
  out.geometry = bubble_geometry(p);
  out.height = out.geometry.row_height;
}

} // namespace

// Builds what message_bubble needs for one message, with the part that belongs to its kind filled
// and the rest left empty. It must be rebuilt when the message, the widths, the selection offset
// or the reveal state changes, as all of them go into the measures.
BubbleLayout layout_bubble(ui::toolkit::Context &ctx, const Message &message,
                           const std::optional<ReplyPreview> &reply, const BubbleInputs &inputs) {
  BubbleLayout out;
  out.kind = bubble_kind(message);
  if (out.kind == BubbleKind::system) {
    out.system_text = chat_rows::display_body(message.body, kMaxShownChars);
    // The wrap must be the one system_message_label uses, or the 10 points added to the text's
    // height no longer cover the pill.
    const float wrap = message_metadata::system_label_wrap(inputs.available_width);
    out.height = ctx.fonts()
                     .layout_text(out.system_text, FontId{12.5f, FontFamily::proportional()},
                                  message_metadata::kPillText, wrap)
                     ->size()
                     .y +
                 10.0f;
    return out;
  }
  // Layout has no frame to read, so the height is asked for with a fixed age of 10.0 and without
  // hover bounds; painting passes the real ones.
  if (out.kind == BubbleKind::location) {
    out.inputs = inputs;
    out.location = location_ui::location_types::Location::decode(message.body);
    if (out.location)
      out.height = location_ui::card_row_height(ctx, message, *out.location,
                                                location_card_inputs(inputs, reply, 10.0, {}));
    return out;
  }
  // Takes off every leading "@" and puts one back, so "ann", "@ann" and "@@ann" all show as
  // "@ann". The view points into out.card, which must stay in place until the string is built.
  if (out.kind == BubbleKind::contact_card) {
    out.card = mp::ContactCardPayload::decode(message.body);
    std::string_view username = out.card ? std::string_view(out.card->username) : "";
    while (username.starts_with('@'))
      username.remove_prefix(1);
    out.card_username = "@" + std::string(username);
    out.card_geometry =
        contact_card_geometry(inputs.max_width, inputs.available_width, inputs.card_photo_aspect);
    out.height = out.card_geometry.card_height;
    return out;
  }
  if (out.kind == BubbleKind::voice) {
    out.inputs = inputs;
    // A first pass without caption or transcript, made only for the inner width both are wrapped
    // to. The full geometry needs their heights and so comes after them.
    const auto g = screens::voice_bubble::voice_bubble_geometry(
        inputs.max_width, inputs.available_width, voice_shift(message, inputs.selection_offset),
        std::nullopt, std::nullopt, 0.0f);
    const std::string caption = common::utf8::trimmed(message.body);
    if (!caption.empty())
      out.body = ctx.fonts().layout_text(caption, kBodyFont, kBodyText, g.inner_width);
    const std::string transcript = common::utf8::trimmed(message.voice_transcript.value_or(""));
    // Wrapped 12 points narrower than the bubble's inside, for the 6-point inset on each side of
    // the panel. A blank transcript is left null, and the painter then offers to make one.
    if (!transcript.empty())
      out.transcript =
          ctx.fonts().layout_text(transcript, kTranscriptFont, kBodyText, g.inner_width - 12.0f);
    // The stored height is for a closed panel. While the panel opens or stands open the row needs
    // voice_row_height with the current state.
    out.height = voice_row_height(ctx, message, out, false);
    return out;
  }
  // The reply affects the height only by being there or not; its text plays no part here.
  if (out.kind == BubbleKind::video_note) {
    out.inputs = inputs;
    out.height = video_message::bubble_height(
        message, std::min(inputs.max_width, inputs.available_width), 0.0f, reply.has_value());
    return out;
  }
  // Locations show as general bubbles until they have their own; a poll's card sets its row's
  // height itself.
  layout_general(ctx, out, message, reply, inputs);
  return out;
}

// ---- reveal state -------------------------------------------------------------------------

namespace {
// The scope is part of the key, so the same message shown under two scopes can be revealed in one
// and covered in the other.
Id reveal_id(std::uint64_t scope, int64_t chat_id, int64_t message_id) {
  return Id::from_text("message-spoilers")
      .with(scope)
      .with(static_cast<std::uint64_t>(chat_id))
      .with(static_cast<std::uint64_t>(message_id));
}
} // namespace

// Root of the ids for a document's widgets and generation counter. Unlike reveal_id it takes no
// scope, so the same message shares these wherever it is shown.
Id document_salt(int64_t chat_id, int64_t message_id) {
  return Id::from_text("message-document")
      .with(static_cast<std::uint64_t>(chat_id))
      .with(static_cast<std::uint64_t>(message_id));
}

// Starts at 0 and goes up whenever a click changes the document view. A layout built at an earlier
// value no longer shows the document's present state and has to be built again.
std::uint64_t document_generation(ui::toolkit::Context &ctx, Id salt) {
  const std::uint64_t *generation = ctx.get_temp<std::uint64_t>(salt.with("generation"));
  return generation ? *generation : 0;
}

// Reading does not create the flag, so a message nobody has clicked counts as covered and stores
// nothing.
bool spoilers_revealed(ui::toolkit::Context &ctx, std::uint64_t scope, int64_t chat_id,
                       int64_t message_id) {
  const bool *flag = ctx.get_temp<bool>(reveal_id(scope, chat_id, message_id));
  return flag && *flag;
}

// Creates the flag when missing and flips it, so the first call reveals. The caller asks for the
// repaint, and the next layout must be given the new value.
void toggle_spoilers(ui::toolkit::Context &ctx, std::uint64_t scope, int64_t chat_id,
                     int64_t message_id) {
  bool &flag = ctx.get_temp_or_default<bool>(reveal_id(scope, chat_id, message_id));
  flag = !flag;
}

// ---- painting -----------------------------------------------------------------------------

BodyDrawn message_bubble_body(ui::toolkit::Ui &ui, const BubbleLayout &layout, float opacity) {
  BodyDrawn drawn;
  const Rect rect = ui.max_rect();
  // The whole body listens for clicks, besides what sits on top of it; `consumed` later tells
  // whether a medium or a section has already taken the click.
  drawn.response = ui.interact(rect, ui.id(), Sense::click_only());
  if (layout.document) {
    ui::toolkit::Context &ctx = ui.ctx();
    const document_view::DocumentView &view = *layout.document;
    ui.painter().multiply_opacity(opacity);
    const auto shown = view.show(ui, true, layout.english, rect.min);
    for (const auto &medium : view.media) {
      const auto found = std::ranges::find(layout.document_media, medium.index,
                                           &BubbleLayout::DocumentMedium::index);
      // A medium with no prepared layout is left unpainted; there is nothing to draw it from.
      if (found == layout.document_media.end()) continue;
      const Attachment &a = found->layout.attachment;
      const Rect tile = medium.rect.translated(rect.min);
      // A medium in a section that is opening or closing is clipped and faded with it. One out of
      // sight or fully folded away is skipped, so it takes no clicks and its video is not reported
      // as visible.
      const auto reveal = document_view::DocumentView::media_reveal(view, medium.index);
      Rect clip = ui.clip_rect();
      if (reveal.clip) clip = clip.intersected(reveal.clip->translated(rect.min));
      if (!clip.intersects(tile) || reveal.factor <= 0.0f) continue;
      // Each medium gets its own child, so its clip and opacity do not carry over to the next one.
      // The attachment index in the id keeps media of one document apart.
      ui::toolkit::Ui cell = ui.child_ui(
          tile, ui::toolkit::Layout::top_down(),
          layout.document_salt.with("medium").with(static_cast<std::uint64_t>(medium.index)));
      cell.set_clip_rect(clip);
      cell.painter().multiply_opacity(reveal.factor);
      const auto resp = cell.interact(tile, cell.id().with("tile"), Sense::click_only());
      attachment_bubbles::paint_message_attachment(cell, tile, found->layout, resp, layout.english);
      if (ui::probe::recording(ctx)) {
        const std::string at = "#" + std::to_string(medium.index);
        ui::probe::record(ctx, "document-medium" + at, resp);
        if (a.spoiler && !effects::spoiler_open(ctx, attachment_bubbles::spoiler_id(a)))
          ui::probe::record(ctx, "document-medium-covered" + at, resp);
      }
      // A request for the menu wins over a click, so one press does not both open the file and
      // show the menu.
      if (context_menu::context_menu_requested(resp))
        drawn.context_menu_at = context_menu::context_menu_position(resp);
      else if (resp.clicked)
        drawn.open_attachment = a;
      if (screens::attachment_files::attachment_kind(a) == mp::AttachmentKind::video)
        drawn.visible_videos.push_back(a);
      drawn.consumed = drawn.consumed || resp.clicked;
    }
    // The counter goes up so that cached layouts are seen to be out of date, and the click counts
    // as used, or the same press would toggle the bubble's spoilers too.
    if (shown.changed) {
      ++ctx.get_temp_or_default<std::uint64_t>(layout.document_salt.with("generation"));
      drawn.consumed = true;
    }
    if (shown.response) drawn.response = drawn.response.united(*shown.response);
    return drawn;
  }
  if (!layout.body) return drawn;
  // A painter of its own, so the arrival's fade applies to this galley and does not stay on the
  // child's painter.
  ui::toolkit::Painter faded = ui.painter().with_clip_rect(ui.clip_rect());
  faded.multiply_opacity(opacity);
  faded.galley(rect.min, layout.body, kBodyText);
  return drawn;
}

namespace {

// Paints the general bubble from top to bottom: header, sender, reply, tiles, body, button,
// status. `cursor` goes down by the amounts bubble_geometry counted. Later widgets lie over the
// bubble's own click area, and their responses are merged into `out.response` so that the bubble
// answers for all of them.
void paint_general(ui::toolkit::Ui &ui, const Message &m, const BubbleLayout &layout, Rect row,
                   const BubbleFrame &frame, MessageBubbleResponse &out) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  const BubbleParts &p = layout.parts;
  const auto arrival = ui::animation::message_arrival(m.outgoing, frame.arrival_age);
  const float opacity = std::clamp(arrival.opacity, 0.0f, 1.0f);
  const auto fade = [&](Color32 c) { return with_alpha(c, opacity * 255.0f); };
  const UsernamePaint author = name_effect_ui::fade_username_paint(frame.author_paint, opacity);
  const UsernamePaint origin = name_effect_ui::fade_username_paint(frame.origin_paint, opacity);
  const float shift =
      m.outgoing ? std::clamp(frame.selection_offset, 0.0f, 1.0f) * kSelectionShift : 0.0f;

  const Rect bubble = bubble_rect(row, layout.geometry, shift, m.outgoing);
  // `painter` is the row's own, not a copy, so the clip set here is put back at the end. Without
  // that, whatever is painted next with this painter would be cut to this row.
  const Rect clip_before = painter.clip_rect();
  if (layout.geometry.clip_to_row) painter.set_clip_rect(clip_before.intersected(row));

  const BubbleGlass glass = bubble_material(ui, m, bubble, frame, arrival, opacity, out);
  const float hover = glass.hover;
  const Rect paint = glass.paint;

  const float c = p.content;
  // Starts from the glass as drawn, so the contents follow the lift and the scaled corner, though
  // their own sizes are not scaled.
  Vec2 cursor = paint.min + Vec2{12.0f, 10.0f};
  const Color32 pill_fill = with_alpha(frame.accent, 228.0f * opacity);

  if (p.forward && layout.forward_label) {
    // This height plus the 8 after it makes the 14 that the geometry adds for a forward header.
    const float h = std::max({p.forward_label_height, p.forward_name_height, 14.0f}) + 6.0f;
    const Rect r = Rect::from_min_size(cursor, {std::min(c, p.forward_width), h});
    const auto resp = ui.interact(r, message_id("forward-origin", m.id), Sense::click_only());
    painter.rect_filled(r, CornerRadius::same(7.0f), pill_fill);
    ui::icons::paint_app_icon(painter,
                              Rect::from_center_size({r.min.x + 9.0f, r.center().y}, {14, 14}),
                              ui::icons::AppIcon::forwarding, fade(kForwardBlue));
    const Vec2 label = layout.forward_label->size();
    painter.galley({r.min.x + 20.0f, r.center().y - label.y * 0.5f}, layout.forward_label,
                   fade(kForwardBlue));
    paint_gradient_text(painter, layout.forward_name, kSmallFont, origin,
                        r.min.x + 20.0f + label.x + 5.0f,
                        r.center().y - p.forward_name_height * 0.5f);
    if (resp.clicked && layout.forward_target) out.forward_origin = layout.forward_target;
    out.response = out.response.united(resp);
    cursor.y += h + 8.0f;
  }

  if (p.sender) {
    const Rect pill = Rect::from_min_size(cursor, p.sender_size + Vec2{12.0f, 6.0f});
    painter.rect_filled(pill, CornerRadius::same(7.0f), pill_fill);
    paint_gradient_text(painter, layout.author, kSmallFont, author, pill.min.x + 6.0f,
                        pill.min.y + 3.0f);
    if (m.is_pinned)
      ui::icons::paint_app_icon(
          painter, Rect::from_center_size({pill.max.x + 7.0f, pill.center().y}, {13, 13}),
          ui::icons::AppIcon::pin, author.start);
    cursor.y += pill.height() + 8.0f;
  }

  // The measured name and text come from the layout, the colours from the frame's preview. The
  // frame has to carry the same reply the layout was built with: without one the space stays
  // reserved but is empty.
  if (p.reply && frame.reply && layout.reply_text) {
    const ReplyPreview &reply = *frame.reply;
    const float h = p.reply_name_height + p.reply_text_height + 30.0f;
    const Rect r = Rect::from_min_size({cursor.x, cursor.y - 1.0f}, {c, h});
    const auto resp =
        ui.interact(r, message_id("message-reply-preview", m.id), Sense::click_only());
    if (resp.clicked) out.reply_clicked = true;
    painter.rect_filled(r, CornerRadius::same(8.0f), with_alpha(reply.light, 105.0f * opacity));
    painter.rect_filled(Rect{r.min, {r.min.x + 3.0f, r.max.y}}, CornerRadius::same(2.0f),
                        fade(reply.accent));
    const Vec2 name_size =
        ctx.fonts().layout_text(layout.reply_name, kSmallFont, kBodyText)->size();
    painter.rect_filled(
        Rect::from_min_size(cursor + Vec2{10.0f, 6.0f}, name_size + Vec2{10.0f, 5.0f}),
        CornerRadius::same(7.0f), with_alpha(reply.dark, 228.0f * opacity));
    paint_gradient_text(painter, layout.reply_name, kSmallFont,
                        name_effect_ui::fade_username_paint(reply.paint, opacity), cursor.x + 15.0f,
                        cursor.y + 8.5f);
    const Vec2 text_at{cursor.x + 15.0f, cursor.y + p.reply_name_height + 18.0f};
    const Rect text_rect = Rect::from_min_size(text_at, layout.reply_text->size());
    painter.rect_filled(text_rect.expanded2({5.0f, 3.0f}), CornerRadius::same(7.0f),
                        with_alpha(ui::toolkit::kWhite, 255.0f * opacity));
    painter.galley(text_at, layout.reply_text, fade(kBodyText));
    out.response = out.response.united(resp);
    cursor.y += h + 8.0f;
  }

  const bool has_body = p.body.x > 0.0f && p.body.y > 0.0f;
  if (p.tile_count > 0) {
    const Rect clip = ui.clip_rect();
    for (std::size_t i = 0; i < layout.tile_layouts.size(); ++i) {
      const attachment_bubbles::AttachmentBubbleLayout &tile_layout = layout.tile_layouts[i];
      const Attachment &a = tile_layout.attachment;
      // Layout keeps tiles relative to the tile area, so they are moved to the cursor here, after
      // the headers have taken their room.
      const Rect tile = layout.tile_rects[i].translated(cursor);
      const auto resp = ui.interact(
          tile, message_id("message-attachment", m.id).with(static_cast<std::uint64_t>(a.id)),
          Sense::click_only());
      const bool menu = context_menu::context_menu_requested(resp);
      const auto kind = tile_layout.kind;
      attachment_bubbles::paint_message_attachment(ui, tile, tile_layout, resp, frame.english);
      if (ui::probe::recording(ctx)) {
        const std::string at = "#" + std::to_string(a.id);
        ui::probe::record(ctx, "attachment-tile" + at, resp);
        // What the tile shows: its picture, its snippet, its cover and its upload strip.
        if (tile_layout.texture)
          ui::probe::record(ctx,
                            (tile_layout.kind == mp::AttachmentKind::video
                                 ? "attachment-video-frame"
                                 : "attachment-picture") +
                                at,
                            resp);
        if (tile_layout.preview) ui::probe::record(ctx, "attachment-snippet" + at, resp);
        if (a.spoiler && !effects::spoiler_open(ctx, attachment_bubbles::spoiler_id(a)))
          ui::probe::record(ctx, "attachment-covered" + at, resp);
        if (attachment_bubbles::upload_progress_shown(a.upload_status, a.upload_progress))
          ui::probe::record(ctx, "attachment-uploading" + at, resp);
      }
      // The menu is tested first, so a press that asks for it does not open the attachment as
      // well.
      if (menu)
        out.context_menu_at = context_menu::context_menu_position(resp);
      else if (resp.clicked)
        out.open_attachment = a;
      // Only videos inside the clip are reported, so the caller can tell which ones are on screen.
      if (kind == mp::AttachmentKind::video && tile.intersects(clip))
        out.visible_videos.push_back(a);
      out.response = out.response.united(resp);
    }
    cursor.y += p.tiles.y + (has_body ? 9.0f : 0.0f);
  }

  // The white panel reaches 7 points beyond the text sideways and 4 up and down, which leaves 5 of
  // the 9-point gap under the tiles.
  if (has_body)
    painter.rect_filled(Rect{cursor - Vec2{7.0f, 4.0f}, cursor + p.body + Vec2{7.0f, 4.0f}},
                        CornerRadius::same(9.0f),
                        with_alpha(ui::toolkit::kWhite, 255.0f * opacity));
  if ((layout.body || layout.document) && p.body.y > 0.0f) {
    const Rect body_rect = Rect::from_min_size(cursor, p.body);
    ui::toolkit::Ui body_ui =
        ui.child_ui(body_rect, ui::toolkit::Layout::top_down(), message_id("message-body", m.id));
    BodyDrawn drawn = message_bubble_body(body_ui, layout, opacity);
    const auto &resp = drawn.response;
    if (drawn.open_attachment) out.open_attachment = std::move(drawn.open_attachment);
    if (drawn.context_menu_at) out.context_menu_at = drawn.context_menu_at;
    for (auto &video : drawn.visible_videos)
      out.visible_videos.push_back(std::move(video));
    // Reached only by a click that no medium or section used. With ctrl it asks for the first
    // link, which may be absent, and leaves spoilers alone; a plain click toggles them. The reveal
    // state is an input of the layout, so a new frame is needed to show it.
    if (resp.clicked && !drawn.consumed) {
      if (ctx.input().modifiers.ctrl) {
        out.open_link = layout.link;
      } else if (layout.spoilers) {
        toggle_spoilers(ctx, frame.scope, m.chat_id, m.id);
        ctx.request_repaint();
      }
    }
    out.response = out.response.united(resp);
  }

  // Stays 0 without a button, so the anchors below work in both cases. The 44 is the gap of 8, the
  // 34-point button and 2 below it, as in the geometry.
  float button_height = 0;
  if (p.button && layout.action_label && layout.security && layout.security->session_id) {
    button_height = 44.0f;
    // The cursor still stands at the top of the body, so the body's height is added here and again
    // for the status.
    const Rect r =
        Rect::from_min_size({paint.min.x + 12.0f, cursor.y + p.body.y + 8.0f}, {c, 34.0f});
    const Id id = message_id("security-event-revoke-session", m.id);
    const auto resp = buttons::paint_text_button_response(
        ui, r, ui.interact(r, id, Sense::click_only()), *layout.action_label, true, id);
    if (resp.clicked) out.revoke_session = *layout.security->session_id;
    out.response = out.response.united(resp);
  }

  // By default the status ends 10 points above the bottom of the glass. With tiles it is counted
  // from the body instead: a status 14 high had 26 reserved, and 12 + 14 lands on that same inner
  // edge. A captioned single file puts it level with the end of the body.
  float anchor_y = paint.max.y - 10.0f;
  if (p.single_plain_tile && has_body)
    anchor_y = cursor.y + p.body.y + button_height;
  else if (p.tile_count > 0)
    anchor_y = cursor.y + p.body.y + button_height + 12.0f + p.metadata.y;
  message_metadata::paint_message_metadata(painter, m, frame.english,
                                           {paint.max.x - 12.0f, anchor_y}, opacity);
  if (layout.geometry.clip_to_row) painter.set_clip_rect(clip_before);
  // Keeps frames coming while the arrival or the hover fade is under way; at rest no frame is
  // asked for here.
  if (arrival.opacity < 1.0f || arrival.scale != 1.0f || (hover > 0.0f && hover < 1.0f))
    ctx.request_repaint();
  out.row_rect =
      Rect{row.min, {row.max.x, row.min.y + layout.geometry.size.y + layout.geometry.below}};
}

// The card's background value in its banner, under its photo when it has one.
void paint_card_banner(ui::toolkit::Painter &painter, Rect banner,
                       const mp::ContactCardPayload &card, const BubbleFrame &frame,
                       ui::toolkit::Context &ctx) {
  // The photo needs both a texture cache in the frame and a path on the card. Lacking either, the
  // banner shows the background value alone.
  std::optional<screens::avatars::SizedTexture> photo;
  if (frame.backgrounds && card.profile_background_photo)
    photo = ui::image_textures::background_texture_from_cache(*frame.backgrounds, ctx,
                                                              card.profile_background_photo);
  ui::profile_background::paint_profile_background(
      painter, banner,
      ui::profile_background::profile_background_from_value(card.profile_background), photo,
      ui::toolkit::CornerRadius::same(std::uint8_t{12}));
}

// Paints the card at rest, with no arrival animation and a hover that switches at once. It
// dereferences layout.card, so the caller must have checked it.
void paint_contact_card(ui::toolkit::Ui &ui, const Message &m, const BubbleLayout &layout, Rect row,
                        const BubbleFrame &frame, MessageBubbleResponse &out) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  const ContactCardGeometry &g = layout.card_geometry;
  const mp::ContactCardPayload &card = *layout.card;
  const float x = m.outgoing ? row.max.x - g.card_width - g.margin : row.min.x + g.margin;
  const Rect rect = Rect::from_min_size({x, row.min.y}, {g.card_width, g.card_height});
  out.row_rect = Rect{row.min, {row.max.x, row.min.y + g.card_height}};
  out.response = ui.interact(rect, message_id("contact-card", m.id), Sense::click_only());
  painter.add(ui::materials::message_material_shape(painter, rect, CornerRadius::same(14.0f),
                                                    m.outgoing, out.response.hovered ? 1.0f : 0.0f,
                                                    1.0f, 0.4f, 1.0f, 16.0f, 0.0f));
  const Rect banner{{rect.min.x + 12.0f, rect.min.y + 12.0f},
                    {rect.max.x - 12.0f, rect.min.y + 12.0f + g.banner_height}};
  paint_card_banner(painter, banner, card, frame, ctx);
  // The white disc starts 14 below the banner's top. The avatar's radius of 31.28 inside 35.19
  // leaves a white ring of about 3.9, and the disc ends near 84, clear of the username at 94.
  const Vec2 centre{rect.center().x, banner.min.y + 14.0f + 35.19f};
  painter.circle_filled(centre, 35.19f, ui::toolkit::kWhite);
  std::optional<std::uint64_t> avatar;
  if (frame.avatars && card.avatar_path)
    avatar = screens::avatars::avatar_texture_from_cache(*frame.avatars, ctx, card.avatar_path);
  screens::avatars::paint_avatar_with_texture(painter, card.display_name, avatar, false, centre,
                                              31.28f);

  const UsernamePaint user_paint =
      card.username_color ? name_effect_ui::username_paint_from_value(*card.username_color)
                          : UsernamePaint{};
  const float limit = std::max(banner.width() - 28.0f, 1.0f);
  // Draws one centred line on a dark pill, shortened with "…" when it is wider than `limit`. It is
  // laid out in white for measuring; with a paint given, the gradient version is drawn at the same
  // place.
  const auto row_text = [&](std::string_view text, float top, float size,
                            std::optional<UsernamePaint> paint) {
    const FontId font{size, FontFamily::proportional()};
    std::string shown = chat_rows::one_line_text(text, 80);
    auto galley = ctx.fonts().layout_text(shown, font, ui::toolkit::kWhite);
    if (galley->size().x > limit) {
      // The longest start that fits with "…" after it.
      std::vector<std::size_t> ends;
      // Collects the byte offset at which each character starts: "añb" gives 0, 1 and 3. Cutting
      // only at these offsets keeps a UTF-8 character from being split.
      for (std::size_t at = 0; at < shown.size(); at += common::utf8::char_length(shown, at))
        ends.push_back(at);
      // A binary search over the cuts, which relies on a longer start not being narrower. `lo` is
      // the longest start found to fit and `hi` the shortest known not to, or the end. `lo` = 0,
      // the ellipsis alone, is taken without measuring, so there is always a result.
      std::size_t lo = 0, hi = ends.size();
      while (lo + 1 < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const std::string candidate = shown.substr(0, ends[mid]) + "\xE2\x80\xA6";
        if (ctx.fonts().layout_text(candidate, font, ui::toolkit::kWhite)->size().x <= limit)
          lo = mid;
        else
          hi = mid;
      }
      shown = shown.substr(0, ends.empty() ? 0 : ends[lo]) + "\xE2\x80\xA6";
      galley = ctx.fonts().layout_text(shown, font, ui::toolkit::kWhite);
    }
    const Vec2 at{rect.center().x - galley->size().x * 0.5f, banner.min.y + top};
    painter.rect_filled(Rect::from_min_size(at, galley->size()).expanded2({6.0f, 3.0f}),
                        CornerRadius::same(7.0f), Color32::from_black_alpha(210));
    if (paint)
      paint_gradient_text(painter, shown, font, *paint, at.x, at.y);
    else
      painter.galley(at, galley, ui::toolkit::kWhite);
  };
  row_text(layout.card_username, 94.0f, 15.64f, user_paint);
  row_text(card.display_name, 124.0f, 13.685f, std::nullopt);
  if (card.phone && !common::utf8::is_blank(*card.phone))
    row_text(*card.phone, 154.0f, 12.0f, std::nullopt);

  const Rect write{{rect.min.x + 12.0f, banner.max.y + 12.0f},
                   {rect.max.x - 12.0f, banner.max.y + 50.0f}};
  const Id write_id = message_id("contact-card-write", m.id);
  const auto write_resp = buttons::paint_text_button_response(
      ui, write, ui.interact(write, write_id, Sense::click_only()),
      frame.english ? "Write" : "Написать", true, write_id);
  if (write_resp.clicked) out.write_to_user = card.public_user_id;
  message_metadata::paint_message_metadata(painter, m, frame.english,
                                           {rect.max.x - 7.0f, rect.max.y - 11.0f}, 1.0f);
  // Tested before the button's response is merged in, so a request made on the "Write" button is
  // not taken for one on the card. With no pointer inside the card the menu opens at its centre.
  if (context_menu::context_menu_requested(out.response)) {
    const auto pointer = ctx.input().pointer;
    out.context_menu_at = pointer && rect.contains(*pointer) ? *pointer : rect.center();
  }
  out.response = out.response.united(write_resp);
}

} // namespace

namespace {

// Paints a voice message and drives its playback. The frame may come without playback entries, in
// which case `entry` is null and the bubble still draws, but play, seek and the transcript's
// toggle do nothing.
void paint_voice(ui::toolkit::Ui &ui, const Message &m, const BubbleLayout &layout, Rect row,
                 const BubbleFrame &frame, MessageBubbleResponse &out) {
  namespace vb = screens::voice_bubble;
  using screens::media_player_jobs::InlineVoicePlayback;
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  const bool en = frame.english;
  InlineVoicePlayback *entry = nullptr;
  // Finds the message's entry or makes it on first sight; an existing one is kept, so playback and
  // the open panel survive from frame to frame.
  if (frame.voice) entry = &frame.voice->try_emplace(m.id, m.id).first->second;

  // Playback state, every frame.
  bool waiting = false;
  // Polled on each painted frame, before the player is looked at, so a player that has just become
  // ready can be used in this same frame.
  if (entry) waiting = vb::poll_voice_playback(*entry);
  double position = 0;
  bool playing = false;
  std::optional<double> known;
  if (entry && entry->player) {
    const auto snapshot = entry->player->poll();
    position = snapshot.position;
    playing = snapshot.playing;
    known = snapshot.duration;
  }
  // Both lengths are handed over, as the player may not know its own yet and then only the
  // message's milliseconds are left.
  const double duration = vb::voice_duration(known, m.voice_duration_ms);
  // About 60 frames a second while something is playing or being waited for, so that the position
  // and the button keep up without user input.
  if (playing || waiting) ctx.request_repaint_after(0.016);

  // Size and place.
  float t = 0;
  // The same animated geometry as voice_row_height gives, so the painted bubble and the row's
  // height agree while the panel moves.
  const auto g = voice_geometry(ctx, m, layout, entry && entry->transcript_open, &t);
  if (t > 0.0f && t < 1.0f) ctx.request_repaint_after(0.016);
  const auto arrival = ui::animation::message_arrival(m.outgoing, frame.arrival_age);
  const float opacity = std::clamp(arrival.opacity, 0.0f, 1.0f);
  const float shift = voice_shift(m, frame.selection_offset);
  const float x = m.outgoing ? row.max.x - 18.0f - shift - g.bubble_width : row.min.x + 18.0f;
  const Rect bubble = Rect::from_min_size({x, row.min.y + 10.0f}, {g.bubble_width, g.height});
  const BubbleGlass glass = bubble_material(ui, m, bubble, frame, arrival, opacity, out);
  const float hover = glass.hover;
  const Rect paint = glass.paint;
  if (arrival.opacity < 1.0f || arrival.scale != 1.0f || (hover > 0.0f && hover < 1.0f))
    ctx.request_repaint();
  const Vec2 o = paint.min + Vec2{12.0f, 10.0f};
  const float inner = g.inner_width;

  // Play button.
  const bool preparing = entry && entry->preparing;
  const Rect play = Rect::from_center_size({o.x + 20.0f, o.y + 22.0f}, {38.0f, 38.0f});
  const auto play_resp = ui.interact(play, message_id("voice-play", m.id), Sense::click_only());
  if (ui::probe::recording(ctx)) {
    ui::probe::record(ctx, "voice-play#" + std::to_string(m.id), play_resp);
    if (playing) ui::probe::record(ctx, "voice-playing#" + std::to_string(m.id), play_resp);
  }
  buttons::paint_icon_button_response(
      ui, play, play_resp, playing ? ui::icons::AppIcon::pause : ui::icons::AppIcon::play,
      playing ? (en ? "Pause" : "Пауза") : (en ? "Play" : "Воспроизвести"), !preparing);
  // One click takes one path: toggle an existing player, report a missing file, or start preparing
  // the first attachment. The old error is cleared before a new try, so it does not cover the
  // status line any longer, and clicks during preparation are ignored.
  if (play_resp.clicked && entry && !preparing) {
    if (entry->player) {
      entry->player->toggle_playback();
    } else if (m.attachments.empty()) {
      entry->error = "Voice audio attachment is missing.";
    } else if (frame.prepare_voice) {
      entry->error.reset();
      frame.prepare_voice(*entry, m.attachments.front());
    }
  }

  // Transcript button.
  const auto tb =
      vb::transcript_button(layout.transcript != nullptr, m.voice_transcription_status, en);
  const Rect tr = Rect::from_center_size({o.x + inner - 18.0f, o.y + 22.0f}, {34.0f, 34.0f});
  // When no click is possible the button senses hover alone, so its tooltip still shows and the
  // press is not taken as a click here.
  const auto tr_resp = ui.interact(tr, message_id("voice-transcribe", m.id),
                                   tb.clickable ? Sense::click_only() : Sense::hover());
  buttons::paint_icon_button_response(ui, tr, tr_resp, ui::icons::AppIcon::language, tb.tooltip,
                                      tb.clickable);
  // Enabled while it can be clicked: not while the transcript is being made.
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "voice-transcribe#" + std::to_string(m.id), tr_resp.id, tr_resp.rect,
                      tb.clickable, tr_resp.hovered);
  // With a transcript the click opens or closes the panel right here. Without one it asks the
  // caller to have the message transcribed.
  if (tb.clickable && tr_resp.clicked) {
    if (layout.transcript) {
      if (entry) entry->transcript_open = !entry->transcript_open;
    } else {
      out.transcribe_message = m.id;
    }
  }

  // Waveform and seek bar.
  const Rect wave{{play.max.x + 8.0f, o.y + 4.0f}, {tr.min.x - 8.0f, o.y + 40.0f}};
  const std::vector<float> &bars =
      entry ? entry->bars : screens::media_player_jobs::placeholder_voice_bars(m.id);
  const double p = vb::voice_progress(position, duration);
  // A very narrow bubble can leave no room between the buttons; the waveform and its seeking are
  // then skipped instead of working with a width of zero or less.
  if (!bars.empty() && wave.width() > 0.0f && wave.height() > 0.0f) {
    if (painter.is_visible()) {
      // The bars are written straight into a mesh, so the painter's opacity is worked into their
      // colours by hand. The inverse of the pixel density gives the size of one physical pixel,
      // and the floor keeps out a division by zero.
      const float fade = painter.opacity();
      vb::fill_waveform_mesh(painter.add_mesh(), wave, bars, p,
                             1.0f / std::max(ctx.pixels_per_point(), 1e-3f),
                             fade < 1.0f ? kBarPlayed.gamma_multiply(fade) : kBarPlayed,
                             fade < 1.0f ? kBarAhead.gamma_multiply(fade) : kBarAhead);
    }
    if (p > 0) {
      const float hx = wave.min.x + static_cast<float>(p) * wave.width();
      painter.rect_filled(Rect{{hx - 0.75f, wave.min.y}, {hx + 0.75f, wave.max.y}},
                          CornerRadius::same(0.0f), kBarPlayed);
    }
    // Click and drag both seek, but only with a known duration and an existing player, so the
    // waveform of a message not yet prepared does not start anything.
    const auto seek =
        ui.interact(wave, message_id("voice-timeline", m.id), Sense::click_and_drag());
    if (ui::probe::recording(ctx))
      ui::probe::record(ctx, "voice-timeline#" + std::to_string(m.id), seek);
    if ((seek.clicked || seek.dragged) && duration > 0 && ctx.input().pointer && entry &&
        entry->player) {
      const double target =
          vb::voice_seek_target(ctx.input().pointer->x, wave.min.x, wave.width(), duration);
      // The position is set along with the pending seek, so the played part follows the pointer
      // without waiting for the player to report it.
      entry->player->pending_seek = target;
      entry->player->position = target;
      entry->player->try_pending_seek(true);
    }
  }

  // Times over the waveform's right end.
  const auto fonts = [&](const std::string &text, const FontId &font) {
    return ctx.fonts().layout_text(text, font, kPillText);
  };
  // The total is right-aligned with the waveform, 1 point above it, and the position goes 3 points
  // to its left. Both are measured first because one dark pill is drawn under the pair.
  const auto total = fonts(vb::voice_time_text(duration), kVoiceTimeFont);
  const auto at = fonts(vb::voice_time_text(position) + " /", kVoiceTimeFont);
  const Rect total_rect = Rect::from_min_size(
      {wave.max.x - total->size().x, wave.min.y - 1.0f - total->size().y}, total->size());
  const Rect at_rect = Rect::from_min_size(
      {total_rect.min.x - 3.0f - at->size().x, wave.min.y - 1.0f - at->size().y}, at->size());
  painter.rect_filled(total_rect.united(at_rect).expanded2({5.0f, 2.0f}), CornerRadius::same(7.0f),
                      kPillFill);
  painter.galley(at_rect.min, at, kPillText);
  painter.galley(total_rect.min, total, kPillText);

  // Transcript panel, caption and status.
  const float panel_top = o.y + 44.0f + 6.0f + 8.0f * t;
  if (g.panel > 0.0f && layout.transcript) {
    const Rect panel = Rect::from_min_size({o.x, panel_top}, {inner, g.panel});
    painter.rect_filled(
        panel, CornerRadius::same(8.0f),
        Color32::from_rgba_unmultiplied(255, 255, 255, Color32::alpha_from_float(255.0f * t)));
    // The transcript is laid out in full and cut to the panel's present height, so opening
    // uncovers it line by line without a new layout.
    painter.with_clip_rect(panel.intersected(painter.clip_rect()))
        .galley(panel.min + Vec2{6.0f, 7.0f}, layout.transcript, kBodyText);
  }
  float cursor = panel_top + g.panel + 10.0f * t;
  if (layout.body) {
    painter.rect_filled(
        Rect::from_min_size({o.x - 7.0f, cursor + 1.0f}, layout.body->size() + Vec2{14.0f, 8.0f}),
        CornerRadius::same(9.0f), ui::toolkit::kWhite);
    painter.galley({o.x, cursor + 5.0f}, layout.body, kBodyText);
    cursor += g.caption;
  }
  // An error takes the place of the status line, cut to the width at about 6.2 points a character:
  // an inner width of 260 allows 41.
  const bool error = entry && entry->error;
  const std::string status =
      error ? chat_rows::trim_for_row(*entry->error,
                                      static_cast<std::size_t>(
                                          std::max(std::floor(std::max(inner, 0.0f) / 6.2f), 8.0f)))
            : message_metadata::message_status_line(m, en);
  const auto status_text = fonts(status, kVoiceStatusFont);
  const Rect status_rect = Rect::from_min_size(
      {paint.max.x - 12.0f - status_text->size().x, cursor + 10.0f - status_text->size().y / 2.0f},
      status_text->size());
  painter.rect_filled(status_rect.expanded2({6.0f, 3.0f}), CornerRadius::same(7.0f), kPillFill);
  painter.galley(status_rect.min, status_text, kPillText);
  // The read mark belongs to the status text, so it is left out while an error is shown in its
  // place.
  if (!error && m.outgoing && m.status == client_core::models::MessageStatus::read)
    ui::icons::paint_app_icon(
        painter,
        Rect::from_min_size({status_rect.max.x - 13.0f, status_rect.min.y}, {13.0f, 13.0f}),
        ui::icons::AppIcon::check, kBarPlayed);
  out.response = out.response.united(play_resp).united(tr_resp);
  out.row_rect = Rect{row.min, {row.max.x, row.min.y + g.height + g.below}};
  (void)opacity;
}

} // namespace

// The row's height at this moment, not at the end of the animation. The value changes from frame
// to frame while the panel moves, so a caller has to ask again each time. It reads the layout's
// stored inputs and texts.
float voice_row_height(ui::toolkit::Context &ctx, const Message &message,
                       const BubbleLayout &layout, bool transcript_open) {
  return voice_geometry(ctx, message, layout, transcript_open, nullptr).row_height;
}

// Sends the row to the painter for its kind. The layout must come from this same message. A kind
// whose payload is missing from the layout, or whose message has lost its attachment, falls
// through to the general painter at the end.
MessageBubbleResponse message_bubble(ui::toolkit::Ui &ui, const Message &message,
                                     const BubbleLayout &layout, Rect row,
                                     const BubbleFrame &frame) {
  MessageBubbleResponse out;
  if (layout.kind == BubbleKind::system) {
    ui::toolkit::Ui label = ui.child_ui(row, ui::toolkit::Layout::top_down(),
                                        message_id("system-message-row", message.id));
    const Rect pill = message_metadata::system_message_label(label, layout.system_text);
    // Senses hover only, so a system line cannot be clicked.
    out.response = ui.interact(pill, message_id("system-message", message.id), Sense::hover());
    out.row_rect = pill;
    return out;
  }
  if (layout.kind == BubbleKind::location && layout.location) {
    // A copy of the layout's inputs, so the frame's language can be set without touching the
    // layout; widths and selection offset stay those the height was measured with.
    BubbleInputs inputs = layout.inputs;
    inputs.english = frame.english;
    return location_ui::message_card(ui, message, *layout.location,
                                     location_card_inputs(inputs, frame.reply, frame.arrival_age,
                                                          frame.hover_bounds, frame.accent),
                                     row);
  }
  if (layout.kind == BubbleKind::contact_card && layout.card) {
    paint_contact_card(ui, message, layout, row, frame, out);
    return out;
  }
  if (layout.kind == BubbleKind::voice) {
    paint_voice(ui, message, layout, row, frame, out);
    return out;
  }
  if (layout.kind == BubbleKind::video_note && !message.attachments.empty()) {
    ui::toolkit::Ui area =
        ui.child_ui(row, ui::toolkit::Layout::top_down(), message_id("video-note-row", message.id));
    video_message::BubbleInputs in;
    // The row can be narrower than the width the layout was made for, so the smaller of the two is
    // used.
    in.max_width = std::min(layout.inputs.max_width, row.width());
    in.english = frame.english;
    in.textures = frame.video_textures;
    // Points into the frame, so it is good only during this call.
    in.reply = frame.reply ? &*frame.reply : nullptr;
    in.name_pill = frame.accent;
    in.audible = frame.audible_video;
    return video_message::message_bubble(area, message, message.attachments.front(), in);
  }
  // The callback paints the card and fills `out` itself. Without one the poll is drawn by
  // paint_general, which works because layout_bubble gave polls a full general layout.
  if (layout.kind == BubbleKind::poll && frame.poll_card) {
    frame.poll_card(ui, row, out);
    return out;
  }
  paint_general(ui, message, layout, row, frame, out);
  return out;
}

} // namespace screens::message_bubble
