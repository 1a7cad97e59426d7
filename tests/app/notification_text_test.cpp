/*
 * Checks how a message becomes the short text and avatar path of a notification, and how the
 * payloads behind that text are read. Small builders make encoded poll, location, contact and
 * event bodies; tables of named cases pass them through preview_of to notification_preview and
 * compare the whole result. The later tests call the avatar, attachment kind and payload readers
 * directly, because the previews depend on how those classify and reject input. The tests share
 * only constant bodies and can run in any order.
 */
#include "app/notification_text.hpp"

#include <gtest/gtest.h>

#include "records/location_types.hpp"
#include "screens/attachment_files.hpp"
#include "screens/message_payloads.hpp"
#include "shared/polls.hpp"

namespace {

using client_core::models::Attachment;
using client_core::models::Chat;
using client_core::models::MessageKind;
using notifications::compact_notification_text;
using notifications::notification_preview;
using notifications::PreviewInput;

// Here n counts copies of unit, not bytes: repeat("ж", 160) is 160 characters but 320 bytes in
// UTF-8, which lets a test tell a character limit from a byte limit.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += unit;
  return out;
}

// Sets only the two fields that decide an attachment's kind. Passing an empty mime leaves the file
// name's extension as the sole evidence.
Attachment attachment(std::string name, std::string mime) {
  Attachment a;
  a.file_name = std::move(name);
  a.mime_type = std::move(mime);
  return a;
}

// Builds the body with the real encoder, so the preview tests follow the wire format if it
// changes.
std::string poll_body(std::string question) {
  shared::polls::PollDefinition poll;
  poll.question = std::move(question);
  poll.options = {"Yes", "No"};
  // Kept equal to the number of options listed above; change both together.
  poll.rules.option_count = 2;
  return poll.encode();
}

std::string location_body() {
  location_ui::location_types::Location place;
  place.coordinates = {55.75, 37.61, std::nullopt, 1700000000};
  // The result of encode() is dereferenced without a check, so the coordinates above have to stay
  // values that the encoder accepts.
  return *place.encode();
}

// The run of spaces in the display name shows that previews collapse white space, and the avatar
// that is not inline image data shows that the reader drops such a path while still accepting the
// card.
const std::string contact_body =
    R"(QIVCONTACT/1:{"public_user_id":7,"username":"ann","display_name":"Ann   Lee",)"
    R"("phone":null,"avatar_path":"http://x/a.png","username_color":null,)"
    R"("profile_background":"","profile_background_photo":null})";
// Titles and bodies differ by language, so a preview shows which pair was picked. The code's
// digits appear nowhere else in the body, which makes a search for them conclusive.
const std::string event_body =
    R"(VELMORA_EVENT:{"kind":"new_login","title_ru":"Вход","title_en":"Sign-in",)"
    R"("body_ru":"Новый вход","body_en":"A new sign-in","code":"493021"})";

struct CompactCase {
  std::string name;
  std::string text;
  std::string expected;
};

// Pins the limit at 160 characters. Longer text keeps its first 157 and gains three dots, so the
// result is again exactly 160; text of exactly 160 is left whole.
TEST(CompactNotificationText, CollapsesAndBounds) {
  const std::string cyrillic160 = repeat("ж", 160);
  // White space and control characters collapse to one space and are trimmed at the ends, while
  // each ill-formed byte becomes its own U+FFFD. In the last case 52 copies of "ab " fill 156
  // places and one "a" makes 157. The control character literal is split in two because a hex
  // escape would otherwise swallow the "b" that follows it.
  const std::vector<CompactCase> cases = {
      {"latin_200", repeat("a", 200), repeat("a", 157) + "..."},
      {"mixed_white_space", " \t one \n\r\u00a0\u2028\u3000  two\t\n", "one two"},
      {"cyrillic_160", cyrillic160, cyrillic160},
      {"cyrillic_161", cyrillic160 + "ж", repeat("ж", 157) + "..."},
      {"empty", "", ""},
      {"only_space", " \u00a0\n", ""},
      {"ill_formed_bytes", "a\xff\xfe b", "a\uFFFD\uFFFD b"},
      {"control_characters",
       "a\x01\x7f"
       "b\x1b[2Jc",
       "a b [2Jc"},
      {"line_break_kinds", "a\u0085b\u2029c\vd\fe", "a b c d e"},
      {"spaces_count_at_the_cut", repeat("ab ", 60), repeat("ab ", 52) + "a..."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compact_notification_text(c.text), c.expected) << c.name;
  }
}

