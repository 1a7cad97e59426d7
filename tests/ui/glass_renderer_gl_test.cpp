// The live glass renderer on Mesa's llvmpipe, in a real window: the hook, resizes, and what the
// glass callbacks record per frame, read off the renderer's counters and its textures. The test
// clock advances between frames, as the frame stamp needs.
#include "ui/glass_renderer.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/gui_fixture.hpp"
#include "ui/toolkit/renderer.hpp"
#include "ui/toolkit/window_pass.hpp"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace velmora::testing::gui;
using namespace ui::glass_shader;
using namespace ui::toolkit;
using ui::materials::GlassLayer;
using ui::materials::GlassMaterialSpec;

// Draws lists of glass rectangles over a red scene with a white bar, and checks the result through
// the renderer's counters, its layer and draw records, and pixels read back. The fixture owns the
// loop, the window and the context. A test calls install first, which puts the renderer into the
// window's callback resources, and then frame or scene once for each frame. Counters run on from
// frame to frame, so many tests draw a few frames to settle the state and then compare
// differences. A second fixture uses a larger window for the tests of kept blur.
constexpr Color32 kRed = Color32::from_rgb(220, 30, 30);

class GlassRendererGl : public ::testing::Test {
protected:
  void SetUp() override {
    EventLoopOptions options;
    // The clock reads time_ at each call, so time stands still until scene advances it. Capturing
    // this is sound because the loop is a member and goes away with the fixture.
    options.clock = [this] { return time_; };
    loop_ = make_loop(std::move(options));
    ASSERT_TRUE(loop_);
    window_ = make_window(*loop_, small_window(size_[0], size_[1]));
    ASSERT_TRUE(window_);
    ASSERT_EQ(window_->renderer().path(), GlPath::core33);
  }

  // Has to run before glass() is used, since the hook is what stores the renderer in these
  // resources. The defaults give no switches and no timing, so the quality then follows the tier
  // alone.
  void install(RendererSwitches switches = {}, GlassTiming timing = GlassTiming::none) {
    ASSERT_TRUE(install_renderer_hook(
        GpuRenderState{&window_->renderer().callback_resources(), switches, timing}));
    ASSERT_TRUE(renderer_ready());
  }

  LiquidGlassRenderer *glass() {
    return window_->renderer().callback_resources().get<LiquidGlassRenderer>();
  }

  // One piece of glass to draw. The tier replaces the one its layer's material comes with: 0 blurs
  // the half level only, 1 stops short of the eighth level, and 3 reaches it.
  struct Glass {
    Rect rect;
    GlassLayer layer;
    std::uint8_t tier = 1;
  };

  // One frame: a red backdrop with a white bar across, then the glass in order.
  void frame(const std::vector<Glass> &glass_list) { scene(glass_list, {}, {}); }

