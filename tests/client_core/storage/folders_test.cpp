/*
 * Exercises chat folders through the store's own calls, with direct SQL for what those calls do
 * not offer. The fixture's helpers unwrap each result and record a test failure on an error, so
 * the tests that expect a refusal call the store directly. Times are kept in whole seconds and two
 * writes can share one, so tests push updated_at or added_at back to small numbers by SQL and then
 * look for a larger value after the next change.
 */
#include "rows_test_support.hpp"

namespace {

using client_core::models::ChatFolder;
using velmora::testing::RowsTest;
namespace store = client_core::storage;

class FolderTest : public RowsTest {
protected:
  ChatFolder created(const std::string &name, const std::string &description = "") {
    auto folder = store().create_chat_folder(name, description);
    // On an error the failure is recorded and an empty folder returned, so the calling test goes
    // on with a value it can read.
    EXPECT_TRUE(folder) << (folder ? "" : folder.error().message());
    return folder ? *folder : ChatFolder{};
  }
  std::vector<ChatFolder> listed() {
    auto folders = store().chat_folders();
    EXPECT_TRUE(folders) << (folders ? "" : folders.error().message());
    return folders ? *folders : std::vector<ChatFolder>{};
  }
  void set(int64_t folder, int64_t chat, bool included) {
    auto done = store().set_chat_folder_chat(folder, chat, included);
    // ASSERT_TRUE leaves only this helper, not the test that called it, and it compiles only
    // because the helper returns void.
    ASSERT_TRUE(done) << done.error().message();
  }
  std::vector<int64_t> chat_ids(int64_t folder) {
    auto ids = store().chat_folder_chat_ids(folder);
    EXPECT_TRUE(ids);
    return ids ? *ids : std::vector<int64_t>{};
  }
  // Sets the folder's time to 1, far below a real clock value. Afterwards a value above 1 means
  // that a call touched the folder, and a 1 means that it did not.
  void age(int64_t folder) {
    exec("UPDATE chat_folders SET updated_at = 1 WHERE id = " + std::to_string(folder));
  }
  int64_t updated_at(int64_t folder) {
    return one("SELECT updated_at FROM chat_folders WHERE id = " + std::to_string(folder));
  }
};

bool same(const ChatFolder &a, const ChatFolder &b) {
  return a.id == b.id && a.name == b.name && a.description == b.description &&
         a.chat_count == b.chat_count && a.created_at == b.created_at &&
         a.updated_at == b.updated_at;
}

TEST_F(FolderTest, ANewFolderIsTrimmedEmptyAndListedAsReturned) {
  const ChatFolder folder = created("  Work \t", "\n my chats  ");
  EXPECT_EQ(folder.name, "Work");
  EXPECT_EQ(folder.description, "my chats");
  EXPECT_EQ(folder.chat_count, 0U);
  EXPECT_GT(folder.created_at, 1000);
  EXPECT_EQ(folder.created_at, folder.updated_at);
  const auto folders = listed();
  ASSERT_EQ(folders.size(), 1U);
  EXPECT_TRUE(same(folders[0], folder));
}

TEST_F(FolderTest, ChangingAFolderBringsItToTheFrontWithItsCount) {
  const ChatFolder first = created("first");
  const ChatFolder second = created("second");
  // Same second: the newer id first.
  EXPECT_EQ(listed().at(0).id, second.id);
  // Both folders now tie at 1, and a tie would list `second` first, so `first` can only lead
  // because adding chats renewed its time.
  age(first.id);
  age(second.id);
  set(first.id, add_chat("a"), true);
  set(first.id, add_chat("b"), true);
  const auto folders = listed();
  ASSERT_EQ(folders.size(), 2U);
  EXPECT_EQ(folders[0].id, first.id);
  EXPECT_EQ(folders[0].chat_count, 2U);
  EXPECT_EQ(folders[1].chat_count, 0U);

  age(first.id);
  ASSERT_TRUE(store().update_chat_folder(second.id, " renamed ", " text "));
  EXPECT_EQ(listed().at(0).name, "renamed");
  EXPECT_EQ(listed().at(0).description, "text");
  // No folder has this id, and the update still reports success.
  ASSERT_TRUE(store().update_chat_folder(second.id + 100, "x", ""));
}

TEST_F(FolderTest, NamesMustHoldOneToSixtyFourCharacters) {
  const ChatFolder folder = created("ok");
  // In UTF-8 these 64 letters take 128 bytes, so their acceptance below shows that the limit
  // counts characters, not bytes.
  const std::string cyrillic_64 = [] {
    std::string text;
    for (int i = 0; i < 64; ++i)
      text += "я";
    return text;
  }();
  struct Case {
    std::string name;
    bool accepted;
  };
  // The padded name has 68 characters before trimming and 64 after it. It is accepted, so the
  // length is measured on the trimmed name.
  for (const Case &c : {Case{"", false}, Case{"   ", false}, Case{std::string(64, 'n'), true},
                        Case{"  " + std::string(64, 'n') + "  ", true},
                        Case{std::string(65, 'n'), false}, Case{cyrillic_64, true}}) {
    auto made = store().create_chat_folder(c.name, "");
    EXPECT_EQ(made.has_value(), c.accepted) << c.name;
    if (!made) {
      EXPECT_EQ(made.error().kind(), store::StoreError::Kind::sqlite);
    }
    auto renamed = store().update_chat_folder(folder.id, c.name, "");
    EXPECT_EQ(renamed.has_value(), c.accepted) << c.name;
  }
  // The first folder plus the three accepted names make 4; renaming adds no row. Two of the
  // accepted names are equal once trimmed, so names need not be unique.
  EXPECT_EQ(one("SELECT COUNT(*) FROM chat_folders"), 4);
}

TEST_F(FolderTest, AFolderHoldsAtMostFiftyChats) {
  const ChatFolder folder = created("full");
  std::vector<int64_t> chats;
  // Chats 0 to 49 fill the folder and chat 50 is the one too many.
  for (int i = 0; i < 51; ++i)
    chats.push_back(add_chat("chat " + std::to_string(i)));
  for (int i = 0; i < 50; ++i)
    set(folder.id, chats[i], true);
  age(folder.id);

  auto refused = store().set_chat_folder_chat(folder.id, chats[50], true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("chat folder limit is 50"), std::string::npos);
  // A refused chat does not count as a change of the folder.
  EXPECT_EQ(updated_at(folder.id), 1);

  // The 7 is a mark: if adding the chat again rewrote its entry, the current time would replace
  // it. The folder is full here, so the call also shows that the limit does not stop a chat that
  // is already in.
  exec("UPDATE chat_folder_chats SET added_at = 7 WHERE chat_id = " + std::to_string(chats[3]));
  set(folder.id, chats[3], true); // already there: no new entry, its first time kept
  EXPECT_GT(updated_at(folder.id), 1);
  EXPECT_EQ(listed().at(0).chat_count, 50U);
  EXPECT_EQ(
      one("SELECT added_at FROM chat_folder_chats WHERE chat_id = " + std::to_string(chats[3])), 7);
}

TEST_F(FolderTest, ChatsComeBackInTheOrderTheyWereAdded) {
  const ChatFolder folder = created("f");
  // The expected order relies on ids rising in order of creation: low, high, tie.
  const int64_t low = add_chat("low");
  const int64_t high = add_chat("high");
  const int64_t tie = add_chat("tie");
  set(folder.id, high, true);
  // Only `high` is in the folder yet, so the statement needs no condition.
  exec("UPDATE chat_folder_chats SET added_at = 1");
  set(folder.id, tie, true);
  set(folder.id, low, true);
  // Moves the two later entries to one shared time. `tie` went in before `low`, so a list in order
  // of insertion would differ from the expected one.
  exec("UPDATE chat_folder_chats SET added_at = 2 WHERE added_at <> 1");
  // `low` and `tie` share their second: by chat id.
  EXPECT_EQ(chat_ids(folder.id), (std::vector<int64_t>{high, low, tie}));

  age(folder.id);
  set(folder.id, low, false);
  EXPECT_EQ(chat_ids(folder.id), (std::vector<int64_t>{high, tie}));
  EXPECT_GT(updated_at(folder.id), 1);
  age(folder.id);
  set(folder.id, low, false); // not in the folder: still a change of the folder
  EXPECT_GT(updated_at(folder.id), 1);
}

TEST_F(FolderTest, UnknownChatsAndFoldersAreRefused) {
  const ChatFolder folder = created("f");
  const int64_t chat = add_chat("c");
  age(folder.id);
  // Each pair has one unknown id and one known id, so both sides of an entry are checked on their
  // own.
  for (auto [folder_id, chat_id] :
       {std::pair{folder.id, chat + 10}, std::pair{folder.id + 10, chat}}) {
    auto refused = store().set_chat_folder_chat(folder_id, chat_id, true);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("FOREIGN KEY"), std::string::npos)
        << refused.error().message();
  }
  EXPECT_EQ(updated_at(folder.id), 1);
  EXPECT_TRUE(chat_ids(folder.id).empty());
}

TEST_F(FolderTest, DeletedChatsAndFoldersTakeTheirEntries) {
  const ChatFolder a = created("a");
  const ChatFolder b = created("b");
  const int64_t shared = add_chat("shared");
  const int64_t kept = add_chat("kept");
  for (int64_t folder : {a.id, b.id})
    set(folder, shared, true);
  set(a.id, kept, true);
  exec("DELETE FROM chats WHERE id = " + std::to_string(shared));
  // Folder a held both chats and b only the shared one, which leaves counts of 1 and 0.
  for (const ChatFolder &folder : listed())
    EXPECT_EQ(folder.chat_count, folder.id == a.id ? 1U : 0U) << folder.name;

  // The delete goes straight to the database, so the entry of `kept` has to vanish through the
  // tables themselves, not through a store call.
  auto removed = store().connection().execute("DELETE FROM chat_folders WHERE id = ?1", a.id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(one("SELECT COUNT(*) FROM chat_folder_chats"), 0);
  EXPECT_EQ(listed().size(), 1U);
}

} // namespace
