// A game's picture: the initials of its placeholder, the fitted size, and the search through a
// Steam library cache laid out in the test's home.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "game_activity/artwork.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/headless.hpp"

namespace {

namespace fs = std::filesystem;
namespace artwork = game_activity::artwork;

// Callback for the image writer, which may hand over one picture in several chunks; they are
// appended in order to the string behind the context pointer.
void append_bytes(void *context, void *data, int size) {
  auto *out = static_cast<std::string *>(context);
  out->append(static_cast<const char *>(data), static_cast<std::size_t>(size));
}

// Encodes a picture with all bytes set to 200 as PNG or JPEG. Tests tell pictures apart by size,
// not by content.
std::string encoded(int width, int height, bool png) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4, 200);
  std::string out;
  if (png)
    stbi_write_png_to_func(append_bytes, &out, width, height, 4, pixels.data(), width * 4);
  else
    stbi_write_jpg_to_func(append_bytes, &out, width, height, 4, pixels.data(), 90);
  return out;
}

// Replaces a file that already exists, which the cache test uses to swap an icon. The temporary
// stream closes at the end of the statement, so the bytes are on file before a decode looks for
// them.
void write(const fs::path &file, const std::string &bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(GameArtwork, InitialsOfTheFirstTwoWords) {
  // The result can be longer than two letters, as "ß" has the capital form "SS". The ideographic
  // and no-break spaces separate words, while a hyphen does not: "Counter-Strike" gives one
  // initial.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  moon   lake ", "ML"},
      {"ßx y", "SSY"},
      {"Counter-Strike 2", "C2"},
      {"Terraria", "T"},
      {"", ""},
      {" \u3000 ", ""},
      {"elden\u00a0ring three", "ER"},
      {"élan vital", "ÉV"},
  };
  for (const auto &[name, expected] : cases)
    EXPECT_EQ(artwork::initials(name), expected) << name;
}

TEST(GameArtwork, APictureFitsItsBoxKeepingItsAspect) {
  // The width is the tighter side: 72 / 460 is about 0.1565, and 215 times that is 33.65.
  const auto small = artwork::fitted(460, 215, {72, 72}, 1.0F);
  EXPECT_FLOAT_EQ(small.width, 72.0F);
  EXPECT_NEAR(small.height, 33.65F, 0.01F);
  // A box larger than the picture does not enlarge it.
  const auto large = artwork::fitted(460, 215, {1000, 1000}, 1.0F);
  EXPECT_FLOAT_EQ(large.width, 460.0F);
  EXPECT_FLOAT_EQ(large.height, 215.0F);
  // Never more than one texture pixel per physical pixel.
  const auto dense = artwork::fitted(460, 215, {1000, 1000}, 2.0F);
  // At two physical pixels per unit, 460 texture pixels cover 230 units.
  EXPECT_FLOAT_EQ(dense.width, 230.0F);
}

TEST(GameArtwork, OnlyShortDigitIdsCount) {
  // The id is what follows "steam_". Eleven digits are too many, and one letter spoils it.
  EXPECT_EQ(artwork::steam_app_id("steam_440", std::nullopt), "440");
  EXPECT_FALSE(artwork::steam_app_id("steam_12345678901", std::nullopt));
  EXPECT_FALSE(artwork::steam_app_id("steam_44a", std::nullopt));
  EXPECT_FALSE(artwork::steam_app_id("no_such_game", std::nullopt));
}

TEST(GameArtwork, TheLibraryCacheIsSearchedInOrderAndAWrongFormatIsSkipped) {
  const fs::path home = velmora::testing::test_folder() / "home";
  const fs::path cache = home / ".steam/steam/appcache/librarycache";
  // A PNG under a ".jpg" name fails and the search goes on to the sub-folder's logo.
  write(cache / "440" / "library_capsule.jpg", encoded(8, 8, true));
  // Each valid picture has its own width, so the width checked below tells which file was decoded.
  write(cache / "440" / "art" / "logo.png", encoded(12, 6, true));
  auto image = artwork::decode("steam_440", std::nullopt, home);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 12);
  // The "_icon.jpg" beside the folder wins over everything in it.
  write(cache / "440_icon.jpg", encoded(5, 4, false));
  image = artwork::decode("steam_440", std::nullopt, home);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 5);
  // Larger than 1600 px a side: refused on its header, and the next candidate is tried.
  write(cache / "440_icon.jpg", encoded(1601, 1, false));
  // 1601 is one pixel over the limit. The capsule still holds a PNG, so the search ends at the
  // 12-pixel logo again.
  image = artwork::decode("steam_440", std::nullopt, home);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 12);
  // An app without files in the cache gets nothing, not another app's picture.
  EXPECT_FALSE(artwork::decode("steam_441", std::nullopt, home));
}

