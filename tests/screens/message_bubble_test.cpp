// The message bubble's choice, geometry, reply preview and payload rules, the metadata texts and
// dividers, and the bubble's clicks, on a headless toolkit context.
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <map>

#include "records/location_types.hpp"
#include "screens/article_text.hpp"
#include "screens/attachment_files.hpp"
#include "screens/attachment_tiles.hpp"
#include "screens/document_view.hpp"
#include "screens/media_player_jobs.hpp"
#include "screens/message_bubble.hpp"
#include "screens/message_metadata.hpp"
#include "screens/voice_bubble.hpp"
#include "shared/polls.hpp"
#include "support/scoped_env.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace mb = screens::message_bubble;
namespace meta = screens::message_metadata;
using client_core::models::ForwardOrigin;
using client_core::models::Message;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// The two at-signs in the username and the id 41 are both read back in the contact card click
// test: the name must come out as "@ann" and the write button must report user 41.
constexpr std::string_view kCard =
    R"(QIVCONTACT/1:{"public_user_id":41,"username":"@@ann","display_name":"Ann Lee"})";

// Builds the message most tests start from. Id 7 and chat 3 are fixed on purpose: the spoiler test
// spells both out in the key under which the reveal state is kept, so changing them here breaks
// that test. A caller that needs a sender side, files, a reply or a document sets them on the
// returned value.
Message message(std::string body, MessageKind kind = MessageKind::message) {
  Message m;
  m.id = 7;
  m.chat_id = 3;
  m.kind = kind;
  m.body = std::move(body);
  m.author_name = "bob";
  m.sent_at = 1'700'000'000;
  return m;
}

// Local time is fixed for the whole suite, a little before a local midnight.
class BubbleTime : public ::testing::Test {
protected:
  // The fixture object, and with it tz_, is constructed before SetUp runs, so TZ already names
  // Berlin when tzset reads it. Without this call the C library may go on using the zone it read
  // earlier in the process.
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  velmora::testing::ScopedEnv tz_{"TZ", "Europe/Berlin"};
};

// 2026-03-05 23:59 in Berlin (UTC+1).
constexpr int64_t kLateEvening = 1'772'751'540;

// Each pair of cases pins one condition of the choice: a location is recognised by its body though
// its kind is a plain message, a poll needs both the kind and the body, and being deleted or
// forwarded can turn a special bubble into the general one. The failing case is named by its
// label.
TEST(BubbleKind, DispatchTable) {
  location_ui::location_types::Location place;
  place.coordinates = {52.5, 13.4, std::nullopt, 0};
  const std::string location = place.encode().value();
  shared::polls::PollDefinition poll;
  poll.question = "Lunch?";
  poll.options = {"Yes", "No"};
  poll.rules.option_count = 2;
  // The round trip is asserted first, so that a poll the decoder refuses stops the test here
  // instead of turning up below as a wrong bubble kind.
  ASSERT_TRUE(shared::polls::PollDefinition::decode(poll.encode()));

  struct Case {
    const char *what;
    Message m;
    mb::BubbleKind kind;
  };
  std::vector<Case> cases;
  {
    Message m = message(location);
    // The case takes a copy of m, so marking m as deleted on the next line leaves this case
    // undeleted.
    cases.push_back({"location", m, mb::BubbleKind::location});
    // Deletion is a timestamp that is present or not; 5 is an arbitrary value and the choice
    // depends on its presence.
    m.deleted_at = 5;
    cases.push_back({"deleted location", m, mb::BubbleKind::general});
  }
  cases.push_back({"poll", message(poll.encode(), MessageKind::poll), mb::BubbleKind::poll});
  cases.push_back(
      {"poll body of a plain message", message(poll.encode()), mb::BubbleKind::general});
  {
    Message m = message("Ann joined", MessageKind::system);
    // A deleted system message stays a system bubble, unlike the deleted location above, which
    // falls back to the general one.
    m.deleted_at = 5;
    cases.push_back({"deleted system", m, mb::BubbleKind::system});
  }
  cases.push_back({"card", message(std::string(kCard)), mb::BubbleKind::contact_card});
  {
    Message m = message(std::string(kCard));
    // An origin with no field filled in is enough: that one is present takes the message out of
    // the card bubble.
    m.forwarded_from = ForwardOrigin{};
    cases.push_back({"forwarded card", m, mb::BubbleKind::general});
  }
  cases.push_back(
      {"video note without files", message("", MessageKind::video_note), mb::BubbleKind::general});
  {
    Message m = message("", MessageKind::video_note);
    // One default attachment is enough to turn the general bubble of the case before into a video
    // note; the file's type is not set here.
    m.attachments.push_back({});
    cases.push_back({"video note", m, mb::BubbleKind::video_note});
  }
  // A voice message keeps its own bubble without a file, where a video note does not. The voice
  // click test relies on this to reach the error for a missing attachment.
  cases.push_back({"voice", message("", MessageKind::voice), mb::BubbleKind::voice});
  {
    Message m = message("", MessageKind::voice);
    m.forwarded_from = ForwardOrigin{};
    cases.push_back({"forwarded voice", m, mb::BubbleKind::general});
  }
  // The prefix alone does not make a card: what follows it must parse, or the message is shown as
  // a general bubble.
  cases.push_back({"broken card", message("QIVCONTACT/1:{nope"), mb::BubbleKind::general});
  for (const Case &c : cases)
    EXPECT_EQ(mb::bubble_kind(c.m), c.kind) << c.what;
}

TEST(BubbleGeometry, EmptyTextStillGetsA124PointBubbleAndAPill) {
  mb::BubbleParts p;
  const auto w = mb::bubble_widths(560, 560, 560, 0, true);
  // Content width is the room offered to the rows, not the room they take: here 166 points are on
  // offer while the bubble ends up 124 wide.
  p.content = mb::content_width(w, 0, 0, 0, 0);
  p.metadata = {40, 13};
  const auto g = mb::bubble_geometry(p);
  EXPECT_EQ(p.content, 166.0f);
  EXPECT_EQ(g.size.x, 124.0f);
  // The metadata row counts its 13 points of text and 11 more, and the padding of 10 above and 10
  // below adds 20, which makes 44.
  EXPECT_EQ(g.size.y, 13.0f + 11.0f + 20.0f);
}

TEST(BubbleGeometry, ANarrowListLaysOutFor260Points) {
  // The third argument is the row's own width. At 120 it is under the least width a bubble is laid
  // out for, so 260 takes its place in everything derived from it.
  const auto w = mb::bubble_widths(560, 560, 120, 0, false);
  EXPECT_EQ(w.width, 260.0f);
  // min(720, max(280, 202.8), max(224, 180)) − 24
  EXPECT_EQ(w.wrap, 200.0f);
  // The bubble may then run past the row on the right.
  mb::BubbleGeometry g;
  // A bubble 240 wide in a row 120 wide cannot be set against the right edge without leaving the
  // row on the left. Its left edge is held at 18 instead, which puts the right edge at 258.
  g.size = {240, 50};
  const Rect r = mb::bubble_rect({{0, 0}, {120, 80}}, g, 0, true);
  EXPECT_EQ(r.min.x, 18.0f) << "an outgoing bubble never stands left of the incoming place";
  EXPECT_GT(r.max.x, 120.0f);
}

// The fourth argument of bubble_widths is how far selection has progressed, from 0 to 1, and its
// result carries the shift that bubble_rect then applies. Both calls must get the same side, or
// the shift and the placement would disagree.
TEST(BubbleGeometry, SelectionMovesOutgoingBubbles42PointsLeft) {
  mb::BubbleGeometry g;
  g.size = {200, 50};
  const Rect row{{0, 0}, {800, 60}};
  for (const bool outgoing : {true, false}) {
    const auto still = mb::bubble_widths(800, 800, 800, 0, outgoing);
    const auto moved = mb::bubble_widths(800, 800, 800, 1, outgoing);
    // The moved position is taken from the still one, so a positive difference means a move to the
    // left.
    const float dx = mb::bubble_rect(row, g, still.shift, outgoing).min.x -
                     mb::bubble_rect(row, g, moved.shift, outgoing).min.x;
    EXPECT_EQ(dx, outgoing ? 42.0f : 0.0f);
  }
  // Without the clamp a progress of 7 would give 7 x 42 = 294 points.
  EXPECT_EQ(mb::bubble_widths(800, 800, 800, 7, true).shift, 42.0f) << "clamped to 0..1";
}

