/*
 * Exercises the chat rows of the store: reading and listing, merging what the server sent,
 * changing settings, clearing history and deleting. Rows are seeded through the fixture or raw
 * SQL, one store call runs, and the outcome is read back from the tables and from the cache
 * folder. Deleting and clearing span both the database and the files on disk, so those tests also
 * check shared files and a process that dies between the two.
 */
#include "client_core/storage/chats.hpp"

#include "rows_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using client_core::models::ChatKind;
using client_core::models::NewChat;
using velmora::testing::RowsTest;
namespace store = client_core::storage;

class ChatTest : public RowsTest {
protected:
  // The padded title makes trimming visible, and the small default time is easy to tell from a
  // clock time.
  static NewChat remote(std::string remote_id, int64_t updated_at = 100) {
    NewChat chat;
    chat.remote_id = std::move(remote_id);
    chat.title = "  Team  ";
    chat.subtitle = "last words";
    chat.description = "about";
    chat.kind = ChatKind::group;
    chat.avatar_path = "/avatar.png";
    chat.profile_background_photo = "/photo.png";
    chat.role = "admin";
    chat.updated_at = updated_at;
    return chat;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the caller goes on with a default Chat.
  client_core::models::Chat upserted(const NewChat &chat) {
    auto result = store().upsert_remote_chat(chat);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? *result : client_core::models::Chat{};
  }
  // Two levels to unwrap: whether the query worked, and whether a row with this id exists.
  client_core::models::Chat read(int64_t id) {
    auto result = store().chat(id);
    EXPECT_TRUE(result && *result);
    return result && *result ? **result : client_core::models::Chat{};
  }
  // An attachment of `message` whose cached copy is `file`.
  void attach(int64_t message, const fs::path &file) {
    exec("INSERT INTO attachments (message_id, file_name, mime_type, local_path, created_at) "
         "VALUES (" +
         std::to_string(message) + ", 'f', 'x', '" + file.string() + "', 1)");
  }
};

TEST_F(ChatTest, ChannelsAlwaysReadAsAdminOnlyAndNegativeCountsAsZero) {
  const int64_t id = add_chat("c");
  // Written with raw SQL so that the row holds values which the read has to correct: flags of 0 on
  // a channel and a count of -3.
  exec("UPDATE chats SET kind = 'channel', admin_only_messages = 0, admin_only_invites = 0, "
       "allow_message_editing = 0, unread_count = -3");
  auto chat = read(id);
  EXPECT_EQ(chat.kind, ChatKind::channel);
  EXPECT_TRUE(chat.admin_only_messages && chat.admin_only_invites && chat.allow_message_editing);
  EXPECT_EQ(chat.unread_count, 0U);
  // The same stored zeros come through once the kind is group, so the channel flags are forced on
  // while reading and the row is not rewritten.
  exec("UPDATE chats SET kind = 'group'");
  chat = read(id);
  EXPECT_FALSE(chat.admin_only_messages || chat.admin_only_invites || chat.allow_message_editing);
  // An unknown id is a successful read without a chat, not an error.
  EXPECT_EQ(store().chat(id + 1).value(), std::nullopt);
}

TEST_F(ChatTest, ARequiredColumnOfTheWrongTypeFailsTheRead) {
  add_chat("c");
  // SQLite keeps 'soon' as text because it cannot be turned into a number, so the read meets text
  // where it needs an integer. The whole listing fails instead of leaving out the bad row.
  exec("UPDATE chats SET updated_at = 'soon'");
  auto listed = store().chats();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), store::StoreError::Kind::invalid_column_type);
}

TEST_F(ChatTest, ListOrderPinnedThenNewestThenLargerId) {
  // Chat 3 leads because it is pinned, although its time 1 is the oldest. Chats 2 and 4 tie at 9,
  // so the larger id 4 comes first, and chat 1 with time 5 is last.
  exec("INSERT INTO chats (id, title, kind, updated_at, is_pinned) VALUES (1, 'a', 'direct', 5, "
       "0), (2, 'b', 'direct', 9, 0), (3, 'c', 'direct', 1, 1), (4, 'd', 'direct', 9, 0)");
  auto listed = store().chats();
  ASSERT_TRUE(listed);
  std::vector<int64_t> ids;
  for (const auto &chat : *listed)
    ids.push_back(chat.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 4, 2, 1}));
}

