/*
 * Converts between message bodies and typed payloads: a contact card, a QR card or a security
 * event, each stored as a fixed prefix followed by JSON. Decoding checks the prefix, hands the
 * rest to a shared reader with the type's field table and then applies the type's own rules.
 * Encoding goes the other way, appending the JSON to the prefix. A body that does not fit gives an
 * empty result, so a caller can try one type after another. The only shared data are the constant
 * field tables.
 */
#include "screens/message_payloads.hpp"

#include <algorithm>
#include <array>

#include "client_core/models.hpp"
#include "common/json.hpp"
#include "common/json_cursor.hpp"
#include "common/json_writer.hpp"
#include "common/record_reader.hpp"
#include "common/utf8.hpp"
#include "screens/contact_cards.hpp"

namespace screens::message_payloads {
namespace {

namespace rr = common::record_reader;
namespace jc = common::json_cursor;

template <class Record, std::size_t N>
std::optional<Record> read_whole(std::string_view json, std::string_view name,
                                 const std::array<rr::Field<Record>, N> &fields, bool object_only) {
  // The size is checked first, so an oversized text is refused before its bytes are scanned or
  // parsed. The limit applies to the JSON without the prefix, and a text of exactly the limit
  // passes.
  if (json.size() > max_payload_bytes || !common::utf8::valid(json)) return std::nullopt;
  auto read = jc::read_document(
      json, [&](jc::Cursor &cursor) { return rr::read(cursor, name, fields, object_only); });
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The same read with the reader's error kept, for readers whose callers show it.
template <class Record, std::size_t N>
std::expected<Record, std::string>
read_whole_or_error(std::string_view json, std::string_view name,
                    const std::array<rr::Field<Record>, N> &fields, bool object_only) {
  // Makes the same checks in the same order as read_whole, but gives each refusal its own message.
  // A change to the limits belongs in both.
  if (json.size() > max_payload_bytes)
    return std::unexpected("payload over " + std::to_string(max_payload_bytes) + " bytes");
  if (!common::utf8::valid(json)) return std::unexpected(std::string("payload is not UTF-8"));
  return jc::read_document(
      json, [&](jc::Cursor &cursor) { return rr::read(cursor, name, fields, object_only); });
}

using Card = ContactCardPayload;
// The names must match the keys contact_card_json writes, or cards encoded here would no longer
// decode. The entries keep the order of the written members; as a payload may also be an array,
// moving an entry would change which value it reads.
const std::array<rr::Field<Card>, 8> card_fields = {
    rr::field<Card, &Card::public_user_id>("public_user_id", rr::required),
    rr::field<Card, &Card::username>("username", rr::required),
    rr::field<Card, &Card::display_name>("display_name", rr::required),
    rr::field_required_in_array<Card, &Card::phone>("phone"),
    rr::field_required_in_array<Card, &Card::avatar_path>("avatar_path"),
    rr::field<Card, &Card::username_color>("username_color", rr::not_required),
    rr::field<Card, &Card::profile_background>("profile_background", rr::not_required),
    rr::field<Card, &Card::profile_background_photo>("profile_background_photo", rr::not_required),
};

using Qr = QrCardPayload;
// The caption is optional, so a QR card without one still decodes.
const std::array<rr::Field<Qr>, 1> qr_fields = {
    rr::field<Qr, &Qr::caption>("caption", rr::not_required),
};

using Event = SecurityEventPayload;
const std::array<rr::Field<Event>, 9> event_fields = {
    // Only the four texts are required; an array may stop after them.
    rr::field<Event, &Event::kind>("kind", rr::not_required),
    rr::field<Event, &Event::title_ru>("title_ru", rr::required),
    rr::field<Event, &Event::title_en>("title_en", rr::required),
    rr::field<Event, &Event::body_ru>("body_ru", rr::required),
    rr::field<Event, &Event::body_en>("body_en", rr::required),
    rr::field<Event, &Event::code>("code", rr::not_required),
    rr::field<Event, &Event::session_id>("session_id", rr::not_required),
    rr::field<Event, &Event::action_ru>("action_ru", rr::not_required),
    rr::field<Event, &Event::action_en>("action_en", rr::not_required),
};

} // namespace

bool accepted_inline_image(std::string_view text) {
  // The lower bound is the length of the PNG prefix, 22 characters; the JPEG one has 23. Only the
  // size and the prefix are looked at, not the base64 data after it. The prefix must match
  // exactly, in lower case.
  return text.size() >= 22 && text.size() <= 2'000'000 &&
         (text.starts_with("data:image/png;base64,") ||
          text.starts_with("data:image/jpeg;base64,"));
}

std::optional<ContactCardPayload> ContactCardPayload::decode(std::string_view body) {
  if (!body.starts_with(contact_card_prefix)) return std::nullopt;
  auto card =
      read_whole(body.substr(contact_card_prefix.size()), "ContactCardPayload", card_fields, false);
  // A card without a positive user id or a visible username identifies nobody, so the whole card
  // is refused.
  if (!card || card->public_user_id <= 0 || common::utf8::is_blank(card->username))
    return std::nullopt;
  // An unacceptable picture costs only itself: a card whose avatar_path holds a file path still
  // decodes, just without an avatar.
  if (card->avatar_path && !accepted_inline_image(*card->avatar_path)) card->avatar_path.reset();
  if (card->profile_background_photo && !accepted_inline_image(*card->profile_background_photo))
    card->profile_background_photo.reset();
  return card;
}

// Writes the fields as they are, with no check of the pictures or the size; contact_card_body adds
// the size limit and the prefix.
std::string contact_card_json(const ContactCardPayload &card) {
  std::string out;
  common::json_writer::ObjectWriter(out)
      .integer("public_user_id", card.public_user_id)
      .string("username", card.username)
      .string("display_name", card.display_name)
      .nullable_string("phone", card.phone)
      .nullable_string("avatar_path", card.avatar_path)
      .nullable_string("username_color", card.username_color)
      .string("profile_background", card.profile_background)
      .nullable_string("profile_background_photo", card.profile_background_photo)
      .close();
  return out;
}

std::expected<std::string, std::string> contact_card_body(const ContactCardPayload &card) {
  std::string json = contact_card_json(card);
  // Counts the JSON alone, before the prefix is added; exactly the limit is still accepted.
  if (json.size() > max_contact_card_json_bytes)
    return std::unexpected(std::string("Contact card is too large"));
  std::string body(contact_card_prefix);
  body += json;
  return body;
}

std::expected<std::string, std::string> ContactCardPayload::encode(const ContactCardPayload &card) {
  const auto thumbnail = [](const std::optional<std::string> &value,
                            int side) -> std::optional<std::string> {
    // A missing or blank picture is sent as none, without asking for a thumbnail.
    if (!value || common::utf8::is_blank(*value)) return std::nullopt;
    return contact_cards::contact_thumbnail(*value, side);
  };
  // Works on a copy, so the caller's card keeps its full pictures. The thumbnails are made before
  // contact_card_body measures the JSON, so the limit applies to the reduced pictures; calling
  // contact_card_body directly would measure and send the originals.
  ContactCardPayload sent = card;
  sent.avatar_path = thumbnail(card.avatar_path, contact_avatar_thumbnail_side);
  sent.profile_background_photo =
      thumbnail(card.profile_background_photo, contact_photo_thumbnail_side);
  return contact_card_body(sent);
}

std::expected<std::string, std::string> QrCardPayload::encode(const QrCardPayload &payload) {
  // The JSON writer takes only UTF-8 text.
  if (!common::utf8::valid(payload.caption))
    return std::unexpected(std::string("Could not encode QR card: the caption is not valid UTF-8"));
  std::string body(qr_card_prefix);
  // The writer appends to the string that already holds the prefix. A caption of Hello gives the
  // prefix followed by {"caption":"Hello"}.
  common::json_writer::ObjectWriter(body).string("caption", payload.caption).close();
  return body;
}

std::optional<QrCardPayload> QrCardPayload::decode(std::string_view body) {
  if (!body.starts_with(qr_card_prefix)) return std::nullopt;
  // The caption is returned as read, even when blank; a fallback text is left to whoever shows the
  // card.
  return read_whole(body.substr(qr_card_prefix.size()), "QrCardPayload", qr_fields, false);
}

// Takes the JSON without the prefix and keeps the reason for a failure, which decode drops.
std::expected<SecurityEventPayload, std::string> SecurityEventPayload::read(std::string_view json) {
  return read_whole_or_error(json, "SecurityEventPayload", event_fields, false);
}

std::optional<SecurityEventPayload> SecurityEventPayload::decode(std::string_view body) {
  // Judges the body alone, not who sent it or in which chat. The bubble's layout gets that through
  // BubbleInputs::system_chat.
  if (!body.starts_with(security_event_prefix)) return std::nullopt;
  auto event = read(body.substr(security_event_prefix.size()));
  if (!event) return std::nullopt;
  return std::move(*event);
}

std::string SecurityEventPayload::display_text(bool english) const {
  std::string out = english ? title_en : title_ru;
  out += "\n\n";
  out += english ? body_en : body_ru;
  // The code's value never enters the text; a fixed mark only tells that there is one. The mark
  // carries both languages, so it does not depend on the english flag. A missing or blank code
  // adds nothing, and the text then ends with the body.
  if (code && !common::utf8::is_blank(*code)) out += "\n\nКод / Code: [secret]";
  return out;
}

} // namespace screens::message_payloads
