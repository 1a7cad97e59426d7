/*
 * Exercises the cleanup of the device cache: which files the limits or a chosen category remove,
 * and what the result reports. Tests create cached files with set sizes and ages, add attachment
 * rows that point at them, run clean() and then check the disk and the byte counts. Without a
 * selection the cleanup follows the policy and merges identical voice copies; with one it clears
 * the chosen categories. Further tests swap files for links, folders and pipes, or hold them in
 * use, to show what has to be left alone.
 */
#include <fcntl.h>
#include <stdlib.h>

#include <limits>

#include "device_storage_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace device_storage = client_core::storage::device_storage;
using namespace std::chrono_literals;
using velmora::testing::AttachmentRow;
using velmora::testing::DeviceStorageTest;

constexpr std::size_t mib = 1048576;
constexpr auto day = std::chrono::hours(24);

// The empty braces set every category to false before the one is switched on.
device_storage::Selection only(std::size_t category) {
  device_storage::Selection selection{};
  selection[category] = true;
  return selection;
}

class CacheCleanupTest : public DeviceStorageTest {
protected:
  // One removable attachment with one cached file.
  fs::path entry(const std::string &name, std::size_t size, std::chrono::seconds age,
                 const std::string &mime = "image/png") {
    // The row is what gives the file its category, through its mime type, so the file and the row
    // are made together.
    const fs::path file = cached(name, size, age);
    add_attachment({.local_path = file.string(), .mime_type = mime});
    return file;
  }
  // Passing nullopt runs the automatic cleanup under the policy; a selection clears the categories
  // it names.
  device_storage::DeviceStorageUsage clean(std::optional<device_storage::Selection> selection) {
    auto cleaned = store().clean_device_cache(selection);
    EXPECT_TRUE(cleaned) << cleaned.error().message();
    return cleaned ? *cleaned : device_storage::DeviceStorageUsage{};
  }
};

TEST_F(CacheCleanupTest, RecentlyUsedEntriesStayInTheAutomaticCleanupOnly) {
  // The arguments are the total limit in MiB, the media limit in MiB and the age limit in days; 0
  // switches a limit off.
  set_policy(1, 1, 1);
  const fs::path recent = entry("recent.png", 3 * mib, 200s);
  const fs::path old = entry("old.png", 3 * mib, 2 * day);
  const auto automatic = clean(std::nullopt);
  // Used 200 seconds ago, so it stays although its 3 MiB alone exceed the limit of 1 MiB.
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(automatic.freed_bytes, 3 * mib);
  // category_bytes tells what is left after the cleanup, while freed_bytes tells what was removed.
  EXPECT_EQ(automatic.category_bytes[device_storage::image], 3 * mib);

  // A choice made by category also takes the recently used file.
  const auto selected = clean(only(device_storage::image));
  EXPECT_FALSE(fs::exists(recent));
  EXPECT_EQ(selected.freed_bytes, 3 * mib);
  EXPECT_EQ(selected.category_bytes[device_storage::image], 0u);
}