// Switches on one row after another with heights given by hand, so the sum can be checked without
// laying out any text.
TEST(BubbleGeometry, RowsAddUp) {
  mb::BubbleParts p;
  p.content = 300;
  p.forward = true;
  p.forward_label_height = 15;
  p.forward_name_height = 16;
  p.forward_width = 180;
  p.sender = true;
  p.sender_size = {40, 15};
  p.reply = true;
  p.reply_name_height = 15;
  p.reply_text_height = 15;
  // The widest part is 180 and the body is 120, yet the inner width comes out as the full content
  // width of 300.
  p.full_width = true;
  p.body = {120, 20};
  p.metadata = {60, 13};
  const auto g = mb::bubble_geometry(p);
  EXPECT_EQ(g.inner.x, 300.0f) << "a reply takes all of C";
  // In order: the forward header takes the taller of its two texts (16, not 15) and 14 around it,
  // the sender 15 + 14, the reply its two lines and 38, the body 20, the metadata 13 + 11. That is
  // 30 + 29 + 68 + 20 + 24 = 171. The click tests find their rows by the same sums, so a changed
  // spacing has to be changed there as well.
  EXPECT_EQ(g.inner.y, (16 + 14) + (15 + 14) + (15 + 15 + 38) + 20 + (13 + 11));
  EXPECT_EQ(g.above, 0.0f);
  EXPECT_EQ(g.below, 0.0f);
  p.qr_card = true;
  const auto qr = mb::bubble_geometry(p);
  EXPECT_EQ(qr.above, 10.0f);
  // The middle term grows with the bubble but stays between 2 and 6. It leaves its lower bound at
  // a height of 250 points (0.008 x 250 = 2); below that the space under the card is 6 + 2 + 14 =
  // 22.
  EXPECT_EQ(qr.below, 6.0f + 2.0f * 0 + std::clamp(0.008f * qr.size.y, 2.0f, 6.0f) + 14.0f);
}

TEST(ContactCardGeometry, BannerIs194WithoutPhotoAndBoundedWithATallOne) {
  // The last argument is the photo's width divided by its height, absent when there is no photo.
  // The card is 100 points taller than its banner: 194 + 100 = 294.
  const auto plain = mb::contact_card_geometry(560, 560, std::nullopt);
  EXPECT_EQ(plain.card_width, 360.0f);
  EXPECT_EQ(plain.banner_height, 194.0f);
  EXPECT_EQ(plain.card_height, 294.0f);
  const auto tall = mb::contact_card_geometry(560, 560, 336.0f / 1000.0f);
  EXPECT_GT(tall.banner_height, 194.0f);
  // At this ratio a banner following the photo would be over three million points high, so it
  // stops at one and a half times the card's width, 540.
  const auto needle = mb::contact_card_geometry(560, 560, 0.0001f);
  EXPECT_EQ(needle.banner_height, 1.5f * 360.0f) << "however tall its photo";
}

// Walks the sources of a preview in turn: the replied message when it is among those given, a
// general word in the reader's language when it is not, and payload bodies turned into readable
// text. The last argument chooses English.
TEST(ReplyPreview, NamesAndTexts) {
  Message replied = message("first");
  replied.id = 5;
  replied.author_name = "Ann";
  Message reply = message("second");
  reply.reply_to_message_id = 5;
  reply.reply_to_body = "first";
  mb::UsernamePaints paints;
  // The key is the name in lower case, while the message says "Ann": the lookup has to normalise
  // the name before it searches.
  paints["ann"] = name_effect_ui::username_paint_from_value("#FF0000");
  const auto shown =
      mb::reply_preview_for_message(reply, std::vector{replied}, paints, std::nullopt, true);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->name, "Ann");
  EXPECT_EQ(shown->paint, paints["ann"]);
  // The leading at-sign has to be dropped as well as the case lowered, since the key added next
  // has neither. The vector in the call copies the message anew, so this change reaches it.
  replied.author_name = "@Анна";
  paints["анна"] = name_effect_ui::username_paint_from_value("#00FF00");
  EXPECT_EQ(
      mb::reply_preview_for_message(reply, std::vector{replied}, paints, std::nullopt, true)->paint,
      paints["анна"])
      << "the key is lower-cased beyond ASCII, as the paints' keys are";
  // With no loaded messages the id 5 leads nowhere, so no author's name is known and the preview
  // is headed by the word for a reply. The quoted body travels with the reply itself and is still
  // there.
  const auto unloaded = mb::reply_preview_for_message(reply, {}, paints, std::nullopt, false);
  ASSERT_TRUE(unloaded);
  EXPECT_EQ(unloaded->name, "Ответ");
  EXPECT_EQ(mb::reply_preview_for_message(reply, {}, paints, std::nullopt, true)->name, "Reply");
  // A caption made of blanks counts as no caption, so the text falls back to the general label.
  reply.reply_to_body = R"(QIVQR/1:{"caption":"  "})";
  EXPECT_EQ(mb::reply_preview_for_message(reply, {}, paints, std::nullopt, true)->text, "QR code");
  // The notice in its array form: kind, the two titles, the two bodies, then the code in sixth
  // place. The preview has to parse it by position to keep the sixth value out while showing the
  // title.
  reply.reply_to_body =
      R"(VELMORA_EVENT:["k","Вход","Sign-in","Тело","Body","481516",null,null,null])";
  const auto notice = mb::reply_preview_for_message(reply, {}, paints, std::nullopt, true);
  EXPECT_EQ(notice->text.find("481516"), std::string::npos) << "a quoted notice hides its code";
  EXPECT_NE(notice->text.find("Sign-in"), std::string::npos);
  // The reply still carries the id 5, but with neither a quoted body nor a loaded message there is
  // nothing to show, and no preview is returned.
  reply.reply_to_body.reset();
  EXPECT_FALSE(mb::reply_preview_for_message(reply, {}, paints, std::nullopt, true));
}

// The quoted text is one trimmed line; a quoted poll reads as its question.
TEST(ReplyPreview, TheQuotedLine) {
  ui::toolkit::Headless headless;
  shared::polls::PollDefinition poll;
  poll.question = "Lunch?";
  poll.options = {"Yes", "No"};
  poll.rules.option_count = 2;
  Message m = message("ok");
  m.reply_to_body = poll.encode();
  mb::ReplyPreview reply;
  reply.name = "Ann";
  // The preview gets the raw encoded poll as its text, so it is layout_bubble that has to
  // recognise the payload. The options do not appear in the quoted line.
  reply.text = *m.reply_to_body;
  const auto layout = mb::layout_bubble(headless.ctx(), m, reply, {});
  ASSERT_TRUE(layout.reply_text);
  EXPECT_EQ(layout.reply_text->job->text, "\xF0\x9F\x93\x8A Lunch?");
  // The line break must go and the length must come down: the text is 418 bytes long (18 and 400),
  // and fewer than 200 may remain.
  reply.text = "line one\nline two " + std::string(400, 'x');
  const auto long_one = mb::layout_bubble(headless.ctx(), m, reply, {});
  EXPECT_EQ(long_one.reply_text->job->text.find('\n'), std::string::npos);
  EXPECT_LT(long_one.reply_text->job->text.size(), 200u);
}

// Covers both ways a file can show in a message with a document: placed in the text where the
// document names it, or as an attachment tile when it does not. A file must appear in exactly one
// of the two.
TEST(BubbleDocument, ADocumentIsAViewThatPlacesTheMessagesFilesInline) {
  ui::toolkit::Headless headless;
  Message m = message("");
  m.document = client_core::formatting::Document::parse(
                   "# Notes\n\n![a](attachment-index:1)\n\nsee ![b](attachment-index:3)",
                   client_core::formatting::Mode::post)
                   .value();
  // The document counts files from 1, so "attachment-index:1" means id 41, the first one pushed
  // here. With two files, index 3 names none, and id 42 is named nowhere.
  for (int64_t id : {41, 42}) {
    client_core::models::Attachment a;
    a.id = id;
    a.file_name = "p" + std::to_string(id) + ".png";
    a.mime_type = "image/png";
    m.attachments.push_back(a);
  }
  m.attachments[0].local_path = "/pictures/p41.png";
  screens::avatars::TextureCache textures;
  // The key joins the attachment's id and its local path, so the path set above must match this
  // text exactly or the picture counts as not loaded. The texture is 400 x 200, which gives the
  // ratio of 2 checked below.
  textures.textures["attachment-41-/pictures/p41.png"] = {5, 400, 200};
  mb::BubbleInputs in;
  // The inputs hold a pointer and do not own the cache, so the cache has to outlive every layout
  // made with them.
  in.textures = &textures;
  headless.run([&](ui::toolkit::Context &ctx) {
    const auto layout = mb::layout_bubble(ctx, m, std::nullopt, in);
    ASSERT_TRUE(layout.document);
    EXPECT_FALSE(layout.body);
    const auto &view = *layout.document;
    // File 1 sits in the view at its aspect; the message has no file 3, so it stays text.
    ASSERT_EQ(view.media.size(), 1u);
    // The view counts from 0 where the document's text counts from 1: file 1 is index 0.
    EXPECT_EQ(view.media[0].index, 0u);
    EXPECT_FLOAT_EQ(view.media[0].rect.width() / view.media[0].rect.height(), 2.0f);
    ASSERT_EQ(layout.document_media.size(), 1u);
    EXPECT_EQ(layout.document_media[0].layout.attachment.id, 41);
    bool reference = false;
    // The view cuts the text into pieces around its media, so the reference that could not be
    // resolved may be in any of them and each is searched.
    for (const auto &piece : view.pieces)
      reference = reference || piece.galley->job->text.find("[attachment:3]") != std::string::npos;
    EXPECT_TRUE(reference);
    // The second file is not inline, so it keeps its attachment row.
    ASSERT_EQ(layout.tile_layouts.size(), 1u);
    EXPECT_EQ(layout.tile_layouts[0].attachment.id, 42);
    // In this message the body's height is the document view's height, which ties the view to the
    // rows that bubble_geometry adds up.
    EXPECT_FLOAT_EQ(layout.parts.body.y, view.height);
    EXPECT_LE(view.width, layout.parts.content);
  });
}

