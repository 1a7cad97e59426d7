// A game's picture: the initials of its placeholder, the fitted size, and the search through a
// Steam library cache laid out in the test's home.
#include <gtest/gtest.h>

#include <fstream>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "game_activity/artwork.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace artwork = game_activity::artwork;

void append_bytes(void *context, void *data, int size) {
  auto *out = static_cast<std::string *>(context);
  out->append(static_cast<const char *>(data), static_cast<std::size_t>(size));
}

std::string encoded(int width, int height, bool png) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4, 200);
  std::string out;
  if (png)
    stbi_write_png_to_func(append_bytes, &out, width, height, 4, pixels.data(), width * 4);
  else
    stbi_write_jpg_to_func(append_bytes, &out, width, height, 4, pixels.data(), 90);
  return out;
}

void write(const fs::path &file, const std::string &bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(GameArtwork, InitialsOfTheFirstTwoWords) {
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
  const auto small = artwork::fitted(460, 215, {72, 72}, 1.0F);
  EXPECT_FLOAT_EQ(small.width, 72.0F);
  EXPECT_NEAR(small.height, 33.65F, 0.01F);
  const auto large = artwork::fitted(460, 215, {1000, 1000}, 1.0F);
  EXPECT_FLOAT_EQ(large.width, 460.0F);
  EXPECT_FLOAT_EQ(large.height, 215.0F);
  // Never more than one texture pixel per physical pixel.
  const auto dense = artwork::fitted(460, 215, {1000, 1000}, 2.0F);
  EXPECT_FLOAT_EQ(dense.width, 230.0F);
}

TEST(GameArtwork, OnlyShortDigitIdsCount) {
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
  image = artwork::decode("steam_440", std::nullopt, home);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 12);
  EXPECT_FALSE(artwork::decode("steam_441", std::nullopt, home));
}

TEST(GameArtwork, ASteamLibraryAboveTheExecutableIsARoot) {
  const auto roots =
      artwork::steam_roots(fs::path("/data/SteamApps/common/Game/bin/game"), fs::path("/home/u"));
  ASSERT_EQ(roots.size(), 4U);
  EXPECT_EQ(roots[0], "/data");
  EXPECT_EQ(roots[1], "/home/u/.steam/steam");
  EXPECT_EQ(roots[3], "/home/u/.var/app/com.valvesoftware.Steam/.local/share/Steam");
}

} // namespace
