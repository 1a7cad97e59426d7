/*
 * Pins down the emoji catalogue, its word search and the list of recently used emojis, from single
 * entries up to the JSON file on disk. The catalogue tests come first because the list tests lean
 * on them: recording and normalizing accept only glyphs that the catalogue holds, byte for byte.
 * List tests build a list through record() or straight from entries, then check its order, limits
 * and merging. File tests work inside the test folder and send lists through save() and load(),
 * covering missing, damaged, oversized and half-saved files.
 */
#include "client_core/emoji.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "support/kill_at_step.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace client_core::emoji;

namespace {

// A file that cannot be opened gives an empty string, so a comparison with expected contents fails
// instead of throwing.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Replaces any earlier contents. The stream closes on return, so the bytes are in the file before
// a following load() opens it.
void write_file(const fs::path &path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

// Returns a reference into the catalogue itself. An unknown name throws, which fails the calling
// test rather than handing back a wrong entry.
const Emoji &find_by_name(std::string_view name) {
  for (const Emoji &entry : CATALOGUE)
    if (entry.short_name == name) return entry;
  throw std::runtime_error("no catalogue entry " + std::string(name));
}

const std::string kGrinning = "\xF0\x9F\x98\x80";        // U+1F600
const std::string kSmiling = "\xE2\x98\xBA\xEF\xB8\x8F"; // U+263A U+FE0F
const std::string kThumbsUp = "\xF0\x9F\x91\x8D";        // U+1F44D

TEST(EmojiCatalogue, OrderCategoriesAndCounts) {
  std::set<std::string_view> glyphs;
  std::vector<std::pair<int, int>> runs; // category, entries, in catalogue order
  for (const Emoji &entry : CATALOGUE) {
    // insert() reports false for a glyph already seen, so two entries sharing one glyph fail here.
    EXPECT_TRUE(glyphs.insert(entry.glyph).second) << entry.short_name;
    EXPECT_FALSE(entry.short_name.empty());
    EXPECT_FALSE(entry.keywords[0].empty()) << entry.short_name;
    // A new run starts whenever the category changes, so a category split over two places shows up
    // twice: categories 1, 1, 2, 1 would give {1,2}, {2,1}, {1,1} and fail the comparison.
    if (runs.empty() || runs.back().first != entry.category) runs.emplace_back(entry.category, 0);
    ++runs.back().second;
  }
  // Category 6 stands before 5 because this is catalogue order, not numeric order. Adding or
  // removing an entry means changing its count here.
  const std::vector<std::pair<int, int>> expected = {
      {1, 168}, {2, 2260}, {3, 153}, {4, 135}, {6, 218}, {5, 85}, {7, 262}, {8, 223}, {9, 269}};
  EXPECT_EQ(runs, expected);
  EXPECT_EQ(CATALOGUE.front().glyph, kGrinning);
  EXPECT_EQ(CATALOGUE.front().short_name, "grinning face");
}

TEST(EmojiCatalogue, HoldsFullyQualifiedAndNewerSequences) {
  EXPECT_TRUE(in_catalogue(kSmiling));
  EXPECT_FALSE(in_catalogue("\xE2\x98\xBA")); // without U+FE0F
  // A skin tone variant is an entry of its own: the base glyph followed directly by the tone's
  // bytes.
  EXPECT_TRUE(in_catalogue(kThumbsUp + "\xF0\x9F\x8F\xBB"));
  EXPECT_EQ(find_by_name("thumbs up: light skin tone").glyph, kThumbsUp + "\xF0\x9F\x8F\xBB");
  // Sequences of the newest emoji version.
  EXPECT_EQ(find_by_name("phoenix").glyph, "\xF0\x9F\x90\xA6\xE2\x80\x8D\xF0\x9F\x94\xA5");
  EXPECT_EQ(find_by_name("head shaking vertically").category, 1);
  EXPECT_EQ(find_by_name("man running facing right: dark skin tone").category, 2);
  EXPECT_EQ(find_by_name("flag: ukraine").category, 9);
  // Names are lower case.
  for (const Emoji &entry : CATALOGUE)
    for (const char c : entry.short_name)
      ASSERT_FALSE(c >= 'A' && c <= 'Z') << entry.short_name;
}

TEST(EmojiSearch, MatchesEveryWordInNameKeywordsOrGlyph) {
  const Emoji &grinning = CATALOGUE.front();
  // The words are in the opposite order to the name "grinning face" and in mixed case, so neither
  // order nor case may matter.
  EXPECT_TRUE(grinning.matches("Face GRIN"));
  EXPECT_TRUE(grinning.matches("улыбка"));
  // The same Russian word matches in lower and upper case, so case folding cannot stop at ASCII.
  EXPECT_TRUE(grinning.matches("УЛЫБКА лицо"));
  EXPECT_TRUE(grinning.matches(""));
  // A query of spaces holds no words, so nothing can rule the entry out.
  EXPECT_TRUE(grinning.matches("   "));
  EXPECT_TRUE(grinning.matches(kGrinning));
  // "face" alone would match; the one word that does not is enough to reject the entry.
  EXPECT_FALSE(grinning.matches("face cat"));
  EXPECT_FALSE(grinning.matches("grinning\xC2\xA0zzz")); // a no-break space separates words
  EXPECT_FALSE(find_by_name("cat face").matches("grin"));
}

TEST(RecentEmojis, RecordCountsAndMovesToTheFront) {
  RecentEmojis recent;
  recent.record(kGrinning, 100);
  recent.record(kThumbsUp, 150);
  // The second use updates the existing entry: its count goes from 1 to 2, its time from 100 to
  // 200, and it passes the thumbs up used at 150.
  recent.record(kGrinning, 200);
  ASSERT_EQ(recent.entries.size(), 2u);
  EXPECT_EQ(recent.entries[0], (RecentEmoji{kGrinning, 2, 200}));
  EXPECT_EQ(recent.entries[1], (RecentEmoji{kThumbsUp, 1, 150}));

  // Comparing with a full copy shows that a refused glyph changes neither order, counts nor times.
  const RecentEmojis before = recent;
  recent.record("abc", 300);
  recent.record("\xE2\x98\xBA", 300); // a catalogue glyph lacking its U+FE0F
  EXPECT_EQ(recent, before);
}

TEST(RecentEmojis, UseCountStopsAtItsMaximum) {
  // One more use would wrap an unsigned 32-bit count round to 0. The count stays put while the
  // time still moves from 5 to 6.
  RecentEmojis recent{{{kGrinning, std::numeric_limits<uint32_t>::max(), 5}}};
  recent.record(kGrinning, 6);
  EXPECT_EQ(recent.entries[0].use_count, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(recent.entries[0].last_used, 6);
}

TEST(RecentEmojis, TiesAreOrderedByCountThenGlyphBytes) {
  // All times are equal, so the count of 3 decides first place, and the two entries with count 1
  // are left to the byte comparison.
  RecentEmojis recent{{{kGrinning, 1, 50}, {kThumbsUp, 3, 50}, {kSmiling, 1, 50}}};
  recent.normalize();
  ASSERT_EQ(recent.entries.size(), 3u);
  EXPECT_EQ(recent.entries[0].emoji, kThumbsUp);
  // U+263A (E2 …) sorts before U+1F600 (F0 …) by bytes.
  EXPECT_EQ(recent.entries[1].emoji, kSmiling);
  EXPECT_EQ(recent.entries[2].emoji, kGrinning);
}

TEST(RecentEmojis, KeepsTheFortyNewest) {
  RecentEmojis recent;
  // Times run from 1000 to 1040 over 41 different glyphs. The entry at index 0 is the oldest and
  // drops out, leaving index 40 in front and index 1 at the back.
  for (int i = 0; i < 41; ++i)
    recent.record(CATALOGUE[static_cast<std::size_t>(i)].glyph, 1000 + i);
  ASSERT_EQ(recent.entries.size(), 40u);
  EXPECT_EQ(recent.entries.front().emoji, CATALOGUE[40].glyph);
  EXPECT_EQ(recent.entries.back().emoji, CATALOGUE[1].glyph);
  for (const RecentEmoji &entry : recent.entries)
    EXPECT_NE(entry.emoji, CATALOGUE[0].glyph);
}

TEST(RecentEmojis, NormalizeDropsUnknownAndRepeatedGlyphs) {
  // The newest of the three repeats survives with its own count of 7; counts are not added up to
  // 12. "abc" goes although its count and time are the highest.
  RecentEmojis recent{{{kGrinning, 1, 10}, {"abc", 9, 99}, {kGrinning, 4, 10}, {kGrinning, 7, 30}}};
  recent.normalize();
  EXPECT_EQ(recent.entries, (std::vector<RecentEmoji>{{kGrinning, 7, 30}}));
}

TEST(RecentEmojis, MissingFileIsAnEmptyList) {
  const auto loaded = RecentEmojis::load(velmora::testing::test_folder() / "none" / "recent.json");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(loaded->entries.empty());
}

TEST(RecentEmojis, SaveCreatesFoldersAndRoundTrips) {
  const fs::path path = velmora::testing::test_folder() / "a" / "b" / "recent-emoji.json";
  RecentEmojis recent;
  recent.record(kGrinning, 100);
  ASSERT_TRUE(recent.save(path).has_value());
  // The exact bytes are compared, so field order and the absence of spaces are part of the format.
  EXPECT_EQ(read_file(path),
            "{\"entries\":[{\"emoji\":\"" + kGrinning + "\",\"use_count\":1,\"last_used\":100}]}");

  recent.record(kThumbsUp, 200);
  ASSERT_TRUE(recent.save(path).has_value());
  const auto loaded = RecentEmojis::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, recent);
  // Nothing but the file itself is left in its folder.
  int files = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator(path.parent_path()))
    ++files;
  EXPECT_EQ(files, 1);
}

// Its folders live in the application data folder, which holds private data: 0700 even under a
// permissive umask, while a folder that already exists keeps its mode.
TEST(RecentEmojis, SaveCreatesPrivateFolders) {
  const fs::path root = velmora::testing::test_folder() / "umask";
  // The mode is set explicitly afterwards, since the one given at creation depends on the umask of
  // whoever runs the tests.
  fs::create_directories(root);
  ::chmod(root.c_str(), 0755);
  // The umask belongs to the whole process. It is restored before the first ASSERT, which would
  // leave the test on failure and pass the zero mask on to later tests.
  const mode_t previous = ::umask(0);
  const auto saved = RecentEmojis{}.save(root / "a" / "b" / "recent-emoji.json");
  ::umask(previous);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // A folder that cannot be examined yields 0, which matches none of the expected modes.
  const auto mode = [](const fs::path &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  };
  EXPECT_EQ(mode(root / "a"), 0700U);
  EXPECT_EQ(mode(root / "a" / "b"), 0700U);
  EXPECT_EQ(mode(root), 0755U);
}

TEST(RecentEmojis, LoadNormalizesWhatItReads) {
  const fs::path path = velmora::testing::test_folder() / "recent.json";
  // The unknown fields "pinned" and "version" are tolerated, the later of the two repeats wins,
  // and "zz" is dropped as it is no catalogue glyph.
  write_file(path, "{\"entries\":[{\"emoji\":\"" + kGrinning +
                       "\",\"use_count\":2,\"last_used\":5,\"pinned\":true},"
                       "{\"emoji\":\"" +
                       kGrinning +
                       "\",\"use_count\":9,\"last_used\":7},"
                       "{\"emoji\":\"zz\",\"use_count\":1,\"last_used\":9}],\"version\":3}");
  const auto loaded = RecentEmojis::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->entries, (std::vector<RecentEmoji>{{kGrinning, 9, 7}}));
}