TEST(BubbleDocument, AFileInlineInADocumentIsACardThatTellsItsSize) {
  ui::toolkit::Headless headless;
  Message m = message("");
  m.document = client_core::formatting::Document::parse("# Notes\n\n![a](attachment-index:1)",
                                                        client_core::formatting::Mode::post)
                   .value();
  client_core::models::Attachment a;
  a.id = 51;
  a.file_name = "minutes.zip";
  a.mime_type = "application/zip";
  // 3 x 1024 bytes divides evenly, so the title must read "3.0 KB".
  a.size_bytes = 3 * 1024;
  a.local_path = "/files/minutes.zip";
  m.attachments.push_back(a);
  headless.run([&](ui::toolkit::Context &ctx) {
    const auto layout = mb::layout_bubble(ctx, m, std::nullopt, {});
    ASSERT_EQ(layout.document_media.size(), 1u);
    // An inline file that is no picture gets the same title form as the tiles, name and size with
    // a bar between, and its local path on a second line.
    EXPECT_EQ(layout.document_media[0].layout.title->job->text, "minutes.zip | 3.0 KB");
    EXPECT_EQ(layout.document_media[0].layout.path_line->job->text, "/files/minutes.zip");
    EXPECT_TRUE(layout.tile_layouts.empty()) << "shown inline, so no tile of its own";
  });
}

TEST(ForwardOrigin, ChannelsOpenTheChatOthersTheSender) {
  ForwardOrigin channel;
  channel.chat_kind = "channel";
  channel.chat_id = "ch-1";
  channel.chat_name = "News";
  const auto c = mb::forward_origin_target(channel);
  EXPECT_EQ(c.kind, mb::ForwardOriginTarget::Kind::chat);
  EXPECT_EQ(c.chat_id, "ch-1");
  // This origin leaves the chat fields unset and names a user, so its target is the sender; for
  // the channel above, the chat kind is what makes the chat the target.
  ForwardOrigin person;
  person.user_public_id = 9;
  person.username = "zed";
  const auto s = mb::forward_origin_target(person);
  EXPECT_EQ(s.kind, mb::ForwardOriginTarget::Kind::sender);
  EXPECT_EQ(s.user_public_id, 9);
}

// ---- metadata --------------------------------------------------------------------------------

TEST_F(BubbleTime, StatusLinesInEnglishAndRussian) {
  Message m = message("x");
  m.sent_at = kLateEvening;
  struct Case {
    bool outgoing;
    MessageStatus status;
    bool edited;
    bool english;
    const char *line;
  };
  // An incoming message shows its time and no status word, even when read. A read outgoing one has
  // no word either but ends in spaces, where the strip draws its check mark. "edited" is
  // translated; the delivery words are the same in both languages.
  const Case cases[] = {
      {false, MessageStatus::read, false, true, "23:59"},
      {true, MessageStatus::read, false, true, "23:59      "},
      {true, MessageStatus::delivered, true, true, "edited | 23:59 | delivered"},
      {true, MessageStatus::delivered, true, false, "изменено | 23:59 | delivered"},
      {true, MessageStatus::failed, false, false, "23:59 | failed"},
      {true, MessageStatus::sent_local, false, true, "23:59 | sent_local"},
  };
  for (const Case &c : cases) {
    m.outgoing = c.outgoing;
    m.status = c.status;
    // The same message serves all the cases, so the edit time must be cleared as well as set. A
    // minute after kLateEvening is 00:00 of the next day, yet the line must still read 23:59: it
    // shows when the message was sent, not when it was edited.
    m.edited_at = c.edited ? std::optional<int64_t>(kLateEvening + 60) : std::nullopt;
    EXPECT_EQ(meta::message_status_line(m, c.english), c.line);
  }
}

TEST_F(BubbleTime, DayLabelsAroundMidnight) {
  EXPECT_EQ(meta::message_clock_time(kLateEvening), "23:59");
  // The current time is passed in, so the result does not depend on the day the suite runs. Thirty
  // seconds later it is 23:59:30 and still the same local day.
  EXPECT_EQ(meta::message_date_label(kLateEvening, true, kLateEvening + 30), "Today");
  EXPECT_EQ(meta::message_date_label(kLateEvening, false, kLateEvening + 30), "Сегодня");
  // Two minutes later it is the next day: the message keeps its own date, there is no
  // "yesterday".
  EXPECT_EQ(meta::message_date_label(kLateEvening, true, kLateEvening + 120), "March 5");
  EXPECT_EQ(meta::message_date_label(kLateEvening, false, kLateEvening + 120), "5 марта");
  EXPECT_FALSE(meta::same_local_day(kLateEvening, kLateEvening + 120));
  // Going back 23 hours leads to 00:59 on the same date, so two moments far apart still share a
  // day, while the two minutes above cross into another. The comparison is by calendar date in
  // Berlin, not by elapsed time.
  EXPECT_TRUE(meta::same_local_day(kLateEvening, kLateEvening - 23 * 3600));
  EXPECT_EQ(meta::message_date_label(0, true, -50), "Today") << "a clock before 1970 is 1970";
}

TEST(Dividers, PillWidths) {
  // The date pill has a floor of 74 and a ceiling of 148, so a single digit and "Today" come out
  // equally wide and a long text does not stretch it further.
  EXPECT_EQ(meta::date_pill_width("1"), 74.0f);
  EXPECT_EQ(meta::date_pill_width("Today"), 74.0f);
  EXPECT_EQ(meta::date_pill_width("September 30, and much more text"), 148.0f);
  // The first argument is the text's width, the second the room there is: a text of 900 is held to
  // the 300 available.
  EXPECT_EQ(meta::unread_pill_width(900, 300), 300.0f);
  EXPECT_EQ(meta::unread_pill_width(100, 300), 124.0f);
  // The wrap never goes below 80, even where the list itself is narrower. The widget test below
  // relies on this with a list 60 wide.
  EXPECT_EQ(meta::system_label_wrap(60), 80.0f);
  EXPECT_EQ(meta::system_label_wrap(600), 552.0f);
}

// The strip lays itself out right to left: a read outgoing message's check at the right edge, 5
// points from its line, which loses its trailing spaces.
TEST_F(BubbleTime, TheMetadataStripStandsAtTheRightOfItsArea) {
  ui::toolkit::Headless headless;
  Message m = message("x");
  m.sent_at = kLateEvening;
  m.status = MessageStatus::read;
  const Rect area{{100, 50}, {400, 80}};
  for (const bool outgoing : {true, false}) {
    m.outgoing = outgoing;
    Rect used;
    // The expected width is measured during the pass, where the fonts are at hand, and compared
    // after it. That way the check follows the fonts in use and holds no number taken from one of
    // them.
    float text_width = 0;
    headless.run([&](ui::toolkit::Context &ctx) {
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), ui::toolkit::Id::from_text("t"),
                         {{0, 0}, {800, 600}}, {{0, 0}, {800, 600}});
      used = meta::message_metadata_ui(ui, area, m, true).rect;
      // The text is measured without trailing spaces and at the strip's size of 11. Another size
      // here would move the expected width away from the one drawn.
      text_width = ctx.fonts()
                       .layout_text("23:59", {11.0f, ui::toolkit::FontFamily::proportional()},
                                    meta::kPillText)
                       ->size()
                       .x;
    });
    EXPECT_FLOAT_EQ(used.max.x, area.max.x) << outgoing;
    // An outgoing read message takes 13 for the check, 5 for the gap and then the text; an
    // incoming one takes the text alone. The small tolerance covers the rounding of the summed
    // floats.
    EXPECT_NEAR(used.width(), outgoing ? 13.0f + 5.0f + text_width : text_width, 1e-3) << outgoing;
    EXPECT_GE(used.min.y, area.min.y);
    EXPECT_LE(used.max.y, area.max.y);
  }
}

// The widget forms: the day pill centred in its area, the unread row across it, the system label
// wrapped at 80 points at least, each moving the area's cursor below it.
TEST(Dividers, AsWidgets) {
  ui::toolkit::Headless headless;
  headless.run([&](ui::toolkit::Context &ctx) {
    // Each call gives a fresh area that starts at x = 100 with its cursor at the top, so the
    // narrow case further down is not pushed by the dividers drawn before it.
    const auto area = [&](float width) {
      return ui::toolkit::Ui(ctx, ui::toolkit::LayerId::background(),
                             ui::toolkit::Id::from_text("t"), {{100, 0}, {100 + width, 600}},
                             {{0, 0}, {1000, 600}});
    };
    ui::toolkit::Ui ui = area(600);
    const Rect day = meta::date_divider_label(ui, "1").rect;
    EXPECT_EQ(day.width(), 74.0f);
    EXPECT_EQ(day.height(), 28.0f);
    // The area runs from 100 to 700, so its middle is 400. Starting at 100 and not at 0 exposes a
    // pill centred on the wrong origin.
    EXPECT_FLOAT_EQ(day.center().x, 400.0f);
    const Rect wide = meta::date_divider_label(ui, std::string(40, 'x')).rect;
    EXPECT_EQ(wide.width(), 148.0f);
    EXPECT_GE(wide.min.y, day.max.y) << "one under the other";
    const Rect unread = meta::unread_divider_label(ui, "Unread messages").rect;
    EXPECT_EQ(unread.width(), 600.0f);
    EXPECT_GE(unread.min.y, wide.max.y);

    ui::toolkit::Ui narrow = area(60);
    const float top = narrow.cursor().min.y;
    const std::string text = "bob joined the group and then left it again";
    const Rect pill = meta::system_message_label(narrow, text);
    const float one_line =
        ctx.fonts()
            .layout_text("bob", {12.5f, ui::toolkit::FontFamily::proportional()}, meta::kPillText)
            ->size()
            .y;
    // At most the 80 points of wrapped text, 12 of padding on each side, and a hundredth for
    // rounding.
    EXPECT_LE(pill.width(), 80.0f + 24.0f + 0.01f);
    EXPECT_GT(pill.width(), 60.0f) << "wider than the narrow list: it wraps at 80";
    // Measured against one line of the same font at 12.5 points: more than two lines' height shows
    // that the text really wrapped and was not cut.
    EXPECT_GT(pill.height(), 2 * one_line);
    // The cursor must pass the pill by its real height after wrapping, or the next row would be
    // drawn over it.
    EXPECT_GE(narrow.cursor().min.y, top + pill.height());
  });
}