TEST_F(ChatTest, LocalChatsAreInsertedEveryTime) {
  NewChat local = remote("x");
  // Without a server id there is nothing to match an existing row by, so the same chat stored
  // twice gives two rows.
  local.remote_id.reset();
  local.updated_at.reset();
  const auto first = upserted(local);
  const auto second = upserted(local);
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.title, "Team");
  EXPECT_EQ(first.profile_background, "solid:#C47A38");
  // No time was given, so the store takes the clock's, far above 1000.
  EXPECT_GT(first.updated_at, 1000);
  EXPECT_EQ(one("SELECT COUNT(*) FROM chats"), 2);
}

TEST_F(ChatTest, MergeKeepsStoredTextsWhereTheServerSentNone) {
  const auto first = upserted(remote("r1"));
  NewChat again = remote("r1", 200);
  // An empty subtitle and an absent avatar keep the stored values, but an absent background photo
  // clears the stored one.
  again.subtitle = "";
  again.avatar_path.reset();
  again.profile_background_photo.reset();
  const auto merged = upserted(again);
  EXPECT_EQ(merged.id, first.id);
  EXPECT_EQ(merged.subtitle, "last words");
  EXPECT_EQ(merged.avatar_path, "/avatar.png");
  EXPECT_EQ(merged.profile_background_photo, std::nullopt);
  EXPECT_EQ(merged.updated_at, 200);
}

TEST_F(ChatTest, MergeWritesOnlyWhenSomethingChanges) {
  upserted(remote("r1", 200));
  // total_changes() counts the rows changed since the connection was opened, so an equal count
  // shows that not even an UPDATE with the same values ran.
  const int64_t before = one("SELECT total_changes()");
  const auto older = upserted(remote("r1", 100));
  EXPECT_EQ(one("SELECT total_changes()"), before);
  // An older time from the server does not move the stored 200 back.
  EXPECT_EQ(older.updated_at, 200);
  upserted(remote("r1", 300));
  // Only the time differs here, 300 against 200, and that is enough for one row to be written.
  EXPECT_EQ(one("SELECT total_changes()"), before + 1);
}

TEST_F(ChatTest, SystemChatsAreUnmuted) {
  upserted(remote("r1"));
  exec("UPDATE chats SET is_muted = 1");
  // An ordinary merge keeps the user's mute; only the system flag below lifts it.
  EXPECT_TRUE(upserted(remote("r1")).is_muted);
  NewChat system = remote("r1");
  system.is_system = true;
  const auto merged = upserted(system);
  EXPECT_FALSE(merged.is_muted);
  EXPECT_TRUE(merged.is_system);
}

TEST_F(ChatTest, ATakenSlugFailsAndWritesNothing) {
  NewChat first = remote("r1");
  first.public_link_slug = "team";
  upserted(first);
  NewChat second = remote("r2");
  // The server ids differ, so this is an insert and not a merge, and it collides on the slug
  // alone.
  second.public_link_slug = "team";
  auto result = store().upsert_remote_chat(second);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), store::StoreError::Kind::sqlite);
  EXPECT_EQ(one("SELECT COUNT(*) FROM chats"), 1);
}

