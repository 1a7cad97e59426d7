// Attachment rows and cached files for the device storage and cleanup tests, with file times set
// directly so that no test waits for the clock.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "client_core/storage/device_storage.hpp"
#include "rows_test_support.hpp"

namespace velmora::testing {

namespace device_storage = client_core::storage::device_storage;

// The defaults describe a removable attachment, so a test names only what it changes. Designated
// initialisers must follow the order of declaration, which makes reordering these fields a
// breaking change.
struct AttachmentRow {
  std::string local_path;
  std::optional<std::string> storage_key = "file-1";
  std::string mime_type = "image/png";
  std::string message_type = "message";
  std::string upload_status = "complete";
  std::string status = "synced";
  std::optional<std::string> server_message_id = "srv";
};

class DeviceStorageTest : public RowsTest {
protected:
  // The base set-up comes first, as adding a chat needs the store it prepares.
  void SetUp() override {
    RowsTest::SetUp();
    chat = add_chat("storage");
  }

  // A removable attachment by default.
  int64_t add_attachment(const AttachmentRow &row) {
    std::optional<std::string> server_id = row.server_message_id;
    // Numbers the id so that rows do not share one: "srv" becomes "srv1", then "srv2". A row
    // without a server id leaves the counter as it was.
    if (server_id) *server_id += std::to_string(++messages_added);
    auto message = store().connection().prepare(
        "INSERT INTO messages (chat_id, server_message_id, author_name, body, sent_at, direction, "
        "status, message_type) VALUES (?1, ?2, 'Ann', 'body', 1, 'incoming', ?3, ?4)");
    EXPECT_TRUE(message);
    EXPECT_TRUE(message->bind_all(chat, server_id, row.status, row.message_type));
    EXPECT_TRUE(message->execute());
    // Must be read before the attachment is inserted, since that insert replaces the connection's
    // last row id.
    const int64_t message_id = store().connection().last_insert_rowid();
    auto attachment = store().connection().prepare(
        "INSERT INTO attachments (message_id, file_name, mime_type, local_path, storage_key, "
        "upload_status, created_at) VALUES (?1, 'f', ?2, ?3, ?4, ?5, 1)");
    EXPECT_TRUE(attachment);
    EXPECT_TRUE(attachment->bind_all(message_id, row.mime_type, row.local_path, row.storage_key,
                                     row.upload_status));
    EXPECT_TRUE(attachment->execute());
    return store().connection().last_insert_rowid();
  }

  // A cached file of `size` bytes last used `age` ago (modification and access time).
  std::filesystem::path cached(const std::string &name, std::size_t size,
                               std::chrono::seconds age = std::chrono::hours(24 * 365)) {
    const auto path = write_file(cache() / name, std::string(size, 'c'));
    // Set after writing, because writing the file gives it the current time.
    set_times(path, age, age);
    return path;
  }

  // Ages are counted back from now, so a larger one means an older file.
  static void set_times(const std::filesystem::path &path, std::chrono::seconds modified_age,
                        std::chrono::seconds accessed_age) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto at = [&](std::chrono::seconds age) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - age).count();
      return timespec{static_cast<time_t>(seconds), 0};
    };
    // utimensat() takes the access time first, the reverse of this function's parameters.
    const timespec times[2] = {at(accessed_age), at(modified_age)};
    // Without following links, a link passed here gets the new times itself and its target keeps
    // its own.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  std::vector<device_storage::CacheEntry> inventory() {
    auto entries = store().device_cache_entries();
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded and the test goes on with an empty list.
    EXPECT_TRUE(entries) << entries.error().message();
    return entries ? *entries : std::vector<device_storage::CacheEntry>{};
  }

  device_storage::DeviceStorageUsage usage() {
    auto measured = store().device_storage_usage();
    EXPECT_TRUE(measured) << measured.error().message();
    return measured ? *measured : device_storage::DeviceStorageUsage{};
  }

  // Three plain numbers of one type: swapping two still compiles, so keep the order total, media,
  // age.
  void set_policy(uint64_t total_mb, uint64_t media_mb, uint64_t age_days) {
    auto done = store().set_cache_policy({total_mb, media_mb, age_days});
    ASSERT_TRUE(done) << done.error().message();
  }

  // A place for files that the cache may link to but must never touch.
  std::filesystem::path outside() const { return folder() / "outside"; }

  int64_t chat = 0;
  int messages_added = 0;
};

} // namespace velmora::testing
