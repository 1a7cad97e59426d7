// The renderer on a real GL context: premultiplied colours, the y-down frame, paint callbacks
// between meshes, textures, and what the X server finally shows.
#include "support/gui/gui_harness.hpp"
#include "ui/toolkit/composited_meshes.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

using ui::toolkit::BeforePaintContext;
using ui::toolkit::CallbackResources;
using ui::toolkit::PaintCallback;
using ui::toolkit::PaintCallbackInfo;
using ui::toolkit::Rect;
using namespace velmora::testing::gui;

using Pixel = std::array<std::uint8_t, 4>;

// One row of the blending table: a rectangle of colour is drawn over background, and each channel
// should come out as colour plus background times (255 - alpha) / 255. The colour itself is not
// multiplied by its alpha again.
struct PremultipliedCase {
  const char *name;
  std::array<float, 4> background; // premultiplied, opaque
  ImU32 colour;                    // premultiplied
  Pixel expected;
};

TEST(Renderer, PremultipliedColoursComeOutExact) {
  // Half red over blue keeps red at 128 and leaves blue 255 * 127 / 255 = 127. The glass tint has
  // alpha 72, so white contributes 183 to each channel: 12 + 183 = 195, 39 + 183 = 222, 63 + 183 =
  // 246. The row with red 200 above alpha 100 must still give 200; a straight-alpha blend would
  // scale it down to about 78.
  const PremultipliedCase cases[] = {
      {"half red over blue", {0, 0, 1, 1}, IM_COL32(128, 0, 0, 128), {128, 0, 127, 255}},
      {"white at 64 over black", {0, 0, 0, 1}, IM_COL32(64, 64, 64, 64), {64, 64, 64, 255}},
      {"glass tint over white", {1, 1, 1, 1}, IM_COL32(12, 39, 63, 72), {195, 222, 246, 255}},
      {"component above alpha", {0, 0, 0, 1}, IM_COL32(200, 10, 10, 100), {200, 10, 10, 255}},
      {"transparent adds nothing", {1, 1, 1, 1}, IM_COL32(0, 0, 0, 0), {255, 255, 255, 255}},
  };
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  // The clear colour goes in with the options a window is created from, so each row gets a window
  // of its own while the loop is shared.
  for (const auto &c : cases) {
    auto options = small_window();
    options.clear_color = c.background;
    auto window = make_window(*loop, options);
    ASSERT_TRUE(window);
    draw_frame(*window, [&](ImDrawList &list) {
      list.AddRectFilled(ImVec2(8, 8), ImVec2(40, 40), c.colour);
    });
    // The sampled pixel lies well inside the 8 to 40 square, so edge smoothing has no part in the
    // exact comparison.
    const auto frame = window->renderer().read_frame();
    EXPECT_EQ(frame.at(20, 20), c.expected) << c.name;
  }
}

TEST(Renderer, AntiAliasingFringeAddsNoLight) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto options = small_window();
  options.clear_color = {0, 1, 0, 1};
  auto window = make_window(*loop, options);
  ASSERT_TRUE(window);
  draw_frame(*window, [](ImDrawList &list) {
    // The fractional radius makes the edge cross pixels at many different coverages. The circle
    // spans about 16.7 to 47.3 across and 8.7 to 39.3 down, so its whole edge is inside the 64 by
    // 48 frame.
    list.AddCircleFilled(ImVec2(32, 24), 15.3f, IM_COL32(255, 0, 0, 255), 48);
  });
  const auto frame = window->renderer().read_frame();
  int blended = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      // With coverage c, red should be c and green 255 - c. The limit of 256 leaves one level for
      // the two channels rounding separately; a fringe blended with the wrong factors would exceed
      // it.
      const auto p = frame.at(x, y);
      // Red over green: the two always share one coverage, so they never sum above 255.
      ASSERT_LE(p[0] + p[1], 256) << "at " << x << "," << y;
      // Counts partly covered pixels. A hard-edged circle would satisfy the sum check at each
      // pixel without testing a fringe, so the count afterwards makes sure there was one.
      if (p[0] > 10 && p[0] < 245) ++blended;
    }
  EXPECT_GT(blended, 20) << "the edge should be anti-aliased";
}

