// The local message search: the trigram index gives exactly what a scan of the lower-cased texts
// gives, follows every write, and is built for a file that has none.
#include "client_core/storage/message_search.hpp"

#include <algorithm>

#include "client_core/formatting.hpp"
#include "common/text_case.hpp"
#include "rows_test_support.hpp"

namespace {

namespace search = client_core::storage::message_search;
using velmora::testing::RowsTest;

class MessageSearchTest : public RowsTest {
protected:
  std::vector<int64_t> found(int64_t chat, std::string_view needle, std::size_t limit = 500) {
    auto hits = search::search(store(), chat, needle, limit);
    EXPECT_TRUE(hits) << hits.error().message();
    std::vector<int64_t> ids;
    if (hits)
      for (const auto &message : *hits)
        ids.push_back(message.id);
    return ids;
  }

  // What the plain scan finds: every message of the chat, its searched text lower-cased.
  std::vector<int64_t> scanned(int64_t chat, std::string_view needle, std::size_t limit = 500) {
    std::vector<std::pair<std::pair<int64_t, int64_t>, int64_t>> hits;
    auto all = store().latest_messages_from(chat, UINT64_MAX, std::nullopt);
    EXPECT_TRUE(all);
    for (const auto &message : *all) {
      const bool matches =
          common::text_case::to_lower(message.body).find(needle) != std::string::npos ||
          (message.voice_transcript &&
           common::text_case::to_lower(*message.voice_transcript).find(needle) !=
               std::string::npos);
      if (matches) hits.push_back({{message.sent_at, message.id}, message.id});
    }
    std::sort(hits.rbegin(), hits.rend());
    std::vector<int64_t> ids;
    for (const auto &hit : hits)
      if (ids.size() < limit) ids.push_back(hit.second);
    return ids;
  }
};

// Texts whose lower case is more than FTS5's own folding: the full mapping of capital sharp s,
// dotted capital I (two characters in lower case), Greek final sigma, Cyrillic; a document's
// Markdown source; quotes in a needle; needles of one and two characters.
TEST_F(MessageSearchTest, TheIndexFindsWhatTheScanFinds) {
  const int64_t chat = add_chat("c");
  const int64_t other = add_chat("o");
  const std::vector<std::string> bodies = {"STRASSE und GROẞE Straße",
                                           "İstanbul İSTANBUL",
                                           "ΣΟΦΟΣ σοφος",
                                           "Привет, МИР",
                                           "say \"hi\" to them",
                                           "a",
                                           "ab abc",
                                           "mixed Case HERE",
                                           "emoji 😀😀 text",
                                           ""};
  for (std::size_t i = 0; i < bodies.size(); ++i)
    add_message(chat, static_cast<int64_t>(100 + i % 4), bodies[i]);
  add_message(other, 500, "mixed case here in another chat");
  auto document = client_core::formatting::message_body("**Жирный** мир и `код`");
  ASSERT_TRUE(document);
  add_message(chat, 120, *document);
  exec("UPDATE messages SET voice_transcript = 'Голосовое СООБЩЕНИЕ' WHERE body = ''");

  const char *needles[] = {"große",      "strasse", "i̇stanbul", "σοφος",  "мир",   "\"hi\"",
                           "say \"",     "a",       "ab",       "abc",    "ase h", "😀😀 t",
                           "**жирный**", "`код`",   "сообщ",    "absent", "е"};
  for (const char *needle : needles) {
    EXPECT_EQ(found(chat, needle), scanned(chat, needle)) << needle;
    EXPECT_EQ(found(chat, needle, 1), scanned(chat, needle, 1)) << needle;
  }
  EXPECT_EQ(found(chat, "mixed case"), std::vector<int64_t>{8});
}

TEST_F(MessageSearchTest, TheIndexFollowsEditsMovesAndDeletes) {
  const int64_t chat = add_chat("c");
  const int64_t other = add_chat("o");
  const int64_t first = add_message(chat, 1, "old words");
  const int64_t second = add_message(chat, 2, "more old words");
  EXPECT_EQ(found(chat, "old"), (std::vector<int64_t>{second, first}));
  exec("UPDATE messages SET body = 'new text' WHERE id = " + std::to_string(first));
  EXPECT_EQ(found(chat, "old"), std::vector<int64_t>{second});
  EXPECT_EQ(found(chat, "new"), std::vector<int64_t>{first});
  exec("UPDATE messages SET voice_transcript = 'Spoken OLD' WHERE id = " + std::to_string(first));
  EXPECT_EQ(found(chat, "old"), (std::vector<int64_t>{second, first}));
  exec("UPDATE messages SET chat_id = " + std::to_string(other) +
       " WHERE id = " + std::to_string(second));
  EXPECT_EQ(found(chat, "old"), std::vector<int64_t>{first});
  EXPECT_EQ(found(other, "old"), std::vector<int64_t>{second});
  exec("DELETE FROM messages WHERE id = " + std::to_string(first));
  EXPECT_EQ(found(chat, "old"), std::vector<int64_t>{});
  EXPECT_EQ(one("SELECT COUNT(*) FROM message_search WHERE message_search MATCH '\"ord\"'"), 1);
}

// The hits are the chat's newest by (sent_at, id), cut at the limit, however the index's hits
// lie: dense in the chat, sparse in a long history while other chats hold many (the walk of the
// chat gives up and the hits' rows are read instead), times out of id order and equal times.
// Each hit comes with its attachments in id order, as a message read alone has them.
TEST_F(MessageSearchTest, TheChatsNewestHitsComeFirstAndStopAtTheLimit) {
  const int64_t chat = add_chat("c");
  const int64_t busy = add_chat("busy");
  for (int i = 0; i < 30; ++i)
    add_message(busy, 10 + i, "port of call");
  for (int i = 0; i < 60; ++i)
    add_message(chat, 1000 + i % 7, i % 9 == 0 ? "the Port is near" : "open sea");
  const int64_t oldest = add_message(chat, 5, "PORT at dawn");
  const int64_t rare = add_message(chat, 2000, "a lighthouse");
  add_message(chat, 2001, "open sea");
  for (const std::size_t limit : {1, 3, 7, 500})
    for (const char *needle : {"port", "lighthouse", "sea", "po"})
      EXPECT_EQ(found(chat, needle, limit), scanned(chat, needle, limit)) << needle << " " << limit;
  for (int i = 0; i < 200; ++i)
    add_message(chat, 3000 + i, "open sea");
  EXPECT_EQ(found(chat, "lighthouse", 1), std::vector<int64_t>{rare});
  EXPECT_EQ(found(chat, "port at", 5), std::vector<int64_t>{oldest});
  EXPECT_EQ(found(chat, "port", 500), scanned(chat, "port", 500));

  for (const char *name : {"b.jpg", "a.jpg"})
    exec("INSERT INTO attachments (message_id, file_name, mime_type, local_path, storage_key, "
         "size_bytes, created_at) VALUES (" +
         std::to_string(oldest) + ", '" + name + "', 'image/jpeg', '/x/" + name + "', 'k', 1, 1)");
  auto hits = search::search(store(), chat, "port", 500);
  ASSERT_TRUE(hits) << hits.error().message();
  auto alone = store().message(oldest);
  ASSERT_TRUE(alone && *alone);
  for (const auto &hit : *hits) {
    if (hit.id != oldest) {
      EXPECT_TRUE(hit.attachments.empty());
      continue;
    }
    ASSERT_EQ(hit.attachments.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(hit.attachments[i].id, (*alone)->attachments[i].id);
      EXPECT_EQ(hit.attachments[i].file_name, (*alone)->attachments[i].file_name);
    }
  }
}

// A file without the index (an older program's) gets it, filled from every message, in the
// open's transaction; the next open writes nothing.
TEST_F(MessageSearchTest, AFileWithoutTheIndexGetsItFilled) {
  const int64_t chat = add_chat("c");
  const int64_t kept = add_message(chat, 1, "Kept Before The Index");
  exec("DROP TRIGGER message_search_insert; DROP TRIGGER message_search_update; "
       "DROP TRIGGER message_search_delete; DROP TABLE message_search");
  const int64_t later = add_message(chat, 2, "written without the index, kept too");
  db.reset();
  db.emplace(open_ok(database));
  EXPECT_EQ(found(chat, "kept"), (std::vector<int64_t>{later, kept}));
  const auto before = texts("SELECT name || COALESCE(sql, '') FROM sqlite_master ORDER BY name");
  db.reset();
  db.emplace(open_ok(database));
  EXPECT_EQ(texts("SELECT name || COALESCE(sql, '') FROM sqlite_master ORDER BY name"), before);
}

} // namespace