TEST_F(CacheCleanupTest, AFileTouchedRecentlyKeepsItsEntry) {
  // At 3 MiB and 10 days the file breaks the limits if only its modification time is looked at.
  set_policy(1, 1, 1);
  const fs::path file = entry("voice.png", 3 * mib, 10 * day);
  // Accessed a minute ago, modified long ago: the later time counts.
  set_times(file, 10 * day, 60s);
  clean(std::nullopt);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(CacheCleanupTest, NoLimitsRemoveNothing) {
  set_policy(0, 0, 0);
  const fs::path a = entry("a.png", 2 * mib, 1000 * day);
  const fs::path b = entry("b.bin", 2 * mib, 1000 * day, "application/zip");
  const auto result = clean(std::nullopt);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_EQ(result.freed_bytes, 0u);
  EXPECT_EQ(result.skipped_files, 0u);
}

TEST_F(CacheCleanupTest, TheTotalLimitRemovesOldestFirstUntilWithinIt) {
  // The three files make 3 MiB. Removing the oldest leaves 2, the next leaves 1, which is within
  // the limit, so the newest stays. None is older than 30 days, so the age limit plays no part.
  set_policy(1, 0, 30);
  const fs::path oldest = entry("1.png", mib, 3 * day);
  const fs::path middle = entry("2.png", mib, 2 * day);
  const fs::path newest = entry("3.png", mib, 1 * day);
  const auto result = clean(std::nullopt);
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_FALSE(fs::exists(middle));
  EXPECT_TRUE(fs::exists(newest));
  EXPECT_EQ(result.freed_bytes, 2 * mib);
  EXPECT_EQ(result.category_bytes[device_storage::image], mib);
}

TEST_F(CacheCleanupTest, TheAgeLimitGoesOnThroughEveryOldEntry) {
  // The files add up to 30 bytes, far below 100 MiB, so only age can remove them. The pass must
  // not stop because the size already fits: 31 and 400 days are both over 30, and 29 is not.
  set_policy(100, 100, 30);
  const fs::path young = entry("young.png", 10, 29 * day);
  const fs::path old1 = entry("old1.png", 10, 31 * day);
  const fs::path old2 = entry("old2.bin", 10, 400 * day, "application/pdf");
  clean(std::nullopt);
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(old1));
  EXPECT_FALSE(fs::exists(old2));
}

TEST_F(CacheCleanupTest, OtherFilesNeverCountAgainstTheMediaLimit) {
  // Only media is limited here. The video and the photo make 2.5 MiB, and removing the older video
  // leaves 0.5. The document is older and larger than both but is no media, so it neither counts
  // nor goes.
  set_policy(0, 1, 0);
  const fs::path document = entry("doc.pdf", 3 * mib, 10 * day, "application/pdf");
  const fs::path video = entry("clip.mp4", 2 * mib, 5 * day, "video/mp4");
  const fs::path photo = entry("photo.png", mib / 2, 1 * day);
  const auto result = clean(std::nullopt);
  EXPECT_TRUE(fs::exists(document));
  EXPECT_FALSE(fs::exists(video));
  EXPECT_TRUE(fs::exists(photo)); // the media total is back within 1 MiB
  EXPECT_EQ(result.category_bytes[device_storage::other], 3 * mib);
}

TEST_F(CacheCleanupTest, HugeLimitsMeanNoLimitInsteadOfOverflowing) {
  // 2^44 MiB does not fit in 64-bit bytes: no total limit; the media and age products saturate.
  set_policy(17592186044416ull, 17592186044416ull, 213503982334601ull);
  const fs::path file = entry("a.png", mib, 1000 * day);
  clean(std::nullopt);
  EXPECT_TRUE(fs::exists(file));
}