// Red sits only in the top left corner and blue only in the bottom right. In an upside-down frame
// red would turn up at (1, 46), where the grey background of 0.2 * 255 = 51 is expected.
TEST(Renderer, FrameHasItsOriginAtTheTopLeft) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto options = small_window();
  options.clear_color = {0.2f, 0.2f, 0.2f, 1};
  auto window = make_window(*loop, options);
  ASSERT_TRUE(window);
  const auto shapes = [](ImDrawList &list) {
    list.AddRectFilled(ImVec2(0, 0), ImVec2(8, 8), IM_COL32(255, 0, 0, 255));
    list.AddRectFilled(ImVec2(56, 40), ImVec2(64, 48), IM_COL32(0, 0, 255, 255));
    list.AddCircleFilled(ImVec2(32, 24), 10, IM_COL32(0, 128, 0, 128), 32);
    list.AddRect(ImVec2(20, 4), ImVec2(44, 14), IM_COL32(255, 255, 255, 255), 4, 0, 1.5f);
  };
  draw_frame(*window, shapes);
  const auto frame = window->renderer().read_frame();
  ASSERT_EQ(frame.width, 64);
  ASSERT_EQ(frame.height, 48);
  EXPECT_EQ(frame.at(1, 1), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(frame.at(62, 46), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(frame.at(1, 46), (Pixel{51, 51, 51, 255}));
  // The frame read back here and the window captured from the X server below are held to the same
  // reference image, so an error in presenting cannot hide behind a correct frame buffer.
  EXPECT_TRUE(matches_reference(frame, "frame_origin"));

  // The same picture reaches the screen the right way up.
  const auto shown = capture_window(window->native_handle());
  ASSERT_EQ(shown.width, 64);
  EXPECT_EQ(shown.at(1, 1), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(shown.at(62, 46), (Pixel{0, 0, 255, 255}));
  EXPECT_TRUE(matches_reference(shown, "frame_origin"));
}

// Fills its viewport with one colour; optionally keeps a copy of the frame drawn before it.
class FillCallback final : public PaintCallback {
public:
  // The second argument is what needs_break() answers, so one class covers both callbacks that
  // paint straight into the pass and those that first want to read the frame beneath them.
  FillCallback(Pixel colour, bool wants_break) : colour_(colour), wants_break_(wants_break) {}
  void prepare(const ui::toolkit::ScreenDescriptor &screen, CallbackResources &) override {
    prepared_ = true;
    screen_width_ = screen.width_px;
  }
  // Takes over prepared_ instead of plain true, so finished_ ends up true only if prepare() ran
  // first.
  void finish_prepare(CallbackResources &) override { finished_ = prepared_; }
  bool needs_break() const override { return wants_break_; }
  // Copies the viewport's part of the frame to the same coordinates in a temporary texture as
  // large as the frame, then reads that texture into copied_. Because source and destination
  // positions agree, copied_at() can be asked in frame coordinates.
  void before_paint(const PaintCallbackInfo &info, BeforePaintContext &context) override {
    glGenTextures(1, &copy_);
    glBindTexture(GL_TEXTURE_2D, copy_);
    // A null pointer allocates storage without filling it, so texels outside the copied viewport
    // have undefined contents. Tests may only look at pixels within the viewport.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, context.frame.width(), context.frame.height(), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    context.frame.copy_to_texture(copy_, info.viewport_px.x, info.viewport_px.y, info.viewport_px.x,
                                  info.viewport_px.y, info.viewport_px.width,
                                  info.viewport_px.height);
    // Four bytes per pixel for the whole texture, not just the viewport, since glGetTexImage
    // writes the full level. RGBA rows are a multiple of four bytes long, so the default pack
    // alignment adds no padding.
    copied_.resize(static_cast<std::size_t>(context.frame.width()) * context.frame.height() * 4);
    // Reads the texture bound to GL_TEXTURE_2D, so copy_ must still be bound after the copy.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, copied_.data());
    glDeleteTextures(1, &copy_);
    copied_width_ = context.frame.width();
  }
  // Paints with a scissored clear, which needs no program or vertices and ignores blending, so the
  // viewport gets exactly colour_.
  void paint(const PaintCallbackInfo &info, const CallbackResources &) override {
    // Leaves state behind that would break the meshes after it if the renderer did not reset.
    glDisable(GL_BLEND);
    glUseProgram(0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(info.viewport_px.x, info.viewport_px.y, info.viewport_px.width,
              info.viewport_px.height);
    glClearColor(colour_[0] / 255.0f, colour_[1] / 255.0f, colour_[2] / 255.0f,
                 colour_[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // This has to come after glClear, which obeys the colour mask and would otherwise write
    // nothing. Left closed, it would also swallow the meshes that follow, which the test would see
    // as a missing red square.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    last_viewport_ = info.viewport_px;
  }

  // Valid only after before_paint() has filled copied_, and for x and y inside the frame; there is
  // no bounds check. In a 64 pixel wide frame, (20, 10) starts at byte (10 * 64 + 20) * 4 = 2640.
  Pixel copied_at(int x, int y) const {
    const auto i = (static_cast<std::size_t>(y) * copied_width_ + x) * 4;
    return {copied_[i], copied_[i + 1], copied_[i + 2], copied_[i + 3]};
  }

  bool prepared_ = false;
  bool finished_ = false;
  int screen_width_ = 0;
  ui::toolkit::PixelRect last_viewport_;
  std::vector<std::uint8_t> copied_;

private:
  Pixel colour_;
  bool wants_break_;
  GLuint copy_ = 0;
  int copied_width_ = 0;
};

TEST(Renderer, PaintCallbackDrawsBetweenTwoShapes) {
  // Both kinds of callback must give the same picture; only the break and copy counters may
  // differ.
  for (const bool wants_break : {false, true}) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    auto window = make_window(*loop, small_window());
    ASSERT_TRUE(window);
    auto callback = std::make_shared<FillCallback>(Pixel{0, 0, 255, 255}, wants_break);
    auto &renderer = window->renderer();
    draw_frame(*window, [&](ImDrawList &list) {
      list.AddRectFilled(ImVec2(0, 0), ImVec2(64, 48), IM_COL32(0, 255, 0, 255));
      // The callback's place in the list is its place in the painting order: over the green, which
      // fills the frame, and under the translucent red, which covers only the middle of the blue.
      // That leaves one sample point for each of the three layers.
      renderer.add_paint_callback(list, Rect{{16, 8}, {48, 40}}, callback);
      list.AddRectFilled(ImVec2(24, 16), ImVec2(40, 32), IM_COL32(128, 0, 0, 128));
    });
    const auto frame = renderer.read_frame();
    EXPECT_EQ(frame.at(4, 4), (Pixel{0, 255, 0, 255})) << "beneath the callback";
    EXPECT_EQ(frame.at(18, 10), (Pixel{0, 0, 255, 255})) << "the callback's own fill";
    EXPECT_EQ(frame.at(30, 24), (Pixel{128, 0, 127, 255})) << "blended over the callback";
    EXPECT_TRUE(callback->prepared_ && callback->finished_);
    EXPECT_EQ(callback->screen_width_, 64);
    EXPECT_EQ(callback->last_viewport_.x, 16);
    EXPECT_EQ(callback->last_viewport_.y, 8);
    EXPECT_EQ(callback->last_viewport_.width, 32);
    EXPECT_EQ(renderer.counters().callback_paints, 1u);
    // The two rectangles share a texture and a clip, so ImGui would merge them into one draw
    // command if the callback did not stand between them.
    EXPECT_EQ(renderer.counters().draws, 2u);
    EXPECT_EQ(renderer.counters().breaks, wants_break ? 1u : 0u);
    EXPECT_EQ(renderer.counters().copies, wants_break ? 1u : 0u);
    // Guards copied_at(), since copied_ is filled only by before_paint(). The point (20, 10) is
    // inside the viewport but outside the red square: green shows that the copy was taken before
    // paint() turned it blue.
    if (wants_break) {
      // before_paint saw the frame drawn so far, y-down like the frame itself.
      EXPECT_EQ(callback->copied_at(20, 10), (Pixel{0, 255, 0, 255}));
    }
  }
}

TEST(Renderer, CallbackOutsideItsClipIsNeitherBrokenNorPainted) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  // This callback asks for a break, so zero breaks below means that the renderer dropped it, not
  // that it had no wish for one.
  auto callback = std::make_shared<FillCallback>(Pixel{0, 0, 255, 255}, true);
  auto &renderer = window->renderer();
  draw_frame(*window, [&](ImDrawList &list) {
    list.PushClipRect(ImVec2(10, 10), ImVec2(10, 30)); // empty
    renderer.add_paint_callback(list, Rect{{0, 0}, {20, 20}}, callback);
    // The empty clip must go before the next callback is added. Otherwise that one would be
    // dropped for its clip as well, and its own zero width would go untested.
    list.PopClipRect();
    renderer.add_paint_callback(list, Rect{{30, 30}, {30, 40}}, callback); // no width
    // An ordinary mesh after the two dropped callbacks shows that leaving them out does not
    // disturb the rest of the list.
    list.AddRectFilled(ImVec2(0, 0), ImVec2(8, 8), IM_COL32(255, 0, 0, 255));
  });
  EXPECT_EQ(renderer.counters().breaks, 0u);
  EXPECT_EQ(renderer.counters().callback_paints, 0u);
  EXPECT_EQ(renderer.read_frame().at(2, 2), (Pixel{255, 0, 0, 255}));
}

TEST(Renderer, PixelRectsRoundHalvesAwayFromZeroWithinTheFrame) {
  struct Case {
    Rect points;
    float ppp;
    ui::toolkit::PixelRect expected;
  };
  // Each edge is scaled, rounded and limited to the 100 by 100 frame on its own, and the size is
  // the difference of the results. At scale 2, 1.25 becomes 2.5 and rounds to 3, 3.25 becomes 6.5
  // and rounds to 7, so the width is 4. An inverted rectangle gets width 0, not a negative one,
  // and a NaN edge counts as 0.
  const Case cases[] = {
      {{{-3.2f, 0.5f}, {10.5f, 5000}}, 1, {0, 1, 11, 99}},
      {{{2.5f, 1.49f}, {7.5f, 2.5f}}, 1, {3, 1, 5, 2}},
      {{{1.25f, 1.25f}, {3.25f, 10}}, 2, {3, 3, 4, 17}},
      {{{150, 10}, {170, 20}}, 1, {100, 10, 0, 10}}, // right of the frame
      {{{10, 10}, {5, 20}}, 1, {10, 10, 0, 10}},     // inverted
      {{{-INFINITY, -INFINITY}, {INFINITY, INFINITY}}, 1, {0, 0, 100, 100}},
      {{{NAN, 0}, {NAN, 10}}, 1, {0, 0, 0, 10}},
  };
  for (const auto &c : cases) {
    const auto r = ui::toolkit::to_pixel_rect(c.points, c.ppp, 100, 100);
    EXPECT_EQ(r.x, c.expected.x) << c.points.min.x;
    EXPECT_EQ(r.y, c.expected.y) << c.points.min.y;
    EXPECT_EQ(r.width, c.expected.width) << c.points.max.x;
    EXPECT_EQ(r.height, c.expected.height) << c.points.max.y;
  }
}

// Counts its steps and keeps what the renderer told it.
class RecordingCallback final : public PaintCallback {
public:
  explicit RecordingCallback(bool wants_break) : wants_break_(wants_break) {}
  bool needs_break() const override { return wants_break_; }
  void before_paint(const PaintCallbackInfo &, BeforePaintContext &) override { ++before_paints; }
  // Each paint overwrites the rectangles of the one before, so an object added twice to a frame
  // keeps only those of its last paint.
  void paint(const PaintCallbackInfo &info, const CallbackResources &) override {
    ++paints;
    clip_px = info.clip_px;
    viewport_px = info.viewport_px;
  }
  int before_paints = 0;
  int paints = 0;
  ui::toolkit::PixelRect clip_px;
  ui::toolkit::PixelRect viewport_px;

private:
  bool wants_break_;
};

TEST(Renderer, PassBreaksOnlyForVisibleCallbacksThatAsk) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(100, 100));
  ASSERT_TRUE(window);
  auto &renderer = window->renderer();
  const auto mesh = [](ImDrawList &list) {
    list.AddRectFilled(ImVec2(0, 0), ImVec2(8, 8), IM_COL32(255, 0, 0, 255));
  };

  // A frame with a mesh alone comes first, so the break count has a baseline before callbacks are
  // involved.
  draw_frame(*window, mesh);
  EXPECT_EQ(renderer.counters().breaks, 0u) << "no callbacks, no break";

  auto first = std::make_shared<RecordingCallback>(true);
  auto second = std::make_shared<RecordingCallback>(true);
  auto quiet = std::make_shared<RecordingCallback>(false);
  auto off_screen = std::make_shared<RecordingCallback>(true);
  // The two breaking callbacks overlap and still get a break each. The quiet one is added twice,
  // under different clips, to show that being visible is not enough to cause a break.
  draw_frame(*window, [&](ImDrawList &list) {
    mesh(list);
    renderer.add_paint_callback(list, Rect{{10, 10}, {40, 40}}, first);
    renderer.add_paint_callback(list, Rect{{20, 20}, {60, 50}}, second);
    renderer.add_paint_callback(list, Rect{{20, 20}, {60, 50}}, quiet);
    // The clip is wide enough to hold the viewport from 150 to 170, so only the 100 pixel width of
    // the frame can rule this callback out.
    list.PushClipRect(ImVec2(-1000, -1000), ImVec2(1000, 1000));
    renderer.add_paint_callback(list, Rect{{150, 10}, {170, 20}}, off_screen);
    list.PopClipRect();
    // These are the edges of the first case in the pixel rectangle test, now passed through the
    // draw list: x runs from 0 to 11 and y from 1 to 100, which gives the clip checked at the end.
    list.PushClipRect(ImVec2(-3.2f, 0.5f), ImVec2(10.5f, 5000.0f));
    renderer.add_paint_callback(list, Rect{{0, 0}, {20, 20}}, quiet);
    list.PopClipRect();
    mesh(list);
  });
  // One break each for first and second. The off-screen callback asks but is not visible, and the
  // quiet one is visible but does not ask.
  EXPECT_EQ(renderer.counters().breaks, 2u);
  EXPECT_EQ(first->before_paints, 1);
  EXPECT_EQ(second->before_paints, 1);
  EXPECT_EQ(first->paints, 1);
  EXPECT_EQ(quiet->before_paints, 0);
  EXPECT_EQ(quiet->paints, 2);
  EXPECT_EQ(off_screen->paints + off_screen->before_paints, 0) << "wholly off the frame";
  EXPECT_EQ(first->viewport_px.x, 10);
  EXPECT_EQ(first->viewport_px.width, 30);
  // The last paint of `quiet` had the odd clip.
  EXPECT_EQ(quiet->clip_px.x, 0);
  EXPECT_EQ(quiet->clip_px.y, 1);
  EXPECT_EQ(quiet->clip_px.width, 11);
  EXPECT_EQ(quiet->clip_px.height, 99);
  EXPECT_EQ(renderer.read_frame().at(2, 2), (Pixel{255, 0, 0, 255})) << "the mesh after them";
}