  // The same with what is drawn before the glass (over the bar) and after it.
  void scene(const std::vector<Glass> &glass_list, const std::function<void(Painter &)> &before,
             const std::function<void(Painter &)> &after) {
    time_ += 1.0 / 60.0;
    run_pass(*window_, ctx_, [&](Context &ctx) {
      Painter p = ctx.layer_painter(LayerId::background());
      p.rect_filled(ctx.screen_rect(), {}, kRed);
      // Rectangles are given by their min and max corners, so the bar is 10 high and ends at x 160
      // even in the wider window. It gives the blur an edge to spread; on plain red a blurred and
      // a sharp backdrop would look alike.
      p.rect_filled(Rect{{0, 50}, {160, 60}}, {}, kWhite);
      if (before) before(p);
      for (const Glass &g : glass_list) {
        GlassMaterialSpec material = GlassMaterialSpec::for_layer(g.layer);
        material.quality_tier = g.tier;
        // The shape is optional. When no live glass is wanted, as after set_plain_glass(true),
        // nothing is added and the frame reaches the renderer without a glass draw.
        if (auto shape = live_backdrop_shape(p, g.rect, CornerRadius::same(std::uint8_t{8}),
                                             g.layer, material, ctx.input().time, 0, 0,
                                             Color32::from_rgba_premultiplied(40, 40, 40, 80)))
          p.add(std::move(*shape));
      }
      if (after) after(p);
    });
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // A pixel of a layer's backdrop texture.
  std::array<std::uint8_t, 4> backdrop_pixel(GlassLayer layer, int x, int y) {
    const LiquidGlassLayerResources &res = glass()->layers.at(layer);
    const PixelSize size = res.backdrop.size;
    // The buffer holds the complete level, because glGetTexImage cannot read a part of it.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size[0]) * size[1] * 4);
    glBindTexture(GL_TEXTURE_2D, res.backdrop.texture.name());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // Four bytes a pixel in tightly packed rows: in a texture 160 wide, x 80 and y 45 start at (45
    // * 160 + 80) * 4 = 29120.
    const std::size_t at = (static_cast<std::size_t>(y) * size[0] + x) * 4;
    return {px[at], px[at + 1], px[at + 2], px[at + 3]};
  }

  std::array<float, 48> uniform_of(std::uint64_t draw_id) {
    // The array has room for 48 floats, 192 bytes, and kUniformSize must not exceed that or the
    // read would run past its end. The tests look at element 43, which is 0 without history and 1
    // with it.
    std::array<float, 48> out{};
    glBindBuffer(GL_UNIFORM_BUFFER, glass()->draws.at(draw_id).uniform_buffer.name());
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, kUniformSize, out.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return out;
  }

  // The window size SetUp asks for. A derived fixture changes it in its constructor, which gtest
  // runs before SetUp.
  std::array<int, 2> size_{160, 120};
  double time_ = 1.0;
  // Declared before the window, so that the window made from this loop is destroyed first.
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<Window> window_;
  Context ctx_;
};

TEST_F(GlassRendererGl, ASecondHookMakesNothing) {
  install({}, GlassTiming::device);
  LiquidGlassRenderer *first = glass();
  ASSERT_NE(first, nullptr);
  const unsigned program = first->pipeline.program.name();
  EXPECT_NE(program, 0u);
  // llvmpipe counts timestamps, so the device's timing has its query pair.
  ASSERT_TRUE(first->timing);
  EXPECT_TRUE(first->timing->has_queries());
  // Nothing has been prepared yet, so the size is still 1 by 1; the first prepare sets it to the
  // surface's size.
  EXPECT_EQ(first->screen_size, (PixelSize{1, 1}));
  EXPECT_FLOAT_EQ(first->adaptive.quality, 1.0f);
  EXPECT_EQ(first->adaptive.quality_level, 2);

  // Asks for other switches and other timing on purpose. The hook still reports success but keeps
  // the renderer it finds, so installing again cannot change the switches of a window.
  install({.reduced_transparency = true, .battery_profile = true}, GlassTiming::none);
  EXPECT_EQ(glass(), first);
  EXPECT_EQ(glass()->pipeline.program.name(), program);
  EXPECT_FALSE(glass()->reduced_transparency) << "the stored record is untouched";
  EXPECT_TRUE(renderer_ready());
}

TEST(GlassRendererHook, WithoutTimestampsNoTiming) {
  auto loop = make_loop();
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  auto &resources = window->renderer().callback_resources();
  ASSERT_TRUE(install_renderer_hook(GpuRenderState{&resources, {}, GlassTiming::none}));
  EXPECT_FALSE(resources.get<LiquidGlassRenderer>()->timing);

  // A second window has callback resources of its own, so this hook makes a new renderer instead
  // of finding the first one. Injected timing differs from none in that the timing object exists,
  // only without GL queries.
  auto other = make_window(*loop, small_window());
  auto &injected = other->renderer().callback_resources();
  ASSERT_TRUE(install_renderer_hook(GpuRenderState{&injected, {}, GlassTiming::injected}));
  ASSERT_TRUE(injected.get<LiquidGlassRenderer>()->timing);
  EXPECT_FALSE(injected.get<LiquidGlassRenderer>()->timing->has_queries());
}

TEST(GlassRendererHook, TheLegacyPathHasNoRenderState) {
  auto loop = make_loop();
  WindowOptions options = small_window();
  options.gl = GlRequest::legacy_only;
  auto window = make_window(*loop, options);
  ASSERT_TRUE(window);
  // The legacy path yields an empty state, so there is nothing to pass to the hook.
  EXPECT_FALSE(gpu_render_state(window->renderer()));
  EXPECT_FALSE(renderer_ready());
}

TEST_F(GlassRendererGl, AResizeDropsTheDraws) {
  install();
  const Rect rect{{20, 20}, {60, 40}};
  frame({{rect, GlassLayer::Bubble}});
  ASSERT_EQ(glass()->draws.size(), 1u);
  const std::uint64_t id = glass()->draws.begin()->first;
  const PixelSize before = glass()->screen_size;
  EXPECT_EQ(glass()->layers.at(GlassLayer::Bubble).backdrop.size, before);
  EXPECT_EQ(glass()->layers.at(GlassLayer::Bubble).captured_stamp.load() != 0, true);

  // A prepare at another surface size, as the next frame of a resized window does.
  LiquidGlassCallback other;
  other.rect = Rect{{5, 5}, {25, 15}};
  // A new id tells the two outcomes apart: with the old id, a single entry in draws could as well
  // be the old draw kept across the resize.
  other.draw_id = id + 1;
  other.time = time_ + 1;
  other.layer = GlassLayer::Bubble;
  other.material = GlassMaterialSpec::for_layer(GlassLayer::Bubble);
  // From 160 by 120 this gives 191 by 127. Neither divides evenly by 2 or 8, so the level sizes
  // checked below also depend on how blur_level_size rounds.
  const PixelSize grown{before[0] + 31, before[1] + 7};
  // Only prepare is called, and nothing is painted after it. That is why the layer must show its
  // new sizes but no mask key, a captured stamp of 0 and no valid history.
  other.prepare({grown[0], grown[1], 1.0f}, window_->renderer().callback_resources());
  EXPECT_EQ(glass()->screen_size, grown);
  EXPECT_EQ(glass()->draws.size(), 1u);
  EXPECT_FALSE(glass()->draws.contains(id)) << "the old draw's buffer went";
  const LiquidGlassLayerResources &res = glass()->layers.at(GlassLayer::Bubble);
  EXPECT_EQ(res.backdrop.size, grown);
  EXPECT_EQ(res.mask.size, grown);
  EXPECT_FALSE(res.mask_key) << "the new mask is drawn before it is kept";
  EXPECT_EQ(res.blur.half.pong.size, blur_level_size(grown, 2));
  EXPECT_EQ(res.blur.eighth.ping.size, blur_level_size(grown, 8));
  EXPECT_EQ(res.captured_stamp.load(), 0u);
  EXPECT_FALSE(res.history_valid.load());
  EXPECT_EQ(glass()->draws.at(id + 1).spring, (std::array<float, 4>{})) << "a fresh spring";
}

// A GL debugger sees the blur chain as its named passes, every one begun in order, also those
// that do not draw at this quality.
TEST_F(GlassRendererGl, TheBlurPassesAreNamedDebugGroupsInOrder) {
  install();
  std::vector<std::string> pushed;
  glEnable(GL_DEBUG_OUTPUT);
  // With synchronous output the callback runs in the calling thread, before the GL call that
  // caused it returns. The names therefore arrive in order, and the list is complete and needs no
  // lock once frame returns.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(
      [](GLenum, GLenum type, GLuint, GLenum, GLsizei length, const GLchar *message,
         const void *user) {
        if (type != GL_DEBUG_TYPE_PUSH_GROUP) return;
        auto &list = *static_cast<std::vector<std::string> *>(const_cast<void *>(user));
        // The length excludes the terminator; a negative one means that the message ends at its
        // null character.
        list.emplace_back(message, length < 0 ? std::strlen(message) : std::size_t(length));
      },
      &pushed);
  frame({{Rect{{10, 10}, {70, 40}}, GlassLayer::Bubble}});
  // The callback holds a pointer to the local list, so it is taken out before the list goes away.
  glDebugMessageCallback(nullptr, nullptr);
  glDisable(GL_DEBUG_OUTPUT);
  const std::vector<std::string> expected = {
      "liquid_glass_reflection_pass",     "liquid_glass_half_downsample_pass",
      "liquid_glass_half_kawase_pass",    "liquid_glass_quarter_downsample_pass",
      "liquid_glass_quarter_kawase_pass", "liquid_glass_eighth_downsample_pass",
      "liquid_glass_eighth_kawase_pass"};
  EXPECT_EQ(pushed, expected);
  EXPECT_EQ(glass()->counters.blur_draws[kEighthKawasePass], 0u) << "begun without a draw";
}

