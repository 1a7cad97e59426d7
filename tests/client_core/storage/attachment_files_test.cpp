/*
 * Checks what removing cached attachment files deletes and, above all, what it leaves alone. A
 * test builds a cache on disk, describes an attachment with cached(), passes it to remove() and
 * looks at the disk again. Three places belong to one attachment: the file, a folder beside it
 * with .chunks added to its name, and a folder under media-hls named after the storage key. The
 * table of UnsafeCase entries runs one test body over paths, links and keys that could lead out of
 * the cache. The last two tests call the helpers directly.
 */
#include "client_core/storage/attachment_files.hpp"

#include "common/confined_fs.hpp"
#include "rows_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using client_core::models::Attachment;
using velmora::testing::RowsTest;
namespace attachment_files = client_core::storage::attachment_files;

// Builds the attachment in memory only; no row is written. A row from add_row therefore counts as
// another one, even with the same path and key.
Attachment cached(const fs::path &path, std::optional<std::string> storage_key = std::nullopt,
                  int64_t id = 1000) {
  Attachment attachment;
  attachment.id = id;
  attachment.local_path = path.string();
  attachment.storage_key = std::move(storage_key);
  return attachment;
}

class CachedFileRemovalTest : public RowsTest {
protected:
  void SetUp() override {
    RowsTest::SetUp();
    outside_file = write_file(folder() / "outside" / "keep.txt", "not the cache's");
  }
  void remove(const std::vector<Attachment> &attachments,
              const std::vector<std::string> &keep = {}) {
    store().remove_cached_attachment_files_except(database, attachments, keep);
  }
  fs::path variants() const { return cache() / "media-hls"; }
  void add_row(const fs::path &path, std::optional<std::string> storage_key) {
    const int64_t chat = add_chat("other");
    const int64_t message = add_message(chat, 1);
    auto statement = store().connection().prepare(
        "INSERT INTO attachments (message_id, file_name, mime_type, local_path, storage_key, "
        "created_at) VALUES (?1, 'f', 'x', ?2, ?3, 1)");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind_all(message, path.string(), storage_key));
    ASSERT_TRUE(statement->execute());
  }
  fs::path outside_file;

public:
  // For the case table below, which builds its cache from outside the class.
  fs::path base() const { return folder(); }
  fs::path files() const { return cache(); }
  fs::path database_folder() const { return database.parent_path(); }
  static fs::path put(const fs::path &path) { return write_file(path); }
};

TEST_F(CachedFileRemovalTest, RemovesFileChunksAndVariants) {
  const fs::path file = write_file(cache() / "ab12-photo.jpg");
  write_file(cache() / "ab12-photo.jpg.chunks" / "0.encrypted");
  write_file(variants() / "key_1" / "720p" / "playlist.m3u8");
  write_file(variants() / "other" / "playlist.m3u8");
  // The storage key is trimmed and its slash replaced, so " key/1 " leads to the folder key_1.
  remove({cached(file, " key/1 ")});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(cache() / "ab12-photo.jpg.chunks"));
  EXPECT_FALSE(fs::exists(variants() / "key_1"));
  EXPECT_TRUE(fs::exists(variants() / "other" / "playlist.m3u8"));
}

TEST_F(CachedFileRemovalTest, AKeptPathKeepsEverythingOfItsAttachment) {
  const fs::path file = write_file(cache() / "voice.ogg");
  write_file(cache() / "voice.ogg.chunks" / "0.encrypted");
  write_file(variants() / "k" / "playlist.m3u8");
  // The keep entry has spaces before and a newline after it and must still match. One kept path
  // holds back the chunks and the variants too, though the list names neither.
  remove({cached(file, "k")}, {"  " + file.string() + "\n"});
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(cache() / "voice.ogg.chunks" / "0.encrypted"));
  EXPECT_TRUE(fs::exists(variants() / "k"));
}