TEST(Renderer, TexturesUploadUpdateAndFree) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  auto &renderer = window->renderer();
  const std::vector<std::uint8_t> red(2 * 2 * 4, 0);
  std::vector<std::uint8_t> pixels = red;
  // Sets red and alpha of each pixel; green and blue stay at the zeros the buffer was created
  // with.
  for (std::size_t i = 0; i < pixels.size(); i += 4)
    pixels[i] = 255, pixels[i + 3] = 255;
  auto id = renderer.upload_texture(2, 2, pixels, {.linear = false});
  ASSERT_TRUE(id);
  // Looks the texture up by the same id in each frame, so the draws below also show that an id
  // survives an update to another size and can still be submitted after it is freed.
  const auto image = [&](ImDrawList &list) {
    list.AddImage(renderer.to_im_texture(*id), ImVec2(0, 0), ImVec2(32, 32));
  };
  draw_frame(*window, image);
  EXPECT_EQ(renderer.read_frame().at(10, 10), (Pixel{255, 0, 0, 255}));

  // A new frame of another size, straight alpha 128 premultiplied by the caller.
  std::vector<std::uint8_t> frame(3 * 3 * 4, 0);
  for (std::size_t i = 0; i < frame.size(); i += 4)
    frame[i + 2] = 128, frame[i + 3] = 128;
  ASSERT_TRUE(renderer.update_texture(*id, 3, 3, frame));
  draw_frame(*window, image);
  EXPECT_EQ(renderer.read_frame().at(10, 10), (Pixel{0, 0, 128, 255}));
  // A 3 by 2 image needs 24 bytes, but the buffer holds 36 for 3 by 3.
  EXPECT_FALSE(renderer.update_texture(*id, 3, 2, frame)) << "size and data disagree";
  EXPECT_FALSE(renderer.upload_texture(0, 4, {}).has_value());

  renderer.free_texture(*id);
  EXPECT_FALSE(renderer.has_texture(*id));
  // Drawing with a freed id is allowed: the renderer skips that mesh and counts it, and the black
  // clear colour shows where the image was.
  draw_frame(*window, image);
  EXPECT_EQ(renderer.counters().skipped_meshes, 1u);
  EXPECT_EQ(renderer.read_frame().at(10, 10), (Pixel{0, 0, 0, 255}));
}

