/*
 * Covers the GIF library, which keeps recently used and saved GIFs for each owner together with
 * their media and preview bytes. Entries arrive one at a time through remember_gif or as a whole
 * saved set through replace_saved_gifs. They come back as a list, latest use first, or as bytes
 * looked up by a key such as "giphy:a". The table appears with the first library call, so direct
 * SQL on it has to come after one.
 */
#include "client_core/storage/gif_storage.hpp"

#include <string>
#include <vector>

#include "rows_test_support.hpp"

namespace {

using gif_types::Gif;
using StoreErrorKind = client_core::storage::StoreError::Kind;
using velmora::testing::RowsTest;

// Tests use `owner + 1` as a second owner who has no entries.
constexpr int64_t owner = 7;

// Builds a GIF that the store accepts. Tests that need an invalid one take this and spoil a single
// field, so the refusal can be tied to that field.
Gif gif(const std::string &id) {
  Gif g;
  g.id = id;
  g.provider = "giphy";
  g.title = "title " + id;
  g.preview_url = "https://media.example/" + id + ".webp";
  g.media_url = "https://media.example/" + id + ".mp4";
  g.width = 200;
  g.height = 100;
  g.duration_ms = 900;
  g.tags = {"tag"};
  return g;
}

// Default media for remember(). It must not be empty, because remember_gif refuses a GIF without
// bytes.
const std::vector<uint8_t> bytes = {0x1a, 0x45, 0xdf, 0xa3};

class GifLibraryTest : public RowsTest {
protected:
  void remember(const std::string &id, bool saved, const std::vector<uint8_t> &media = bytes) {
    auto done = store().remember_gif(owner, gif(id), media, saved);
    ASSERT_TRUE(done) << id << ": " << done.error().message();
  }
  // Later remembers compare by these times, so the order does not hang on the clock.
  void set_used_at(const std::string &id, int64_t used_at) {
    auto done = store().connection().execute(
        "UPDATE gif_library SET used_at = ?1 WHERE owner = ?2 AND gif_key = ?3", used_at, owner,
        "giphy:" + id);
    // An update that matches no row still succeeds, so the count is checked too; a wrong key would
    // otherwise leave the order to the clock.
    ASSERT_TRUE(done && *done == 1) << id;
  }
  // "id" or "id*" for a saved one, in listed order.
  std::vector<std::string> listed(int64_t of = owner) {
    auto library = store().gif_library(of);
    EXPECT_TRUE(library) << library.error().message();
    std::vector<std::string> ids;
    if (library)
      for (const auto &[entry, saved] : *library)
        ids.push_back(entry.id + (saved ? "*" : ""));
    return ids;
  }
  int64_t rows() { return one("SELECT count(*) FROM gif_library"); }
};

TEST_F(GifLibraryTest, TheFirstCallCreatesTheTableAndListsNothing) {
  // Opening the store does not create the table; the listing that follows does.
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_master WHERE name = 'gif_library'"), 0);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_master WHERE name = 'gif_library'"), 1);
}