// Rows are filled by position, so the order of these fields is part of every table below. Moving
// or inserting a field means editing each row; the two neighbouring flags would swap without a
// compile error.
struct PreviewCase {
  std::string name;
  std::string body;
  std::vector<Attachment> attachments;
  MessageKind kind = MessageKind::message;
  // The attachment count stated for the message, which the preview falls back on when the
  // attachments themselves are not in the list.
  uint64_t announced = 0;
  bool english = true;
  // Security events are turned into readable text only when this is set; elsewhere the same body
  // is treated as ordinary text.
  bool system_chat = false;
  std::string expected;
};

std::string preview_of(const PreviewCase &c) {
  return notification_preview(
      PreviewInput{c.body, c.attachments, c.kind, c.announced, c.english, c.system_chat});
}

// Fixes which rule wins when several could apply. A location body gives "Location" even with the
// voice kind, whereas a poll body is read as a poll only with the poll kind. A payload that fails
// to parse falls through to the plain text rule and is shown as it stands.
TEST(NotificationPreview, RuleOrder) {
  // The question is 6 + 250 + 14 = 270 characters, well over the 160 limit, so the case proves
  // that a poll question is put on one line but not cut.
  const std::string long_question = "Which " + repeat("very ", 50) + "long\nquestion?";
  const std::string long_question_line = "Which " + repeat("very ", 50) + "long question?";
  const std::vector<PreviewCase> cases = {
      {"poll_by_kind", poll_body("Lunch?"), {}, MessageKind::poll, 0, true, false, "📊 Lunch?"},
      {"poll_long_question_whole_on_one_line",
       poll_body(long_question),
       {},
       MessageKind::poll,
       0,
       true,
       false,
       "📊 " + long_question_line},
      {"poll_body_as_plain_message",
       poll_body("Lunch?"),
       {},
       MessageKind::message,
       0,
       true,
       false,
       compact_notification_text(poll_body("Lunch?"))},
      {"broken_poll", "[qiv-poll:v1]{", {}, MessageKind::poll, 0, true, false, "[qiv-poll:v1]{"},
      {"location_any_kind", location_body(), {}, MessageKind::voice, 0, true, false, "Location"},
      {"gif", "anything", {}, MessageKind::animation, 0, true, false, "GIF"},
      {"contact", contact_body, {}, MessageKind::message, 0, true, false, "Contact: Ann Lee"},
      {"contact_without_username",
       R"(QIVCONTACT/1:{"public_user_id":7,"username":" ",)"
       R"("display_name":"X"})",
       {},
       MessageKind::message,
       0,
       true,
       false,
       R"(QIVCONTACT/1:{"public_user_id":7,"username":" ","display_name":"X"})"},
      {"qr_good",
       R"(QIVQR/1:{"caption":"Scan me"})",
       {},
       MessageKind::message,
       0,
       true,
       false,
       "QR code"},
      {"qr_bad", "QIVQR/1:{bad", {}, MessageKind::message, 0, true, false, "QIVQR/1:{bad"},
      {"security_event_in_system_chat",
       event_body,
       {},
       MessageKind::message,
       0,
       true,
       true,
       "Sign-in A new sign-in Код / Code: [secret]"},
      {"security_event_elsewhere_is_text",
       event_body,
       {},
       MessageKind::message,
       0,
       true,
       false,
       compact_notification_text(event_body)},
      {"broken_security_event",
       R"(VELMORA_EVENT:{"title_ru":"T"})",
       {},
       MessageKind::message,
       0,
       true,
       true,
       R"(VELMORA_EVENT:{"title_ru":"T"})"},
      {"voice", "hello there", {}, MessageKind::voice, 0, true, false, "Voice message"},
      {"video_note", "hello there", {}, MessageKind::video_note, 0, true, false, "Video message"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(preview_of(c), c.expected) << c.name;
  }
  // The code itself never reaches a preview.
  EXPECT_EQ(preview_of(cases[10]).find("493021"), std::string::npos);
}

// Covers bracketed markers in the body and the summary built from real attachments. A plural
// marker takes the number after it, even zero; if none can be read, or it overflows, the announced
// count is used, with at least 1. A singular marker ignores the number: "[Audio] 5" with nothing
// announced gives "Audio (1)".
TEST(NotificationPreview, MarkersAndGroups) {
  const Attachment image = attachment("a.JPG", "");
  const Attachment pdf = attachment("doc.pdf", "application/pdf");
  // Groups come out as photo, video, audio, files, whatever the order of the attachments. The
  // limit covers label and text together: "Photo (1): " takes 11 places, 146 letters bring it to
  // 157, and the dots end it at 160.
  const std::vector<PreviewCase> cases = {
      {"plural_count", "[Photos] 3", {}, MessageKind::message, 0, true, false, "Photo (3)"},
      {"plural_plus_count",
       "[Videos]  +12 clips",
       {},
       MessageKind::message,
       0,
       true,
       false,
       "Video (12)"},
      {"plural_word_announced_0",
       "[Photos] many",
       {},
       MessageKind::message,
       0,
       true,
       false,
       "Photo (1)"},
      {"plural_word_announced_4",
       "[Files] many",
       {},
       MessageKind::message,
       4,
       true,
       false,
       "Files (4)"},
      {"plural_zero", "[Photos] 0", {}, MessageKind::message, 0, true, false, "Photo (0)"},
      {"plural_overflow",
       "[Photos] 99999999999999999999",
       {},
       MessageKind::message,
       2,
       true,
       false,
       "Photo (2)"},
      {"singular_ignores_number",
       "[Audio] 5",
       {},
       MessageKind::message,
       0,
       true,
       false,
       "Audio (1)"},
      {"singular_announced", "[File] x", {}, MessageKind::message, 3, true, false, "Files (3)"},
      {"caption_never_shown",
       "[Photo] my caption",
       {image},
       MessageKind::message,
       0,
       true,
       false,
       "Photo (1)"},
      {"near_miss_marker", "[Photoz] x", {}, MessageKind::message, 0, true, false, "[Photoz] x"},
      {"marker_needs_space", "[Photo]x", {}, MessageKind::message, 0, true, false, "[Photo]x"},
      {"marker_is_case_sensitive",
       "[photo] x",
       {},
       MessageKind::message,
       0,
       true,
       false,
       "[photo] x"},
      {"groups_with_text",
       "  see\tthese ",
       {image, image, pdf},
       MessageKind::message,
       0,
       true,
       false,
       "Photo (2), Files (1): see these"},
      {"all_groups_in_order",
       "",
       {attachment("s.ogg", ""), pdf, attachment("v", "video/mp4"), image},
       MessageKind::message,
       0,
       true,
       false,
       "Photo (1), Video (1), Audio (1), Files (1)"},
      {"announced_only", "", {}, MessageKind::message, 3, true, false, "Attachments (3)"},
      {"announced_with_text",
       "hi",
       {},
       MessageKind::message,
       2,
       true,
       false,
       "Attachments (2): hi"},
      {"nothing", " \n ", {}, MessageKind::message, 0, true, false, "New message"},
      {"groups_and_long_text",
       repeat("x", 200),
       {image},
       MessageKind::message,
       0,
       true,
       false,
       "Photo (1): " + repeat("x", 146) + "..."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(preview_of(c), c.expected) << c.name;
  }
}

// The same rules with english off. "GIF" and the label before the hidden code are the same in both
// languages, while the event's title and body switch to the Russian fields.
TEST(NotificationPreview, RussianLabels) {
  const Attachment image = attachment("a.png", "");
  const std::vector<PreviewCase> cases = {
      {"location", location_body(), {}, MessageKind::message, 0, false, false, "Геопозиция"},
      {"gif_same", "x", {}, MessageKind::animation, 0, false, false, "GIF"},
      {"contact", contact_body, {}, MessageKind::message, 0, false, false, "Контакт: Ann Lee"},
      {"qr", R"(QIVQR/1:{"caption":""})", {}, MessageKind::message, 0, false, false, "QR-код"},
      {"event",
       event_body,
       {},
       MessageKind::message,
       0,
       false,
       true,
       "Вход Новый вход Код / Code: [secret]"},
      {"voice", "", {}, MessageKind::voice, 0, false, false, "Голосовое сообщение"},
      {"video_note", "", {}, MessageKind::video_note, 0, false, false, "Видеосообщение"},
      {"groups",
       "текст",
       {image, attachment("b.mp3", "")},
       MessageKind::message,
       0,
       false,
       false,
       "Фото (1), Аудио (1): текст"},
      {"marker", "[Videos] 2", {}, MessageKind::message, 0, false, false, "Видео (2)"},
      {"files", "[Files] 2", {}, MessageKind::message, 0, false, false, "Файлы (2)"},
      {"announced", "", {}, MessageKind::message, 5, false, false, "Вложения (5)"},
      {"nothing", "", {}, MessageKind::message, 0, false, false, "Новое сообщение"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(preview_of(c), c.expected) << c.name;
  }
}

// An avatar path set on the chat settles the matter even when it is blank: the result is then no
// avatar, not the sender's. The sender's path is used only when there is no chat or its path is
// unset.
TEST(NotificationAvatarPath, ChatFirstThenSender) {
  Chat blank;
  blank.avatar_path = "   ";
  Chat with_avatar;
  with_avatar.avatar_path = " /a/chat.png ";
  const Chat unset;
  using notifications::notification_avatar_path;
  EXPECT_EQ(notification_avatar_path(&blank, "sender.png"), std::nullopt);
  EXPECT_EQ(notification_avatar_path(&with_avatar, "sender.png"), "/a/chat.png");
  EXPECT_EQ(notification_avatar_path(&unset, " s.png\n"), "s.png");
  EXPECT_EQ(notification_avatar_path(nullptr, " x "), "x");
  // A no-break space counts as blank too, so trimming is not limited to ASCII white space.
  EXPECT_EQ(notification_avatar_path(nullptr, "\u00a0"), std::nullopt);
  EXPECT_EQ(notification_avatar_path(nullptr, std::nullopt), std::nullopt);
}

// A telling MIME type wins over the extension, and both ignore case. A generic type such as
// application/octet-stream leaves the choice to the extension, which needs a dot: a file named
// just "mp4" stays a plain file.
TEST(AttachmentKind, ByMimeThenExtension) {
  using screens::attachment_files::attachment_kind;
  using screens::message_payloads::AttachmentKind;
  const std::vector<std::tuple<std::string, std::string, AttachmentKind>> cases = {
      {"x.bin", "IMAGE/PNG", AttachmentKind::image},
      {"PHOTO.WEBP", "", AttachmentKind::image},
      {"list", "application/vnd.apple.mpegurl", AttachmentKind::video},
      {"clip.MKV", "application/octet-stream", AttachmentKind::video},
      {"a.flac", "", AttachmentKind::audio},
      {"a", "audio/ogg", AttachmentKind::audio},
      {"mp4", "", AttachmentKind::file},
      {"archive.tar.gz", "", AttachmentKind::file},
  };
  for (const auto &[name, mime, kind] : cases) {
    EXPECT_EQ(attachment_kind(attachment(name, mime)), kind) << name << " " << mime;
  }
}

TEST(SecurityEventPayload, ReaderAndDisplayText) {
  using screens::message_payloads::SecurityEventPayload;
  // A missing kind reads as empty, a null code as none, and the unknown key "x" is skipped along
  // with its nested value.
  const auto minimal = SecurityEventPayload::read(
      R"({"title_ru":"T","title_en":"E","body_ru":"B","body_en":"F","code":null,"x":[{}]})");
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->kind, "");
  EXPECT_EQ(minimal->code, std::nullopt);
  EXPECT_EQ(minimal->display_text(true), "E\n\nF");
  EXPECT_EQ(minimal->display_text(false), "T\n\nB");
  // The code has to be a string or null; a number rejects the whole event.
  EXPECT_FALSE(SecurityEventPayload::read(
      R"({"title_ru":"T","title_en":"E","body_ru":"B","body_en":"F","code":5})"));
  // Both languages are required, so an event with only the Russian pair is refused.
  EXPECT_FALSE(SecurityEventPayload::read(R"({"title_ru":"T","body_ru":"B"})"));
  // A repeated key is an error; neither the first nor the last value is taken.
  EXPECT_FALSE(SecurityEventPayload::read(
      R"({"kind":"a","kind":"b","title_ru":"T","title_en":"E","body_ru":"B","body_en":"F"})"));
  // The array form carries the same values by position: kind, both titles, both bodies, then the
  // code.
  const auto array = SecurityEventPayload::read(R"(["k","T","E","B","F","  ",null,null,null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->display_text(true), "E\n\nF"); // a blank code is no code
  // Nine entries were accepted above; a tenth makes the array too long and it is refused.
  EXPECT_FALSE(SecurityEventPayload::read(R"(["k","T","E","B","F",null,null,null,null,1])"));
}

TEST(ContactCardPayload, Reader) {
  using screens::message_payloads::ContactCardPayload;
  const auto card = ContactCardPayload::decode(contact_body);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->public_user_id, 7);
  EXPECT_EQ(card->avatar_path, std::nullopt); // not an inline image
  // In array form the fifth entry is the avatar, kept here because it is inline image data. The
  // space after the closing bracket is allowed.
  const auto array = ContactCardPayload::decode(
      R"(QIVCONTACT/1:[3,"bo","Bo",null,"data:image/png;base64,AAAA"] )");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->avatar_path, "data:image/png;base64,AAAA");
  // Each body breaks one rule: an array one entry short, a zero user id, a null display name, text
  // after the JSON, and a space before the prefix. White space is thus tolerated after the payload
  // but not in front of it.
  for (const std::string &body : {
           std::string(R"(QIVCONTACT/1:[3,"bo","Bo",null])"),
           std::string(R"(QIVCONTACT/1:{"public_user_id":0,"username":"a","display_name":"A"})"),
           std::string(R"(QIVCONTACT/1:{"public_user_id":1,"username":"a","display_name":null})"),
           std::string(R"(QIVCONTACT/1:{"public_user_id":1,"username":"a","display_name":"A"}x)"),
           std::string(R"( QIVCONTACT/1:{"public_user_id":1,"username":"a","display_name":"A"})"),
       })
    EXPECT_FALSE(ContactCardPayload::decode(body)) << body;
}

} // namespace