TEST_F(GlassRendererGl, TwoBubblesShareOneMaskCopyAndChain) {
  install();
  // The window's own counters may already have moved before the glass frame, so they are compared
  // as differences. The glass counters belong to the renderer just installed and are compared as
  // they stand.
  const std::uint64_t copies = window_->renderer().counters().copies;
  const std::uint64_t breaks = window_->renderer().counters().breaks;
  frame({{Rect{{10, 10}, {70, 40}}, GlassLayer::Bubble},
         {Rect{{80, 70}, {150, 100}}, GlassLayer::Bubble}});
  const GlassCounters &c = glass()->counters;
  EXPECT_EQ(window_->renderer().counters().breaks - breaks, 2u) << "both callbacks break the pass";
  EXPECT_EQ(c.mask_passes, 1u);
  EXPECT_EQ(c.mask_draws, 2u) << "the mask holds all glass of the frame";
  EXPECT_EQ(c.backdrop_copies, 1u);
  EXPECT_EQ(window_->renderer().counters().copies - copies, 1u);
  EXPECT_EQ(c.blur_draws[kHalfDownsamplePass], 1u);
  EXPECT_EQ(c.blur_draws[kHalfKawasePass], 1u);
  EXPECT_EQ(c.blur_draws[kReflectionPass], 1u) << "tier 1 reaches q 0.72";
  EXPECT_EQ(c.blur_draws[kQuarterDownsamplePass], 1u);
  EXPECT_EQ(c.blur_draws[kEighthDownsamplePass], 0u) << "the eighth level needs 0.76";
  EXPECT_EQ(c.glass_draws, 2u);
  EXPECT_EQ(c.history_copies, 0u) << "no previous frame yet";

  // Both draws uniform: history off in the first frame, on from the layer's second capture.
  for (const auto &[id, draw] : glass()->draws)
    EXPECT_EQ(uniform_of(id)[43], 0.0f);
  frame({{Rect{{10, 10}, {70, 40}}, GlassLayer::Bubble},
         {Rect{{80, 70}, {150, 100}}, GlassLayer::Bubble}});
  // The counters are a reference, so they include the second frame. The mask is drawn again
  // although no glass moved, because the history flag in the uniforms went from 0 to 1. History is
  // copied once for the layer, not once for each bubble.
  EXPECT_EQ(c.mask_passes, 2u);
  EXPECT_EQ(c.history_copies, 1u);
  EXPECT_EQ(glass()->draws.size(), 2u) << "the same draw ids again";
  for (const auto &[id, draw] : glass()->draws)
    EXPECT_EQ(uniform_of(id)[43], 1.0f);
}

