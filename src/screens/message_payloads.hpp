// Typed message bodies that the chat list, the message view and the previews recognise: the
// contact card, the QR card and the account security event; and the group an attachment is shown
// in. Bodies come from peers, so every reader is total: a body that fails is simply not that
// payload and is shown as ordinary text. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace screens::message_payloads {

inline constexpr std::string_view contact_card_prefix = "QIVCONTACT/1:";
inline constexpr std::string_view qr_card_prefix = "QIVQR/1:";
inline constexpr std::string_view security_event_prefix = "VELMORA_EVENT:";

// A card's JSON above this is not sent: the longest body is the prefix and 80,000 bytes.
inline constexpr std::size_t max_contact_card_json_bytes = 80'000;
inline constexpr int contact_avatar_thumbnail_side = 128;
inline constexpr int contact_photo_thumbnail_side = 480;

// Bodies above this are no payload of these kinds (the writers stay far below it).
inline constexpr std::size_t max_payload_bytes = 2 * 1024 * 1024 + 4096;

struct ContactCardPayload {
  int64_t public_user_id = 0;
  std::string username;
  std::string display_name;
  std::optional<std::string> phone;
  std::optional<std::string> avatar_path;
  std::optional<std::string> username_color;
  std::string profile_background;
  std::optional<std::string> profile_background_photo;

  // "QIVCONTACT/1:" and the card's JSON (object, or array of at least the first five values);
  // none for anything else, a non-positive id or a blank username. Images that are not inline
  // PNG or JPEG data are dropped.
  static std::optional<ContactCardPayload> decode(std::string_view body);
  // The body a sent card travels as: the avatar and the background photo replaced by small JPEG
  // thumbnails (null when there is none or none can be made), then the sized, prefixed JSON.
  static std::expected<std::string, std::string> encode(const ContactCardPayload &card);
};

// The card as compact JSON: every key in the format's order, an absent value as null.
std::string contact_card_json(const ContactCardPayload &card);
// "QIVCONTACT/1:" and the card's JSON as it is, or "Contact card is too large".
std::expected<std::string, std::string> contact_card_body(const ContactCardPayload &card);

// An inline image a card may carry: "data:image/png;base64," or "data:image/jpeg;base64," data,
// 22 to 2,000,000 bytes in all.
bool accepted_inline_image(std::string_view text);

struct QrCardPayload {
  std::string caption;

  // The prefix and the compact JSON {"caption":…}, the key always written; "Could not encode QR
  // card: …" for a caption that is not UTF-8.
  static std::expected<std::string, std::string> encode(const QrCardPayload &payload);

  // "QIVQR/1:" and the JSON: an object (unknown keys skipped, "caption" absent as empty, given
  // twice an error) or an array of the caption alone; nothing but white space after it.
  static std::optional<QrCardPayload> decode(std::string_view body);
};

struct SecurityEventPayload {
  std::string kind;
  std::string title_ru;
  std::string title_en;
  std::string body_ru;
  std::string body_en;
  std::optional<std::string> code;
  std::optional<std::string> session_id;
  std::optional<std::string> action_ru;
  std::optional<std::string> action_en;

  // The JSON after the prefix: an object, or an array of the values in order that may stop after
  // "body_en". Any failure is the reader's error text.
  static std::expected<SecurityEventPayload, std::string> read(std::string_view json);
  // A whole body: the prefix and the JSON; none for anything that is not an event.
  static std::optional<SecurityEventPayload> decode(std::string_view body);

  // Title and body in the language, an empty line between; a set code only as the fixed
  // placeholder, never itself.
  std::string display_text(bool english) const;
};

// What an attachment is decided by `attachment_files::attachment_kind`.
enum class AttachmentKind : uint8_t { image = 0, video = 1, audio = 2, file = 3 };

} // namespace screens::message_payloads