// Sparse files may claim sizes whose sum passes 64 bits: the sums stay at the largest value.
TEST_F(CacheCleanupTest, SizesWhoseSumPassesSixtyFourBitsSaturate) {
  // 2^63 - 1, the largest size that a signed 64-bit file offset can express.
  constexpr uint64_t largest = std::numeric_limits<int64_t>::max();
  // Makes a file that claims `size` bytes without having them written. The times are set again
  // after the resize, which would otherwise leave a fresh modification time. An empty path tells
  // the caller that the file system refused the size.
  const auto sparse = [&](const std::string &name, uint64_t size, std::chrono::seconds age) {
    const fs::path file = cached(name, 0, age);
    std::error_code error;
    fs::resize_file(file, size, error);
    set_times(file, age, age);
    return error ? fs::path() : file;
  };
  std::optional<fs::path> shm;
  if (sparse("probe.bin", largest, 1s).empty()) {
    // The test folder's file system does not allow such files; tmpfs does.
    std::string shm_template = "/dev/shm/velmora-sizes-XXXXXX";
    // mkdtemp writes the real folder name over the X's, so the string holds a usable path
    // afterwards.
    if (::mkdtemp(shm_template.data()) == nullptr) GTEST_SKIP() << "no tmpfs for sparse files";
    shm = shm_template;
    // The store is closed before `database` is pointed at the new folder and opened again. The new
    // database has no rows yet, so the chat for the attachments has to be added once more.
    db.reset();
    database = *shm / "data" / "messenger.sqlite3";
    db.emplace(open_ok(database));
    chat = add_chat("storage");
    if (sparse("probe.bin", largest, 1s).empty()) {
      // The store is closed before its folder is deleted, so no open database loses its files.
      db.reset();
      fs::remove_all(*shm);
      GTEST_SKIP() << "no file system for sparse files of 2^63 bytes";
    }
  }
  const fs::path first = sparse("first.png", largest, 3 * day);
  const fs::path second = sparse("second.png", largest, 2 * day);
  const fs::path small = sparse("small.png", 3, 1 * day);
  for (const fs::path &file : {first, second, small})
    add_attachment({.local_path = file.string()});
  // A total limit of 1 MiB: both huge files have to go, and the 3 bytes of the small one fit.
  set_policy(1, 0, 0);

  // 2 × (2^63 - 1) + 3 would wrap to 1 byte and look within every limit.
  EXPECT_EQ(usage().category_bytes[device_storage::image], std::numeric_limits<uint64_t>::max());
  const auto result = clean(std::nullopt);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::exists(small));
  // 2 × (2^63 - 1) is 2^64 - 2, which still fits in 64 unsigned bits, so this sum is exact and not
  // the capped value.
  EXPECT_EQ(result.freed_bytes, 2 * largest);
  // Subtracting the freed bytes from the capped total would give 1. The 3 shows that the figure is
  // the real sum of what is left.
  EXPECT_EQ(result.category_bytes[device_storage::image], 3u);
  if (shm) {
    db.reset();
    fs::remove_all(*shm);
  }
}

TEST_F(CacheCleanupTest, ASelectionClearsOnlyItsCategoriesWithChunksButNoFolders) {
  const fs::path photo = entry("photo.png", 10, 1s);
  const fs::path voice = cached("v.ogg", 20, 1s);
  add_attachment({.local_path = voice.string(), .mime_type = "audio/ogg", .message_type = "voice"});
  // This chunk has no row of its own. It is counted with v.ogg through the folder name, so the
  // freed bytes are 20 + 30 = 50.
  cached("v.ogg.chunks/0.encrypted", 30, 1s);
  const auto result = clean(only(device_storage::voice));
  EXPECT_TRUE(fs::exists(photo));
  EXPECT_FALSE(fs::exists(voice));
  EXPECT_FALSE(fs::exists(cache() / "v.ogg.chunks" / "0.encrypted"));
  // Only files are removed; the emptied chunk folder stays.
  EXPECT_TRUE(fs::is_directory(cache() / "v.ogg.chunks"));
  EXPECT_EQ(result.freed_bytes, 50u);
}

TEST_F(CacheCleanupTest, FilesThatChangedSinceTheInventoryAreSkipped) {
  const fs::path gone = cached("gone.png", 10);
  const fs::path linked = cached("linked.png", 10);
  const fs::path foldered = cached("foldered.png", 10);
  const fs::path kept = cached("kept.png", 10);
  for (const fs::path &file : {gone, linked, foldered, kept})
    add_attachment({.local_path = file.string()});
  // The inventory has to be taken before the files are swapped below: the removal then works from
  // entries that no longer match the disk.
  const auto entries = inventory();
  ASSERT_EQ(entries.size(), 4u);

  const fs::path target = write_file(outside() / "target.png", "outside");
  fs::remove(gone);
  fs::remove(linked);
  // The name now leads out of the cache, and a removal that followed it would destroy the target.
  fs::create_symlink(target, linked);
  fs::remove(foldered);
  // Puts a folder with content where the inventory saw a plain file.
  write_file(foldered / "inner.bin");

  const auto root = fs::canonical(cache());
  device_storage::RemovalTally tally;
  for (const auto &cache_entry : entries) {
    const auto part = device_storage::remove_entry_files(root, cache_entry);
    tally.freed_bytes += part.freed_bytes;
    tally.skipped_files += part.skipped_files;
  }
  // The missing file, the link and the folder are skipped; the 10 freed bytes come from kept.png
  // alone.
  EXPECT_EQ(tally.skipped_files, 3u);
  EXPECT_EQ(tally.freed_bytes, 10u);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(file_bytes(target), "outside");
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::exists(foldered / "inner.bin"));

  // Without a cache root every file is skipped.
  EXPECT_EQ(device_storage::remove_entry_files(std::nullopt, entries[0]).skipped_files, 1u);
}