// ---- payloads --------------------------------------------------------------------------------

constexpr std::string_view kEvent =
    R"(VELMORA_EVENT:{"kind":"sign_in","title_ru":"Вход","title_en":"New sign-in",)"
    R"("body_ru":"С нового устройства.","body_en":"From a new device.","code":"481516",)"
    R"("session_id":"s-9","action_ru":"Завершить сеанс","action_en":null})";

TEST(SecurityEvent, TheCodeLivesOnlyInTheSecretNode) {
  ui::toolkit::Headless headless;
  Message m = message(std::string(kEvent));
  mb::BubbleInputs in;
  // Without this flag the same body is laid out as ordinary text, as the next test shows. The
  // notice is read for the chat that the caller marks as the system chat.
  in.system_chat = true;
  for (const bool english : {true, false}) {
    in.english = english;
    const auto layout = mb::layout_bubble(headless.ctx(), m, std::nullopt, in);
    ASSERT_TRUE(layout.security);
    EXPECT_TRUE(layout.spoilers) << "the code is hidden until a click";
    EXPECT_EQ(layout.body->job->text.find("Код / Code"), std::string::npos);
    EXPECT_EQ(layout.body->job->text.find("[secret]"), std::string::npos);
    // The search is in the text of the laid-out job, not in what is painted: a code covered only
    // by colour would still be found here, and by a copy.
    EXPECT_EQ(layout.body->job->text.find("481516"), std::string::npos)
        << "a hidden code is not in the text that could be copied";
    EXPECT_NE(layout.body->job->text.find("••••••••   "), std::string::npos);
    // The payload carries a Russian action and a null English one, so the English layout has no
    // button although the session id is there.
    EXPECT_EQ(layout.parts.button, !english) << "the button only in its language";
    EXPECT_EQ(layout.parts.content, layout.geometry.inner.x) << "the notice takes all of C";
    // display_text is another form of the same notice: it keeps the label and puts a "[secret]"
    // mark where the body shows dots. Neither form may hold the digits.
    const std::string text = layout.security->display_text(english);
    EXPECT_EQ(text.find("481516"), std::string::npos);
    EXPECT_NE(text.find("Код / Code: [secret]"), std::string::npos);
  }
  // Revealed by the body's click: the code itself, still on the secret's background.
  in.english = true;
  in.revealed = true;
  const auto shown = mb::layout_bubble(headless.ctx(), m, std::nullopt, in);
  // The three spaces after the code are the same ones that followed the dots, so revealing swaps
  // the code for the dots and leaves the rest of that stretch alone.
  const auto at = shown.body->job->text.find("481516   ");
  ASSERT_NE(at, std::string::npos);
  // Sections are half-open byte ranges, so the one that covers the code's first byte is found by
  // begin <= at < end. Its background shows that the code still stands in the secret's place, not
  // in plain text.
  EXPECT_TRUE(std::ranges::any_of(shown.body->job->sections, [at](const auto &s) {
    return s.byte_begin <= at && at < s.byte_end &&
           s.format.background == article_ui::kSecretBackground;
  }));
}

TEST(SecurityEvent, OnlyAnIncomingMessageOfTheSystemChatIsANotice) {
  ui::toolkit::Headless headless;
  Message m = message(std::string(kEvent));
  // The inputs' default leaves the system chat flag off, so the very same body must not become a
  // notice or get a button here.
  mb::BubbleInputs in;
  const auto elsewhere = mb::layout_bubble(headless.ctx(), m, std::nullopt, in);
  EXPECT_FALSE(elsewhere.security);
  EXPECT_FALSE(elsewhere.parts.button);
  EXPECT_EQ(elsewhere.body->job->text.find("481516"), std::string::npos)
      << "a member's text that looks like a notice is text, and still hides a code";
  in.system_chat = true;
  // The flag stays on from the line above, so the outgoing side alone is what stops the notice
  // here: a user's own message cannot pass for one.
  m.outgoing = true;
  EXPECT_FALSE(mb::layout_bubble(headless.ctx(), m, std::nullopt, in).security);
}

// First the least a notice may hold, then the refusals, each with the reason the reader must give.
TEST(SecurityEvent, TheReaderNamesWhatIsWrong) {
  using screens::message_payloads::SecurityEventPayload;
  // The four required texts without their braces, so that each case can put fields before or after
  // them and close the object itself.
  const std::string texts = R"("title_ru":"т","title_en":"t","body_ru":"б","body_en":"b")";
  const auto minimal = SecurityEventPayload::read("{" + texts + "}");
  ASSERT_TRUE(minimal) << minimal.error();
  // A missing kind is an empty string and not an error; the four optional fields simply stay
  // unset.
  EXPECT_EQ(minimal->kind, "");
  EXPECT_FALSE(minimal->code || minimal->session_id || minimal->action_ru || minimal->action_en);
  // A null code reads like an absent one, and a field with an unknown name is skipped together
  // with the values nested in it.
  const auto null_code = SecurityEventPayload::read("{" + texts + R"(,"code":null,"x":{"y":[1]}})");
  ASSERT_TRUE(null_code) << null_code.error();
  EXPECT_FALSE(null_code->code);
  struct Case {
    std::string json;
    std::string error; // a part of the reader's text
  };
  // The second case lacks both English texts, and the error names the title, the first of the two.
  // In the array form four elements are too few and ten are too many, while input that breaks off
  // in the middle is reported as an early end.
  const Case refused[] = {
      {"{" + texts + R"(,"code":5})", "invalid type: integer `5`, expected a string"},
      {R"({"title_ru":"т","body_ru":"б"})", "missing field `title_en`"},
      {R"({"kind":"a","kind":"b",)" + texts + "}", "duplicate field `kind`"},
      {R"(["k","т","t","б"])",
       "invalid length 4, expected struct SecurityEventPayload with 9 elements"},
      {R"(["k","т","t","б","b",null,null,null,null,null])", "trailing characters"},
      {R"([1,"т","t","б","b"])", "invalid type: integer `1`, expected a string"},
      {R"(["k","т")", "EOF"},
  };
  for (const Case &c : refused) {
    const auto read = SecurityEventPayload::read(c.json);
    ASSERT_FALSE(read) << c.json;
    // The message is searched for the expected part and not compared whole, so the reader may add
    // more to it, such as a position.
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.json << ": " << read.error();
  }
}

TEST(SecurityEvent, AnArrayMayStopAfterTheFourTexts) {
  using screens::message_payloads::SecurityEventPayload;
  // Five elements are the kind and the four texts, the least an array may hold; whatever comes
  // after them counts as absent.
  const auto five = SecurityEventPayload::read(R"(["k","т","t","б","b"])");
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->kind, "k");
  EXPECT_EQ(five->body_en, "b");
  EXPECT_FALSE(five->code);
  // The places after the texts are the code, the session, then the Russian and the English action.
  // With eight values the last is the Russian action and the English one stays unset.
  const auto eight = SecurityEventPayload::read(R"(["k","т","t","б","b","1","s","д"])");
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_EQ(eight->action_ru, "д");
  EXPECT_FALSE(eight->action_en);
  EXPECT_TRUE(SecurityEventPayload::read(R"(["k","т","t","б","b",null,null,null,null])"));
}

TEST(BadInput, BrokenPayloadsAndHugeBodiesShowAsText) {
  ui::toolkit::Headless headless;
  mb::BubbleInputs in;
  // The flag is on so that the broken notice fails for its contents and not for standing in the
  // wrong chat.
  in.system_chat = true;
  const std::string huge(100 * 1024, 'w');
  for (const std::string &body :
       {std::string("VELMORA_EVENT:{\"kind\":1}"), std::string("QIVQR/1:[broken"), huge,
        std::string("# \xFF\xFE broken heading")}) {
    // The message is a temporary that is gone after this statement, so the layout examined below
    // must own whatever it keeps of the text.
    const auto layout = mb::layout_bubble(headless.ctx(), message(body), std::nullopt, in);
    EXPECT_EQ(layout.kind, mb::BubbleKind::general);
    EXPECT_FALSE(layout.security);
    ASSERT_TRUE(layout.body);
    EXPECT_GT(layout.body->size().y, 0.0f);
    // The bound is 16 008 bytes while the huge body has 102 400, so a long text has to be cut
    // before it is laid out.
    EXPECT_LE(layout.body->job->text.size(), 4 * 4000u + 8);
  }
}