TEST_F(GlassRendererGl, TheBubbleBackdropShowsTheChromeGlass) {
  install();
  // Chrome over the white bar; a bubble below whose region reaches up into it.
  frame({{Rect{{0, 40}, {160, 70}}, GlassLayer::Chrome, 3},
         {Rect{{40, 80}, {120, 110}}, GlassLayer::Bubble}});
  const GlassCounters &c = glass()->counters;
  EXPECT_EQ(c.mask_passes, 2u) << "each layer draws its own mask";
  EXPECT_EQ(c.backdrop_copies, 2u);
  const auto under_chrome = backdrop_pixel(GlassLayer::Chrome, 80, 45);
  // The point lies inside the chrome, 5 above the white bar and 35 above the bubble. Plain red has
  // 30 in green, so a higher value here can only come from white that the chrome's blur spread
  // upwards.
  const auto through_bubble = backdrop_pixel(GlassLayer::Bubble, 80, 45);
  EXPECT_EQ(under_chrome[0], 220);
  EXPECT_EQ(under_chrome[1], 30) << "the chrome sees the plain red backdrop";
  EXPECT_NE(through_bubble, under_chrome) << "the bubble's copy was taken after the chrome glass";
  EXPECT_GT(through_bubble[1], 40) << "the chrome glass blurs the white bar into the red";
}