class VoiceDeduplicationTest : public CacheCleanupTest {
protected:
  void SetUp() override {
    CacheCleanupTest::SetUp();
    set_policy(0, 0, 0); // only the de-duplication removes anything
  }
  // The default age of 600 seconds is old enough for a copy to be merged. The times are set after
  // writing, since the write itself stamps the current time.
  fs::path voice_copy(const std::string &name, const std::string &content,
                      std::chrono::seconds age = 600s) {
    const fs::path path = write_file(cache() / name, content);
    set_times(path, age, age);
    return path;
  }
  std::vector<std::string> local_paths() {
    return texts("SELECT local_path FROM attachments ORDER BY id");
  }
};

TEST_F(VoiceDeduplicationTest, IdenticalCopiesBecomeOneAndRowsFollow) {
  // Copies of one recording share the part from the first dash on and differ in the 16 hex digits
  // before it. Both letter cases count as digits, hence "bB".
  const std::string name = "-velmora-voice-rec1.ogg";
  const fs::path first = voice_copy("00000000000000aa" + name, "same bytes");
  const fs::path second = voice_copy("00000000000000bB" + name, "same bytes");
  const fs::path third = voice_copy("ffffffffffffffff" + name, "same bytes");
  add_attachment({.local_path = second.string(), .mime_type = "audio/ogg"});
  // The leading space checks that a padded path in a row is still recognised and rewritten.
  add_attachment({.local_path = " " + third.string(), .mime_type = "audio/ogg"});
  // The copy that is kept has the last row but the first name in order, so the choice does not
  // follow the order of the rows.
  add_attachment({.local_path = first.string(), .mime_type = "audio/ogg"});

  const auto result = clean(std::nullopt);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists(third));
  EXPECT_EQ(result.freed_bytes, 2 * std::string("same bytes").size());
  // The rows receive the resolved path of the kept file, which can differ from the path they were
  // added with.
  const std::string kept = fs::canonical(first).string();
  EXPECT_EQ(local_paths(), (std::vector<std::string>{kept, kept, kept}));
}

TEST_F(VoiceDeduplicationTest, OnlyTrueSettledCopiesAreMerged) {
  const std::string name = "-velmora-voice-rec2.ogg";
  // Each case misses one condition for merging: contents of equal length that differ in the last
  // letter, 15 digits instead of 16, an x between the digits and the dash, a copy only 100 seconds
  // old, and a copy whose attachment is still uploading.
  const struct {
    const char *name;
    std::vector<std::pair<std::string, std::chrono::seconds>> copies; // prefix, age
    std::vector<std::string> contents;
    std::string pending_prefix;
  } cases[] = {
      {"equal size, different content",
       {{"1111111111111111", 600s}, {"2222222222222222", 600s}},
       {"abcd", "abce"},
       ""},
      {"15 digits", {{"111111111111111", 600s}, {"222222222222222", 600s}}, {"same", "same"}, ""},
      {"first dash elsewhere",
       {{"1111111111111111x", 600s}, {"2222222222222222x", 600s}},
       {"same", "same"},
       ""},
      {"too young", {{"1111111111111111", 600s}, {"2222222222222222", 100s}}, {"same", "same"}, ""},
      {"pending copy",
       {{"1111111111111111", 600s}, {"2222222222222222", 600s}},
       {"same", "same"},
       "2222222222222222"},
  };
  for (const auto &c : cases) {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < c.copies.size(); ++i)
      paths.push_back(voice_copy(c.copies[i].first + name, c.contents[i], c.copies[i].second));
    if (!c.pending_prefix.empty())
      add_attachment({.local_path = (cache() / (c.pending_prefix + name)).string(),
                      .mime_type = "audio/ogg",
                      .upload_status = "uploading"});
    const auto result = clean(std::nullopt);
    EXPECT_EQ(result.freed_bytes, 0u) << c.name;
    for (const fs::path &path : paths) {
      EXPECT_TRUE(fs::exists(path)) << c.name << ": " << path;
      // Later cases use the same names again, so the files and then the rows are removed before
      // the next round.
      fs::remove(path);
    }
    exec("DELETE FROM attachments");
  }
}

