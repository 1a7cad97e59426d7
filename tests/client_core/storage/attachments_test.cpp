/*
 * Checks the attachment rows of the store in an SQLite database, together with the cached files
 * the rows name. The fixture makes one message, and record() builds attachments for it. The tests
 * go from single inserts and updates to replacing a message's whole set, alone or with an edit of
 * its body. Such a change must take effect as one transaction and delete just the files that no
 * new row names, so the tests look at both the tables and the disk afterwards.
 */
#include "client_core/storage/attachments.hpp"

#include <span>

#include "rows_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using client_core::models::NewAttachment;
using velmora::testing::RowsTest;
namespace store = client_core::storage;

class AttachmentTest : public RowsTest {
protected:
  void SetUp() override {
    RowsTest::SetUp();
    message = add_message(add_chat("c"), 1);
  }
  NewAttachment record(const fs::path &path, std::string name = "f") const {
    NewAttachment attachment;
    attachment.message_id = message;
    attachment.file_name = std::move(name);
    attachment.mime_type = "image/png";
    attachment.local_path = path.string();
    // Read from the attachment because name was moved from above. "dropped" gives "key-dropped",
    // the folder name the replacing test uses under media-hls.
    attachment.storage_key = "key-" + attachment.file_name;
    attachment.size_bytes = 10;
    attachment.upload_progress = 50;
    attachment.sha256 = "digest";
    attachment.spoiler = true;
    return attachment;
  }
  int64_t message = 0;
};

TEST_F(AttachmentTest, InsertReadsBackTheSameValues) {
  const auto inserted = store().insert_attachment(record("/p/a.png", "a"));
  ASSERT_TRUE(inserted) << inserted.error().message();
  const auto read = store().attachment(inserted->id);
  // Two layers: the outer one has no value when the store fails, the inner one when there is no
  // such row.
  ASSERT_TRUE(read && *read);
  const auto &attachment = **read;
  EXPECT_EQ(attachment.message_id, message);
  EXPECT_EQ(attachment.file_name, "a");
  EXPECT_EQ(attachment.local_path, "/p/a.png");
  EXPECT_EQ(attachment.storage_key, "key-a");
  EXPECT_EQ(attachment.size_bytes, 10);
  EXPECT_EQ(attachment.upload_progress, 50);
  EXPECT_EQ(attachment.sha256, "digest");
  EXPECT_TRUE(attachment.spoiler);
  // record() sets neither of these two, so they show the defaults.
  EXPECT_EQ(attachment.compression, "none");
  EXPECT_EQ(attachment.upload_status, "pending");
  // An unknown id is an empty answer, not an error; value() would throw on an error.
  EXPECT_EQ(store().attachment(inserted->id + 1).value(), std::nullopt);
}