// The mask shows where the glass lies: the same glass again keeps it, and glass that moves,
// changes or goes draws it again (a resize starts it over: AResizeDropsTheDraws).
TEST_F(GlassRendererGl, TheMaskIsDrawnAgainOnlyWhenTheGlassChanges) {
  install();
  const std::vector<Glass> two{{Rect{{10, 10}, {70, 40}}, GlassLayer::Bubble},
                               {Rect{{80, 70}, {150, 100}}, GlassLayer::Bubble}};
  frame(two);
  frame(two); // the history flag of the second frame is in the uniforms
  const GlassCounters &c = glass()->counters;
  const std::uint64_t drawn = c.mask_passes;
  frame(two);
  frame(two);
  EXPECT_EQ(c.mask_passes, drawn);
  EXPECT_EQ(c.mask_reuses, 2u);
  struct Case {
    const char *what;
    std::vector<Glass> glass;
  };
  // Each case is a change from the case before it, not from the start. The last one returns to the
  // first arrangement and must still draw the mask, since only the latest mask is kept.
  const std::vector<Case> cases{
      {"one moved", {two[0], {Rect{{80, 72}, {150, 102}}, GlassLayer::Bubble}}},
      {"one gone", {two[0]}},
      {"another tier", {two[0], {Rect{{80, 70}, {150, 100}}, GlassLayer::Bubble, 3}}},
      {"as before", two},
  };
  for (const Case &each : cases) {
    const std::uint64_t before = c.mask_passes;
    frame(each.glass);
    EXPECT_EQ(c.mask_passes, before + 1) << each.what;
    // Drawing the same glass once more shows that the changed arrangement became the new key, and
    // that the change is not seen as new in each later frame.
    frame(each.glass);
    EXPECT_EQ(c.mask_passes, before + 1) << each.what << ", again";
  }
}

TEST_F(GlassRendererGl, ReducedTransparencyDrawsTheMaskAndCopiesOnly) {
  // Device timing is requested, yet no query may start, because there is no blur to measure.
  // Unlike on the blurred path, the mask is kept from the second frame on.
  install({.reduced_transparency = true}, GlassTiming::device);
  frame({{Rect{{10, 10}, {70, 40}}, GlassLayer::Chrome, 3}});
  frame({{Rect{{10, 10}, {70, 40}}, GlassLayer::Chrome, 3}});
  const GlassCounters &c = glass()->counters;
  EXPECT_EQ(c.mask_passes, 1u);
  EXPECT_EQ(c.mask_reuses, 1u) << "the same glass leaves the mask as it was";
  EXPECT_EQ(c.backdrop_copies, 1u) << "the second frame keeps the first one's copy";
  EXPECT_EQ(c.backdrop_reuses, 1u);
  for (const std::uint64_t n : c.blur_draws)
    EXPECT_EQ(n, 0u);
  EXPECT_EQ(c.history_copies, 0u);
  EXPECT_EQ(c.timing_starts, 0u);
  EXPECT_EQ(c.glass_draws, 2u);
}

TEST_F(GlassRendererGl, LowQualityBlursTheHalfLevelOnly) {
  install();
  frame({{Rect{{10, 10}, {70, 40}}, GlassLayer::Bubble, 0},
         {Rect{{20, 60}, {90, 90}}, GlassLayer::Bubble, 0}});
  const GlassCounters &c = glass()->counters;
  EXPECT_EQ(c.blur_draws[kReflectionPass], 0u);
  EXPECT_EQ(c.blur_draws[kHalfDownsamplePass], 1u);
  EXPECT_EQ(c.blur_draws[kHalfKawasePass], 1u);
  for (const BlurPass pass :
       {kQuarterDownsamplePass, kQuarterKawasePass, kEighthDownsamplePass, kEighthKawasePass})
    EXPECT_EQ(c.blur_draws[pass], 0u) << pass;
  // Tier 0 gives 0.46, while tier 1 reaches 0.72 and the eighth level needs 0.76.
  for (const auto &[id, draw] : glass()->draws)
    EXPECT_FLOAT_EQ(draw.quality, 0.46f);
}

TEST_F(GlassRendererGl, InjectedMeasurementsLowerTheQualityOfLaterFrames) {
  install({}, GlassTiming::injected);
  const std::vector<Glass> chrome{{Rect{{10, 10}, {150, 40}}, GlassLayer::Chrome, 3}};
  frame(chrome);
  EXPECT_EQ(glass()->counters.blur_draws[kEighthDownsamplePass], 1u) << "q 1.0 at first";
  for (int n = 0; n < 60; ++n) {
    // The arguments are a start and an end in nanoseconds, so each round reports 20 ms of GPU time
    // before the next frame is drawn. Sixty rounds take the quality level from 2 down to 0.
    glass()->timing->finish(0, 20'000'000); // 20 ms
    frame(chrome);
  }
  EXPECT_EQ(glass()->adaptive.quality_level, 0);
  EXPECT_LT(glass()->adaptive.quality, 0.5f);
  // The chrome and what lies behind it have not changed, so the next frame would reuse the kept
  // blur and no blur counter would move. Dropping it forces a blur at the lowered quality.
  glass()->invalidate_backdrops(); // as a changed backdrop would
  const std::uint64_t eighth = glass()->counters.blur_draws[kEighthDownsamplePass];
  const std::uint64_t half = glass()->counters.blur_draws[kHalfDownsamplePass];
  frame(chrome);
  EXPECT_EQ(glass()->counters.blur_draws[kEighthDownsamplePass], eighth) << "no eighth level";
  EXPECT_EQ(glass()->counters.blur_draws[kHalfDownsamplePass], half + 1);
  EXPECT_EQ(glass()->counters.timing_starts, 0u) << "injected results need no queries";
}