// ---- clicks --------------------------------------------------------------------------------

struct Drawn {
  // Both results of one pass, kept together because a test needs the layout's measures to find its
  // next click and the response to check it.
  mb::MessageBubbleResponse out;
  mb::BubbleLayout layout;
};

// One toolkit context lives for the whole test, so what a click stores in it is still there in the
// next pass. Every pass rebuilds the layout from the message, as a screen would.
class BubbleClicks : public ::testing::Test {
protected:
  // One pass: the message laid out and painted in a row at the top of the screen.
  Drawn draw(const Message &m, std::optional<mb::ReplyPreview> reply = std::nullopt) {
    Drawn d;
    headless_.run([&](ui::toolkit::Context &ctx) {
      mb::BubbleInputs in;
      // The reveal state is read before the layout is made, so a click that changes it during
      // painting shows in the next pass and not in its own.
      in.revealed = mb::spoilers_revealed(ctx, 0, m.chat_id, m.id);
      d.layout = mb::layout_bubble(ctx, m, reply, in);
      // The id is the same in every pass. A different one would make the press and the release
      // belong to different widgets, and no click would be reported.
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), ui::toolkit::Id::from_text("t"),
                         kScreen, kScreen);
      mb::BubbleFrame frame;
      frame.reply = reply;
      d.out = mb::message_bubble(ui, m, d.layout, {{0, 0}, {560, d.layout.height}}, frame);
    });
    return d;
  }
  // Presses and releases at a point, the last pass's result.
  Drawn click(const Message &m, Vec2 at, bool ctrl = false,
              std::optional<mb::ReplyPreview> reply = std::nullopt) {
    // The first pass only lets the widgets see where the pointer is; the press and the release
    // then get a pass each. Doing both in one pass would leave no frame with the button held down.
    headless_.move_pointer(at);
    draw(m, reply);
    // Ctrl goes down before the press and is held until the pass of the release, since that is the
    // pass whose answer the test reads.
    headless_.input().modifiers.ctrl = ctrl;
    headless_.set_button(ui::toolkit::PointerButton::primary, true);
    draw(m, reply);
    headless_.set_button(ui::toolkit::PointerButton::primary, false);
    Drawn d = draw(m, reply);
    // The modifier belongs to the shared input state, so it is let go here or the next plain click
    // would count as a Ctrl click.
    headless_.input().modifiers.ctrl = false;
    return d;
  }
  static constexpr Rect kScreen{{0, 0}, {800, 600}};
  ui::toolkit::Headless headless_;
};

// The voice bubble drawn with the message list's playback entries, for a few frames at a time.
class VoiceClicks : public ::testing::Test {
protected:
  mb::MessageBubbleResponse draw(const Message &m) {
    mb::MessageBubbleResponse out;
    headless_.run([&](ui::toolkit::Context &ctx) {
      const auto layout = mb::layout_bubble(ctx, m, std::nullopt, {});
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), ui::toolkit::Id::from_text("t"),
                         kScreen, kScreen);
      mb::BubbleFrame frame;
      // The bubble writes its playback state into this map, which belongs to the fixture and
      // therefore lasts from pass to pass; the tests read errors and the open transcript from it.
      frame.voice = &voices_;
      // Counts the requests and prepares nothing, so no audio is read or played and a test can
      // tell that exactly one was made.
      frame.prepare_voice = [this](screens::media_player_jobs::InlineVoicePlayback &,
                                   const client_core::models::Attachment &) { ++prepared_; };
      // The entry is looked up before the bubble is painted. A transcript opened by a click thus
      // makes the row taller from the next pass on, and a message without an entry counts as
      // closed.
      const auto entry = voices_.find(m.id);
      const float h = mb::voice_row_height(ctx, m, layout,
                                           entry != voices_.end() && entry->second.transcript_open);
      out = mb::message_bubble(ui, m, layout, {{0, 0}, {560, h}}, frame);
    });
    return out;
  }
  // The same three passes as in the fixture above: hover, press, release, with the answer taken
  // from the last.
  mb::MessageBubbleResponse click(const Message &m, Vec2 at) {
    headless_.move_pointer(at);
    draw(m);
    headless_.set_button(ui::toolkit::PointerButton::primary, true);
    draw(m);
    headless_.set_button(ui::toolkit::PointerButton::primary, false);
    return draw(m);
  }
  static constexpr Rect kScreen{{0, 0}, {800, 600}};
  ui::toolkit::Headless headless_;
  std::map<int64_t, screens::media_player_jobs::InlineVoicePlayback> voices_;
  int prepared_ = 0;
};

// An incoming bubble: 18 in, 10 down; its content 12 and 10 further in.
constexpr Vec2 kVoiceOrigin{18 + 12, 10 + 10};
// A row of 560 gives a bubble of 436.8 and, less 12 on each side, an inner width of 412.8, the
// value the geometry test expects of voice_bubble_geometry.
constexpr float kVoiceInner = 0.78f * 560 - 24;

TEST_F(VoiceClicks, PlayWithoutAnAttachmentSaysSoAndWithOnePrepares) {
  Message m = message("", MessageKind::voice);
  const auto before = draw(m);
  EXPECT_FLOAT_EQ(before.row_rect.height(), 100 + 2 + 16); // H + E
  // Twenty points right and 22 down from the content's corner lies on the play button.
  click(m, kVoiceOrigin + Vec2{20, 22});
  ASSERT_TRUE(voices_.contains(m.id));
  EXPECT_EQ(voices_.at(m.id).error, "Voice audio attachment is missing.");
  EXPECT_EQ(prepared_, 0);
  // The entry made by the first click is kept and still holds its error, so the second click also
  // shows that the error is cleared.
  m.attachments.push_back({});
  click(m, kVoiceOrigin + Vec2{20, 22});
  EXPECT_EQ(prepared_, 1);
  EXPECT_FALSE(voices_.at(m.id).error) << "a new preparation clears the error";
}

// One button with three answers: ask for a transcript when there is none, ignore the click while
// one is being made, open the text once it is there.
TEST_F(VoiceClicks, TheTranscriptButtonAsksOpensOrWaits) {
  // The button is placed from the right edge of the content: x = 30 + 412.8 - 18 = 424.8 on the
  // screen.
  const Vec2 button = kVoiceOrigin + Vec2{kVoiceInner - 18, 22};
  Message m = message("", MessageKind::voice);
  EXPECT_EQ(click(m, button).transcribe_message, m.id);
  m.voice_transcription_status = "processing";
  EXPECT_FALSE(click(m, button).transcribe_message) << "processing ignores clicks";
  m.voice_transcription_status = "done";
  // With the text present the click reports no request and sets the flag in the playback entry, so
  // opening a transcript needs nothing from the caller.
  m.voice_transcript = "hello there";
  EXPECT_FALSE(click(m, button).transcribe_message);
  EXPECT_TRUE(voices_.at(m.id).transcript_open);
}

TEST_F(BubbleClicks, CtrlClickOnTwoLinksOpensTheFirst) {
  Message m = message("see example.org and https://second.example.net/page");
  m.outgoing = false;
  const Drawn first = draw(m);
  const Rect body = first.out.response.rect;
  // The body's card lies under the sender row; click its top left.
  const float body_top = 10 + first.layout.parts.sender_size.y + 6 + 8 + 4;
  // The point is 20 from the bubble's edge and so 8 into its content, near the start of the text
  // and not on the second link. A plain click there is still a click on the bubble, but opens
  // nothing.
  const Drawn plain = click(m, {body.min.x + 20, body_top});
  EXPECT_FALSE(plain.out.open_link);
  EXPECT_TRUE(plain.out.response.clicked);
  const Drawn ctrl = click(m, {body.min.x + 20, body_top}, true);
  // The link is chosen by its order in the text. The first one has no scheme there, and https is
  // put before it.
  EXPECT_EQ(ctrl.out.open_link, "https://example.org");
}

TEST_F(BubbleClicks, PlainClicksToggleSpoilers) {
  Message m = message("a ||hidden|| word");
  m.outgoing = true;
  // The spoiler comes from the parsed document, where the double bars mark hidden text, so the
  // body alone would not be enough here.
  m.document =
      client_core::formatting::Document::parse(m.body, client_core::formatting::Mode::message)
          .value();
  const Drawn first = draw(m);
  ASSERT_TRUE(first.layout.spoilers);
  // Twelve and 10 are the bubble's padding; 10 and 6 more lead into the first line of the text.
  const Vec2 at = first.out.response.rect.min + Vec2{12 + 10, 10 + 6};
  click(m, at);
  // The key is spelled out by hand to pin how it is built: the name, then 0, chat 3 and message 7,
  // in this order. A change in spoilers_revealed alone would pass its own check below but not this
  // one.
  EXPECT_TRUE(headless_.ctx().get_temp<bool>(ui::toolkit::Id::from_text("message-spoilers")
                                                 .with(std::uint64_t{0})
                                                 .with(std::uint64_t{3})
                                                 .with(std::uint64_t{7})));
  EXPECT_TRUE(mb::spoilers_revealed(headless_.ctx(), 0, 3, 7));
  click(m, at);
  EXPECT_FALSE(mb::spoilers_revealed(headless_.ctx(), 0, 3, 7)) << "a second click hides them";
}