TEST(RecentEmojis, DamagedFilesAreErrorsAndStayUntouched) {
  struct Case {
    std::string contents;
    std::string error_part;
  };
  const std::string e = "\"emoji\":\"" + kGrinning + "\"";
  // 4294967296 is one more than a 32-bit count can hold. 1.0 is refused although its value is
  // whole, and null counts as a wrong type, not as a missing field.
  const Case cases[] = {
      {"{\"entries\":[{" + e + ",\"last_used\":1}]}", "missing field `use_count`"},
      {"{\"entries\":[{" + e + ",\"use_count\":1}]}", "missing field `last_used`"},
      {"{}", "missing field `entries`"},
      {"{\"entries\":[{" + e + ",\"use_count\":-1,\"last_used\":1}]}", "u32"},
      {"{\"entries\":[{" + e + ",\"use_count\":4294967296,\"last_used\":1}]}", "u32"},
      {"{\"entries\":[{" + e + ",\"use_count\":1.0,\"last_used\":1}]}", "u32"},
      {"{\"entries\":[{" + e + ",\"use_count\":null,\"last_used\":1}]}", "u32"},
      {"{\"entries\":{}}", "sequence"},
      {"{\"entries\":[]} x", ""},
      {"", ""},
  };
  const fs::path path = velmora::testing::test_folder() / "recent.json";
  for (const auto &c : cases) {
    write_file(path, c.contents);
    const auto loaded = RecentEmojis::load(path);
    ASSERT_FALSE(loaded.has_value()) << c.contents;
    EXPECT_NE(loaded.error().find(c.error_part), std::string::npos) << loaded.error();
    // A failed load must neither repair, empty nor remove the file.
    EXPECT_EQ(read_file(path), c.contents);
  }
}