TEST_F(GlassRendererGl, TheDeviceTimingHasOneMeasurementInFlight) {
  install({}, GlassTiming::device);
  const std::vector<Glass> two_layers{{Rect{{10, 10}, {150, 40}}, GlassLayer::Chrome, 3},
                                      {Rect{{20, 60}, {90, 90}}, GlassLayer::Bubble}};
  frame(two_layers);
  EXPECT_EQ(glass()->counters.timing_starts, 1u) << "one layer measured, not both";
  EXPECT_TRUE(glass()->timing->pending.load());
  // glFinish lets the GPU complete the query, and the following frame can then collect its result.
  // The limit of 20 frames turns a result that never comes into a failed check instead of an
  // endless loop.
  for (int n = 0; n < 20 && glass()->counters.timing_results == 0; ++n) {
    glFinish();
    frame(two_layers);
  }
  EXPECT_GE(glass()->counters.timing_results, 1u) << "read a frame later, without waiting";
}

// Room around the glass for what a blur keeps: a quarter of the surface on every side.
class GlassBackdropCacheGl : public GlassRendererGl {
protected:
  // A quarter of this surface is 120 by 90, against 40 by 30 in the base fixture's window.
  GlassBackdropCacheGl() { size_ = {480, 360}; }
};

// Glass over an unchanged backdrop keeps its blur; anything that changes what lies behind it, or
// what the blur needs, blurs again.
TEST_F(GlassBackdropCacheGl, ABackdropIsBlurredAgainOnlyWhenWhatLiesBehindChanged) {
  const std::vector<Glass> bubble{{Rect{{10, 10}, {70, 40}}, GlassLayer::Bubble}};
  // Keys go by draw command, so each square is clipped to itself: a command of its own.
  const auto square = [](Rect r, Color32 c) {
    return [r, c](Painter &p) { p.with_clip_rect(r).rect_filled(r, {}, c); };
  };
  const Color32 blue = Color32::from_rgb(20, 40, 200);
  // One change to a settled frame with a single bubble. The field blurs is the expected outcome:
  // true means one more backdrop copy and half-level blur, false means one more reuse instead.
  struct Case {
    const char *what;
    std::vector<Glass> glass;
    std::function<void(Painter &)> before;
    std::function<void(Painter &)> after;
    bool invalidate;
    bool blurs;
  };
  const std::vector<Case> cases = {
      {"the same frame", bubble, {}, {}, false, false},
      {"the bubble scrolled by 10",
       {{Rect{{10, 20}, {70, 50}}, GlassLayer::Bubble}},
       {},
       {},
       false,
       false},
      {"a square far below the blurred area",
       bubble,
       square(Rect{{10, 300}, {20, 308}}, blue),
       {},
       false,
       false},
      {"a square drawn after the glass",
       bubble,
       {},
       square(Rect{{20, 20}, {30, 30}}, blue),
       false,
       false},
      {"a square behind the bubble",
       bubble,
       square(Rect{{20, 20}, {30, 30}}, blue),
       {},
       false,
       true},
      {"a square beside it, within what was blurred",
       bubble,
       square(Rect{{200, 5}, {204, 9}}, blue),
       {},
       false,
       true},
      {"the bubble beyond the blurred area",
       {{Rect{{10, 160}, {70, 190}}, GlassLayer::Bubble}},
       {},
       {},
       false,
       true},
      {"a higher tier that needs the eighth level",
       {{Rect{{10, 10}, {70, 40}}, GlassLayer::Bubble, 3}},
       {},
       {},
       false,
       true},
      {"invalidated", bubble, {}, {}, true, true},
  };
  install();
  for (const Case &c : cases) {
    // Each case starts from a fresh blur of the plain bubble, so the cases do not depend on their
    // order. The second frame settles the history, and the counters are then copied by value to
    // keep them from moving with the case's own frame.
    glass()->invalidate_backdrops();
    frame(bubble);
    frame(bubble);
    const GlassCounters before = glass()->counters;
    if (c.invalidate) glass()->invalidate_backdrops();
    scene(c.glass, c.before, c.after);
    const GlassCounters &after = glass()->counters;
    EXPECT_EQ(after.mask_passes + after.mask_reuses, before.mask_passes + before.mask_reuses + 1)
        << c.what << ": the mask drawn or kept every frame";
    EXPECT_EQ(after.backdrop_copies - before.backdrop_copies, c.blurs ? 1u : 0u) << c.what;
    EXPECT_EQ(after.blur_draws[kHalfKawasePass] - before.blur_draws[kHalfKawasePass],
              c.blurs ? 1u : 0u)
        << c.what;
    EXPECT_EQ(after.backdrop_reuses - before.backdrop_reuses, c.blurs ? 0u : 1u) << c.what;
    EXPECT_EQ(after.glass_draws, before.glass_draws + 1) << c.what;
  }
}

