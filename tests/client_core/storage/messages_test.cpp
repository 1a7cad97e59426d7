/*
 * Checks how message rows come back from the store, one at a time by id or server id, and in
 * pages. The tests write rows with the fixture's helpers or raw SQL, including values the table's
 * own checks would refuse, and read them back through the store. MessageTest starts a test with
 * one chat, read() unwraps a single message, and ids() reduces a page to its order for the paging
 * tests. The node builders assemble formatted documents, whose encoded form is stored as a body
 * and decides which attachments read as spoilers.
 */
#include "client_core/storage/messages.hpp"

#include <limits>

#include "rows_test_support.hpp"

namespace {

namespace formatting = client_core::formatting;

formatting::Node node(formatting::Kind kind, std::vector<formatting::Node> children = {}) {
  formatting::Node made;
  made.kind = kind;
  made.children = std::move(children);
  return made;
}

formatting::Node text(std::string value) {
  formatting::Node made = node(formatting::Kind::text);
  made.text = std::move(value);
  return made;
}

// Attached image number n (1-based) stands for attachment index n - 1.
formatting::Node image(int64_t number) {
  // The number goes into both the url and the id, so image(6) carries 6 in each and is reported as
  // attachment index 5.
  formatting::Node made = node(formatting::Kind::image);
  made.url = std::string(formatting::attachment_index_prefix) + std::to_string(number);
  made.id = number;
  return made;
}

using client_core::models::MessageKind;
using client_core::models::MessageStatus;
using velmora::testing::RowsTest;
namespace store = client_core::storage;

class MessageTest : public RowsTest {
protected:
  void SetUp() override {
    RowsTest::SetUp();
    chat = add_chat("c");
  }
  // The outer result carries a store error and the inner optional tells whether the row exists.
  // Either failure is recorded with EXPECT and an empty message is returned, since gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  client_core::models::Message read(int64_t id) {
    auto found = store().message(id);
    EXPECT_TRUE(found && *found) << (found ? "missing" : found.error().message());
    return found && *found ? **found : client_core::models::Message{};
  }
  // Keeps the page's own order, so comparing with a list of ids checks both the selection and the
  // sorting. A failed page is recorded and gives an empty list.
  std::vector<int64_t>
  ids(const store::StoreResult<std::vector<client_core::models::Message>> &page) {
    EXPECT_TRUE(page) << (page ? "" : page.error().message());
    std::vector<int64_t> out;
    if (page)
      for (const auto &message : *page)
        out.push_back(message.id);
    return out;
  }
  int64_t chat = 0;
};

TEST_F(MessageTest, StoredTextFormsMapAsTheRecordsDefine) {
  const int64_t id = add_message(chat, 1);
  exec("UPDATE messages SET direction = 'outgoing'");
  EXPECT_TRUE(read(id).outgoing);
  // The next update writes words outside the permitted lists, which the table's CHECK constraints
  // would otherwise reject.
  exec("PRAGMA ignore_check_constraints = ON");
  // Matching is exact: 'Outgoing' with a capital reads as incoming, and an unknown type or status
  // falls back to a default instead of failing the read.
  exec("UPDATE messages SET direction = 'Outgoing', message_type = 'sticker', status = 'zzz'");
  auto message = read(id);
  EXPECT_FALSE(message.outgoing);
  EXPECT_EQ(message.kind, MessageKind::message);
  EXPECT_EQ(message.status, MessageStatus::sent_local);
  exec("UPDATE messages SET status = 'sent', message_type = 'video_note'");
  message = read(id);
  EXPECT_EQ(message.status, MessageStatus::synced);
  EXPECT_EQ(message.kind, MessageKind::video_note);
}

TEST_F(MessageTest, ADocumentBodyReadsAsItsSourceAndABrokenOneAsText) {
  client_core::formatting::Document document;
  document.source = "**hi**";
  document.nodes.push_back(
      node(formatting::Kind::paragraph, {node(formatting::Kind::bold, {text("hi")})}));
  ASSERT_TRUE(document.validate());
  const int64_t good = add_message(chat, 1, document.encode());
  // This body has the document prefix but no valid JSON after it, so it must come back whole as
  // plain text, prefix included.
  const int64_t bad = add_message(chat, 2, "qiv-document-v1:{not json");
  const auto decoded = read(good);
  ASSERT_TRUE(decoded.document);
  EXPECT_EQ(decoded.body, "**hi**");
  const auto raw = read(bad);
  EXPECT_FALSE(raw.document);
  EXPECT_EQ(raw.body, "qiv-document-v1:{not json");
}

