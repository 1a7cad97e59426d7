// The gallery's spelling section as its executable draws it with the real dictionaries: an
// editor with two underlined words and the spelling section of its edit menu.
#include "support/gui/gui_harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace velmora::testing::gui;

// Pixels near the underline's red.
int underline_pixels(const ui::toolkit::RgbaImage &image) {
  int count = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const int r = image.pixels[i], g = image.pixels[i + 1], b = image.pixels[i + 2];
    if (std::abs(r - 0xDC) < 40 && std::abs(g - 0x41) < 40 && std::abs(b - 0x41) < 40) ++count;
  }
  return count;
}

TEST(GalleryScreenshot, AnEditorWithTwoUnderlinedWordsAndItsSpellingMenu) {
  const auto image = gallery_screenshot(VELMORA_GALLERY_PATH, "spelling", false);
  ASSERT_TRUE(image.has_value());
  EXPECT_GT(underline_pixels(*image), 20) << "the misspelt words are underlined";
  EXPECT_TRUE(matches_reference(*image, "gallery_spelling_light",
                                {.per_channel = 24, .differing_pixels = 400}));
}

} // namespace