TEST_F(BubbleClicks, TheReplyRowAndTheForwardHeaderReportTheirClicks) {
  Message m = message("hello");
  // An outgoing bubble has no sender row, so the reply follows the forward header directly and its
  // top below is computed without one.
  m.outgoing = true;
  ForwardOrigin origin;
  origin.user_public_id = 9;
  origin.username = "zed";
  m.forwarded_from = origin;
  mb::ReplyPreview reply;
  reply.name = "Reply";
  reply.text = "earlier";
  // The reply goes into every pass, this one too: leaving it out would move the rows and make the
  // measures taken here useless.
  const Drawn first = draw(m, reply);
  const Rect bubble = first.out.response.rect;
  const Drawn forward = click(m, bubble.min + Vec2{12 + 30, 10 + 8}, false, reply);
  ASSERT_TRUE(forward.out.forward_origin);
  EXPECT_EQ(forward.out.forward_origin->user_public_id, 9);
  // The padding of 10, then the forward header: its tallest part, at least 14, with 6 and 8 more,
  // the same 14 that the sum in the geometry test adds.
  const float reply_top = 10 +
                          std::max({first.layout.parts.forward_label_height,
                                    first.layout.parts.forward_name_height, 14.0f}) +
                          6 + 8;
  const Drawn replied = click(m, bubble.min + Vec2{12 + 40, reply_top + 10}, false, reply);
  EXPECT_TRUE(replied.out.reply_clicked);
  // The two rows lie one below the other, and a click on the second must not be reported for the
  // first as well.
  EXPECT_FALSE(replied.out.forward_origin);
}

TEST_F(BubbleClicks, TheNoticeButtonAsksToEndItsSession) {
  Message m = message(std::string(kEvent));
  Drawn d;
  headless_.run([&](ui::toolkit::Context &) {});
  // The fixture's own draw leaves the system chat flag off, so this test has its passes and inputs
  // to itself. The language is Russian because the payload has no English action and would show no
  // button.
  const auto layout_of = [&](ui::toolkit::Context &ctx) {
    mb::BubbleInputs in;
    in.system_chat = true;
    in.english = false;
    return mb::layout_bubble(ctx, m, std::nullopt, in);
  };
  const auto pass = [&] {
    headless_.run([&](ui::toolkit::Context &ctx) {
      d.layout = layout_of(ctx);
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), ui::toolkit::Id::from_text("t"),
                         kScreen, kScreen);
      mb::BubbleFrame frame;
      // The frame has a language of its own and must be given the same one as the layout, or the
      // bubble would be painted for another language than it was measured for.
      frame.english = false;
      d.out = mb::message_bubble(ui, m, d.layout, {{0, 0}, {560, d.layout.height}}, frame);
    });
  };
  pass();
  ASSERT_TRUE(d.layout.parts.button);
  // The click point is counted up from the bottom edge: 10 of padding, 24 for the metadata row (13
  // + 11), 8 of space, and 17 into the button.
  const Rect bubble = d.out.response.rect;
  // The button sits above the metadata at the bottom of the bubble.
  const Vec2 at{bubble.min.x + 40, bubble.max.y - 10 - 24 - 8 - 17};
  headless_.move_pointer(at);
  pass();
  headless_.set_button(ui::toolkit::PointerButton::primary, true);
  pass();
  headless_.set_button(ui::toolkit::PointerButton::primary, false);
  pass();
  // The value is the session id from the payload; the bubble reports it and leaves ending the
  // session to its caller.
  EXPECT_EQ(d.out.revoke_session, "s-9");
}

TEST_F(BubbleClicks, AContactCardShowsOneAtAndItsWriteButtonNamesTheUser) {
  Message m = message(std::string(kCard));
  const Drawn first = draw(m);
  ASSERT_EQ(first.layout.kind, mb::BubbleKind::contact_card);
  EXPECT_EQ(first.layout.card_geometry.banner_height, 194.0f);
  const Rect card = first.out.response.rect;
  // The part under the banner is 100 points high, so the card's bottom less 100 is where it
  // starts; 12 and 19 more lead into the write button.
  const Drawn written = click(m, {card.center().x, card.max.y - 100 + 12 + 19});
  EXPECT_EQ(written.out.write_to_user, 41);
  EXPECT_EQ(first.layout.card_username, "@ann") << "one at-sign, however many the card stored";
}

} // namespace