TEST_F(MessageTest, ForwardOriginIsLenient) {
  // A username and a chat kind without a forwarded message id do not amount to an origin.
  const int64_t none = add_message(
      chat, 1, "a", ", forwarded_from_username, forwarded_from_chat_kind", ", 'bob', 'group'");
  EXPECT_FALSE(read(none).forwarded_from);
  // With a message id present the origin exists, and its unusable parts drop out one by one. X'05'
  // is a blob literal, which SQLite stores unconverted even in a text column, whereas a bare 5
  // would turn into the text '5' there.
  const int64_t broken = add_message(
      chat, 2, "b",
      ", forwarded_from_message_id, forwarded_from_user_public_id, forwarded_from_username",
      ", 'm-1', 'x', X'05'");
  const auto origin = read(broken).forwarded_from;
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->message_id, "m-1");
  EXPECT_EQ(origin->user_public_id, std::nullopt);
  EXPECT_EQ(origin->username, std::nullopt); // an integer where text belongs
  EXPECT_EQ(origin->chat_kind, "direct");
}

TEST_F(MessageTest, ARequiredColumnOfTheWrongTypeFails) {
  const int64_t id = add_message(chat, 1);
  // SQLite keeps text that does not look like a number as text even in an integer column, so the
  // bad value reaches the reader.
  exec("UPDATE messages SET sent_at = 'later'");
  auto found = store().message(id);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), store::StoreError::Kind::invalid_column_type);
  // An id with no row is a success holding an empty optional, distinct from the error above.
  EXPECT_EQ(store().message(id + 5).value(), std::nullopt);
}

TEST_F(MessageTest, ByServerId) {
  const int64_t id = add_message(chat, 1, "x", ", server_message_id", ", 's-1'");
  EXPECT_EQ(store().message_by_server_id("s-1").value()->id, id);
  EXPECT_EQ(store().message_by_server_id("s-2").value(), std::nullopt);
  EXPECT_TRUE(store().has_server_message("s-1").value());
  EXPECT_FALSE(store().has_server_message("s-2").value());
}

TEST_F(MessageTest, OlderPageBreaksTiesByIdAndIgnoresOtherChatsAnchors) {
  // Ids 9, 10 and 11 share the time 5, and the rows are not inserted in time order, so the result
  // depends on sorting by time and then id.
  exec("INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status) VALUES "
       "(9, " +
       std::to_string(chat) +
       ", 'a', 'x', 5, 'incoming', 'synced'), "
       "(10, " +
       std::to_string(chat) +
       ", 'a', 'x', 5, 'incoming', 'synced'), "
       "(11, " +
       std::to_string(chat) +
       ", 'a', 'x', 5, 'incoming', 'synced'), "
       "(3, " +
       std::to_string(chat) +
       ", 'a', 'x', 4, 'incoming', 'synced'), "
       "(2, " +
       std::to_string(chat) + ", 'a', 'x', 1, 'incoming', 'synced')");
  // Before anchor 10 come (1, 2), (4, 3) and (5, 9) as time and id; 11 has the same time but a
  // higher id and stays out.
  EXPECT_EQ(ids(store().messages_before(chat, 10, 100)), (std::vector<int64_t>{2, 3, 9}));
  // The limit keeps the two rows nearest the anchor, still listed oldest first.
  EXPECT_EQ(ids(store().messages_before(chat, 10, 2)), (std::vector<int64_t>{3, 9}));
  // This limit does not fit SQLite's signed 64-bit integers, and it must still mean the whole
  // list.
  EXPECT_EQ(ids(store().messages_before(chat, 10, std::numeric_limits<uint64_t>::max())),
            (std::vector<int64_t>{2, 3, 9}));
  // Message 10 belongs to the first chat, so as an anchor here it yields an empty page.
  const int64_t other = add_chat("other");
  EXPECT_EQ(ids(store().messages_before(other, 10, 100)), std::vector<int64_t>{});
}

TEST_F(MessageTest, LatestPageReachesDownToTheAnchor) {
  std::vector<int64_t> all;
  for (int i = 0; i < 60; ++i)
    all.push_back(add_message(chat, 100 + i));
  const int64_t anchor = all[9]; // 50 newer messages after it
  // The anchor is a pair of time and id. Message all[9] was sent at 100 + 9 = 109, and the page
  // holds it and the 50 after it, 51 in all, although the limit is 20.
  const auto page =
      store().latest_messages_from(chat, 20, std::pair<int64_t, int64_t>(109, anchor));
  EXPECT_EQ(ids(page), std::vector<int64_t>(all.begin() + 9, all.end()));
  EXPECT_EQ(ids(store().latest_messages_from(chat, 3, std::nullopt)),
            std::vector<int64_t>(all.end() - 3, all.end()));
  EXPECT_EQ(ids(store().latest_messages_from(chat, 0, std::nullopt)), std::vector<int64_t>{});
}