TEST_F(GlassBackdropCacheGl, AnUpdatedTextureUnderTheGlassBlursAgain) {
  install();
  std::vector<std::uint8_t> px(16 * 16 * 4, 255);
  auto texture = window_->renderer().upload_texture(16, 16, px);
  ASSERT_TRUE(texture);
  const std::vector<Glass> bubble{{Rect{{10, 10}, {70, 40}}, GlassLayer::Bubble}};
  const auto picture = [&](Painter &p) {
    RectShape r = RectShape::filled(Rect{{20, 20}, {36, 36}}, {}, kWhite);
    r.fill_texture = *texture;
    p.add(r);
  };
  scene(bubble, picture, {});
  scene(bubble, picture, {});
  const std::uint64_t copies = glass()->counters.backdrop_copies;
  // The texture's name, the rectangle and the paint order stay the same, and only the texels
  // change, from 255 to 90. A comparison of the draw commands' geometry alone would miss this and
  // keep a stale blur.
  std::fill(px.begin(), px.end(), std::uint8_t{90});
  ASSERT_TRUE(window_->renderer().update_texture(*texture, 16, 16, px));
  scene(bubble, picture, {});
  EXPECT_EQ(glass()->counters.backdrop_copies, copies + 1);
}

// The glass of a layer painted before another's is part of that one's backdrop: unchanged chrome
// keeps the bubbles' blur, moved chrome does not.
TEST_F(GlassBackdropCacheGl, GlassUnderGlassCountsAsItsBackdrop) {
  install();
  const auto two = [](float chrome_x) {
    return std::vector<Glass>{{Rect{{chrome_x, 40}, {chrome_x + 100, 70}}, GlassLayer::Chrome, 3},
                              {Rect{{40, 80}, {120, 110}}, GlassLayer::Bubble}};
  };
  frame(two(0));
  frame(two(0));
  frame(two(0)); // the chrome's spring is at rest
  const std::uint64_t reuses = glass()->counters.backdrop_reuses;
  frame(two(0));
  EXPECT_EQ(glass()->counters.backdrop_reuses, reuses + 2) << "both layers kept their blur";
  const std::uint64_t copies = glass()->counters.backdrop_copies;
  // The chrome goes from 0..100 to 20..120 in x. Exactly one copy is expected: the chrome has only
  // the red and the bar behind it and keeps its own blur, while the bubble, painted after it, has
  // the moved chrome in its backdrop.
  frame(two(20));
  EXPECT_EQ(glass()->counters.backdrop_copies, copies + 1) << "the bubble's backdrop moved";
}