namespace attachment_tile_tests {

namespace tiles = screens::attachment_tiles;
using tiles::AttachmentKind;

TEST(AttachmentTiles, MediaFitTheMediaWidthAndCardsTakeItByKind) {
  struct MediaCase {
    const char *what;
    Vec2 natural;
    float media;
    Vec2 size;
  };
  // A picture is scaled by the tighter of two limits, the media width and a height of 360, and is
  // never enlarged. So 4000 x 1000 becomes 320 x 80, while 1000 x 4000 meets the height first and
  // becomes 90 x 360. An empty texture gives 1 x 1, which keeps later divisions by a side away
  // from zero.
  const std::vector<MediaCase> media = {
      {"wide picture", {4000, 1000}, 320, {320, 80}},
      {"small picture stays", {100, 50}, 320, {100, 50}},
      {"tall picture", {1000, 4000}, 320, {90, 360}},
      {"the place of one without a texture", {320, 180}, 200, {200, 112.5f}},
      {"empty texture", {0, 0}, 320, {1, 1}},
  };
  for (const MediaCase &c : media) {
    const Vec2 size = tiles::media_tile_size(c.natural, c.media);
    EXPECT_FLOAT_EQ(size.x, c.size.x) << c.what;
    EXPECT_FLOAT_EQ(size.y, c.size.y) << c.what;
  }
  struct CardCase {
    const char *what;
    AttachmentKind kind;
    bool preview;
    float width;
    Vec2 size;
  };
  // Cards have fixed heights by kind, 92 for audio and 76 for a plain file, and take the width
  // offered but no less than 120. A file with a preview gets lower when it gets narrower.
  const std::vector<CardCase> cards = {
      {"audio", AttachmentKind::audio, false, 320, {320, 92}},
      {"audio narrow", AttachmentKind::audio, false, 90, {120, 92}},
      {"file with preview", AttachmentKind::file, true, 320, {320, 260}},
      {"file", AttachmentKind::file, false, 320, {320, 76}},
      {"narrow file preview", AttachmentKind::file, true, 100, {120, 146}},
  };
  for (const CardCase &c : cards) {
    const Vec2 size = tiles::card_tile_size(c.kind, c.preview, c.width);
    EXPECT_FLOAT_EQ(size.x, c.size.x) << c.what;
    EXPECT_FLOAT_EQ(size.y, c.size.y) << c.what;
  }
  // The media width is the content's width, but never more than 320.
  EXPECT_FLOAT_EQ(tiles::media_width(500), 320);
  EXPECT_FLOAT_EQ(tiles::media_width(200), 200);
}

TEST(AttachmentTiles, TitleLimitAndSizeTexts) {
  // 300 / 6.8 is 44.1, cut down to 44. At a width of 1 the same sum would fall below zero, so a
  // floor of 8 applies.
  EXPECT_EQ(tiles::media_title_chars(320), 44u); // floor(300 / 6.8)
  EXPECT_EQ(tiles::media_title_chars(1), 8u);
  // The step to the next unit comes at exactly 1024, so 1023 is still written in bytes.
  EXPECT_EQ(screens::attachment_files::size_text(1023), "1023 B");
  EXPECT_EQ(screens::attachment_files::size_text(1024), "1.0 KB");
  EXPECT_EQ(screens::attachment_files::size_text(1'048'576), "1.0 MB");
  // A negative size is shown as nothing at all and not with a minus sign.
  EXPECT_EQ(screens::attachment_files::size_text(-5), "0 B");
}

TEST(AttachmentTiles, ThreeTilesFlowIntoTwoRows) {
  // The first two need 150 + 8 + 150 = 308 of the 320 points; a third would need 466 and starts a
  // new row. That row lies 8 under the tallest tile above it, at 120 + 8 = 128, and the block ends
  // at 128 + 90 = 218.
  const std::vector<Vec2> sizes = {{150, 100}, {150, 120}, {150, 90}};
  const auto flow = tiles::flow_tiles(sizes, 320);
  ASSERT_EQ(flow.offsets.size(), 3u);
  EXPECT_EQ(flow.offsets[0], (Vec2{0, 0}));
  EXPECT_EQ(flow.offsets[1], (Vec2{158, 0}));
  EXPECT_EQ(flow.offsets[2], (Vec2{0, 128}));
  EXPECT_EQ(flow.size, (Vec2{308, 218}));
  // A tile wider than the content still starts its row.
  const std::vector<Vec2> wide = {{400, 10}, {50, 10}};
  // The wide tile is alone in its row, so the small one goes to 10 + 8 = 18 although it would fit
  // the width by itself.
  const auto cut = tiles::flow_tiles(wide, 320);
  EXPECT_EQ(cut.offsets[1], (Vec2{0, 18}));
  EXPECT_EQ(tiles::flow_tiles({}, 320).size, (Vec2{0, 0}));
}

// The default of 2048 bytes is what appears as "2.0 KB" in titles. The local path stays unset, so
// a test that wants a texture or a path line has to set it.
client_core::models::Attachment tile_file(int64_t id, std::string name, std::string mime,
                                          int64_t size = 2048) {
  client_core::models::Attachment a;
  a.id = id;
  a.file_name = std::move(name);
  a.mime_type = std::move(mime);
  a.size_bytes = size;
  return a;
}

TEST(AttachmentTiles, BubbleFlowsThreePicturesAndTitlesThem) {
  ui::toolkit::Headless headless;
  Message m = message("");
  for (int i = 0; i < 3; ++i) {
    m.attachments.push_back(
        tile_file(100 + i, "photo-" + std::to_string(i) + ".jpg", "image/jpeg"));
    m.attachments.back().local_path = "/pictures/photo-" + std::to_string(i) + ".jpg";
  }
  // The cache is empty for the first layout and filled for the second. The inputs point at it, so
  // they see the new textures without being set again.
  screens::avatars::TextureCache textures;
  mb::BubbleInputs in;
  in.textures = &textures;
  const auto layout = mb::layout_bubble(headless.ctx(), m, std::nullopt, in);
  ASSERT_EQ(layout.tile_rects.size(), 3u);
  // Without textures each picture keeps a fitted 320 x 180 place, so each has a row of its own.
  EXPECT_EQ(layout.tile_rects[1].min, (Vec2{0, 188}));
  EXPECT_EQ(layout.tile_layouts[0].title->job->text, "photo-0.jpg | 2.0 KB");
  // Three rows of 180 and the two gaps of 8 between them make 556.
  EXPECT_FLOAT_EQ(layout.parts.tiles.y, 3 * 180 + 2 * 8);
  EXPECT_FALSE(layout.tile_layouts[0].texture);

  // With textures 150 wide the first two share a row, the third goes below.
  for (int i = 0; i < 3; ++i)
    textures.textures["attachment-" + std::to_string(100 + i) + "-/pictures/photo-" +
                      std::to_string(i) + ".jpg"] = {static_cast<std::uint64_t>(7 + i), 150, 100};
  // A layout is a snapshot, so it has to be made again to see the textures. Each key holds the id
  // and path of its picture, and the texture ids run from 7, so the second picture must carry 8.
  const auto shown = mb::layout_bubble(headless.ctx(), m, std::nullopt, in);
  ASSERT_EQ(shown.tile_rects.size(), 3u);
  EXPECT_EQ(shown.tile_rects[0], (Rect{{0, 0}, {150, 100}}));
  EXPECT_EQ(shown.tile_rects[1].min, (Vec2{158, 0}));
  EXPECT_EQ(shown.tile_rects[2].min, (Vec2{0, 108}));
  ASSERT_TRUE(shown.tile_layouts[1].texture);
  EXPECT_EQ(shown.tile_layouts[1].texture->id, 8u);
  // A picture under a spoiler keeps its picture's place: the cover lies over the picture tile.
  m.attachments[2].spoiler = true;
  const auto hidden = mb::layout_bubble(headless.ctx(), m, std::nullopt, in);
  EXPECT_EQ(hidden.tile_rects[2].size(), (Vec2{150, 100}));
  EXPECT_TRUE(hidden.tile_layouts[2].attachment.spoiler);
  EXPECT_TRUE(hidden.tile_layouts[2].texture);
}

// One to four pictures and videos: a video's place is its inline preview's frame, scaled into
// the media width (never above 360, never enlarged); one without a frame yet keeps 320 x 180.
TEST(AttachmentTiles, MediaSizesForOneToFourItems) {
  ui::toolkit::Headless headless;
  // The map goes from attachment id to frame. 1280 x 720 scales to 320 x 180 by its width, 480 x
  // 960 to 180 x 360 by its height. Video 3 has no entry and gets the same 320 x 180 as video 2,
  // though by another way.
  const std::map<int64_t, screens::avatars::SizedTexture> videos{{2, {7, 1280, 720}},
                                                                 {4, {9, 480, 960}}};
  screens::avatars::TextureCache textures;
  textures.textures["attachment-1-/pictures/wide.png"] = {5, 200, 100};
  // The first item is built by a small function called on the spot, because its path has to be set
  // after it is made and the vector is constant.
  const std::vector<client_core::models::Attachment> all{
      [] {
        auto a = tile_file(1, "wide.png", "image/png");
        a.local_path = "/pictures/wide.png";
        return a;
      }(),
      tile_file(2, "clip.mp4", "video/mp4"),
      tile_file(3, "waiting.webm", "video/webm"),
      tile_file(4, "tall.mp4", "video/mp4"),
  };
  // The tops follow from the heights and gaps of 8: 100 + 8 = 108, then 108 + 180 + 8 = 296, then
  // 484, and the block ends at 484 + 360 = 844. No two share a row, since even 200 + 8 + 320 is
  // wider than 320.
  struct Case {
    std::size_t count;
    std::vector<Rect> rects;
    Vec2 block;
  } cases[] = {
      {1, {Rect::from_min_size({0, 0}, {200, 100})}, {200, 100}},
      {2,
       {Rect::from_min_size({0, 0}, {200, 100}), Rect::from_min_size({0, 108}, {320, 180})},
       {320, 288}},
      {3,
       {Rect::from_min_size({0, 0}, {200, 100}), Rect::from_min_size({0, 108}, {320, 180}),
        Rect::from_min_size({0, 296}, {320, 180})},
       {320, 476}},
      {4,
       {Rect::from_min_size({0, 0}, {200, 100}), Rect::from_min_size({0, 108}, {320, 180}),
        Rect::from_min_size({0, 296}, {320, 180}), Rect::from_min_size({0, 484}, {180, 360})},
       {320, 844}},
  };
  mb::BubbleInputs in;
  in.inline_videos = &videos;
  in.textures = &textures;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    Message m = message("");
    // Each case takes the first items of the same list, so the places of the earlier tiles must
    // not change when one is added.
    m.attachments.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.count));
    const auto layout = mb::layout_bubble(headless.ctx(), m, std::nullopt, in);
    // The expected rectangles hold for a media width of 320, so a narrower content stops the test
    // before they are compared.
    ASSERT_GE(layout.parts.content, 320.0f) << "the media width is 320";
    ASSERT_EQ(layout.tile_rects.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(layout.tile_rects[i], c.rects[i]) << i;
      EXPECT_EQ(layout.tile_layouts[i].attachment.id, all[i].id);
    }
    EXPECT_EQ(layout.parts.tiles, c.block);
  }
}

// The file cards are as wide as the media width whether or not the message has a text beside
// them; they keep the message's order among the pictures, and their title is "name | size".
TEST(AttachmentTiles, CardsTakeTheMediaWidthWithAndWithoutText) {
  ui::toolkit::Headless headless;
  for (const std::string body : {"", "the specs"}) {
    SCOPED_TRACE(body);
    Message m = message(body);
    // A picture stands between the two cards, so a layout that sorted files by kind would fail the
    // order check. 4000 bytes are 3.906 KB, written as 3.9, and a size of 0 is still shown.
    m.attachments = {tile_file(1, "specs.zip", "application/zip", 4000),
                     tile_file(2, "shot.png", "image/png"),
                     tile_file(3, "take.ogg", "audio/ogg", 0)};
    m.attachments[0].local_path = "/files/specs.zip";
    const auto layout = mb::layout_bubble(headless.ctx(), m, std::nullopt, {});
    ASSERT_EQ(layout.tile_layouts.size(), 3u);
    EXPECT_EQ(layout.tile_layouts[0].attachment.id, 1);
    EXPECT_EQ(layout.tile_layouts[1].attachment.id, 2);
    EXPECT_EQ(layout.tile_layouts[2].attachment.id, 3);
    EXPECT_EQ(layout.tile_layouts[0].title->job->text, "specs.zip | 3.9 KB");
    EXPECT_EQ(layout.tile_layouts[0].path_line->job->text, "/files/specs.zip");
    EXPECT_EQ(layout.tile_layouts[2].title->job->text, "take.ogg | 0 B");
    const float media = std::min(layout.parts.content, 320.0f);
    // Tiles 0 and 2 are the cards. The picture between them is left out because its width follows
    // its own shape and not the card rule.
    for (const std::size_t card : {0u, 2u}) {
      EXPECT_FLOAT_EQ(layout.tile_layouts[card].width, media);
      EXPECT_EQ(layout.tile_layouts[card].text_present, !body.empty());
      EXPECT_FLOAT_EQ(layout.tile_rects[card].width(), media);
    }
    EXPECT_FLOAT_EQ(layout.tile_rects[0].height(), 76);
    EXPECT_FLOAT_EQ(layout.tile_rects[2].height(), 92);
    EXPECT_TRUE(layout.parts.audio_tile);
    EXPECT_FALSE(layout.parts.single_plain_tile);
  }
  // A lone card beside a text: the time sits under the text.
  Message one = message("the specs");
  one.attachments = {tile_file(1, "specs.zip", "application/zip")};
  EXPECT_TRUE(mb::layout_bubble(headless.ctx(), one, std::nullopt, {}).parts.single_plain_tile);
}

} // namespace attachment_tile_tests