TEST_F(GifLibraryTest, KeepsThirtyTwoSavedGifsAtMost) {
  for (int i = 0; i < 32; ++i)
    remember("s" + std::to_string(i), true);
  auto refused = store().remember_gif(owner, gif("new"), bytes, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Saved GIF limit: 32");
  EXPECT_EQ(one("SELECT count(*) FROM gif_library WHERE gif_key = 'giphy:new'"), 0);

  // The limit stops a new saved entry only. Saving s5 again adds none, and an unsaved GIF is not
  // counted, so both calls pass with 32 saved.
  remember("s5", true); // re-saving one of the 32
  remember("new", false);
  EXPECT_EQ(one("SELECT count(*) FROM gif_library WHERE saved = 1"), 32);
  EXPECT_EQ(listed().front(), "new");
}

TEST_F(GifLibraryTest, KeepsTheTwentyFourNewestUnsavedAndNeverTrimsSaved) {
  remember("saved", true);
  // The oldest time of all goes to the saved entry, so only its flag can keep it from being
  // trimmed.
  set_used_at("saved", 1);
  // The times run from 100 for u0 to 124 for u24. Each entry is set back right after it is stored,
  // so the next one, stored with the current time, is the newest. When u24 arrives there are 25
  // unsaved entries and u0, the oldest, goes.
  for (int i = 0; i < 25; ++i) {
    remember("u" + std::to_string(i), false);
    set_used_at("u" + std::to_string(i), 100 + i);
  }
  const auto ids = listed();
  // 24 unsaved entries and the saved one: indexes 0 to 23 hold u24 down to u1, and index 24 the
  // saved one.
  ASSERT_EQ(ids.size(), 25u);
  EXPECT_EQ(ids.front(), "u24");
  EXPECT_EQ(ids[23], "u1");
  EXPECT_EQ(ids.back(), "saved*");
  EXPECT_EQ(one("SELECT count(*) FROM gif_library WHERE gif_key = 'giphy:u0'"), 0);
}

TEST_F(GifLibraryTest, RememberingASavedGifAsUsedKeepsItSavedAndMovesItFirst) {
  remember("a", true);
  set_used_at("a", 1);
  remember("b", false);
  set_used_at("b", 2);
  EXPECT_EQ(listed(), (std::vector<std::string>{"b", "a*"}));
  // Passing false does not clear the saved flag, while the media and the time of use are replaced.
  remember("a", false, {9, 9});
  EXPECT_EQ(listed(), (std::vector<std::string>{"a*", "b"}));
  auto media = store().gif_media(owner, "giphy:a");
  ASSERT_TRUE(media && *media);
  EXPECT_EQ(**media, (std::vector<uint8_t>{9, 9}));
}

TEST_F(GifLibraryTest, RefusesBadInputBeforeWriting) {
  // 12 MiB is 12 * 1024 * 1024 = 12582912 bytes. That size is still accepted at the end of the
  // test, and one byte more is refused.
  const std::vector<uint8_t> largest(12582912, 0x42);
  const std::vector<uint8_t> too_large(12582913, 0x42);
  Gif invalid = gif("bad");
  // Only the scheme differs from a valid GIF: http where gif() has https.
  invalid.media_url = "http://media.example/bad.mp4";
  const struct {
    const char *name;
    Gif gif;
    // A pointer, so the cases do not copy the large buffer; null stands for empty media.
    const std::vector<uint8_t> *media;
  } refused[] = {
      {"no bytes", gif("x"), nullptr},
      {"one byte over 12 MiB", gif("x"), &too_large},
      {"an invalid GIF", invalid, &bytes},
  };
  const std::vector<uint8_t> none;
  for (const auto &c : refused) {
    auto done = store().remember_gif(owner, c.gif, c.media ? *c.media : none, true);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().kind(), StoreErrorKind::invalid_query) << c.name;
  }
  EXPECT_EQ(rows(), 0);
  remember("x", false, largest);
  auto media = store().gif_media(owner, "giphy:x");
  ASSERT_TRUE(media && *media);
  EXPECT_EQ((*media)->size(), largest.size());
}