// Glass whose key held since the frame before is put in from what it painted then, which is what
// painting it again gives; glass that moves is painted again.
TEST_F(GlassBackdropCacheGl, SteadyGlassIsPutInAsItPaintedAndMovedGlassIsPaintedAgain) {
  install();
  const auto two = [](float chrome_x) {
    return std::vector<Glass>{{Rect{{chrome_x, 40}, {chrome_x + 100, 70}}, GlassLayer::Chrome, 3},
                              {Rect{{40, 80}, {120, 110}}, GlassLayer::Bubble}};
  };
  for (int i = 0; i < 4; ++i) // the chrome's spring at rest, then one frame painting to keep
    frame(two(0));
  const std::uint64_t reuses = glass()->counters.glass_reuses;
  const std::uint64_t draws = glass()->counters.glass_draws;
  frame(two(0));
  EXPECT_EQ(glass()->counters.glass_reuses, reuses + 2) << "both glass draws put in as kept";
  EXPECT_EQ(glass()->counters.glass_draws, draws + 2);
  const RgbaImage kept = window_->renderer().read_frame();

  glass()->invalidate_backdrops();
  frame(two(0));
  EXPECT_EQ(glass()->counters.glass_reuses, reuses + 2) << "blurred again, so painted again";
  const RgbaImage fresh = window_->renderer().read_frame();
  ASSERT_EQ(kept.pixels.size(), fresh.pixels.size());
  int worst = 0;
  for (std::size_t n = 0; n < kept.pixels.size(); ++n)
    worst = std::max(worst, std::abs(int(kept.pixels[n]) - int(fresh.pixels[n])));
  EXPECT_LE(worst, 1) << "the kept glass is the program's output in 8 bits";

  // Reuse needs a steady frame that was painted to be kept. The frame above blurred again, so this
  // one paints once more, and the next one moves the chrome, which also changes the bubble's
  // backdrop. The reuse count therefore stays where it was.
  frame(two(0));
  frame(two(20));
  EXPECT_EQ(glass()->counters.glass_reuses, reuses + 2) << "neither after a change";
}

// A frame drawn from kept blur levels is the frame that blurring everything again draws.
TEST_F(GlassBackdropCacheGl, AFrameFromTheKeptBlurMatchesAFreshOne) {
  install();
  const auto bubbles = [](float scroll) {
    return std::vector<Glass>{{Rect{{10, 10 + scroll}, {70, 40 + scroll}}, GlassLayer::Bubble},
                              {Rect{{80, 30 + scroll}, {150, 60 + scroll}}, GlassLayer::Bubble}};
  };
  // The first frame blurs; the scrolls to 6, 3 and back to 0 stay within the blurred area, which
  // gives the three reuses asserted below.
  frame(bubbles(0));
  frame(bubbles(6));
  frame(bubbles(3));
  frame(bubbles(0));
  ASSERT_GE(glass()->counters.backdrop_reuses, 3u);
  const std::uint64_t copies = glass()->counters.backdrop_copies;
  const RgbaImage kept = window_->renderer().read_frame();

  glass()->invalidate_backdrops();
  frame(bubbles(0));
  // Proves that the second picture really comes from a new blur; otherwise the comparison would
  // set the kept blur against itself.
  EXPECT_EQ(glass()->counters.backdrop_copies, copies + 1);
  const RgbaImage fresh = window_->renderer().read_frame();
  ASSERT_EQ(kept.width, fresh.width);
  ASSERT_EQ(kept.height, fresh.height);
  std::size_t differing = 0;
  int worst = 0;
  for (std::size_t n = 0; n < kept.pixels.size(); ++n) {
    const int d = std::abs(int(kept.pixels[n]) - int(fresh.pixels[n]));
    differing += d != 0;
    worst = std::max(worst, d);
  }
  // The match must be exact here, without the allowance of 1 for steady glass: the bubbles had
  // just moved from 3 to 0, so they were painted anew from the kept levels.
  EXPECT_EQ(differing, 0u) << "worst channel difference " << worst;
}

TEST_F(GlassRendererGl, PlainGlassAsksForNoLiveGlass) {
  install();
  set_plain_glass(true);
  frame({{Rect{{10, 10}, {70, 40}}, GlassLayer::Bubble}});
  // Switched back before the checks, since the setting is not part of the fixture and would
  // otherwise carry over to what is drawn later. The last frame shows that live glass returns
  // without another install.
  set_plain_glass(false);
  EXPECT_EQ(glass()->counters.glass_draws, 0u);
  EXPECT_EQ(glass()->counters.mask_passes, 0u);
  EXPECT_TRUE(glass()->draws.empty());
  frame({{Rect{{10, 10}, {70, 40}}, GlassLayer::Bubble}});
  EXPECT_EQ(glass()->counters.glass_draws, 1u);
}

} // namespace