// Killed between its flushed temporary and the rename, a save leaves the old list whole and its
// temporary under the one name the next save replaces.
TEST(RecentEmojis, ASaveKilledBeforeItsRenameLeavesTheOldList) {
  const fs::path folder = velmora::testing::test_folder() / "killed";
  const fs::path path = folder / "recent-emoji-7.json";
  RecentEmojis old_list, new_list;
  old_list.record(kGrinning, 100);
  new_list.record(kThumbsUp, 200);
  ASSERT_TRUE(old_list.save(path).has_value());
  // The second run starts with the first run's temporary still in place, so a leftover must not
  // stop a save from writing its own.
  for (int run = 0; run < 2; ++run)
    ASSERT_TRUE(
        velmora::testing::killed_at_step("temporary written", [&] { (void)new_list.save(path); }));
  EXPECT_EQ(RecentEmojis::load(path).value(), old_list);
  EXPECT_EQ(read_file(folder / "recent-emoji-7.json.tmp"), new_list.to_json());

  ASSERT_TRUE(new_list.save(path).has_value());
  EXPECT_EQ(RecentEmojis::load(path).value(), new_list);
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"recent-emoji-7.json"});
}

TEST(RecentEmojis, AFileOverTheLimitIsRefusedUnread) {
  const fs::path path = velmora::testing::test_folder() / "recent.json";
  const std::string head = "{\"entries\":[]}";
  // Trailing spaces are valid JSON, so size is the only difference between the two files: exactly
  // the limit loads, one byte more does not.
  write_file(path, head + std::string(RecentEmojis::max_file_bytes - head.size(), ' '));
  EXPECT_TRUE(RecentEmojis::load(path).has_value());
  write_file(path, head + std::string(RecentEmojis::max_file_bytes - head.size() + 1, ' '));
  const auto loaded = RecentEmojis::load(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().find("File too large"), std::string::npos) << loaded.error();
}

TEST(RecentEmojis, UnreadablePathIsAnError) {
  const fs::path folder = velmora::testing::test_folder() / "recent.json";
  // A folder under the file's name exists but cannot be read as a file, so it must not pass for
  // the missing file that loads as an empty list.
  fs::create_directories(folder);
  EXPECT_FALSE(RecentEmojis::load(folder).has_value());
  // A file where a parent folder should be.
  write_file(velmora::testing::test_folder() / "blocker", "x");
  // No folder can be created beneath a regular file; save() reports that through its result.
  EXPECT_FALSE(RecentEmojis{}.save(velmora::testing::test_folder() / "blocker" / "r.json"));
}

} // namespace
