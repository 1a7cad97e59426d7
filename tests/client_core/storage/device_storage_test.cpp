/*
 * Checks how cached media on disk is matched to attachment rows, sized by category, cleaned and
 * marked as used. Table tests call the stateless helpers with no database, while the fixture tests
 * write rows and files and then look at them through the inventory and usage helpers, which read
 * the same store. A row is removable unless a test says otherwise, so each test spells out just
 * the fields it depends on. Files and rows have to be in place before the inventory or usage call
 * that should see them.
 */
#include "client_core/storage/device_storage.hpp"

#include <algorithm>
#include <numeric>
#include <set>

#include "common/services.hpp"
#include "device_storage_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace device_storage = client_core::storage::device_storage;
using device_storage::CachePolicy;
using StoreErrorKind = client_core::storage::StoreError::Kind;
using velmora::testing::AttachmentRow;
using velmora::testing::DeviceStorageTest;

// Sorted, so that a comparison does not depend on the order in which an entry gathered its files.
// Expected lists must be written in path order too.
std::vector<fs::path> paths_of(const device_storage::CacheEntry &entry) {
  std::vector<fs::path> paths;
  for (const auto &file : entry.files)
    paths.push_back(file.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Expected paths are resolved because the inventory reports resolved ones; a test folder reached
// through a link would otherwise never compare equal. The path must exist, as fs::canonical throws
// for a missing one.
fs::path real(const fs::path &path) { return fs::canonical(path); }

// Regular files under `folder`, links neither followed nor counted.
uint64_t regular_bytes_under(const fs::path &folder) {
  uint64_t total = 0;
  // The iterator does not descend into linked folders by default, but is_regular_file() looks
  // through a link to its target. The is_symlink() test is what keeps a linked file's size out of
  // the total.
  for (const auto &item : fs::recursive_directory_iterator(folder))
    if (!item.is_symlink() && item.is_regular_file()) total += item.file_size();
  return total;
}

// The start value also sets the type std::accumulate adds in; a plain 0 there would sum in int.
uint64_t counted_bytes(const device_storage::DeviceStorageUsage &usage) {
  return std::accumulate(usage.category_bytes.begin(), usage.category_bytes.end(),
                         usage.other_local_bytes);
}

// The rows pin down precedence and letter case. A GIF is an animation in any case and beats even
// the kind "voice", while the "image/" prefix and the kind are matched exactly: "IMAGE/PNG" falls
// to other, and "Voice" leaves audio/ogg as audio. The slash is part of the prefix, so "image/" is
// an image and "image" is not.
TEST(DeviceStorageCategory, ByMessageKindAndMimeType) {
  const struct {
    const char *mime;
    const char *kind;
    std::size_t category;
  } cases[] = {
      {"video/mp4", "animation", device_storage::animation},
      {"IMAGE/GIF", "message", device_storage::animation},
      {"image/gif", "voice", device_storage::animation},
      {"IMAGE/PNG", "message", device_storage::other},
      {"image/png", "message", device_storage::image},
      {"video/mp4", "video_note", device_storage::video},
      {"audio/ogg", "voice", device_storage::voice},
      {"audio/ogg", "message", device_storage::audio},
      {"audio/ogg", "Voice", device_storage::audio},
      {"", "message", device_storage::other},
      {"image", "message", device_storage::other},
      {"image/", "message", device_storage::image},
      {"application/pdf", "file", device_storage::other},
  };
  for (const auto &c : cases)
    EXPECT_EQ(device_storage::category(c.mime, c.kind), c.category) << c.mime << " " << c.kind;
}

// Objects go by name: missing members take 2048, 512 and 30, unknown names are ignored and a
// repeated name is an error. Arrays go by position, so [1,2] sets the total to 1 and media to 2
// and leaves the age at 30; a fourth element is an error.
TEST(DeviceStoragePolicyJson, ReadsObjectsAndArraysWithDefaults) {
  const struct {
    const char *text;
    // Empty when parsing has to fail.
    std::optional<CachePolicy> read;
  } cases[] = {
      {"{\"max_total_mb\":2048,\"max_media_mb\":512,\"max_age_days\":30}", CachePolicy{}},
      {"{\"max_media_mb\":100}", CachePolicy{2048, 100, 30}},
      {"{\"max_age_days\":0,\"other\":[1]}", CachePolicy{2048, 512, 0}},
      {"{}", CachePolicy{}},
      {"[1,2]", CachePolicy{1, 2, 30}},
      {"[1,2,3]", CachePolicy{1, 2, 3}},
      {"[]", CachePolicy{}},
      {"[1,2,3,4]", std::nullopt},
      {"{\"max_media_mb\":1,\"max_media_mb\":2}", std::nullopt},
      {"{\"max_total_mb\":-1}", std::nullopt},
      {"{\"max_total_mb\":1.5}", std::nullopt},
      {"{\"max_total_mb\":null}", std::nullopt},
      {"[\"1\"]", std::nullopt},
      {"2048", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto &c : cases) {
    auto read = CachePolicy::from_json(c.text);
    if (c.read) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.read) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
  // Compared as exact text, so member order and the lack of spaces are part of the stored format.
  EXPECT_EQ(CachePolicy{}.to_json(),
            "{\"max_total_mb\":2048,\"max_media_mb\":512,\"max_age_days\":30}");
}

TEST_F(DeviceStorageTest, PolicyDefaultsUntilSetAndAnUnreadableRowIsNeverOverwritten) {
  auto policy = store().cache_policy();
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_EQ(*policy, CachePolicy{});
  // Reading the defaults must not write them: the table stays empty until a policy is set.
  EXPECT_EQ(one("SELECT count(*) FROM device_cache_policy"), 0);

  // Zero has to survive as zero and not turn into a default. The second number is the largest
  // uint64_t; passing through a double would round it up by one, so this also shows that the
  // digits are kept exactly.
  set_policy(0, 18446744073709551615ull, 7);
  EXPECT_EQ(texts("SELECT policy FROM device_cache_policy"),
            std::vector<std::string>{
                "{\"max_total_mb\":0,\"max_media_mb\":18446744073709551615,\"max_age_days\":7}"});
  policy = store().cache_policy();
  ASSERT_TRUE(policy);
  EXPECT_EQ(*policy, (CachePolicy{0, 18446744073709551615ull, 7}));

  // The repeated member makes the row unparsable, although it is still well-formed enough to look
  // like a policy.
  exec("UPDATE device_cache_policy SET policy = '{\"max_total_mb\":1,\"max_total_mb\":2}'");
  policy = store().cache_policy();
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error().kind(), StoreErrorKind::conversion);
  // Setting a policy fails as well while the stored row cannot be read, and the text checked next
  // is still the damaged one.
  EXPECT_FALSE(store().set_cache_policy(CachePolicy{}));
  EXPECT_EQ(one<std::string>("SELECT policy FROM device_cache_policy"),
            "{\"max_total_mb\":1,\"max_total_mb\":2}");
}

TEST_F(DeviceStorageTest, AnEntryGathersItsFileChunksAndVariants) {
  // The sizes all differ, so a wrong total tells which file was missed or added: 10 + 20 + 30 + 40
  // gives the 100 bytes expected below, and the other key's variants would make it 1100. Chunks
  // are found by the file's name plus ".chunks", variants by the storage key under media-hls.
  const fs::path file = cached("ab-clip.mp4", 10);
  cached("ab-clip.mp4.chunks/0.encrypted", 20);
  cached("ab-clip.mp4.chunks/1.encrypted", 30);
  cached("media-hls/file-7/720p/seg0.ts", 40);
  cached("media-hls/file-8/seg0.ts", 1000); // another key's variants
  add_attachment({.local_path = file.string(), .storage_key = "file-7", .mime_type = "video/mp4"});
  const auto entries = inventory();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, device_storage::video);
  EXPECT_EQ(paths_of(entries[0]),
            (std::vector<fs::path>{real(file), real(cache() / "ab-clip.mp4.chunks/0.encrypted"),
                                   real(cache() / "ab-clip.mp4.chunks/1.encrypted"),
                                   real(cache() / "media-hls/file-7/720p/seg0.ts")}));
  const auto measured = usage();
  EXPECT_EQ(measured.category_bytes[device_storage::video], 100u);
  EXPECT_EQ(measured.skipped_files, 0u);
  EXPECT_EQ(measured.freed_bytes, 0u);
}

// Eight rows lead to two entries. Each rejected row differs from the removable default in one
// field, so that field alone explains why it is absent.
TEST_F(DeviceStorageTest, OnlyRemovableRowsAreListedAndTheirFilesProtectOthers) {
  const fs::path shared = cached("shared.jpg", 5);
  const fs::path twice = cached("twice.jpg", 6);
  const fs::path plain = cached("plain.jpg", 7);
  // A running upload protects its file from a removable row that names it too.
  add_attachment({.local_path = shared.string(), .upload_status = "uploading"});
  add_attachment({.local_path = shared.string()});
  // Two removable rows on one file: listed once, for the first.
  add_attachment({.local_path = twice.string(), .mime_type = "image/jpeg"});
  add_attachment({.local_path = twice.string(), .mime_type = "audio/ogg"});
  // Not removable: not on the server, not sent, no fetchable key.
  const fs::path local_only = cached("local.jpg", 1);
  add_attachment({.local_path = local_only.string(), .server_message_id = std::nullopt});
  const fs::path unsent = cached("unsent.jpg", 1);
  add_attachment({.local_path = unsent.string(), .status = "sent_local"});
  const fs::path keyless = cached("keyless.jpg", 1);
  add_attachment({.local_path = keyless.string(), .storage_key = "blob-1"});
  // Listed despite the upper-case key prefix and the status "read", so neither of these rules a
  // row out.
  add_attachment({.local_path = plain.string(), .storage_key = "FILE-2", .status = "read"});

  const auto entries = inventory();
  ASSERT_EQ(entries.size(), 2u);
  // Entries come in the order their rows were added, and the image category shows that the first
  // of the two rows decided it.
  EXPECT_EQ(paths_of(entries[0]), std::vector<fs::path>{real(twice)});
  EXPECT_EQ(entries[0].category, device_storage::image);
  EXPECT_EQ(paths_of(entries[1]), std::vector<fs::path>{real(plain)});
}

// The first key would resolve to the existing file-1 folder if it were simply joined to media-hls.
// It must be refused for its form, not for where it ends up.
TEST_F(DeviceStorageTest, KeysThatCouldClimbNameNoVariantFolder) {
  cached("media-hls/file-1/seg.ts", 10);
  cached("media-hls/seg-at-top.ts", 10);
  for (const char *key : {"file-1/../file-1", "file-.", "file-1/x", "file-"}) {
    // The counter goes up with each added row, giving k0.png, k1.png and so on. A shared name
    // would fold the rows into one entry.
    const fs::path file = cached(std::string("k") + std::to_string(messages_added) + ".png", 3);
    add_attachment({.local_path = file.string(), .storage_key = key});
  }
  for (const auto &entry : inventory()) {
    // A single file directly in the cache folder means that no variant was attached to the row.
    ASSERT_EQ(entry.files.size(), 1u);
    EXPECT_EQ(entry.files[0].path.parent_path(), real(cache()));
  }
}

TEST_F(DeviceStorageTest, LinksInTheCacheAreNeitherFollowedNorCountedNorRemoved) {
  // The files outside are far larger than the 10-byte photo, so following a link would show at
  // once in the totals.
  const fs::path secret = write_file(outside() / "secret.bin", std::string(5000, 's'));
  write_file(outside() / "tree" / "deep.bin", std::string(7000, 'd'));
  const fs::path file = cached("photo.jpg", 10);
  fs::create_directories(cache() / "photo.jpg.chunks");
  fs::create_symlink(secret, cache() / "photo.jpg.chunks" / "0.encrypted");
  fs::create_directories(cache() / "media-hls");
  // The row added next has the default key file-1, which makes this link its variant folder.
  fs::create_directory_symlink(outside() / "tree", cache() / "media-hls" / "file-1");
  add_attachment({.local_path = file.string()});
  // A row whose local path is itself a link to a file outside.
  fs::create_symlink(secret, cache() / "link.jpg");
  add_attachment({.local_path = (cache() / "link.jpg").string(), .storage_key = "file-2"});

  const auto entries = inventory();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(paths_of(entries[0]), std::vector<fs::path>{real(file)});
  const auto measured = usage();
  EXPECT_EQ(measured.category_bytes[device_storage::image], 10u);
  // The usage walk does not follow the links out of the data folder either.
  EXPECT_EQ(counted_bytes(measured), regular_bytes_under(database.parent_path()));

  device_storage::Selection everything;
  everything.fill(true);
  auto cleaned = store().clean_device_cache(everything);
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  // With every category selected, the photo is the one file that may go; its 10 bytes are the
  // whole amount freed.
  EXPECT_EQ(cleaned->freed_bytes, 10u);
  EXPECT_EQ(file_bytes(secret), std::string(5000, 's'));
  EXPECT_TRUE(fs::exists(outside() / "tree" / "deep.bin"));
  // Asks about the link itself, which must still be there, and not about its target.
  EXPECT_TRUE(fs::is_symlink(cache() / "photo.jpg.chunks" / "0.encrypted"));
}

TEST_F(DeviceStorageTest, ALinkedOrMissingCacheRootIsAnEmptyCache) {
  const fs::path elsewhere = outside() / "files";
  const fs::path file = write_file(elsewhere / "photo.jpg", std::string(100, 'p'));
  // The path is built by hand because cached() would create the cache folder, and the link made
  // below needs that name to be free.
  add_attachment({.local_path = (cache() / "photo.jpg").string()});
  EXPECT_TRUE(inventory().empty()); // no cache folder at all
  fs::create_directory_symlink(elsewhere, cache());
  EXPECT_TRUE(inventory().empty());
  EXPECT_EQ(usage().category_bytes, (std::array<uint64_t, 6>{}));
  // Cleaning is tried both without a selection and with every category. Each must succeed as on an
  // empty cache and leave the linked folder's photo alone.
  auto cleaned = store().clean_device_cache(std::nullopt);
  ASSERT_TRUE(cleaned);
  device_storage::Selection everything;
  everything.fill(true);
  ASSERT_TRUE(store().clean_device_cache(everything));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(DeviceStorageTest, OtherLocalDataIsEverythingElseInTheAccountFolder) {
  const fs::path file = cached("photo.jpg", 300);
  add_attachment({.local_path = file.string()});
  // An uploading file is in the cache but not removable, so its 400 bytes stay out of the image
  // total and are counted as other data.
  const fs::path pending = cached("pending.jpg", 400);
  add_attachment({.local_path = pending.string(), .upload_status = "uploading"});
  const auto before = usage();
  EXPECT_EQ(before.category_bytes[device_storage::image], 300u);

  // Files of the account folder count as other data; the folder above it does not.
  write_file(database.parent_path() / "notes" / "n.txt", std::string(1234, 'n'));
  write_file(database.parent_path().parent_path() / "beside.txt", std::string(999, 'b'));
  const auto after = usage();
  // Compared as a difference, since the database's own size is part of the figure and not known in
  // advance.
  EXPECT_EQ(after.other_local_bytes, before.other_local_bytes + 1234);
  EXPECT_EQ(after.category_bytes, before.category_bytes);

  // Every regular file under the folder is either a category's or other data.
  EXPECT_EQ(counted_bytes(after), regular_bytes_under(database.parent_path()));
}

// The legacy database lives in the data folder that also holds every other account's folder.
class LegacyDatabaseUsageTest : public DeviceStorageTest {
protected:
  // Replaces the base set-up instead of extending it, because the database must be opened at the
  // legacy path. The keyring is installed before the database opens, and the chat can be added
  // only once it is open.
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    app_data = *services::try_app_data_directory();
    database = app_data / "data" / "messenger.sqlite3";
    db.emplace(open_ok(database));
    chat = add_chat("legacy");
  }
  fs::path app_data;
};

TEST_F(LegacyDatabaseUsageTest, CountsItsOwnFilesButNotOtherAccountsFolders) {
  const fs::path file = cached("photo.jpg", 300);
  add_attachment({.local_path = file.string()});
  const auto before = usage();
  EXPECT_EQ(before.category_bytes[device_storage::image], 300u);

  // These 11000 bytes lie below the legacy database's own folder, yet must not change its figure.
  write_file(app_data / "data" / "accounts" / "9" / "messenger.sqlite3", std::string(5000, 'o'));
  write_file(app_data / "data" / "accounts" / "9" / "files" / "x.jpg", std::string(6000, 'o'));
  EXPECT_EQ(usage().other_local_bytes, before.other_local_bytes);

  // One file lies a level above the database folder and one beside the database. Both count: 100 +
  // 20 gives the 120 below.
  write_file(app_data / "settings.json", std::string(100, 's'));
  write_file(app_data / "data" / "active-account.json", std::string(20, 'a'));
  EXPECT_EQ(usage().other_local_bytes, before.other_local_bytes + 120);
}

TEST_F(DeviceStorageTest, TouchMarksOnlyFilesInsideTheCache) {
  const auto old = std::chrono::hours(24 * 100);
  const fs::path inside = cached("voice.ogg", 3, old);
  const fs::path target = write_file(outside() / "target.bin");
  set_times(target, old, old);
  fs::create_symlink(target, cache() / "link.bin");
  const auto times = [](const fs::path &path) {
    // stat() follows links, and whole seconds are enough here. The pair holds access time first,
    // then modification time.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return std::pair(info.st_atim.tv_sec, info.st_mtim.tv_sec);
  };
  const auto before_inside = times(inside);
  const auto before_target = times(target);

  // An outside path, a link leading there and a missing file: none may alter the target's times.
  device_storage::touch_cached_file(database, target);
  device_storage::touch_cached_file(database, cache() / "link.bin");
  device_storage::touch_cached_file(database, cache() / "missing.bin");
  EXPECT_EQ(times(target), before_target);

  // The extra "." shows that a path need not be in its simplest form to be recognised as inside
  // the cache.
  device_storage::touch_cached_file(database, cache() / "." / "voice.ogg");
  const auto after = times(inside);
  EXPECT_EQ(after.second, before_inside.second);
  // The file was last accessed 100 days ago, so a jump of more than 99 days leaves a day of slack.
  EXPECT_GT(after.first, before_inside.first + 24 * 3600 * 99);

  // The inventory now sees the file as just used.
  add_attachment({.local_path = inside.string(), .mime_type = "audio/ogg"});
  const auto entries = inventory();
  ASSERT_EQ(entries.size(), 1u);
  // The modification time is still 100 days old, so a recent result can come only from the access
  // time.
  EXPECT_GT(entries[0].used(), std::chrono::system_clock::now() - std::chrono::hours(1));
}

// A cached copy is named with 16 hex digits in either case, a dash and the recording's name, which
// is what comes back. That name needs "velmora-voice-" with its last dash and a lower-case ".ogg",
// but nothing is required between them.
TEST(DeviceStorageVoiceName, RecognisesCachedVoiceCopies) {
  const struct {
    const char *name;
    const char *recording;
  } cases[] = {
      {"0123456789abcdef-velmora-voice-42.ogg", "velmora-voice-42.ogg"},
      {"0123456789ABCDEF-velmora-voice-.ogg", "velmora-voice-.ogg"},
      {"0123456789abcde-velmora-voice-42.ogg", nullptr},   // 15 digits
      {"0123456789abcdef0-velmora-voice-42.ogg", nullptr}, // 17 digits
      {"0123456789abcdeg-velmora-voice-42.ogg", nullptr},
      {"0123456789abcdef-velmora-voice-42.OGG", nullptr},
      {"0123456789abcdef-velmora-voice.ogg", nullptr},
      {"0123456789abcdef-other-42.ogg", nullptr},
  };
  for (const auto &c : cases) {
    const auto recording = device_storage::voice_recording_name(c.name);
    if (c.recording) {
      ASSERT_TRUE(recording) << c.name;
      EXPECT_EQ(*recording, c.recording);
    } else {
      EXPECT_FALSE(recording) << c.name;
    }
  }
}

} // namespace