TEST_F(ChatTest, DeletingUnlistedChatsTakesTheirCachedFilesToo) {
  const int64_t kept = add_chat("kept", "keep");
  const int64_t gone = add_chat("gone", "gone");
  const int64_t gone_too = add_chat("gone too", "gone-too");
  // Has no server id, so it is not the server's to remove: it outlives even the empty list at the
  // end.
  add_chat("local");
  const fs::path kept_file = write_file(cache() / "kept.bin");
  const fs::path gone_file = write_file(cache() / "gone.bin");
  // No attachment row names this folder. It belongs to gone.bin by its name and has to disappear
  // with it.
  write_file(cache() / "gone.bin.chunks" / "0.encrypted");
  const int64_t kept_message = add_message(kept, 1);
  const int64_t gone_message = add_message(gone, 1);
  add_message(gone_too, 1);
  exec("UPDATE chats SET pinned_message_id = " + std::to_string(gone_message) +
       " WHERE id = " + std::to_string(kept)); // a cascade that touches another chat row
  exec("INSERT INTO attachments (message_id, file_name, mime_type, local_path, created_at) "
       "VALUES (" +
       std::to_string(kept_message) + ", 'k', 'x', '" + kept_file.string() + "', 1), (" +
       std::to_string(gone_message) + ", 'g', 'x', '" + gone_file.string() + "', 1)");

  const std::vector<std::string> listed{"keep"};
  // The result counts deleted chats, here 'gone' and 'gone too'. The change to the pin of 'kept'
  // must not raise it to 3.
  EXPECT_EQ(store().delete_remote_chats_not_in(listed).value(), 2U);
  EXPECT_EQ(texts("SELECT title FROM chats ORDER BY id"),
            (std::vector<std::string>{"kept", "local"}));
  EXPECT_TRUE(fs::exists(kept_file));
  EXPECT_FALSE(fs::exists(gone_file));
  EXPECT_FALSE(fs::exists(cache() / "gone.bin.chunks"));
  // The pin of 'kept' pointed at a message of a deleted chat, so it has to be emptied while the
  // chat stays.
  EXPECT_EQ(one("SELECT COUNT(*) FROM chats WHERE pinned_message_id IS NOT NULL"), 0);

  // An empty list means that the server lists no chat, so the last one with a server id goes too.
  EXPECT_EQ(store().delete_remote_chats_not_in({}).value(), 1U);
  EXPECT_EQ(texts("SELECT title FROM chats"), (std::vector<std::string>{"local"}));
}

TEST_F(ChatTest, FoundByServerId) {
  const int64_t id = add_chat("team", "r-1");
  auto found = store().chat_by_remote_id("r-1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, id);
  EXPECT_EQ(store().chat_by_remote_id("r-2").value(), std::nullopt);
}

TEST_F(ChatTest, DeletingAChatTakesItsRowsAndCachedFilesAndSparesSharedOnes) {
  const int64_t gone = add_chat("gone", "ch");
  const int64_t kept = add_chat("kept");
  const fs::path own = write_file(cache() / "own.bin");
  write_file(cache() / "own.bin.chunks" / "0.encrypted");
  // Attachments in both chats use this file, so deleting one chat must leave it on disk for the
  // other.
  const fs::path shared = write_file(cache() / "shared.bin");
  const int64_t message = add_message(gone, 1);
  attach(message, own);
  attach(message, shared);
  attach(add_message(kept, 1), shared);
  exec("INSERT INTO chat_members (chat_id, public_user_id, username, role, status, updated_at) "
       "VALUES (" +
       std::to_string(gone) + ", 7, 'bob', 'member', 'offline', 1)");

  ASSERT_TRUE(store().delete_chat(gone));
  EXPECT_EQ(texts("SELECT title FROM chats"), (std::vector<std::string>{"kept"}));
  // The message and the attachment that remain are those of 'kept'.
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM attachments"), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM chat_members"), 0);
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(cache() / "own.bin.chunks"));
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_TRUE(store().delete_chat(gone)); // already gone: nothing to do
}

TEST_F(ChatTest, DeletingAChannelWithItsDiscussionChats) {
  const int64_t channel = add_chat("news", "ch-1");
  const int64_t other = add_chat("other news", "ch-2");
  std::vector<int64_t> threads;
  // The first two threads belong to posts of ch-1 and the third to a post of ch-2. The link is the
  // server id of the channel, not its local row id.
  for (const auto &[channel_id, post] : std::vector<std::pair<std::string, std::string>>{
           {"ch-1", "p1"}, {"ch-1", "p2"}, {"ch-2", "p3"}}) {
    threads.push_back(add_chat("thread " + post));
    discussions_ui::discussion_types::DiscussionInfo info;
    info.channel_id = channel_id;
    info.message_id = post;
    ASSERT_TRUE(store().cache_discussion(threads.back(), info));
  }
  const fs::path file = write_file(cache() / "comment.bin");
  // The file hangs on a discussion chat and not on the channel, so it shows that chats deleted
  // along with a channel have their cached files removed as well.
  attach(add_message(threads[1], 1), file);

  // Five chats exist before this call. Only 'other news' goes, and its thread p3 stays although
  // its channel is gone.
  ASSERT_TRUE(store().delete_chat(other));
  EXPECT_EQ(one("SELECT COUNT(*) FROM chats"), 4) << "only the chat itself by default";
  // Takes the channel and its threads p1 and p2, which leaves p3 of the other channel.
  ASSERT_TRUE(store().delete_chat(channel, store::ChatDeletion::with_discussion_chats));
  EXPECT_EQ(texts("SELECT title FROM chats"), (std::vector<std::string>{"thread p3"}));
  EXPECT_FALSE(fs::exists(file));
}