TEST_F(VoiceDeduplicationTest, ACopyBehindALinkOrInASubfolderIsLeftAlone) {
  const std::string name = "-velmora-voice-rec3.ogg";
  const fs::path real_copy = voice_copy("1111111111111111" + name, "same");
  const fs::path target = write_file(outside() / ("2222222222222222" + name), "same");
  set_times(target, 600s, 600s);
  // Inside the cache this name looks like a second copy with equal content, but it is a link to a
  // file outside.
  fs::create_symlink(target, cache() / ("2222222222222222" + name));
  // Its prefix of zeros sorts first, so if subfolders were searched, this copy would be the one to
  // keep and real_copy would be removed.
  const fs::path nested = write_file(cache() / "sub" / ("0000000000000000" + name), "same");
  set_times(nested, 600s, 600s);
  const auto result = clean(std::nullopt);
  EXPECT_EQ(result.freed_bytes, 0u);
  EXPECT_TRUE(fs::exists(real_copy));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::exists(nested));
}

TEST_F(VoiceDeduplicationTest, APipeAmongTheCopiesIsNeverOpened) {
  const std::string name = "-velmora-voice-rec4.ogg";
  // An empty file, so a pipe that reports size 0 cannot be ruled out by a difference in size.
  voice_copy("1111111111111111" + name, "");
  const fs::path pipe = cache() / ("2222222222222222" + name);
  // Opening a pipe for reading normally blocks until a writer appears, so a cleanup that compared
  // its content would hang here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto result = clean(std::nullopt);
  EXPECT_EQ(result.freed_bytes, 0u);
  EXPECT_TRUE(fs::exists(pipe));
}

} // namespace

namespace {

TEST_F(CacheCleanupTest, AFileHeldInUseIsSkippedUntilLetGo) {
  set_policy(1, 1, 1);
  const fs::path held = entry("held.png", 3 * mib, 2 * day);
  const fs::path other = entry("other.png", 3 * mib, 2 * day);
  {
    // The holds end with this block, so the cleanup after it finds the file free.
    auto in_use = device_storage::FileInUse::hold(held);
    ASSERT_TRUE(in_use) << in_use.error().message();
    // A second reader holds it as well.
    auto also = device_storage::FileInUse::hold(held);
    ASSERT_TRUE(also) << also.error().message();
    // Without the holds this selection would clear both pictures. The held one is counted as
    // skipped, and only the 3 MiB of the other are freed.
    const auto result = clean(only(device_storage::image));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(result.skipped_files, 1u);
    EXPECT_EQ(result.freed_bytes, 3 * mib);
  }
  // Now the automatic cleanup can take the file: it is 2 days old against a limit of 1, and 3 MiB
  // against 1.
  const auto result = clean(std::nullopt);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(result.skipped_files, 0u);
  // Nothing to hold: a missing file and a folder are refused.
  EXPECT_FALSE(device_storage::FileInUse::hold(held));
  EXPECT_FALSE(device_storage::FileInUse::hold(cache()));
}

} // namespace