// What a file operation on the media cache must never do, case by case.
struct UnsafeCase {
  const char *name;
  // Builds the cache and returns the attachment whose files are removed.
  Attachment (*plant)(CachedFileRemovalTest &test);
  // What must still exist afterwards, relative to the test folder.
  std::vector<std::string> survivors;
  // What must be gone afterwards, by the same kind of path; an empty list checks nothing.
  std::vector<std::string> removed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const UnsafeCase &c, std::ostream *out) { *out << c.name; }

class UnsafeCacheCase : public CachedFileRemovalTest,
                        public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeCacheCase, StaysInsideTheCacheAndNeverFollowsALink) {
  const Attachment attachment = GetParam().plant(*this);
  remove({attachment});
  // symlink_status looks at the link itself. Plain exists(path) follows it, so a link left with no
  // target would look removed.
  for (const std::string &survivor : GetParam().survivors)
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder() / survivor))) << survivor;
  for (const std::string &gone : GetParam().removed)
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / gone))) << gone;
  EXPECT_TRUE(fs::exists(outside_file));
}

// The paths in the lists start at the test folder, where data/files is the cache. The planting
// lambdas capture nothing, as they have to convert to a plain function pointer. The case names
// become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeCacheCase,
    ::testing::Values(UnsafeCase{"PathOutsideTheRoot",
                                 [](CachedFileRemovalTest &t) {
                                   // The key and the path are judged apart: the path leads outside
                                   // and is left alone, while the variants of k lie in the cache
                                   // and go.
                                   t.put(t.files() / "media-hls" / "k" / "playlist.m3u8");
                                   t.put(t.base() / "outside" / "keep.txt.chunks" / "0");
                                   return cached(t.base() / "outside" / "keep.txt", "k");
                                 },
                                 {"outside/keep.txt", "outside/keep.txt.chunks/0"},
                                 {"data/files/media-hls/k"}},
                      UnsafeCase{"DotDotInThePath",
                                 [](CachedFileRemovalTest &t) {
                                   t.put(t.files() / "x");
                                   // Two steps up from data/files is the test folder, so the path
                                   // begins inside the cache by its text but ends at
                                   // outside/keep.txt.
                                   return cached(t.files() / ".." / ".." / "outside" / "keep.txt");
                                 },
                                 {"data/files/x"},
                                 {}},
                      UnsafeCase{"LinkToAFileOutside",
                                 [](CachedFileRemovalTest &t) {
                                   fs::create_directories(t.files());
                                   // As the attachment's own file, a link is not even unlinked:
                                   // link.bin has to survive along with its target.
                                   fs::create_symlink(t.base() / "outside" / "keep.txt",
                                                      t.files() / "link.bin");
                                   return cached(t.files() / "link.bin");
                                 },
                                 {"data/files/link.bin"},
                                 {}},
                      UnsafeCase{"ChunkFolderIsALinkOutside",
                                 [](CachedFileRemovalTest &t) {
                                   const fs::path file = t.put(t.files() / "f.bin");
                                   // Here the link itself goes, but removal must not go through
                                   // it: a recursive delete that followed it would empty outside.
                                   fs::create_directory_symlink(t.base() / "outside",
                                                                t.files() / "f.bin.chunks");
                                   return cached(file);
                                 },
                                 {},
                                 {"data/files/f.bin", "data/files/f.bin.chunks"}},
                      UnsafeCase{"VariantFolderIsALinkOutside",
                                 [](CachedFileRemovalTest &t) {
                                   fs::create_directories(t.files() / "media-hls");
                                   fs::create_directory_symlink(t.base() / "outside",
                                                                t.files() / "media-hls" / "k");
                                   // A path outside the cache leaves the storage key as the only
                                   // thing to act on.
                                   return cached("/nowhere", "k");
                                 },
                                 {"data/files/media-hls"},
                                 {"data/files/media-hls/k"}},
                      UnsafeCase{"VariantsFolderItselfIsALink",
                                 [](CachedFileRemovalTest &t) {
                                   // Through the link, media-hls/k would be outside/k. Unlike a
                                   // link in the place of one key's folder, a link in the place of
                                   // media-hls stays, and nothing behind it is touched.
                                   fs::create_directories(t.base() / "outside" / "k");
                                   fs::create_directories(t.files());
                                   fs::create_directory_symlink(t.base() / "outside",
                                                                t.files() / "media-hls");
                                   return cached("/nowhere", "k");
                                 },
                                 {"outside/k", "data/files/media-hls"},
                                 {}},
                      UnsafeCase{"CacheRootIsALink",
                                 [](CachedFileRemovalTest &t) {
                                   t.put(t.base() / "outside" / "f.bin");
                                   fs::create_directories(t.database_folder());
                                   fs::create_directory_symlink(t.base() / "outside", t.files());
                                   return cached(t.files() / "f.bin");
                                 },
                                 {"outside/f.bin", "data/files"},
                                 {}},
                      UnsafeCase{"DotKeyCannotNameTheVariantsFolder",
                                 [](CachedFileRemovalTest &t) {
                                   t.put(t.files() / "media-hls" / "k" / "playlist.m3u8");
                                   // media-hls joined with "." is media-hls itself, so using the
                                   // key unchanged would delete the variants of all attachments.
                                   return cached("/nowhere", ".");
                                 },
                                 {"data/files/media-hls/k/playlist.m3u8"},
                                 {}},
                      UnsafeCase{"DotDotKeyCannotNameTheVariantsFolder",
                                 [](CachedFileRemovalTest &t) {
                                   t.put(t.files() / "media-hls" / "k" / "playlist.m3u8");
                                   t.put(t.files() / "x.bin");
                                   // media-hls/.. is the cache root; x.bin stands there to show
                                   // that the root was not emptied.
                                   return cached("/nowhere", "..");
                                 },
                                 {"data/files/media-hls/k/playlist.m3u8", "data/files/x.bin"},
                                 {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CachedFileRemovalTest, AFileAnotherRowStillNamesStays) {
  // Voice copies merged into one file: two rows, one path.
  const fs::path shared = write_file(cache() / "voice.ogg");
  write_file(cache() / "voice.ogg.chunks" / "0.encrypted");
  write_file(variants() / "shared-key" / "playlist.m3u8");
  // No keep list is given below, so this row alone protects the file, its chunks and its variants.
  add_row(shared, "shared-key");
  remove({cached(shared, "shared-key")});
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_TRUE(fs::exists(cache() / "voice.ogg.chunks" / "0.encrypted"));
  EXPECT_TRUE(fs::exists(variants() / "shared-key"));
}

TEST_F(CachedFileRemovalTest, MissingCacheDoesNothing) {
  remove({cached(cache() / "f.bin", "k")});
  // Removal must not create the cache folder on its way to finding nothing.
  EXPECT_FALSE(fs::exists(cache()));
}

TEST(VariantFolderName, IsTheCachesOwnName) {
  EXPECT_EQ(attachment_files::variant_folder_name(" a/b "), "a_b");
  // A key that leaves no usable name falls back to media, which also keeps "." and ".." from
  // acting as path steps.
  EXPECT_EQ(attachment_files::variant_folder_name("___"), "media");
  EXPECT_EQ(attachment_files::variant_folder_name("."), "media");
  EXPECT_EQ(attachment_files::variant_folder_name(".."), "media");
  EXPECT_EQ(attachment_files::variant_folder_name(std::string(200, 'q')), std::string(96, 'q'));
}

TEST(RemoveWithRetry, ANameThatIsNotOneEntryTouchesNothing) {
  const fs::path parent = velmora::testing::test_folder() / "p";
  fs::create_directories(parent / "a" / "b");
  auto folder = common::confined_fs::Folder::open(parent);
  ASSERT_TRUE(folder);
  // a/b exists, so its loss would show that the name was taken as a path; ".." would reach the
  // folder above p, and "." p itself.
  for (const char *name : {"", ".", "..", "a/b"}) {
    attachment_files::remove_with_retry(*folder, name);
    EXPECT_TRUE(fs::exists(parent / "a" / "b")) << name;
  }
}

} // namespace