TEST_F(MessageTest, SpoilerIndicesMarkOnlyAttachmentsThatExist) {
  // A document that hides attachments 0 and 5 under a spoiler.
  client_core::formatting::Document hidden;
  hidden.source = "hidden pictures";
  hidden.mode = formatting::Mode::post;
  hidden.nodes.push_back(node(formatting::Kind::paragraph,
                              {node(formatting::Kind::spoiler, {image(1), text(" "), image(6)})}));
  ASSERT_TRUE(hidden.validate()) << hidden.validate().error();
  // image(1) and image(6) map to indices 0 and 5, while the message below gets two attachments, so
  // 5 points past the end and must be ignored.
  ASSERT_EQ(hidden.spoiler_attachment_indices(), (std::vector<std::size_t>{0, 5}));
  const int64_t id = add_message(chat, 1, hidden.encode());
  for (const char *name : {"a", "b"})
    exec("INSERT INTO attachments (message_id, file_name, mime_type, local_path, created_at) "
         "VALUES (" +
         std::to_string(id) + ", '" + name + "', 'image/png', '/x', 1)");
  const auto message = read(id);
  ASSERT_EQ(message.attachments.size(), 2U);
  EXPECT_TRUE(message.attachments[0].spoiler);
  EXPECT_FALSE(message.attachments[1].spoiler);
  // The stored column stays 0: the mark on the first attachment comes from the document at read
  // time.
  EXPECT_EQ(one("SELECT COUNT(*) FROM attachments WHERE spoiler <> 0"), 0);
}

// A page loads the attachments of all its messages at once; each message still gets exactly its
// own, in the order they were added, with its spoiler marks, in both page reads.
TEST_F(MessageTest, APageGetsEachMessagesOwnAttachmentsInTheirOrder) {
  // image(2) hides index 1, which is s2 within its own message, although it is the fourth
  // attachment row inserted overall.
  client_core::formatting::Document hidden;
  hidden.source = "hidden second picture";
  hidden.mode = formatting::Mode::post;
  hidden.nodes.push_back(
      node(formatting::Kind::paragraph, {node(formatting::Kind::spoiler, {image(2)})}));
  ASSERT_TRUE(hidden.validate()) << hidden.validate().error();
  const int64_t first = add_message(chat, 1);
  const int64_t bare = add_message(chat, 2);
  const int64_t second = add_message(chat, 3, hidden.encode());
  const int64_t other_chat = add_message(add_chat("d"), 4);
  // Rows of the messages interleaved, so that id order and message order differ.
  const std::vector<std::pair<int64_t, std::string>> rows = {{second, "s1"},     {first, "f1"},
                                                             {other_chat, "o1"}, {second, "s2"},
                                                             {first, "f2"},      {second, "s3"}};
  for (const auto &[message, name] : rows)
    exec("INSERT INTO attachments (message_id, file_name, mime_type, local_path, created_at) "
         "VALUES (" +
         std::to_string(message) + ", '" + name + "', 'image/png', '/x', 1)");
  // Joins file names in order, with a star after a spoiler, so one string checks ownership, order
  // and marks.
  const auto names = [](const client_core::models::Message &message) {
    std::string joined;
    for (const auto &attachment : message.attachments)
      joined += attachment.file_name + (attachment.spoiler ? "*" : "") + " ";
    return joined;
  };
  // This later message is the anchor for messages_before, which leaves it out, while the latest
  // page includes it as a fourth entry. The first three entries are therefore the same in both
  // pages.
  const int64_t after = add_message(chat, 5);
  for (const auto &page : {store().latest_messages_from(chat, 10, std::nullopt),
                           store().messages_before(chat, after, 10)}) {
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_GE(page->size(), 3u);
    EXPECT_EQ(names((*page)[0]), "f1 f2 ");
    EXPECT_EQ(names((*page)[1]), "");
    EXPECT_EQ(names((*page)[2]), "s1 s2* s3 ");
    // A page must agree with a single read of the same message.
    EXPECT_EQ(names((*page)[2]), names(read(second)));
    EXPECT_EQ((*page)[1].id, bare);
  }
}

} // namespace