TEST_F(AttachmentTest, ReplacingKeepsFilesTheNewRowsNameAndRemovesTheRest) {
  const fs::path kept = write_file(cache() / "kept.png");
  const fs::path dropped = write_file(cache() / "dropped.png");
  write_file(cache() / "dropped.png.chunks" / "0.encrypted");
  write_file(cache() / "media-hls" / "key-dropped" / "playlist.m3u8");
  ASSERT_TRUE(store().insert_attachment(record(kept, "kept")));
  ASSERT_TRUE(store().insert_attachment(record(dropped, "dropped")));

  // The second record has a new name and so a new storage key, but the same path: the path is what
  // keeps the file.
  const std::vector<NewAttachment> replacement{record(cache() / "new.png", "new"),
                                               record(kept, "kept-again")};
  const auto replaced = store().replace_message_attachments(message, replacement);
  ASSERT_TRUE(replaced) << replaced.error().message();
  ASSERT_EQ(replaced->size(), 2U);
  EXPECT_EQ((*replaced)[0].file_name, "new");
  EXPECT_EQ((*replaced)[1].file_name, "kept-again");
  const auto listed = store().attachments(message);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[0].file_name, "new");
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_FALSE(fs::exists(cache() / "dropped.png.chunks"));
  EXPECT_FALSE(fs::exists(cache() / "media-hls" / "key-dropped"));

  // An empty set is a valid replacement: the rows go, and kept.png, now named by none, goes with
  // them.
  ASSERT_TRUE(store().replace_message_attachments(message, {}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM attachments"), 0);
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(AttachmentTest, AFailedInsertStopsBeforeTheFiles) {
  const fs::path old_file = write_file(cache() / "old.png");
  ASSERT_TRUE(store().insert_attachment(record(old_file, "old")));
  NewAttachment orphan = record(cache() / "b.png", "b");
  orphan.message_id = message + 100; // no such message
  // The good record comes first, so one insert has already succeeded when the second fails on its
  // missing message; that first row has to be undone too.
  const std::vector<NewAttachment> replacement{record(cache() / "a.png", "a"), orphan};
  auto replaced = store().replace_message_attachments(message, replacement);
  ASSERT_FALSE(replaced);
  // Nothing of the replacement stays: the message keeps its old row and file.
  EXPECT_EQ(texts("SELECT file_name FROM attachments"), (std::vector<std::string>{"old"}));
  EXPECT_TRUE(fs::exists(old_file));
  EXPECT_EQ(store().attachments(message).value().at(0).local_path, old_file.string());
}

TEST_F(AttachmentTest, UploadMetadataKeepsAStoredDigestWhenNoneIsGiven) {
  const auto inserted = store().insert_attachment(record("/p/a.png", "a"));
  ASSERT_TRUE(inserted);
  // No digest means leave the stored one, not clear it. The other values are written as given.
  ASSERT_TRUE(store().set_attachment_upload_metadata(inserted->id, "sk", std::nullopt, 7, 8, "zstd",
                                                     "uploaded", 100));
  auto read = store().attachment(inserted->id).value().value();
  EXPECT_EQ(read.storage_key, "sk");
  EXPECT_EQ(read.sha256, "digest");
  EXPECT_EQ(read.compressed_size_bytes, 7);
  EXPECT_EQ(read.encrypted_size_bytes, 8);
  EXPECT_EQ(read.compression, "zstd");
  EXPECT_EQ(read.upload_status, "uploaded");
  EXPECT_EQ(read.upload_progress, 100);
  EXPECT_EQ(read.size_bytes, 10);
  EXPECT_EQ(read.local_path, "/p/a.png");
  ASSERT_TRUE(store().set_attachment_upload_metadata(inserted->id, "sk", "new-digest", 7, 8, "zstd",
                                                     "uploaded", 100));
  EXPECT_EQ(store().attachment(inserted->id).value()->sha256, "new-digest");
  // An id that matches no row still succeeds: the update changes nothing, and that is not an
  // error.
  EXPECT_TRUE(store().set_attachment_upload_metadata(inserted->id + 9, "x", {}, 0, 0, "", "", 0));
}

TEST_F(AttachmentTest, LocalPathsAreStoredAsValidText) {
  const auto inserted = store().insert_attachment(record("/p/a.png", "a"));
  ASSERT_TRUE(inserted);
  // The byte 0xFF cannot occur in UTF-8, so it is stored as U+FFFD, the replacement character,
  // whose three bytes are EF BF BD.
  ASSERT_TRUE(store().set_attachment_local_path(inserted->id, fs::path("/cache/b\xFF.png")));
  EXPECT_EQ(store().attachment(inserted->id).value()->local_path, "/cache/b\xEF\xBF\xBD.png");
}

TEST_F(AttachmentTest, ABadColumnFailsTheWholeList) {
  ASSERT_TRUE(store().insert_attachment(record("/p/a.png", "a")));
  ASSERT_TRUE(store().insert_attachment(record("/p/b.png", "b")));
  // SQLite keeps text that is not a number even in an integer column, and holds 64-bit integers.
  // 2147483648 is 2^31, one more than a signed 32-bit value can hold. Either has to fail the read
  // instead of being turned into some other number, and the good row a is not returned alone.
  for (const char *bad : {"'half'", "2147483648"}) {
    exec(std::string("UPDATE attachments SET upload_progress = ") + bad + " WHERE file_name = 'b'");
    auto listed = store().attachments(message);
    ASSERT_FALSE(listed) << bad;
    EXPECT_EQ(listed.error().kind(), store::StoreError::Kind::invalid_column_type) << bad;
  }
}

TEST_F(AttachmentTest, EditWritesBodyAndAttachmentsTogetherOrNotAtAll) {
  const fs::path kept = write_file(cache() / "kept.png");
  const fs::path dropped = write_file(cache() / "dropped.png");
  ASSERT_TRUE(store().insert_attachment(record(kept, "kept")));
  ASSERT_TRUE(store().insert_attachment(record(dropped, "dropped")));
  const std::string body_before = texts("SELECT body FROM messages").at(0);

  // The second new row fails: body, rows and files stay as they were.
  exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON attachments WHEN NEW.file_name = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  // The trigger accepts the first record and refuses the second by its name, so the failure comes
  // after an insert that worked.
  const std::vector<NewAttachment> failing{record(kept, "kept"), record(cache() / "b.png", "boom")};
  ASSERT_FALSE(
      store().save_message_edit(message, "new body", std::span<const NewAttachment>(failing)));
  EXPECT_EQ(texts("SELECT body FROM messages"), std::vector<std::string>{body_before});
  // A refused edit must not leave the message marked with an edit time either.
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages WHERE edited_at IS NOT NULL"), 0);
  EXPECT_EQ(texts("SELECT file_name FROM attachments ORDER BY id"),
            (std::vector<std::string>{"kept", "dropped"}));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(dropped));

  // Accepted: the new set replaces the old, and only the dropped file goes.
  NewAttachment added = record(cache() / "new.png", "new");
  added.message_id = 0; // the edited message's id is what counts
  const std::vector<NewAttachment> accepted{record(kept, "kept"), added};
  // The spaces around the body are trimmed before it is stored.
  auto saved =
      store().save_message_edit(message, "  new body ", std::span<const NewAttachment>(accepted));
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_EQ(saved->size(), 2U);
  EXPECT_EQ((*saved)[1].message_id, message);
  EXPECT_EQ(texts("SELECT body FROM messages"), std::vector<std::string>{"new body"});
  EXPECT_EQ(texts("SELECT file_name FROM attachments ORDER BY id"),
            (std::vector<std::string>{"kept", "new"}));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(dropped));

  // Without a list the attachments are not touched.
  auto text_only = store().save_message_edit(message, "third", std::nullopt);
  ASSERT_TRUE(text_only);
  // With nullopt the rows stay, and the result still lists the two from the accepted edit.
  EXPECT_EQ(text_only->size(), 2U);
  EXPECT_EQ(one("SELECT COUNT(*) FROM attachments"), 2);
}

