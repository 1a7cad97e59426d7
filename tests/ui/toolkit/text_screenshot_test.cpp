// A line of eight colour emoji between Cyrillic lines, painted on the CPU from the galley meshes
// and the atlas, compared loosely with a checked-in reference. On a mismatch the painted image is
// written beside the test log. VELMORA_UPDATE_TEXT_REFERENCE=1 rewrites the reference.
#include "ui/toolkit/color_emoji.hpp"
#include "ui/toolkit/embedded_fonts.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/software_text_painter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ui::toolkit {
namespace {

constexpr int kTolerance = 48;              // per channel
constexpr double kMaxDifferingShare = 0.01; // of all pixels

test_support::RgbaImage paint_emoji_between_cyrillic() {
  color_emoji::install(embedded_fonts::noto_color_emoji());
  Fonts fonts;
  fonts.begin_frame(1.0f);
  LayoutJob job;
  TextFormat text;
  text.font = {20, FontFamily::proportional()};
  text.color = Color32::from_rgba_unmultiplied(16, 22, 31, 255);
  job.append("Привет, как дела?\n", text);
  TextFormat emoji = text;
  emoji.font.size = 28;
  job.append("\U0001F600\U0001F44D\U0001F3FD\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D"
             "\U0001F466\U0001F1F7\U0001F1FA1\uFE0F\u20E3\u2764\uFE0F\U0001F308\U0001F680\n",
             emoji);
  TextFormat accent = text;
  accent.color = Color32::from_rgba_unmultiplied(42, 139, 224, 255);
  accent.underline = {1.0f, accent.color};
  job.append("До встречи!", accent);
  auto galley = fonts.layout_job(job);
  test_support::RgbaImage image(300, 110, kWhite);
  test_support::paint_galley(image, *galley, fonts.atlas(), {8, 6});
  return image;
}

TEST(TextScreenshotTest, EightColourEmojiBetweenCyrillicLines) {
  const auto image = paint_emoji_between_cyrillic();
  const std::filesystem::path reference =
      std::filesystem::path(TEXT_TEST_DATA_DIR) / "emoji_between_cyrillic.png";
  if (const char *update = std::getenv("VELMORA_UPDATE_TEXT_REFERENCE"); update && *update == '1') {
    ASSERT_TRUE(test_support::write_png(image, reference));
    GTEST_SKIP() << "reference rewritten: " << reference;
  }
  const std::filesystem::path actual =
      std::filesystem::path(TEXT_TEST_OUTPUT_DIR) / "emoji_between_cyrillic.actual.png";
  auto expected = test_support::read_png(reference);
  if (!expected) {
    test_support::write_png(image, actual);
    FAIL() << "no reference at " << reference << "; painted image written to " << actual;
  }
  const auto diff = test_support::compare_images(image, *expected, kTolerance);
  const bool close = diff.same_size &&
                     diff.differing_pixels <=
                         static_cast<std::size_t>(kMaxDifferingShare * image.width * image.height);
  if (!close) test_support::write_png(image, actual);
  EXPECT_TRUE(close) << "differing pixels " << diff.differing_pixels << ", largest difference "
                     << diff.largest_channel_difference << "; painted image written to " << actual;
}

TEST(TextScreenshotTest, EmojiKeepTheirColoursAndTextIsOpaque) {
  const auto image = paint_emoji_between_cyrillic();
  // The emoji row holds saturated colours; the text rows only greys of the text colour.
  std::size_t saturated_in_emoji_row = 0, saturated_elsewhere = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const auto *p = image.at(x, y);
      const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      if (spread < 100) continue;
      (y > 35 && y < 75 ? saturated_in_emoji_row : saturated_elsewhere) += 1;
    }
  EXPECT_GT(saturated_in_emoji_row, 500u);
  // The accent line is blue: allow it, but nothing on the first line.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < image.width; ++x) {
      const auto *p = image.at(x, y);
      ASSERT_LT(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}), 40) << x << "," << y;
    }
}

} // namespace
} // namespace ui::toolkit