// A quad of `texture` over `rect` (points) in one colour, premultiplied.
ui::toolkit::MeshShape quad_mesh(ui::toolkit::TextureId texture, Rect rect,
                                 ui::toolkit::Color32 c) {
  ui::toolkit::MeshShape m;
  m.texture = texture;
  // Corners run clockwise from the top left and the texture is stretched once over the rectangle.
  // The two triangles share the diagonal from corner 0 to corner 2.
  m.vertices = {{rect.min, {0, 0}, c},
                {{rect.max.x, rect.min.y}, {1, 0}, c},
                {rect.max, {1, 1}, c},
                {{rect.min.x, rect.max.y}, {0, 1}, c}};
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

TEST(Renderer, CompositedMeshesDrawAsTheirMeshesAndAreKeptWhileTheyStay) {
  using ui::toolkit::Color32;
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto options = small_window();
  options.clear_color = {0.1f, 0.3f, 0.5f, 1};
  auto window = make_window(*loop, options);
  ASSERT_TRUE(window);
  auto &renderer = window->renderer();
  // A texture with detail: every pixel its own colour.
  std::vector<std::uint8_t> pixels(8 * 8 * 4);
  // Red alone, at 0, 4, 8 and so on up to 252, tells all 64 pixels apart, so sampling from a wrong
  // place changes the result. Alpha is 255, so the values are already premultiplied.
  for (std::size_t i = 0; i < 64; ++i) {
    pixels[i * 4] = static_cast<std::uint8_t>(i * 4);
    pixels[i * 4 + 1] = static_cast<std::uint8_t>(255 - i * 3);
    pixels[i * 4 + 2] = static_cast<std::uint8_t>((i * 37) % 256);
    pixels[i * 4 + 3] = 255;
  }
  auto texture = renderer.upload_texture(8, 8, pixels);
  ASSERT_TRUE(texture);
  // Three translucent layers over each other, as the glass's wallpaper copies lie.
  std::vector<ui::toolkit::MeshShape> layers = {
      quad_mesh(*texture, Rect{{6, 5}, {50, 40}}, Color32::from_rgba_premultiplied(90, 90, 90, 90)),
      quad_mesh(*texture, Rect{{10.5f, 3}, {58, 36.5f}},
                Color32::from_rgba_premultiplied(60, 60, 60, 60)),
      quad_mesh(*texture, Rect{{2, 9}, {44, 44}},
                Color32::from_rgba_premultiplied(40, 40, 40, 40))};
  // Draws the same layers either as one composited group or as plain ImGui primitives, between the
  // same two rectangles. Whatever differs between the two frames then comes from the compositing.
  const auto draw = [&](bool composited, Rect clip) {
    draw_frame(*window, [&](ImDrawList &list) {
      list.AddRectFilled(ImVec2(0, 0), ImVec2(64, 48), IM_COL32(20, 120, 20, 255));
      list.PushClipRect(ImVec2(clip.min.x, clip.min.y), ImVec2(clip.max.x, clip.max.y));
      if (composited) {
        // A new group object is made for each frame, so the reuse counted below has to rest on
        // what the group contains and not on being handed the same object.
        auto group = std::make_shared<ui::toolkit::CompositedMeshes>();
        group->meshes = layers;
        renderer.add_paint_callback(list, Rect{{0, 0}, {64, 48}}, group);
      } else {
        for (const auto &m : layers) {
          list.PushTextureID(renderer.to_im_texture(m.texture));
          // Room for one quad: six indices and four vertices, which the two loops below must fill
          // exactly. The texture is pushed before this so that the reserved primitives fall into a
          // draw command that uses it.
          list.PrimReserve(6, 4);
          for (const auto &v : m.vertices)
            list.PrimWriteVtx(ImVec2(v.pos.x, v.pos.y), ImVec2(v.uv.x, v.uv.y),
                              IM_COL32(v.color.r, v.color.g, v.color.b, v.color.a));
          // PrimWriteVtx has already moved _VtxCurrentIdx past the four vertices, so subtracting 4
          // gives the quad's first one. If the counter went from 4 to 8, mesh index 2 becomes 8 -
          // 4 + 2 = 6.
          for (const auto i : m.indices)
            list.PrimWriteIdx(static_cast<ImDrawIdx>(list._VtxCurrentIdx - 4 + i));
          list.PopTextureID();
        }
      }
      list.PopClipRect();
      // Drawn after the group in both modes, so state left wrong by the compositing would show up
      // as a difference here.
      list.AddRectFilled(ImVec2(20, 20), ImVec2(30, 30), IM_COL32(100, 0, 0, 100));
    });
    return renderer.read_frame();
  };
  // The largest difference in a single channel over the whole frame. It walks the size of a, so
  // both frames must be equally large.
  const auto max_difference = [](const auto &a, const auto &b) {
    int worst = 0;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x)
        for (int c = 0; c < 4; ++c)
          worst = std::max(worst, std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
    return worst;
  };
  const int rounding = static_cast<int>(layers.size());
  // The second clip cuts through the layers. The group has not changed by then, yet one new render
  // is expected, so a result kept under one clip does not serve another.
  for (const Rect clip : {Rect{{0, 0}, {64, 48}}, Rect{{12, 7}, {40, 30}}}) {
    const auto direct = draw(false, clip);
    // The composite counters run on across frames, so the checks compare against a snapshot taken
    // after the direct draw.
    const auto before = renderer.counters();
    const auto first = draw(true, clip);
    EXPECT_EQ(renderer.counters().composite_renders - before.composite_renders, 1u);
    // Within a step of rounding per layer: meshes drawn into the frame round at every layer,
    // the group once.
    EXPECT_LE(max_difference(direct, first), rounding);
    const auto kept = draw(true, clip);
    EXPECT_EQ(renderer.counters().composite_renders - before.composite_renders, 1u)
        << "an unchanged group is not drawn again";
    EXPECT_EQ(renderer.counters().composite_reuses - before.composite_reuses, 1u);
    // A reused group must match its first drawing exactly; the rounding allowance is only for the
    // comparison with separately blended layers.
    EXPECT_EQ(max_difference(first, kept), 0);
  }

  // A layer that moves, or new pixels in the texture, draw the group again.
  const auto renders = renderer.counters().composite_renders;
  // Moving a single corner of one layer by three points is enough to make the kept result stale.
  layers[1].vertices[0].pos.x += 3;
  auto moved = draw(true, Rect{{0, 0}, {64, 48}});
  EXPECT_EQ(renderer.counters().composite_renders, renders + 1);
  EXPECT_LE(max_difference(draw(false, Rect{{0, 0}, {64, 48}}), moved), rounding);
  // Reversing the bytes reorders the channels as well as the pixels. The last pixel (252, 66, 27,
  // 255) becomes the first as (255, 27, 66, 252), so the old red values now act as alpha. The
  // meshes and the texture id stay the same, so only the new contents can cause the redraw.
  std::ranges::reverse(pixels);
  ASSERT_TRUE(renderer.update_texture(*texture, 8, 8, pixels));
  const auto updated = draw(true, Rect{{0, 0}, {64, 48}});
  EXPECT_EQ(renderer.counters().composite_renders, renders + 2);
  EXPECT_LE(max_difference(draw(false, Rect{{0, 0}, {64, 48}}), updated), rounding);

  // What is kept is bounded: four groups as large as the frame keep three, and the fourth is
  // drawn from its meshes every frame, as it looks kept or not.
  const auto whole = [&](std::uint8_t v) {
    // Each value of v gives a group with its own colour, so the four cannot stand in for one
    // another.
    auto group = std::make_shared<ui::toolkit::CompositedMeshes>();
    group->meshes = {
        quad_mesh(*texture, Rect{{0, 0}, {64, 48}}, Color32::from_rgba_premultiplied(v, v, v, v))};
    return group;
  };
  const auto four = [&] {
    draw_frame(*window, [&](ImDrawList &list) {
      for (std::uint8_t v : {10, 20, 30, 40})
        renderer.add_paint_callback(list, Rect{{0, 0}, {64, 48}}, whole(v));
    });
    return renderer.read_frame();
  };
  const auto before_four = renderer.counters();
  const auto first_four = four();
  EXPECT_EQ(renderer.counters().composite_renders - before_four.composite_renders, 4u);
  const auto second_four = four();
  // Four renders in the first frame and one more in the second make five; the other three groups
  // of the second frame are reuses.
  EXPECT_EQ(renderer.counters().composite_renders - before_four.composite_renders, 5u);
  EXPECT_EQ(renderer.counters().composite_reuses - before_four.composite_reuses, 3u);
  EXPECT_EQ(max_difference(first_four, second_four), 0);

  // An index past the vertices skips that mesh, as a mesh with an unknown texture is skipped.
  layers[2].indices[4] = 40;
  // With the first and last layers unusable, only the middle one is left. The point (3, 42) lies
  // in the last layer alone and must show the green base, while (55, 10) lies in the middle layer
  // alone and must not.
  layers[0].texture = 999;
  const auto broken = draw(true, Rect{{0, 0}, {64, 48}});
  EXPECT_EQ(broken.at(3, 42), (Pixel{20, 120, 20, 255})) << "only the middle layer drew";
  EXPECT_NE(broken.at(55, 10), (Pixel{20, 120, 20, 255})) << "the middle layer";
}

TEST(Renderer, StraightAlphaTexturesArePremultipliedOnUpload) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window());
  ASSERT_TRUE(window);
  auto &renderer = window->renderer();
  const std::vector<std::uint8_t> straight = {255, 255, 255, 128};
  // With premultiply set, white at alpha 128 is stored as 255 * 128 / 255 = 128 in each colour
  // channel, which over black is also what the frame shows.
  auto id = renderer.upload_texture(1, 1, straight, {.linear = false, .premultiply = true});
  ASSERT_TRUE(id);
  draw_frame(*window, [&](ImDrawList &list) {
    list.AddImage(renderer.to_im_texture(*id), ImVec2(0, 0), ImVec2(16, 16));
  });
  EXPECT_EQ(renderer.read_frame().at(8, 8), (Pixel{128, 128, 128, 255}));

  // A later frame of that texture (a translucent video's) is taken as straight alpha too.
  const std::vector<std::uint8_t> later = {255, 0, 0, 64};
  // The update passes no options, so the texture has to remember the choice made at upload. Red
  // 255 at alpha 64 then gives 64; taken as already premultiplied it would give 255.
  ASSERT_TRUE(renderer.update_texture(*id, 1, 1, later));
  draw_frame(*window, [&](ImDrawList &list) {
    list.AddImage(renderer.to_im_texture(*id), ImVec2(0, 0), ImVec2(16, 16));
  });
  EXPECT_EQ(renderer.read_frame().at(8, 8), (Pixel{64, 0, 0, 255}));
}

TEST(Renderer, ToolkitWidgetsMatchTheirReference) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(160, 90));
  ASSERT_TRUE(window);
  // Widgets need a whole ImGui frame around them, so this test calls begin_frame and end_frame
  // itself instead of using draw_frame, which hands out only the background draw list.
  window->begin_frame();
  // Position and size are fixed before Begin, so the layout in the reference does not depend on
  // ImGui's default window placement.
  ImGui::SetNextWindowPos(ImVec2(4, 4));
  ImGui::SetNextWindowSize(ImVec2(152, 82));
  ImGui::Begin("Toolkit", nullptr, ImGuiWindowFlags_NoCollapse);
  ImGui::Text("Hello 1.86");
  ImGui::Button("Button");
  bool checked = true;
  ImGui::Checkbox("Check", &checked);
  ImGui::End();
  window->end_frame();
  // Font rasterising may differ by a level on another Mesa; the layout may not.
  EXPECT_TRUE(matches_reference(window->renderer().read_frame(), "toolkit_widgets",
                                {.per_channel = 8, .differing_pixels = 40}));
}

} // namespace