// A process that dies as an edit commits keeps the old message and rows; the dropped file is
// already gone, so no decrypted copy outlives the row that named it.
TEST_F(AttachmentTest, AnEditThatDiesAtItsCommitLeavesNoDroppedFileBehind) {
  const fs::path kept = write_file(cache() / "kept.png");
  const fs::path dropped = write_file(cache() / "dropped.png");
  ASSERT_TRUE(store().insert_attachment(record(kept, "kept")));
  ASSERT_TRUE(store().insert_attachment(record(dropped, "dropped")));
  const std::string body_before = texts("SELECT body FROM messages").at(0);
  const std::vector<NewAttachment> accepted{record(kept, "kept")};
  // The files have to be deleted before the commit. With the commit first, a death between the two
  // would leave dropped.png on disk with no row to find it by. In this order the transaction is
  // rolled back, and what remains is a row whose file is gone.
  die_at_commit([&](store::SqliteStore &child) {
    return static_cast<bool>(
        child.save_message_edit(message, "new body", std::span<const NewAttachment>(accepted)));
  });
  EXPECT_EQ(texts("SELECT body FROM messages"), std::vector<std::string>{body_before});
  EXPECT_EQ(texts("SELECT file_name FROM attachments ORDER BY id"),
            (std::vector<std::string>{"kept", "dropped"}));
  EXPECT_TRUE(fs::exists(kept));
  // Unlike a refused insert, which stops before the files are touched, a failure this late no
  // longer saves the file.
  EXPECT_FALSE(fs::exists(dropped));
}

} // namespace