TEST_F(GifLibraryTest, PreviewAndMediaAreNoneWhenEmptyOrMissing) {
  remember("a", false);
  auto preview = store().gif_preview(owner, "giphy:a");
  // The outer result tells whether the lookup worked and the inner one whether there are bytes. An
  // empty preview or an unknown key is therefore a success that holds nothing.
  ASSERT_TRUE(preview);
  EXPECT_FALSE(*preview);
  auto missing = store().gif_media(owner, "giphy:nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  exec("UPDATE gif_library SET preview = X'0102' WHERE gif_key = 'giphy:a'");
  remember("a", true); // a later remember keeps the stored preview
  preview = store().gif_preview(owner, "giphy:a");
  ASSERT_TRUE(preview && *preview);
  EXPECT_EQ(**preview, (std::vector<uint8_t>{1, 2}));
  auto other_owner = store().gif_preview(owner + 1, "giphy:a");
  ASSERT_TRUE(other_owner);
  EXPECT_FALSE(*other_owner);
}

TEST_F(GifLibraryTest, AReplacedSavedSetListsFirstInItsOrder) {
  remember("old", true);
  remember("kept", true, {5, 5, 5});
  remember("recent", false);
  exec("UPDATE gif_library SET preview = X'07' WHERE gif_key = 'giphy:kept'");
  // With equal times for the old rows, nothing but the replacement can put `kept` ahead of
  // `recent`.
  exec("UPDATE gif_library SET used_at = 10");
  // Mixes two new GIFs with one already saved. `old` is not in the set and must go, while `kept`
  // has to hold on to its media and preview, which the set does not carry.
  const std::vector<Gif> set = {gif("c"), gif("kept"), gif("d")};
  auto done = store().replace_saved_gifs(owner, set);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(listed(), (std::vector<std::string>{"c*", "kept*", "d*", "recent"}));
  EXPECT_EQ(one("SELECT count(*) FROM gif_library WHERE gif_key = 'giphy:old'"), 0);
  auto media = store().gif_media(owner, "giphy:kept");
  ASSERT_TRUE(media && *media);
  EXPECT_EQ(**media, (std::vector<uint8_t>{5, 5, 5}));
  auto preview = store().gif_preview(owner, "giphy:kept");
  ASSERT_TRUE(preview && *preview);
  auto new_media = store().gif_media(owner, "giphy:c");
  ASSERT_TRUE(new_media);
  EXPECT_FALSE(*new_media); // stored with empty media
  EXPECT_TRUE(listed(owner + 1).empty());
}

TEST_F(GifLibraryTest, ARefusedOrFailingReplacementChangesNothing) {
  remember("old", true);
  remember("recent", false);
  // A snapshot of key, flag and time for each row, compared with the same query at the end.
  const auto before = texts("SELECT gif_key || ':' || saved || ':' || used_at FROM gif_library "
                            "ORDER BY gif_key");
  std::vector<Gif> too_many;
  for (int i = 0; i < 33; ++i)
    too_many.push_back(gif("g" + std::to_string(i)));
  Gif invalid = gif("bad");
  invalid.width = 0;
  // One GIF over the limit of 32, the same GIF twice, and a valid GIF followed by one without
  // width.
  const std::vector<std::vector<Gif>> refused = {
      too_many, {gif("a"), gif("b"), gif("a")}, {gif("a"), invalid}};
  for (const auto &set : refused) {
    auto done = store().replace_saved_gifs(owner, set);
    ASSERT_FALSE(done) << set.size();
    EXPECT_EQ(done.error().kind(), StoreErrorKind::invalid_query);
  }
  // A statement that fails halfway rolls back the deletions made before it.
  exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON gif_library WHEN NEW.gif_key = 'giphy:boom' "
       "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  auto failed = store().replace_saved_gifs(owner, std::vector<Gif>{gif("fresh"), gif("boom")});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("boom refused"), std::string::npos);
  EXPECT_EQ(texts("SELECT gif_key || ':' || saved || ':' || used_at FROM gif_library "
                  "ORDER BY gif_key"),
            before);
}

TEST_F(GifLibraryTest, AnUnreadableEntryFailsTheListing) {
  remember("a", false);
  // The entry is left with an id and nothing else. That one row fails the whole listing with a
  // conversion error instead of being passed over.
  exec("UPDATE gif_library SET entry = '{\"id\":\"a\"}'");
  auto library = store().gif_library(owner);
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().kind(), StoreErrorKind::conversion);
  EXPECT_NE(library.error().message().find("index: 0"), std::string::npos);
  remember("a", false); // a remember of the same key mends it
  EXPECT_EQ(listed(), std::vector<std::string>{"a"});
}

} // namespace
