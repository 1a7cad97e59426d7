// The gallery's glass section as its executable draws it on the GL renderer, light and dark:
// the CPU chrome glass over the test wallpaper, bubbles, buttons and a panel; then the live
// glass at full and low quality, with reduced transparency and on the battery profile, and the
// CPU chrome held loosely against the live one.
#include "support/gui/gui_harness.hpp"
#include "ui/gallery/gallery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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

// ---- live glass ----------------------------------------------------------------------------

namespace {

// Rows of the glass section: its chrome column (x0 + 16 .. x0 + 236, 16 .. 264) over the
// wallpaper, the sidebar being 150 wide.
constexpr int kColumnX = 166;
constexpr int kColumnY = 16;
constexpr int kColumnW = 220;
constexpr int kColumnH = 248;

struct Area {
  int x, y, w, h;
};
// Inside the regular and the pale chrome bars, right of their labels and inset from their rims
// (the clear, tinted bar is meant to stay sharp).
constexpr Area kBarInteriors[] = {{250, 34, 112, 16}, {250, 230, 112, 16}};
// Inside the panel over the wallpaper's green disc, left of its label.
constexpr Area kPanelInterior{190, 174, 120, 32};

std::optional<ui::toolkit::RgbaImage> run_gallery(const std::string &flags,
                                                  const std::string &name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("velmora-gallery-live-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string png = (dir / (name + ".png")).string();
  const std::string command = std::string("'") + VELMORA_GALLERY_PATH + "' --section glass " +
                              flags + " --screenshot '" + png + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  auto image = read_png(png);
  std::filesystem::remove_all(dir);
  return image;
}

double luma(const ui::toolkit::RgbaImage &image, int x, int y) {
  const auto p = image.at(x, y);
  return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
}

// The variance of the 4-neighbour Laplacian of luma: how much fine detail an area holds.
double laplacian_variance(const ui::toolkit::RgbaImage &image, const Area &a) {
  double sum = 0;
  double sum2 = 0;
  int n = 0;
  for (int y = a.y + 1; y < a.y + a.h - 1; ++y)
    for (int x = a.x + 1; x < a.x + a.w - 1; ++x) {
      const double l = luma(image, x - 1, y) + luma(image, x + 1, y) + luma(image, x, y - 1) +
                       luma(image, x, y + 1) - 4 * luma(image, x, y);
      sum += l;
      sum2 += l * l;
      ++n;
    }
  const double mean = sum / n;
  return sum2 / n - mean * mean;
}

// The largest difference of a 16 × 16 cell's mean colour between two images.
int largest_cell_difference(const ui::toolkit::RgbaImage &a, const ui::toolkit::RgbaImage &b,
                            const Area &area) {
  int largest = 0;
  for (int cy = area.y; cy + 16 <= area.y + area.h; cy += 16)
    for (int cx = area.x; cx + 16 <= area.x + area.w; cx += 16)
      for (int c = 0; c < 3; ++c) {
        double sa = 0;
        double sb = 0;
        for (int y = cy; y < cy + 16; ++y)
          for (int x = cx; x < cx + 16; ++x) {
            sa += a.at(x, y)[c];
            sb += b.at(x, y)[c];
          }
        largest = std::max(largest, static_cast<int>(std::lround(std::fabs(sa - sb) / 256.0)));
      }
  return largest;
}

// The largest difference of a channel between two images within an area.
int largest_pixel_difference(const ui::toolkit::RgbaImage &a, const ui::toolkit::RgbaImage &b,
                             const Area &area) {
  int largest = 0;
  for (int y = area.y; y < area.y + area.h; ++y)
    for (int x = area.x; x < area.x + area.w; ++x)
      for (int c = 0; c < 3; ++c)
        largest = std::max(largest, std::abs(a.at(x, y)[c] - b.at(x, y)[c]));
  return largest;
}

// The test wallpaper as the column shows it: stretched over the column, sampled bilinearly.
ui::toolkit::RgbaImage sharp_column() {
  const ui::toolkit::RgbaImage wallpaper = ui::gallery::test_wallpaper();
  ui::toolkit::RgbaImage out{640, 280, std::vector<std::uint8_t>(640 * 280 * 4)};
  for (int y = kColumnY; y < kColumnY + kColumnH; ++y)
    for (int x = kColumnX; x < kColumnX + kColumnW; ++x) {
      const double u = (x - kColumnX + 0.5) * wallpaper.width / kColumnW - 0.5;
      const double v = (y - kColumnY + 0.5) * wallpaper.height / kColumnH - 0.5;
      const int x0 = std::clamp(static_cast<int>(std::floor(u)), 0, wallpaper.width - 2);
      const int y0 = std::clamp(static_cast<int>(std::floor(v)), 0, wallpaper.height - 2);
      const double fx = std::clamp(u - x0, 0.0, 1.0);
      const double fy = std::clamp(v - y0, 0.0, 1.0);
      for (int c = 0; c < 4; ++c) {
        const double top = wallpaper.at(x0, y0)[c] * (1 - fx) + wallpaper.at(x0 + 1, y0)[c] * fx;
        const double bottom =
            wallpaper.at(x0, y0 + 1)[c] * (1 - fx) + wallpaper.at(x0 + 1, y0 + 1)[c] * fx;
        out.pixels[(static_cast<std::size_t>(y) * 640 + x) * 4 + c] =
            static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
      }
    }
  return out;
}

} // namespace

TEST(GalleryScreenshot, LiveGlassVariants) {
  const struct {
    const char *flags;
    const char *name;
  } variants[] = {
      {"--live-glass", "gallery_glass_live"},
      {"--live-glass --gpu-ms 20", "gallery_glass_live_low"},
      {"--live-glass --reduced-transparency", "gallery_glass_live_reduced"},
      {"--live-glass --battery", "gallery_glass_live_battery"},
  };
  std::map<std::string, ui::toolkit::RgbaImage> shots;
  for (const auto &v : variants) {
    auto image = run_gallery(v.flags, v.name);
    ASSERT_TRUE(image.has_value()) << v.flags;
    EXPECT_TRUE(matches_reference(*image, v.name, {.per_channel = 24, .differing_pixels = 400}));
    shots.emplace(v.name, std::move(*image));
  }
  const auto &live = shots.at("gallery_glass_live");
  const auto &low = shots.at("gallery_glass_live_low");
  const auto &reduced = shots.at("gallery_glass_live_reduced");
  const auto &battery = shots.at("gallery_glass_live_battery");
  const ui::toolkit::RgbaImage sharp = sharp_column();

  // The panel over the wallpaper blurs it; with reduced transparency it shows it sharp.
  const double sharp_detail = laplacian_variance(sharp, kPanelInterior);
  const double live_detail = laplacian_variance(live, kPanelInterior);
  const double reduced_detail = laplacian_variance(reduced, kPanelInterior);
  std::printf("panel detail: sharp %.1f, live %.1f, reduced transparency %.1f\n", sharp_detail,
              live_detail, reduced_detail);
  EXPECT_LT(live_detail, 0.35 * sharp_detail);
  EXPECT_GT(reduced_detail, 0.35 * sharp_detail);
  EXPECT_GT(reduced_detail, 3 * live_detail);
  // Lower quality (a slow GPU) and the battery profile change the glass, a little.
  const Area column{kColumnX, kColumnY, kColumnW, kColumnH};
  EXPECT_GT(largest_pixel_difference(live, low, column), 4);
  EXPECT_GT(largest_pixel_difference(live, battery, column), 4);
  EXPECT_GT(largest_pixel_difference(low, battery, column), 4);
}

TEST(GalleryScreenshot, CpuChromeReadsLikeTheLiveChrome) {
  auto cpu = run_gallery("", "cpu");
  auto live = run_gallery("--live-glass", "live");
  ASSERT_TRUE(cpu && live);
  const ui::toolkit::RgbaImage sharp = sharp_column();
  for (const Area &bar : kBarInteriors) {
    const double sharp_detail = laplacian_variance(sharp, bar);
    const double cpu_detail = laplacian_variance(*cpu, bar);
    const double live_detail = laplacian_variance(*live, bar);
    const int cells = largest_cell_difference(*cpu, *live, bar);
    std::printf(
        "bar at y %d: cell means differ by up to %d; detail sharp %.1f, CPU %.1f, live %.1f\n",
        bar.y, cells, sharp_detail, cpu_detail, live_detail);
    // The CPU chrome is darker: its nine copies are dimmed by their tint, while the live glass
    // tints the blurred backdrop only lightly (49 and 67 here when this was written).
    EXPECT_LE(cells, 72) << "bar at y " << bar.y;
    EXPECT_LT(cpu_detail, 0.35 * sharp_detail) << "bar at y " << bar.y;
    EXPECT_LT(live_detail, 0.35 * sharp_detail) << "bar at y " << bar.y;
  }
}
