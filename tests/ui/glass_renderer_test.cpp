// The live glass renderer's parts that need no GL: the two switches and the battery probe over a
// fake power-supply folder, the blur level sizes, the per-draw maths of prepare with its uniform
// record, the adaptive quality controller fed measurements, the capture regions and the timing
// results.
#include "ui/glass_renderer.hpp"

#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace glass_renderer_test {
namespace {

namespace fs = std::filesystem;
using namespace ui::glass_shader;
using ui::materials::GlassLayer;
using ui::materials::GlassMaterialSpec;
using ui::toolkit::Color32;
using ui::toolkit::Rect;

// A word is matched whole and without regard to case once the blanks and line ends around it are
// gone, so "y e s" stays off. The answer is a plain bool: unset, unknown and badly encoded values
// all end as off.
TEST(GlassSwitches, ReducedTransparencyWords) {
  const struct {
    std::optional<std::string_view> value;
    bool on;
  } cases[] = {
      {" Yes ", true},       {"1", true},        {"enabled", true}, {"ON", true},
      {"\ttrue\n", true},    {"2", false},       {"off", false},    {"", false},
      {std::nullopt, false}, {"yes\xff", false}, // not UTF-8
      {"y e s", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(reduced_transparency_from(c.value), c.on) << (c.value ? *c.value : "(unset)");
}

// Empty means that the variable decided nothing and the probe must be asked. An unset value and
// one that is not UTF-8 give that, while an empty string or an unknown word such as "discharging"
// is a decision for off.
TEST(GlassSwitches, BatteryWordsDecideWithoutTheProbe) {
  const struct {
    std::optional<std::string_view> value;
    std::optional<bool> on;
  } cases[] = {
      {"eco", true},          {" Battery ", true},
      {"LOW-POWER", true},    {"powersave", true},
      {"off", false},         {"", false},
      {"discharging", false}, {std::nullopt, std::nullopt},
      {"\xfe", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(battery_profile_from(c.value), c.on) << (c.value ? *c.value : "(unset)");
}

class BatteryProbe : public ::testing::Test {
protected:
  // Writes one supply as a folder with a file per attribute, and makes root_ too if it is not
  // there yet. Each stream is a temporary that closes at the end of its statement, so the text is
  // written out before a probe reads it.
  void entry(const std::string &name,
             std::initializer_list<std::pair<std::string, std::string>> files) {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    for (const auto &[file, text] : files)
      std::ofstream(dir / file) << text;
  }
  // Must stay above root_: members are initialised in the order of their declaration, and root_
  // takes its path from here.
  velmora::testing::TempHome home_;
  fs::path root_ = home_.root() / "power_supply";
};

TEST_F(BatteryProbe, FindsADischargingSystemBattery) {
  entry("AC", {{"type", "Mains\n"}, {"online", "0\n"}});
  entry("BAT0", {{"type", "Battery\n"}, {"status", "DISCHARGING\n"}, {"scope", "System\n"}});
  EXPECT_TRUE(battery_discharging(root_));
}

TEST_F(BatteryProbe, WhatDoesNotCount) {
  EXPECT_FALSE(battery_discharging(root_ / "missing")) << "no folder";
  entry("AC", {{"type", "Mains\n"}});
  entry("BAT0", {{"type", "Battery\n"}, {"status", "Charging\n"}});
  // The type is compared with its case, unlike the status: "battery" does not count, though its
  // status would.
  entry("lower", {{"type", "battery\n"}, {"status", "Discharging\n"}});
  // A wireless mouse runs on its own battery while the desktop is on mains.
  entry("hidpp_battery_0",
        {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"scope", "Device\n"}});
  // An entry whose type cannot be read is skipped.
  fs::create_directories(root_ / "broken" / "type");
  fs::create_directory_symlink(root_ / "nowhere", root_ / "dangling");
  EXPECT_FALSE(battery_discharging(root_));

  // This entry has no scope file, which counts like System, and its type has leading blanks and no
  // line end. The entries from above are still in the folder.
  entry("BAT1", {{"type", "  Battery"}, {"status", "discharging"}});
  EXPECT_TRUE(battery_discharging(root_)) << "found after the entries that are skipped";
}

TEST_F(BatteryProbe, TheEnvironmentDecidesFirst) {
  entry("BAT0", {{"type", "Battery\n"}, {"status", "Discharging\n"}});
  velmora::testing::ScopedEnv reduced("ORVANE_REDUCED_TRANSPARENCY", " Yes ");
  {
    velmora::testing::ScopedEnv battery("ORVANE_BATTERY_PROFILE", "off");
    const RendererSwitches s = switches_from_environment(root_);
    EXPECT_TRUE(s.reduced_transparency);
    EXPECT_FALSE(s.battery_profile) << "off, though the laptop discharges: no probe";
  }
  {
    velmora::testing::ScopedEnv battery("ORVANE_BATTERY_PROFILE", std::nullopt);
    EXPECT_TRUE(switches_from_environment(root_).battery_profile) << "unset: the probe decides";
  }
}

// Each side is divided by the factor and rounded up: 9 / 2 gives 5, 9 / 8 gives 2, 1180 / 8 =
// 147.5 gives 148, and 760 / 8 is 95 exactly.
TEST(GlassMaths, BlurLevelSizes) {
  EXPECT_EQ(blur_level_size({9, 5}, 2), (PixelSize{5, 3}));
  EXPECT_EQ(blur_level_size({9, 5}, 4), (PixelSize{3, 2}));
  EXPECT_EQ(blur_level_size({9, 5}, 8), (PixelSize{2, 1}));
  for (const int f : {2, 4, 8}) {
    EXPECT_EQ(blur_level_size({1, 1}, f), (PixelSize{1, 1}));
    EXPECT_EQ(blur_level_size({0, -3}, f), (PixelSize{1, 1})) << "raised to 1 x 1 first";
  }
  EXPECT_EQ(blur_level_size({1180, 760}, 8), (PixelSize{148, 95}));
}

TEST(GlassMaths, QualityReflectionAndIdValues) {
  GlassMaterialSpec chrome = GlassMaterialSpec::for_layer(GlassLayer::Chrome); // tier 3
  EXPECT_FLOAT_EQ(draw_quality(chrome, 1.0f, true), 0.68f);
  EXPECT_NEAR(reflection_strength(0.68f), 0.3784f, 1e-4);
  EXPECT_FLOAT_EQ(draw_quality(chrome, 1.0f, false), 1.0f);
  EXPECT_FLOAT_EQ(draw_quality(chrome, 0.5f, false), 0.5f);
  GlassMaterialSpec tier0 = chrome;
  tier0.quality_tier = 0;
  EXPECT_FLOAT_EQ(draw_quality(tier0, 1.0f, false), 0.46f);
  EXPECT_NEAR(reflection_strength(0.46f), 0.001f, 1e-3);
  EXPECT_FLOAT_EQ(draw_quality(GlassMaterialSpec::for_layer(GlassLayer::Bubble), 1.0f, false),
                  0.72f);
  EXPECT_FLOAT_EQ(draw_quality(chrome, NAN, false), 1.0f) << "a NaN quality is ignored";

  // An id becomes (id mod 253 + 1) / 255, a byte from 1 to 253, so 0 is not used. Ids 253 apart
  // share a value.
  EXPECT_FLOAT_EQ(object_id_value(252), 253.0f / 255.0f);
  EXPECT_FLOAT_EQ(object_id_value(253ull * 977 + 252), 253.0f / 255.0f);
  EXPECT_FLOAT_EQ(object_id_value(253), 1.0f / 255.0f);
  EXPECT_FLOAT_EQ(object_id_value(~0ull), static_cast<float>(~0ull % 253 + 1) / 255.0f);
}

// A bubble gets its colour with the alpha divided out and rounded to a byte: 80 × 255 / 128 =
// 159.4 gives 159. A panel gets the premultiplied bytes unchanged.
TEST(GlassMaths, TintsPerLayer) {
  const Color32 tint = Color32::from_rgba_premultiplied(80, 40, 20, 128);
  const auto bubble = shader_tint(tint, GlassLayer::Bubble);
  const auto panel = shader_tint(tint, GlassLayer::Panel);
  const float want_bubble[4] = {159, 80, 40, 128};
  const float want_panel[4] = {80, 40, 20, 128};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(bubble[i], want_bubble[i] / 255.0f) << i;
    EXPECT_FLOAT_EQ(panel[i], want_panel[i] / 255.0f) << i;
  }
  // At alpha 0 there is nothing to divide by, so the red of 7 must pass through as it is; at 255
  // the division would change nothing.
  for (const std::uint8_t a : {std::uint8_t{0}, std::uint8_t{255}}) {
    const Color32 edge = Color32::from_rgba_premultiplied(a == 0 ? 7 : 80, 40, 20, a);
    const auto sent = shader_tint(edge, GlassLayer::Bubble);
    EXPECT_FLOAT_EQ(sent[0], edge.r / 255.0f) << "alpha " << int(a) << " is not changed";
    EXPECT_FLOAT_EQ(sent[3], a / 255.0f);
  }
}

// A panel callback without pointer or motion, as the fixture below was worked out for.
LiquidGlassCallback panel_callback() {
  LiquidGlassCallback cb;
  cb.rect = Rect{{10, 20}, {110, 60}};
  cb.draw_id = 1000; // 1000 mod 253 = 241
  cb.time = 2.5;
  cb.material = GlassMaterialSpec::for_layer(GlassLayer::Panel);
  cb.radius = 12;
  cb.tint = Color32::from_rgba_premultiplied(80, 40, 20, 128);
  cb.layer = GlassLayer::Panel;
  return cb;
}

TEST(GlassPrepare, TheUniformRecordOfAFirstFrame) {
  const LiquidGlassCallback cb = panel_callback();
  DrawState draw;
  const PrepareFrame frame{{400, 300, 2.0f}, 1.0f, false, false, false};
  const LiquidGlassUniform u = prepare_draw(cb, frame, draw, true);

  // Worked out by hand from the callback: px = points × 2; blur 18, lens 0.94, roughness 0.2,
  // tier 1 (q 0.72); the light (-0.48, -0.82) normalised; a new spring at rest.
  const float light = std::sqrt(0.48f * 0.48f + 0.82f * 0.82f);
  const float t = (0.72f - 0.45f) / 0.55f;
  // The values stand in the record's memory order. Lengths from the callback are in points and
  // double here, such as the blur from 18 to 36, but the surface size is in pixels already and
  // stays 400 × 300. The last quality value is the time in frames, 2.5 × 60 = 150.
  const float fixture[48] = {
      20,
      40,
      200,
      80, // rect
      400,
      300,
      24,
      2.5f, // screen_size, radius, time
      36,
      12.22f,
      1.457f,
      0, // blur, warp, chromatic, readability
      80 / 255.f,
      40 / 255.f,
      20 / 255.f,
      128 / 255.f, // tint
      1,
      1,
      1,
      0.5f, // edge_highlight
      -10000,
      -10000,
      0,
      0, // interaction: no pointer
      -0.48f / light,
      -0.82f / light,
      0,
      0, // light, speed, hover
      0,
      0,
      0,
      0, // surface_dynamics
      0.72f,
      t * t * (3 - 2 * t),
      2,
      150, // quality
      1.5168f,
      0.91f,
      1.05f,
      0.94f, // material
      0.68f,
      0,
      0,
      0, // profile
      0.2f,
      0.78f,
      0.75f,
      242 / 255.f, // optics
  };
  static_assert(sizeof fixture == kUniformSize);
  float bytes[48];
  // Copied as raw bytes, so that a member which moves or changes size shows up as a wrong float at
  // its offset.
  std::memcpy(bytes, &u, kUniformSize);
  for (int i = 0; i < 48; ++i)
    EXPECT_NEAR(bytes[i], fixture[i], std::fabs(fixture[i]) * 1e-6f + 1e-6f)
        << "float " << i << " at byte " << i * 4;

  EXPECT_EQ(draw.stamp, cb.frame_stamp());
  EXPECT_FLOAT_EQ(draw.quality, 0.72f);
  // This is 70.1 pixels. The region holds edges, not a size, and is not cut at the surface yet:
  // the left one is 20 - 70.1 = -50.1, the bottom one 40 + 80 + 70.1 = 190.1.
  const float margin = 0.83f * 36 + 12.22f + 28;
  EXPECT_NEAR(draw.region[0], 20 - margin, 1e-4);
  EXPECT_NEAR(draw.region[3], 120 + margin, 1e-4);
  EXPECT_EQ(draw.rect, (std::array<float, 4>{20, 40, 200, 80}));
}

TEST(GlassPrepare, SwitchesHistoryAndBatteryReachTheRecord) {
  LiquidGlassCallback cb = panel_callback();
  cb.material = GlassMaterialSpec::for_layer(GlassLayer::Chrome);
  cb.layer = GlassLayer::Chrome;
  DrawState draw;
  const PrepareFrame frame{{400, 300, 1.0f}, 1.0f, true, true, true};
  const LiquidGlassUniform u = prepare_draw(cb, frame, draw, true);
  EXPECT_FLOAT_EQ(u.quality[0], 0.68f);
  EXPECT_NEAR(u.quality[1], 0.3784f, 1e-4);
  EXPECT_EQ(u.profile[1], 1.0f);
  EXPECT_EQ(u.profile[2], 1.0f);
  EXPECT_EQ(u.profile[3], 1.0f);
  EXPECT_FLOAT_EQ(u.optics[2], 0.35f);
}

TEST(GlassPrepare, ThePointerMovesTheSpring) {
  LiquidGlassCallback cb = panel_callback();
  cb.pointer_present = true;
  cb.pointer = {100, 40}; // inside, right of the centre
  DrawState draw;
  const PrepareFrame frame{{400, 300, 1.0f}, 1.0f, false, false, false};
  LiquidGlassUniform u = prepare_draw(cb, frame, draw, true);
  EXPECT_EQ(u.light[3], 1.0f) << "hover";
  EXPECT_EQ(u.interaction[0], 100.0f);
  // The spring holds an offset in its first two values and a speed in the last two. The very first
  // call already gives it speed.
  EXPECT_GT(draw.spring[2], 0.0f) << "pulled right";
  EXPECT_FLOAT_EQ(draw.spring[3], 0.0f) << "at the centre's height";
  for (int frame_nr = 1; frame_nr < 240; ++frame_nr) {
    cb.time += 1.0 / 60.0;
    u = prepare_draw(cb, frame, draw, false);
  }
  // It settles at the target offset: (100 - 60) / 50 × 0.34.
  EXPECT_NEAR(draw.spring[0], 0.8f * 0.34f, 1e-3);
  EXPECT_NEAR(u.surface_dynamics[0], draw.spring[0], 1e-6);

  // A pointer 49 px beyond the rectangle does not pull.
  cb.pointer = {110 + 49, 40};
  // A state of its own, as `draw` would bring its offset and speed along and hide whether this
  // pointer pulls.
  DrawState far;
  prepare_draw(cb, frame, far, true);
  EXPECT_EQ(far.spring[2], 0.0f);
}

TEST(GlassPrepare, AKickedSpringComesToRestExactly) {
  LiquidGlassCallback cb = panel_callback();
  DrawState draw;
  const PrepareFrame frame{{400, 300, 1.0f}, 1.0f, false, false, false};
  prepare_draw(cb, frame, draw, true);
  cb.rect.max.x += 40; // a size change pushes the spring
  cb.time += 1.0 / 60.0;
  prepare_draw(cb, frame, draw, false);
  // Without this check a spring that was not pushed would pass the loop below at once.
  ASSERT_NE(draw.spring[2], 0.0f);
  std::uint64_t last = 0;
  int frames = 0;
  for (; frames < 600; ++frames) {
    cb.time += 1.0 / 60.0;
    const std::uint64_t key = uniform_key(prepare_draw(cb, frame, draw, false));
    // Rest needs exact zeros: a spring that merely decays keeps changing the record's bits, and so
    // its key. The key can repeat while the time runs on because the clock is left out of it.
    if (draw.spring == std::array<float, 4>{} && key == last) break;
    last = key;
  }
  EXPECT_LT(frames, 180) << "at rest within three seconds, its uniform the same from then on";
  EXPECT_EQ(draw.spring, (std::array<float, 4>{}));
}

// The average moves 12 % of the way to each measurement. After n frames it is 6 - 3 × 0.88^n, a
// hair below 5.5 at 14 and above it at 15. Frame 19 is the fifth in a row over budget and drops
// one level; five more lead to 24.
TEST(GlassAdaptive, ASteadySixMillisecondsDropsTwoLevels) {
  AdaptiveQuality s;
  std::optional<int> crossed;
  std::optional<int> level1;
  std::optional<int> level0;
  for (int n = 1; n <= 200; ++n) {
    adaptive_quality_step(s, 6.0f);
    if (!crossed && s.gpu_ms > 5.5f) crossed = n;
    if (!level1 && s.quality_level == 1) level1 = n;
    if (!level0 && s.quality_level == 0) level0 = n;
    if (n == 3) {
      EXPECT_EQ(s.under_budget_frames, 3) << "the average starts at 3 ms, under budget";
    }
  }
  EXPECT_EQ(crossed, 15);
  EXPECT_EQ(level1, 19);
  EXPECT_EQ(level0, 24);
  EXPECT_EQ(s.quality_level, 0);
  EXPECT_NEAR(s.quality, 0.46f, 1e-4);
}

// Nothing lies above the top level, so 100 frames under budget must not run the counter up to 24
// either.
TEST(GlassAdaptive, ASteadyTwoMillisecondsKeepsTheTopLevel) {
  AdaptiveQuality s;
  for (int n = 1; n <= 100; ++n) {
    adaptive_quality_step(s, 2.0f);
    ASSERT_EQ(s.quality_level, 2) << n;
  }
  EXPECT_FLOAT_EQ(s.quality, 1.0f);
  EXPECT_LT(s.under_budget_frames, 24);
}

// The measurement is limited to 100 ms before it enters the average: 3 + 97 × 0.12 = 14.64. A NaN
// is dropped whole, since once in the average it would stay there.
TEST(GlassAdaptive, OutOfRangeMeasurementsAreClamped) {
  AdaptiveQuality s;
  adaptive_quality_step(s, 1e9f);
  EXPECT_NEAR(s.gpu_ms, 3.0f + 97.0f * 0.12f, 1e-4);
  AdaptiveQuality t;
  adaptive_quality_step(t, NAN);
  EXPECT_EQ(t.gpu_ms, 3.0f) << "nothing changes";
}

TEST(GlassCapture, RegionsInWholePixels) {
  const struct {
    std::array<float, 4> region;
    PixelSize surface;
    CaptureRect want;
  } cases[] = {
      {{10.5f, 20.2f, 30.1f, 40.9f}, {100, 100}, {10, 20, 21, 21}},
      {{-50, -30, 290, 190}, {200, 100}, {0, 0, 200, 100}},
      {{250, 10, 300, 20}, {200, 100}, {199, 10, 1, 10}}, // wholly right of the surface
      {{NAN, 10, 20, NAN}, {200, 100}, {0, 10, 20, 1}},
      {{5, 5, 9, 9}, {1, 1}, {0, 0, 1, 1}},
  };
  for (const auto &c : cases) {
    const CaptureRect got = capture_rect(c.region, c.surface);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
  }
  // Level regions: a capture of (3, 5) 10 × 7 on a 9 × 13 surface.
  const CaptureRect capture{3, 5, 10, 7};
  // Starts round down, ends round up, and the level's size limits the ends: 5 / 2 gives 2, and the
  // bottom edge 12 / 2 = 6 leaves a height of 4.
  const CaptureRect half = level_region(capture, 2, blur_level_size({9, 13}, 2));
  EXPECT_EQ(half.x, 1);
  EXPECT_EQ(half.y, 2);
  EXPECT_EQ(half.width, 4); // min(⌈13/2⌉, 5) - 1
  EXPECT_EQ(half.height, 4);
  const CaptureRect eighth = level_region(capture, 8, blur_level_size({9, 13}, 8));
  EXPECT_EQ(eighth.x, 0);
  EXPECT_EQ(eighth.width, 2);
  // A surface one pixel wide: every level starts at 0, one pixel wide.
  const CaptureRect narrow = capture_rect({0, 0, 1, 50}, {1, 50});
  for (const int f : {2, 4, 8}) {
    const CaptureRect level = level_region(narrow, f, blur_level_size({1, 50}, f));
    EXPECT_EQ(level.x, 0);
    EXPECT_EQ(level.width, 1);
  }
}

// What a layer blurs when it must blur again: a quarter of the surface more on every side, within
// the surface, never empty.
TEST(GlassCapture, TheKeptCaptureLeavesRoomToMove) {
  // In the first case the margin is 400 / 4 = 100 across and 200 / 4 = 50 down, so x runs from 0
  // to 250 and y from 50 to 190.
  const struct {
    CaptureRect capture;
    PixelSize surface;
    CaptureRect want;
  } cases[] = {
      {{100, 100, 50, 40}, {400, 200}, {0, 50, 250, 140}},
      {{0, 0, 400, 200}, {400, 200}, {0, 0, 400, 200}},
      {{399, 199, 1, 1}, {400, 200}, {299, 149, 101, 51}},
      {{0, 0, 1, 1}, {1, 1}, {0, 0, 1, 1}},
      {{10, 10, 5, 5}, {3, 3}, {2, 2, 1, 1}}, // a capture from before a shrink stays inside
  };
  for (const auto &c : cases) {
    const CaptureRect got = cached_capture(c.capture, c.surface);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_TRUE(contains(got, got));
  }
  const CaptureRect outer{10, 10, 100, 50};
  EXPECT_TRUE(contains(outer, {10, 10, 100, 50}));
  EXPECT_TRUE(contains(outer, {20, 20, 5, 5}));
  EXPECT_FALSE(contains(outer, {9, 20, 5, 5}));
  EXPECT_FALSE(contains(outer, {20, 20, 91, 5}));
  EXPECT_FALSE(contains(outer, {20, 20, 5, 41}));
}

// The uniform's key counts what the shaders read, and not the input time or the frame number.
TEST(GlassCapture, TheUniformKeyIgnoresTheClock) {
  LiquidGlassUniform a{};
  a.rect[0] = 10;
  LiquidGlassUniform b = a;
  b.time = 99;
  b.quality[3] = 5940;
  EXPECT_EQ(uniform_key(a), uniform_key(b));
  b.rect[0] = 11;
  EXPECT_NE(uniform_key(a), uniform_key(b));
  // Starts over from `a`, so that the history flag is the one difference; the changed rect would
  // make the keys differ by itself.
  b = a;
  b.profile[3] = 1; // history valid
  EXPECT_NE(uniform_key(a), uniform_key(b));
}

TEST(GlassTiming, FinishStoresPositiveTimesAndClearsPending) {
  GpuTiming timing;
  timing.pending = true;
  timing.finish(1'000, 4'001'000); // 4 ms at 1 ns per tick
  EXPECT_FALSE(timing.pending);
  EXPECT_FLOAT_EQ(timing.take_result().value_or(-1), 4.0f);
  EXPECT_FALSE(timing.take_result()) << "taken out";

  // Times that run backwards or stand still give no result, yet the pending mark must go, or the
  // timing would look busy for good.
  const struct { std::uint64_t t0, t1; } dropped[] = {{500, 100}, {100, 100}};
  for (const auto &d : dropped) {
    timing.pending = true;
    timing.finish(d.t0, d.t1);
    EXPECT_FALSE(timing.pending);
    EXPECT_FALSE(timing.take_result()) << d.t0 << " to " << d.t1;
  }
  timing.pending = true;
  timing.fail();
  EXPECT_FALSE(timing.pending);
  EXPECT_FALSE(timing.take_result());

  timing.finish(0, 2'000'000);
  timing.finish(0, 3'000'000);
  EXPECT_FLOAT_EQ(timing.take_result().value_or(-1), 3.0f) << "the later one wins";
}

} // namespace
} // namespace glass_renderer_test
