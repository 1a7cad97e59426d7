// The gallery's glass section as its executable draws it on the GL renderer, light and dark:
// the CPU chrome glass over the test wallpaper, bubbles, buttons and a panel.
#include "support/gui/gui_harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace velmora::testing::gui;

TEST(GalleryScreenshot, GlassLightAndDark) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("velmora-gallery-glass-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const bool dark : {false, true}) {
    const std::string name = dark ? "gallery_glass_dark" : "gallery_glass_light";
    const std::string png = (dir / (name + ".png")).string();
    const std::string command = std::string("'") + VELMORA_GALLERY_PATH + "' --section glass" +
                                (dark ? " --dark" : "") + " --screenshot '" + png + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto image = read_png(png);
    ASSERT_TRUE(image.has_value()) << png;
    EXPECT_TRUE(matches_reference(*image, name, {.per_channel = 24, .differing_pixels = 400}));

    // The yellow disc of the wallpaper shows through the top chrome bar, darkened by the
    // wallpaper copies; just below the bar it is bright.
    const auto under = image->at(220, 50);
    const auto beside = image->at(220, 80);
    EXPECT_GT(beside[0], 200) << name;
    EXPECT_LT(under[0], beside[0] * 0.6) << name << ": no CPU glass over the wallpaper";
    EXPECT_GT(under[0], under[2] + 30) << name << ": the wallpaper is hidden, not seen through";
    // Without live glass the incoming bubble takes its brighter body: near white in light mode,
    // the dark palette's blue-grey in dark mode.
    const auto bubble = image->at(540, 58);
    if (dark) {
      EXPECT_LT(bubble[0], 60) << name;
      EXPECT_GT(bubble[2], bubble[0]) << name;
    } else {
      EXPECT_GT(bubble[0], 180) << name;
    }
    // The primary button's accent blue.
    const auto send = image->at(440, 132);
    EXPECT_GT(send[2], send[0] + 90) << name;
  }
  std::filesystem::remove_all(dir);
}

} // namespace