TEST(GameArtwork, ASteamLibraryAboveTheExecutableIsARoot) {
  // The library root is the folder that holds "SteamApps", here in mixed case. It comes ahead of
  // the roots under the home folder.
  const auto roots =
      artwork::steam_roots(fs::path("/data/SteamApps/common/Game/bin/game"), fs::path("/home/u"));
  ASSERT_EQ(roots.size(), 4U);
  EXPECT_EQ(roots[0], "/data");
  EXPECT_EQ(roots[1], "/home/u/.steam/steam");
  EXPECT_EQ(roots[3], "/home/u/.var/app/com.valvesoftware.Steam/.local/share/Steam");
}

} // namespace

namespace {

using ui::toolkit::Context;
using ui::toolkit::Headless;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::Ui;

// A decoder that holds each request until the test lets it go.
struct HeldDecoder {
  // Guards both counters, which the test and the loader's thread share.
  std::mutex lock;
  // Serves both directions, starts and releases, so each change notifies all waiters.
  std::condition_variable changed;
  int started = 0;
  // The highest request number allowed to finish; request n waits until this reaches n.
  int released = 0;
  // What each decode returns; empty stands for nothing found. The test writes it without the lock,
  // so it has to be set before the first request.
  std::optional<ui::toolkit::RgbaImage> image;

  // The returned function keeps a pointer to this object, so the decoder must outlive the loader
  // and is declared before it.
  artwork::Loader::Decode decode() {
    return [this](std::string_view, const std::optional<std::filesystem::path> &) {
      std::unique_lock guard(lock);
      const int mine = ++started;
      changed.notify_all();
      // Waiting gives up the lock, which lets the test read the count or release the request
      // meanwhile.
      changed.wait(guard, [&] { return released >= mine; });
      return image;
    };
  }
  // Returns once that many decodes have begun. It has no timeout, so a decode that does not start
  // shows as a hang.
  void wait_started(int count) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return started >= count; });
  }
  int started_count() {
    const std::lock_guard guard(lock);
    return started;
  }
  void release_all() {
    const std::lock_guard guard(lock);
    // Far above any request number a test reaches, so later requests pass without waiting too.
    // Called before the loader exists, it turns the decoder into one that does not hold.
    released = 1 << 30;
    changed.notify_all();
  }
};

// Lets every held request go before the loader joins its thread, also after a failed assertion.
struct Released {
  // Declare this after the loader: locals are destroyed in reverse order, so the release then
  // comes before the loader's destructor.
  HeldDecoder &held;
  ~Released() { held.release_all(); }
};

// Runs one headless frame that paints one picture, and returns the width it took. Artwork entries
// live in the context, so calls sharing a Headless act as successive frames.
float paint_once(Headless &h, std::string_view game_id, std::string_view name, artwork::Size size,
                 artwork::Loader &loader) {
  float width = 0;
  h.run([&](Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("cards"), ctx.screen_rect(), ctx.screen_rect());
    width = artwork::paint(ui, game_id, name, std::nullopt, size, loader);
  });
  return width;
}

TEST(GameArtworkPaint, APlaceholderIsASquareWhileThePictureLoads) {
  HeldDecoder held;
  artwork::Loader loader(held.decode());
  const Released released{held};
  Headless h;
  // The square takes the shorter side of the 80 by 40 box.
  EXPECT_FLOAT_EQ(paint_once(h, "g", "Elden Ring", {80, 40}, loader), 40.0F);
  const auto *entry = h.ctx().get_temp<artwork::Artwork>(artwork::artwork_id("g", std::nullopt));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(std::holds_alternative<artwork::Loading>(*entry));
  held.release_all();
}