// The worst moment: the decrypted files are gone and the transaction has not committed. The next
// start finds every row as before (nothing refers to a file that was kept), and the next attempt
// finishes the job.
TEST_F(ChatTest, DyingBeforeTheCommitLeavesTheRowsAndTheNextAttemptFinishes) {
  // One operation to interrupt and then repeat; chats_after is the number of chats once it has
  // finished. Deleting leaves 0, while clearing keeps the chat itself and leaves 1.
  struct Case {
    std::string name;
    std::function<store::StoreResult<void>(store::SqliteStore &, int64_t)> operation;
    int64_t chats_after;
  };
  const std::vector<Case> cases = {
      {"delete", [](store::SqliteStore &s, int64_t id) { return s.delete_chat(id); }, 0},
      {"clear", [](store::SqliteStore &s, int64_t id) { return s.clear_chat_history(id); }, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM chats");
    const int64_t id = add_chat("c", "r");
    // The last two arguments add a column and its value to the INSERT, giving the message server
    // sequence 9.
    const int64_t message = add_message(id, 1, "hi", ", server_sequence_id", ", 9");
    const fs::path file = write_file(cache() / (c.name + ".bin"));
    attach(message, file);

    die_at_commit([&](store::SqliteStore &s) { return bool(c.operation(s, id)); });
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(one("SELECT COUNT(*) FROM chats"), 1);
    EXPECT_EQ(one("SELECT COUNT(*) FROM messages"), 1);
    EXPECT_EQ(one("SELECT COUNT(*) FROM attachments"), 1);
    // A clear that had been committed would have recorded 9 here, so 0 shows that the floor was
    // rolled back together with the rows.
    EXPECT_EQ(one("SELECT COALESCE(cleared_until_server_sequence_id, 0) FROM chats"), 0);

    // The file is already gone at this point, so the second attempt has to accept a missing file
    // and still remove the rows.
    ASSERT_TRUE(c.operation(store(), id));
    EXPECT_EQ(one("SELECT COUNT(*) FROM chats"), c.chats_after);
    EXPECT_EQ(one("SELECT COUNT(*) FROM messages"), 0);
    EXPECT_EQ(one("SELECT COUNT(*) FROM attachments"), 0);
  }
}

TEST_F(ChatTest, MutingKeepsTheChatsPlaceWhilePinningAndAvatarsMoveIt) {
  const int64_t id = add_chat("c");
  ASSERT_TRUE(store().set_chat_muted(id, true));
  EXPECT_TRUE(read(id).is_muted);
  // The time decides the place in the list among chats that are equally pinned, so muting must
  // leave it at 1.
  EXPECT_EQ(read(id).updated_at, 1);
  ASSERT_TRUE(store().set_chat_pinned(id, true));
  EXPECT_TRUE(read(id).is_pinned);
  EXPECT_GT(read(id).updated_at, 1);
  // Set back to 1 so that the rise below can only come from the avatar and not from the pinning
  // before it.
  exec("UPDATE chats SET updated_at = 1");
  ASSERT_TRUE(store().set_chat_avatar(id, std::string("/pictures/a.png")));
  EXPECT_EQ(read(id).avatar_path, "/pictures/a.png");
  EXPECT_GT(read(id).updated_at, 1);
  // No value clears the avatar here, whereas in a merge from the server it keeps the stored one.
  ASSERT_TRUE(store().set_chat_avatar(id, std::nullopt));
  EXPECT_EQ(read(id).avatar_path, std::nullopt);
  ASSERT_TRUE(store().set_chat_muted(id, false));
  ASSERT_TRUE(store().set_chat_pinned(id, false));
  EXPECT_FALSE(read(id).is_muted);
  EXPECT_FALSE(read(id).is_pinned);
}

TEST_F(ChatTest, SettingsTrimTitlesAndKeepAbsentOnes) {
  const int64_t id = add_chat("Name");
  // The texts are background, photo, title and description, in that order. The empty background
  // becomes the default colour, the blank photo becomes none, the absent title keeps "Name" and
  // the description is trimmed.
  ASSERT_TRUE(store().update_chat_settings(id, true, true, false, true, "", "  ", std::nullopt,
                                           "  new about  "));
  auto chat = read(id);
  EXPECT_EQ(chat.title, "Name");
  EXPECT_EQ(chat.description, "new about");
  EXPECT_EQ(chat.profile_background, "solid:#C47A38");
  EXPECT_EQ(chat.profile_background_photo, std::nullopt);
  EXPECT_TRUE(chat.is_private && chat.admin_only_messages && chat.allow_message_editing);
  EXPECT_FALSE(chat.admin_only_invites);
  // A blank title is not an absent one: "  " is trimmed to "" and replaces "Name". The photo path
  // loses its spaces too.
  ASSERT_TRUE(store().update_chat_settings(id, false, false, false, false, "x", " /p.png ", "  ",
                                           std::nullopt));
  chat = read(id);
  EXPECT_EQ(chat.title, "");
  EXPECT_EQ(chat.profile_background_photo, "/p.png");
  // Changing the settings of a chat that does not exist succeeds without doing anything.
  EXPECT_TRUE(store().update_chat_settings(id + 9, false, false, false, false, "", {}, {}, {}));
}

TEST_F(ChatTest, RoleAndSubtitle) {
  const int64_t id = add_chat("c");
  // The result is the number of rows changed, so an unknown chat gives 0 and no error.
  EXPECT_EQ(store().set_chat_role(id, "moderator").value(), 1U);
  EXPECT_EQ(store().set_chat_role(id + 5, "x").value(), 0U);
  EXPECT_EQ(read(id).role, "moderator");

  exec("UPDATE chats SET subtitle = 'stale', updated_at = 1");
  ASSERT_TRUE(store().refresh_chat_subtitle(id));
  // Without messages the stale subtitle is replaced by whatever preview gives for an empty text.
  EXPECT_EQ(read(id).subtitle, client_core::formatting::preview(""));
  EXPECT_GT(read(id).updated_at, 1000);
  add_message(id, 5, "older");
  add_message(id, 9, "newest");
  ASSERT_TRUE(store().refresh_chat_subtitle(id));
  EXPECT_EQ(read(id).subtitle, client_core::formatting::preview("newest"));
}

TEST_F(ChatTest, ClearingHistoryRecordsTheFloorAndRemovesCachedFiles) {
  const int64_t id = add_chat("c", "r");
  // The earlier message has the higher sequence, 41 against 40, so a floor taken from the newest
  // message by time would be wrong.
  const int64_t message = add_message(id, 1, "hi", ", server_sequence_id", ", 41");
  add_message(id, 2, "there", ", server_sequence_id", ", 40");
  const fs::path file = write_file(cache() / "f.bin");
  exec("INSERT INTO attachments (message_id, file_name, mime_type, local_path, created_at) "
       "VALUES (" +
       std::to_string(message) + ", 'f', 'x', '" + file.string() + "', 1)");
  exec("UPDATE chats SET pinned_message_id = " + std::to_string(message) +
       ", pinned_message_body = 'hi', unread_count = 3");
  // Before clearing, the floor comes from the messages themselves.
  EXPECT_EQ(store().remote_message_sync_floor(id).value(), 41);
  ASSERT_TRUE(store().clear_chat_history(id));
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_FALSE(fs::exists(file));
  const auto chat = read(id);
  EXPECT_EQ(chat.subtitle, "");
  EXPECT_EQ(chat.unread_count, 0U);
  EXPECT_EQ(chat.pinned_message_id, std::nullopt);
  EXPECT_EQ(chat.pinned_message_body, std::nullopt);
  // The messages are gone now, so the 41 has to be kept in the chat row; without it the floor
  // below could no longer be worked out.
  EXPECT_EQ(one("SELECT cleared_until_server_sequence_id FROM chats"), 41);
  EXPECT_EQ(store().remote_message_sync_floor(id).value(), 41);

  auto missing = store().remote_message_sync_floor(id + 7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), store::StoreError::Kind::no_rows);
  // Clearing an unknown chat is an error, unlike deleting one, which succeeds.
  EXPECT_FALSE(store().clear_chat_history(id + 7));
}

} // namespace
