// The GIF library of the client core over a signed-in account's real store, with the GIF search
// and share routes of the loopback API: each call only for the account it was started for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_api/message_extras_desk.hpp"
#include "support/memory_keyring.hpp"
#include "tests/client_core/service/account_fixture.hpp"

namespace gif_library_test {
namespace {

namespace fake = velmora::testing::fake_api;
using gif_types::Gif;
using velmora::testing::ann;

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
  return g;
}

const std::vector<uint8_t> media = {0x47, 0x49, 0x46, 0x38};

class GifLibrary : public velmora::testing::AccountFixture {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    core = open(legacy_database());
    ASSERT_TRUE(core);
    auto profile = sign_in(*core, ann());
    ASSERT_TRUE(profile) << profile.error().to_string();
    owner = profile->id;
  }
  void remember(const std::string &id, bool saved, int64_t used_at) {
    auto done = core->remember_gif(owner, gif(id), media, saved);
    ASSERT_TRUE(done) << id << ": " << done.error().to_string();
    // Later remembers compare by these times, so the order does not hang on the clock.
    ASSERT_TRUE(core->store().connection().execute(
        "UPDATE gif_library SET used_at = ?1 WHERE owner = ?2 AND gif_key = ?3", used_at, owner,
        "giphy:" + id));
  }
  // "id" or "id*" for a saved one, in listed order.
  std::vector<std::string> listed() {
    auto library = core->gif_library(owner);
    EXPECT_TRUE(library) << library.error().to_string();
    std::vector<std::string> ids;
    if (library)
      for (const auto &[entry, saved] : *library) ids.push_back(entry.id + (saved ? "*" : ""));
    return ids;
  }
  std::string table() {
    auto rows = core->store().connection().query_one<std::string>(
        "SELECT group_concat(owner || ':' || gif_key || ':' || saved || ':' || length(preview), "
        "',') FROM (SELECT * FROM gif_library ORDER BY gif_key)");
    return rows ? *rows : rows.error().message();
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  fake::MessageExtrasDesk extras{api};
  std::unique_ptr<client_core::service::ClientCore> core;
  int64_t owner = 0;
};

// A job started for another profile (here: any id but the signed-in one, then nobody signed in)
// gets "Account changed" from every call and changes no row and asks the server nothing.
TEST_F(GifLibrary, AnotherAccountGetsAccountChangedAndNothingChanges) {
  remember("kept", true, 100);
  const std::string before = table();
  const size_t requests = api.request_count();
  for (const int64_t other : {owner + 1, owner}) {
    if (other == owner) ASSERT_TRUE(core->store().clear_auth_session());
    const auto changed = [&](const auto &result, const char *what) {
      ASSERT_FALSE(result) << what;
      EXPECT_EQ(result.error().to_string(), "Account changed") << what;
    };
    if (other == owner) {
      auto profile = core->store().active_profile();
      ASSERT_TRUE(profile);
      ASSERT_FALSE(*profile) << "signed out: nobody is active";
    }
    changed(core->gif_library(other), "library");
    changed(core->gif_preview(other, "giphy:kept"), "preview");
    changed(core->gif_media(other, "giphy:kept"), "media");
    changed(core->remember_gif(other, gif("new"), media, true), "remember");
    const std::vector<Gif> none;
    changed(core->replace_saved_gifs(other, none), "replace");
    changed(core->unsave_gif(other, "giphy:kept"), "unsave");
    changed(core->cache_gif_preview(other, "giphy:kept", media), "preview cache");
    changed(core->search_gifs(other, "cats", "en_US", "giphy", ""), "search");
    changed(core->share_gif(other, gif("kept")), "share");
    EXPECT_EQ(table(), before);
    EXPECT_EQ(api.request_count(), requests);
  }
}

// A preview of exactly 2 MiB is stored, one byte more is the store's invalid-query error and
// leaves the stored one; a preview or removal of a GIF not in the library is no error.
TEST_F(GifLibrary, PreviewsUpToTwoMebibytesAndUnknownKeysAreHarmless) {
  remember("a", false, 100);
  const std::vector<uint8_t> largest(2'097'152, 0x7f);
  ASSERT_TRUE(core->cache_gif_preview(owner, "giphy:a", largest));
  EXPECT_EQ(core->gif_preview(owner, "giphy:a").value(), largest);
  const std::vector<uint8_t> over(2'097'153, 0x01);
  auto refused = core->cache_gif_preview(owner, "giphy:a", over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "database error: Query is not read-only");
  EXPECT_EQ(core->gif_preview(owner, "giphy:a").value(), largest);

  ASSERT_TRUE(core->cache_gif_preview(owner, "giphy:never", media));
  EXPECT_FALSE(core->gif_preview(owner, "giphy:never").value());
  ASSERT_TRUE(core->unsave_gif(owner, "giphy:never"));
  EXPECT_EQ(core->gif_media(owner, "giphy:a").value(), media);

  // Media of 12 MiB and one byte are refused, and nothing is added.
  const std::vector<uint8_t> huge(12 * 1024 * 1024 + 1, 0x01);
  EXPECT_FALSE(core->remember_gif(owner, gif("huge"), huge, false));
  EXPECT_EQ(listed(), (std::vector<std::string>{"a"}));
  ASSERT_TRUE(core->unsave_gif(owner, "giphy:a"));
  EXPECT_TRUE(listed().empty()) << "removed completely";
}

// The 25th recent GIF drops the least recently used unsaved one, never a saved one; remembering
// a saved GIF as merely used keeps it saved and puts it first.
TEST_F(GifLibrary, RecentGifsKeepTheNewestTwentyFourAndSavedOnesStay) {
  remember("saved", true, 1);
  for (int i = 0; i < 24; ++i) remember("r" + std::to_string(i), false, 10 + i);
  EXPECT_EQ(listed().size(), 25u);
  remember("r24", false, 100);
  auto ids = listed();
  EXPECT_EQ(ids.size(), 25u);
  EXPECT_EQ(std::ranges::count(ids, std::string("r0")), 0) << "the oldest unsaved one went";
  EXPECT_EQ(ids.back(), "saved*");

  auto again = core->remember_gif(owner, gif("saved"), media, false);
  ASSERT_TRUE(again) << again.error().to_string();
  ids = listed();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), "saved*");
  EXPECT_EQ(ids.size(), 25u);
}

// Search and share go to the server with the owner's token.
TEST_F(GifLibrary, SearchAndShareReachTheServer) {
  extras.set_gif_catalogue(
      {R"({"id":"g1","provider":"giphy","title":"cats","preview_url":"https://p",)"
       R"("media_url":"https://m","width":1,"height":1})"});
  auto page = core->search_gifs(owner, "cats", "en_US", "giphy", "");
  ASSERT_TRUE(page) << page.error().to_string();
  ASSERT_EQ(page->results.size(), 1u);
  EXPECT_EQ(page->results[0].id, "g1");
  ASSERT_TRUE(core->share_gif(owner, page->results[0]));
  EXPECT_EQ(extras.shared_gifs(),
            (std::vector<std::pair<std::string, std::string>>{{"g1", "giphy"}}));
}

} // namespace
} // namespace gif_library_test