TEST(GameArtworkPaint, AFullQueueLeavesTheGameForALaterFrame) {
  HeldDecoder held;
  artwork::Loader loader(held.decode());
  const Released released{held};
  Headless h;
  (void)paint_once(h, "first", "A", {40, 40}, loader);
  // Without this wait the first request might still occupy a queue place, and the count of 32
  // below would not be exact.
  held.wait_started(1); // the worker holds the first; the queue is empty again
  for (int i = 0; i < 32; ++i)
    (void)paint_once(h, "queued" + std::to_string(i), "B", {40, 40}, loader);
  (void)paint_once(h, "one-more", "C", {40, 40}, loader);
  // The refused game has no entry at all. A Loading entry would claim that a request is under way,
  // and a later frame would not ask again.
  EXPECT_EQ(h.ctx().get_temp<artwork::Artwork>(artwork::artwork_id("one-more", std::nullopt)),
            nullptr);
  // The 32nd queued request still fitted, which puts the limit between it and the next.
  EXPECT_NE(h.ctx().get_temp<artwork::Artwork>(artwork::artwork_id("queued31", std::nullopt)),
            nullptr);
  held.release_all();
}

TEST(GameArtworkPaint, ADecodedPictureBecomesATextureAtTheNextPaint) {
  HeldDecoder held;
  held.image = ui::toolkit::RgbaImage{460, 215, std::vector<std::uint8_t>(460U * 215U * 4U, 9)};
  held.release_all();
  artwork::Loader loader(held.decode());
  const Released released{held};
  // The loader's wake sends into this channel, so receiving blocks until the worker has an answer,
  // without sleeping or polling.
  auto [woken, wakes] = common::channel::Channel<int>::unbounded();
  loader.set_wake([woken = std::move(woken)] { (void)woken.send(1); });
  Headless h;
  std::vector<std::string> uploaded;
  // Stands in for the renderer: records each uploaded name and returns texture 77 for all of them,
  // icons included.
  ui::icons::set_texture_upload(
      h.ctx(), [&](std::string_view name, int, int, std::span<const std::uint8_t>) {
        uploaded.emplace_back(name);
        return std::optional<ui::toolkit::TextureId>(77);
      });
  EXPECT_FLOAT_EQ(paint_once(h, "steam_1", "Game", {72, 72}, loader), 72.0F); // placeholder
  ASSERT_TRUE(wakes.recv());
  // The placeholder and the fitted picture are both 72 wide in this box, so the entry has to show
  // which was painted.
  EXPECT_FLOAT_EQ(paint_once(h, "steam_1", "Game", {72, 72}, loader), 72.0F);
  const auto *entry =
      h.ctx().get_temp<artwork::Artwork>(artwork::artwork_id("steam_1", std::nullopt));
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(std::holds_alternative<artwork::Ready>(*entry));
  EXPECT_EQ(std::get<artwork::Ready>(*entry).texture, 77U);
  // Once, beside the placeholder's icon.
  EXPECT_EQ(std::ranges::count(uploaded, "game-artwork-steam_1"), 1);
  // A large box tells them apart: a placeholder would fill 1000, while the picture stays at its
  // own 460.
  EXPECT_FLOAT_EQ(paint_once(h, "steam_1", "Game", {1000, 1000}, loader), 460.0F);
}

TEST(GameArtworkPaint, NothingFoundIsLookedUpAgainAMinuteLater) {
  HeldDecoder held;
  held.release_all();
  artwork::Loader loader(held.decode());
  const Released released{held};
  auto [woken, wakes] = common::channel::Channel<int>::unbounded();
  loader.set_wake([woken = std::move(woken)] { (void)woken.send(1); });
  Headless h;
  (void)paint_once(h, "none", "X", {40, 40}, loader);
  // The result is ready after this, but it takes the next paint to store it as the entry.
  ASSERT_TRUE(wakes.recv());
  (void)paint_once(h, "none", "X", {40, 40}, loader);
  // Not const, because the test changes the entry's time below.
  auto *entry = h.ctx().get_temp<artwork::Artwork>(artwork::artwork_id("none", std::nullopt));
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(std::holds_alternative<artwork::Missing>(*entry));
  (void)paint_once(h, "none", "X", {40, 40}, loader);
  EXPECT_EQ(held.started_count(), 1); // resting
  // Moves the failed lookup into the past by the full retry time instead of waiting for it.
  std::get<artwork::Missing>(*entry).at -= artwork::missing_retry;
  (void)paint_once(h, "none", "X", {40, 40}, loader);
  // Returning from this wait is the proof that a second lookup began.
  held.wait_started(2);
}

} // namespace