namespace voice_bubble_tests {

namespace vb = screens::voice_bubble;

TEST(VoiceBubble, AnOpenTranscriptAdds72ForA40PointText) {
  // The last argument is how far the transcript has opened, from 0 to 1. The text is given in both
  // calls, so the difference in height comes from the opening alone.
  const auto closed = vb::voice_bubble_geometry(560, 560, 0, std::nullopt, 40.0f, 0.0f);
  const auto open = vb::voice_bubble_geometry(560, 560, 0, std::nullopt, 40.0f, 1.0f);
  EXPECT_FLOAT_EQ(closed.height, 100.0f);
  // The text's 40 points and 32 around it.
  EXPECT_FLOAT_EQ(open.height - closed.height, 72.0f);
  EXPECT_FLOAT_EQ(open.bubble_width, 436.8f); // 0.78 x 560
  EXPECT_FLOAT_EQ(open.inner_width, 412.8f);
  // A caption adds its height and 9; a narrow row still lays out for 260.
  const auto captioned = vb::voice_bubble_geometry(560, 560, 0, 20.0f, std::nullopt, 1.0f);
  // The caption adds 20 + 9 = 29. Fully open without a transcript text, the panel still takes 18,
  // so the bubble is 147 high.
  EXPECT_FLOAT_EQ(captioned.height, 100.0f + 18.0f + 29.0f);
  // 0.78 of the 260 points laid out for would be 202.8, so the 220 expected here is a least width
  // for the voice bubble.
  const auto narrow = vb::voice_bubble_geometry(560, 100, 42, std::nullopt, std::nullopt, 0);
  EXPECT_FLOAT_EQ(narrow.width, 260.0f);
  EXPECT_FLOAT_EQ(narrow.bubble_width, 220.0f);
  EXPECT_FLOAT_EQ(narrow.row_height, narrow.height + 10.0f + narrow.below);
}

TEST(VoiceBubble, DurationsTimesAndSeeking) {
  // The first argument is a length in seconds and wins when present; the second is in milliseconds
  // and steps in when it is not. A negative or missing value gives 0.
  EXPECT_DOUBLE_EQ(vb::voice_duration(12.5, 3000), 12.5);
  EXPECT_DOUBLE_EQ(vb::voice_duration(std::nullopt, 3000), 3.0);
  EXPECT_DOUBLE_EQ(vb::voice_duration(std::nullopt, -5), 0.0);
  EXPECT_DOUBLE_EQ(vb::voice_duration(std::nullopt, std::nullopt), 0.0);
  EXPECT_EQ(vb::voice_time_text(0), "00:00");
  // The seconds are rounded before they are split: 61.6 becomes 62 and then 1 minute 2, where
  // cutting would show 01:01.
  EXPECT_EQ(vb::voice_time_text(61.6), "01:02");
  // The arguments are the pointer's x, the waveform's left edge and width, and the duration: (150
  // - 100) / 100 of 60 seconds is 30. A pointer outside the waveform is held to its start or end.
  EXPECT_DOUBLE_EQ(vb::voice_seek_target(150, 100, 100, 60), 30.0); // the middle of 60 s
  EXPECT_DOUBLE_EQ(vb::voice_seek_target(90, 100, 100, 60), 0.0);
  EXPECT_DOUBLE_EQ(vb::voice_seek_target(500, 100, 100, 60), 60.0);
  EXPECT_DOUBLE_EQ(vb::voice_progress(15, 60), 0.25);
  // With an unknown length the progress is 0, not a division by zero.
  EXPECT_DOUBLE_EQ(vb::voice_progress(15, 0), 0.0);
}

TEST(VoiceBubble, TheTranscriptButtonByState) {
  struct Case {
    bool transcript;
    std::string_view status;
    bool english;
    bool clickable;
    std::string_view tooltip;
  };
  // A transcript that exists is offered for showing; without one the button offers to create it,
  // and a failed attempt can be asked for again. While one is being made the button does not
  // react, and its tooltip says why.
  const Case cases[] = {
      {false, "processing", true, false, "Creating transcript…"},
      {false, "processing", false, false, "Создаём расшифровку…"},
      {true, "", true, true, "Show transcript"},
      {false, "", true, true, "Create transcript"},
      {false, "failed", false, true, "Создать расшифровку"},
  };
  for (const Case &c : cases) {
    const auto button = vb::transcript_button(c.transcript, c.status, c.english);
    EXPECT_EQ(button.clickable, c.clickable) << c.tooltip;
    EXPECT_EQ(button.tooltip, c.tooltip);
  }
}

TEST(VoiceBubble, PlaceholderBarsAre64StableValues) {
  // The bars are worked out from the number given and not drawn at random: the same number must
  // give the same bars, or a waveform would change shape with every frame, and another number
  // gives other bars.
  const auto bars = screens::media_player_jobs::placeholder_voice_bars(5);
  ASSERT_EQ(bars.size(), 64u);
  for (const float b : bars) {
    EXPECT_GE(b, 0.08f);
    EXPECT_LE(b, 0.86f);
  }
  EXPECT_EQ(bars, screens::media_player_jobs::placeholder_voice_bars(5));
  EXPECT_NE(bars, screens::media_player_jobs::placeholder_voice_bars(6));
}

TEST(VoiceBubble, TheWaveformIsOneMeshPlayedBarsInTheAccent) {
  using ui::toolkit::Color32;
  const Color32 played = Color32::from_rgb(42, 139, 224), ahead = Color32::from_rgb(174, 188, 203);
  ui::toolkit::MeshShape mesh;
  // The two outer values go beyond what is drawn: silence is raised to 0.06 so that a bar stays
  // visible, and 2.0 is held to 1, the full height of 36.
  const std::vector<float> bars = {0.0f, 0.5f, 1.0f, 2.0f};
  // 100 wide: a step of 25, bars 3 wide (at most), centred on the middle + 3.
  const ui::toolkit::Rect wave{{0, 0}, {100, 36}};
  vb::fill_waveform_mesh(mesh, wave, bars, 0.5, 1.0f, played, ahead);
  // Eight vertices for a bar: four corners in its colour, then four clear ones around them. The 30
  // indices are ten triangles, two for the inside and two along each of the four sides, where the
  // colour fades out to soften the edge.
  ASSERT_EQ(mesh.vertices.size(), 4u * 8u);
  ASSERT_EQ(mesh.indices.size(), 4u * 30u);
  for (const std::uint32_t i : mesh.indices)
    EXPECT_LT(i, mesh.vertices.size());
  const std::array<float, 4> heights = {0.06f * 36, 0.5f * 36, 36, 36};
  for (std::size_t b = 0; b < bars.size(); ++b) {
    // The solid corners start at b x 8 and the clear ones four later, so index 8b + 6 below is the
    // clear corner opposite the first.
    const auto &solid = mesh.vertices[b * 8], &clear = mesh.vertices[b * 8 + 4];
    // The first two bars' centres (0.5 and 1.5 of 4) lie at or before the progress.
    EXPECT_EQ(solid.color, b < 2 ? played : ahead) << b;
    EXPECT_EQ(clear.color, ui::toolkit::kTransparent);
    // The centres are 12.5, 37.5, 62.5 and 87.5. Progress 0.5 lies at x = 50, so the first two
    // bars are played and the others are not.
    const float cx = 25.0f * (static_cast<float>(b) + 0.5f);
    // The bar is 3 wide, so its edge lies 1.5 from the centre. The fade of 1 point is split across
    // that edge, half outside on the clear corner and half inside on the solid one.
    EXPECT_FLOAT_EQ(clear.pos.x, cx - 1.5f - 0.5f);
    EXPECT_FLOAT_EQ(solid.pos.x, cx - 1.5f + 0.5f);
    // The middle of the 36 points is 18, and 3 more make 21, the line the bars are centred on.
    EXPECT_FLOAT_EQ(clear.pos.y, 21.0f - heights[b] / 2.0f - 0.5f) << b;
    EXPECT_FLOAT_EQ(mesh.vertices[b * 8 + 6].pos.y, 21.0f + heights[b] / 2.0f + 0.5f) << b;
  }
  // The bounds must reach from the first bar's faded edge (12.5 - 2) to the last one's (87.5 + 2),
  // and down to 21 + 18 + 0.5 = 39.5. That is below the waveform's own rectangle, which ends at
  // 36, so using that rectangle as the bounds would be too small.
  EXPECT_TRUE(mesh.known_bounds.contains_rect({{10.5f, 2.5f}, {89.5f, 39.5f}}));
  // Nothing for no bars or an empty rectangle.
  ui::toolkit::MeshShape none;
  vb::fill_waveform_mesh(none, wave, {}, 0, 1.0f, played, ahead);
  // This rectangle has a height but no width, so one side of zero is already enough to leave the
  // mesh empty.
  vb::fill_waveform_mesh(none, {{0, 0}, {0, 36}}, bars, 0, 1.0f, played, ahead);
  EXPECT_TRUE(none.vertices.empty());
}

} // namespace voice_bubble_tests
