// Profile background values read and written without a frame, and the painter's shapes on the
// recorded shape lists of a headless context.
#include "ui/profile_background.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"
#include "ui/backgrounds.hpp"
#include "ui/image_textures.hpp"
#include "ui/probe.hpp"
#include "ui/theme.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace profile_background_test {

using namespace ui::toolkit;
using namespace ui::profile_background;
using Mode = ProfileBackgroundMode;
using Shape = ProfileBackgroundShape;

// Stands for a colour that is present but unreadable. A colour that is absent takes the default of
// its own position instead.
constexpr Color32 kFallback = ui::theme::kDefaultHexColour;
// Splits a 0xRRGGBB number into its bytes; the casts keep the low eight bits, so 0xD65860 gives
// D6, 58 and 60.
constexpr Color32 rgb(std::uint32_t hex) {
  return Color32::from_rgb(static_cast<std::uint8_t>(hex >> 16),
                           static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex));
}
// Short name for the table below: d[2] is the default for the third colour, whatever the first two
// are.
const auto &d = kDefaultColors;

// The value is read as mode, shape and colours split at colons, with the colours split at bars. An
// unknown mode reads as solid and an unknown shape as parallel, without spoiling the other fields.
// Text after ";fx1=", a fourth field and a fifth colour are ignored.
TEST(ProfileBackgroundValues, ReadPieceByPieceWithDefaults) {
  struct Case {
    std::string value;
    ProfileBackground expected;
  };
  // "gradient4:circle:" has a colours field holding one unreadable piece, so the first colour is
  // kFallback; "gradient4" has no such field and keeps all the defaults. In "solid:parallel" the
  // second field is taken for the colour and fails, while in "gradient2:#3366FF" it is taken for a
  // shape, so the blue is lost.
  const Case cases[] = {
      {"gradient2:cone:#D65860|#7854DA",
       {Mode::gradient2, Shape::cone, {rgb(0xD65860), rgb(0x7854DA), d[2], d[3]}}},
      {"solid:#3366FF", {Mode::solid, Shape::parallel, {rgb(0x3366FF), d[1], d[2], d[3]}}},
      {"solid:#3366FF;fx1={\"style\":\"fire\"}",
       {Mode::solid, Shape::parallel, {rgb(0x3366FF), d[1], d[2], d[3]}}},
      {"  gradient2:cone:#D65860|#7854DA \n",
       {Mode::gradient2, Shape::cone, {rgb(0xD65860), rgb(0x7854DA), d[2], d[3]}}},
      {"", {}},
      {"banana", {}},
      {"gradient4", {Mode::gradient4, Shape::parallel, d}},
      {"gradient2:cone", {Mode::gradient2, Shape::cone, d}},
      // The mode and shape are compared exactly: another case or spaces inside read as defaults.
      {"Gradient2:parallel:#112233",
       {Mode::solid, Shape::parallel, {rgb(0x112233), d[1], d[2], d[3]}}},
      {"gradient2: cone:#112233|#445566",
       {Mode::gradient2, Shape::parallel, {rgb(0x112233), rgb(0x445566), d[2], d[3]}}},
      {"gradient2 : cone :#112233",
       {Mode::solid, Shape::parallel, {rgb(0x112233), d[1], d[2], d[3]}}},
      {"gradient4:circle:", {Mode::gradient4, Shape::circle, {kFallback, d[1], d[2], d[3]}}},
      {"gradient4:circle:#11|#222222",
       {Mode::gradient4, Shape::circle, {kFallback, rgb(0x222222), d[2], d[3]}}},
      {"gradient4:parallel:#010101|#020202|#030303|#040404|#050505",
       {Mode::gradient4,
        Shape::parallel,
        {rgb(0x010101), rgb(0x020202), rgb(0x030303), rgb(0x040404)}}},
      {"gradient2:cone:#010101|#020202:#030303|#040404",
       {Mode::gradient2, Shape::cone, {rgb(0x010101), rgb(0x020202), d[2], d[3]}}},
      // Only a value with no colours field has the short form.
      {"solid:parallel", {Mode::solid, Shape::parallel, {kFallback, d[1], d[2], d[3]}}},
      {"gradient2:#3366FF", {Mode::gradient2, Shape::parallel, d}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(profile_background_from_value(c.value), c.expected);
  }
}

TEST(ProfileBackgroundValues, WriteThreeFieldsAndReadBack) {
  // Already in the form the writer uses, with capital hex digits and as many colours as the mode
  // needs, so it must come back character for character.
  const std::string cone = "gradient2:cone:#D65860|#7854DA";
  EXPECT_EQ(profile_background_value(profile_background_from_value(cone)), cone);
  EXPECT_EQ(profile_background_value(ProfileBackground{}), "solid:parallel:#C47A38");
  const std::string circle = "gradient4:circle:#F4B84A|#DA5B54|#7854DA|#3EABC6";
  EXPECT_EQ(profile_background_value(profile_background_from_value(circle)), circle);
  // The shape is written for solid too, and the unused colours are not.
  EXPECT_EQ(profile_background_value(Mode::solid, Shape::cone,
                                     {rgb(0xABCDEF), rgb(0x010203), d[2], d[3]}),
            "solid:cone:#ABCDEF");
  // A translucent colour is written with its stored bytes and reads back opaque.
  const Color32 glass = Color32::from_rgba_premultiplied(0x10, 0x20, 0x30, 0x80);
  const std::string value = profile_background_value(Mode::gradient2, Shape::parallel,
                                                     {glass, rgb(0xFFFFFF), d[2], d[3]});
  EXPECT_EQ(value, "gradient2:parallel:#102030|#FFFFFF");
  EXPECT_EQ(profile_background_from_value(value).colors[0], rgb(0x102030));
  // Beyond the mode's colours the round trip gives the defaults.
  const auto back = profile_background_from_value(profile_background_value(
      Mode::gradient2, Shape::cone, {rgb(0x111111), rgb(0x222222), rgb(0x333333), rgb(0x444444)}));
  EXPECT_EQ(back.colors[2], d[2]);
  EXPECT_EQ(back.colors[3], d[3]);
}

TEST(ProfileBackgroundShapes, ConeSweepsClockwiseFromTheLeft) {
  const ProfileBackground four{
      Mode::gradient4, Shape::cone, {rgb(0xFF0000), rgb(0x00FF00), rgb(0x0000FF), rgb(0xFFFFFF)}};
  // The centre is (100, 50), so the four points lie straight left, up, right and down of it. Each
  // falls exactly on a colour, with nothing mixed in.
  const Rect inner{{0, 0}, {200, 100}};
  EXPECT_EQ(gradient_color(four, inner, {0, 50}), four.colors[0]);    // left, a = 0
  EXPECT_EQ(gradient_color(four, inner, {100, 0}), four.colors[1]);   // up, a = 0.25
  EXPECT_EQ(gradient_color(four, inner, {200, 50}), four.colors[2]);  // right, a = 0.5
  EXPECT_EQ(gradient_color(four, inner, {100, 100}), four.colors[3]); // down, a = 0.75
  // Two colours repeat: first, second, first, second.
  ProfileBackground two = four;
  // The turn still has four steps, and the colours alternate over them: right is step 2 and gives
  // the first colour again, down is step 3 and gives the second.
  two.mode = Mode::gradient2;
  EXPECT_EQ(gradient_color(two, inner, {200, 50}), four.colors[0]);
  EXPECT_EQ(gradient_color(two, inner, {100, 100}), four.colors[1]);
}

TEST(ProfileBackgroundShapes, CircleAndParallelRules) {
  const ProfileBackground circle{
      Mode::gradient2, Shape::circle, {rgb(0x000000), rgb(0xFFFFFF), rgb(0xFF0000), rgb(0x00FF00)}};
  const Rect inner{{10, 10}, {70, 90}}; // 60 x 80, half-diagonal 50
  EXPECT_EQ(gradient_color(circle, inner, inner.center()), rgb(0x000000));
  // The point is 25 / 3 = 8.33 from the centre, a sixth of the half-diagonal. The second colour is
  // reached at a third, so this is halfway: 127.5 is cut to 127, or 7F.
  EXPECT_EQ(gradient_color(circle, inner, {40, 50 + 25.0f / 3.0f}), rgb(0x7F7F7F));
  EXPECT_EQ(gradient_color(circle, inner, {40, 90}), rgb(0xFFFFFF)); // the second colour beyond
  ProfileBackground four = circle;
  // The four colours sit on the corners clockwise from the top left, so the fourth is at the
  // bottom left and not at the end of a second row.
  four.mode = Mode::gradient4;
  four.shape = Shape::parallel;
  EXPECT_EQ(gradient_color(four, inner, {10, 10}), four.colors[0]);
  EXPECT_EQ(gradient_color(four, inner, {70, 10}), four.colors[1]);
  EXPECT_EQ(gradient_color(four, inner, {70, 90}), four.colors[2]);
  EXPECT_EQ(gradient_color(four, inner, {10, 90}), four.colors[3]);
}

// Picks the shapes of one kind in painting order. The pointers lead into the list passed in, so
// that list must stay alive and unchanged while they are used.
template <class T> std::vector<const T *> all(const std::vector<ClippedShape> &shapes) {
  std::vector<const T *> out;
  for (const auto &s : shapes)
    if (const auto *t = std::get_if<T>(&s.shape)) out.push_back(t);
  return out;
}

// Four different colours, so a test can tell which corner or step a vertex took its colour from.
const ProfileBackground kFour{
    Mode::gradient4, Shape::parallel, {rgb(0xFF0000), rgb(0x00FF00), rgb(0x0000FF), rgb(0xFFFFFF)}};
// No image is behind this; the tests only check that its id reaches the photo's rectangle.
const screens::avatars::SizedTexture kPhoto{7, 64, 32};

// Paints the banner alone in one frame and returns a copy of the layer's shapes, so a later frame
// on the same Headless does not change an earlier result.
std::vector<ClippedShape> painted(Headless &h, Rect rect, const ProfileBackground &bg,
                                  std::optional<screens::avatars::SizedTexture> photo,
                                  CornerRadius radii) {
  h.run([&](Context &ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    paint_profile_background(p, rect, bg, photo, radii);
  });
  return h.shapes(LayerId::background());
}

TEST(ProfileBackgroundPainter, BaseColoursPhotoAndVeilInThatOrder) {
  Headless h;
  const auto shapes = painted(h, {{10, 10}, {210, 110}}, kFour, kPhoto, CornerRadius::same(12.0f));
  // The order matters because later shapes cover earlier ones: the veil has to be last to darken
  // the photo as well.
  ASSERT_EQ(shapes.size(), 4u);
  const auto *base = std::get_if<RectShape>(&shapes[0].shape);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->fill, kFour.colors[0]);
  EXPECT_EQ(base->corner_radius, CornerRadius::same(std::uint8_t{12}));
  ASSERT_NE(std::get_if<MeshShape>(&shapes[1].shape), nullptr);
  const auto *photo = std::get_if<RectShape>(&shapes[2].shape);
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->fill_texture, kPhoto.id);
  // The photo is tinted with white at 218 of 255, about 85 percent, so the colours below still
  // show through.
  EXPECT_EQ(photo->fill, Color32::from_rgba_premultiplied(218, 218, 218, 218));
  // The photo lies 0.75 points inside the banner on each side: 10 becomes 10.75 and 210 becomes
  // 209.25. The corner radius shrinks with it, from 12 to 11.25, and is kept as 11.
  EXPECT_EQ(photo->rect, (Rect{{10.75f, 10.75f}, {209.25f, 109.25f}}));
  EXPECT_EQ(photo->corner_radius, CornerRadius::same(std::uint8_t{11}));
  const auto *veil = std::get_if<RectShape>(&shapes[3].shape);
  ASSERT_NE(veil, nullptr);
  EXPECT_EQ(veil->fill, Color32::from_black_alpha(42));
  // Solid: a second fill instead of the mesh, and the veil without a photo.
  ProfileBackground solid;
  const auto plain = painted(h, {{0, 0}, {100, 40}}, solid, std::nullopt, {});
  // The base, the inner fill and the veil. The base has the same colour as the inner fill, so it
  // is the count that shows both were painted.
  ASSERT_EQ(all<RectShape>(plain).size(), 3u);
  EXPECT_TRUE(all<MeshShape>(plain).empty());
  EXPECT_EQ(all<RectShape>(plain)[1]->fill, solid.colors[0]);
}

// The inset takes 0.75 from the top and the bottom, so 2.5 - 1.5 = 1. A side of exactly 1 is
// already too small for the mesh and the photo.
TEST(ProfileBackgroundPainter, AnInnerAreaOnePointHighHasNoMesh) {
  Headless h;
  // 2.5 high: the inner area is 1 point high.
  const auto shapes = painted(h, {{0, 0}, {300, 2.5f}}, kFour, kPhoto, {});
  EXPECT_TRUE(all<MeshShape>(shapes).empty());
  // The base and the veil; the photo is not painted at that size either.
  ASSERT_EQ(all<RectShape>(shapes).size(), 2u);
  EXPECT_EQ(all<RectShape>(shapes)[1]->fill, Color32::from_black_alpha(42));
}

TEST(ProfileBackgroundPainter, MeshGridCornersAndCone) {
  Headless h;
  // The largest grid, and the smallest for a small card.
  auto shapes = painted(h, {{0, 0}, {760, 400}}, kFour, std::nullopt, {});
  auto meshes = all<MeshShape>(shapes);
  ASSERT_EQ(meshes.size(), 1u);
  // The inner area is 758.5 x 398.5. At one cell per two points that would be 380 x 200 cells, so
  // both limits apply: 360 columns and 180 rows, with one vertex more than cells each way.
  EXPECT_EQ(meshes[0]->vertices.size(), 361u * 181u);
  // Each cell is two triangles, hence six indices.
  EXPECT_EQ(meshes[0]->indices.size(), 6u * 360u * 180u);
  EXPECT_EQ(meshes[0]->texture, 0u);
  // Half of 20 x 10 would be 10 x 5 cells; the grid never goes below 48 x 32.
  EXPECT_EQ(mesh_grid({20, 10}).columns, 48);
  EXPECT_EQ(mesh_grid({20, 10}).rows, 32);
  // An odd size rounds up: 101 / 2 = 50.5 gives 51 columns.
  EXPECT_EQ(mesh_grid({101, 64}).columns, 51);
  EXPECT_EQ(mesh_grid({101, 64}).rows, 32);

  const Rect rect{{0, 0}, {200, 100}};
  const auto alphas = [&](std::uint8_t radius) {
    const auto s = painted(h, rect, kFour, std::nullopt, CornerRadius::same(radius));
    const auto *mesh = all<MeshShape>(s).at(0);
    // The inner area of 198.5 x 98.5 gives 100 columns and 50 rows, so there are 101 x 51 = 5151
    // vertices. The samples are the top left corner, the middle of the top edge, the bottom right
    // corner, and 5150 / 2 = 2575, which is row 25, column 50: the centre.
    const std::size_t columns = 100, last = mesh->vertices.size() - 1;
    return std::vector<std::uint8_t>{mesh->vertices[0].color.a, mesh->vertices[columns / 2].color.a,
                                     mesh->vertices[last].color.a,
                                     mesh->vertices[last / 2].color.a};
  };
  // Radius 0 and 1: square corners, every vertex opaque.
  EXPECT_EQ(alphas(0), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  // The inset leaves a radius of 0.25, which is kept as 0, so radius 1 behaves like radius 0.
  EXPECT_EQ(alphas(1), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  // Radius 2 (inner 1): the corner fades, the edges are half covered, the middle is whole.
  const auto round = alphas(2);
  EXPECT_GT(round[0], 0);
  EXPECT_LT(round[0], 100);
  // A vertex on the edge lies right on the outline and counts as half inside: 127.5 is rounded up
  // to 128.
  EXPECT_EQ(round[1], 128);
  EXPECT_EQ(round[2], round[0]);
  EXPECT_EQ(round[3], 255);

  // The cone's vertex at the middle of the left edge is the first colour.
  ProfileBackground cone = kFour;
  cone.shape = Shape::cone;
  shapes = painted(h, rect, cone, std::nullopt, {});
  const auto *mesh = all<MeshShape>(shapes).at(0);
  // A row holds 101 vertices, so row 25 starts at 2525 and its right end is 100 further on. That
  // end is half a turn from the left, which is the third colour.
  const std::size_t row = 50 / 2 * 101; // 100 columns, 50 rows: the middle row starts here
  EXPECT_EQ(mesh->vertices[row].color, cone.colors[0]);
  EXPECT_EQ(mesh->vertices[row + 100].color, cone.colors[2]);
}

TEST(ProfileBackgroundPainter, AKeptMeshIsMovedWithItsRectangleAndFaded) {
  Headless h;
  // Returns a copy of the mesh, so the three results can be compared after later frames have
  // replaced the layer's shapes.
  const auto at = [&](Vec2 origin, float opacity) {
    h.run([&](Context &ctx) {
      Painter p = ctx.layer_painter(LayerId::background());
      p.set_opacity(opacity);
      paint_profile_background(p, Rect::from_min_size(origin, {120, 60}), kFour, std::nullopt,
                               CornerRadius::same(8.0f));
    });
    return *all<MeshShape>(h.shapes(LayerId::background())).at(0);
  };
  // Painted at the origin, so the offset of the second one is simply the place it was painted at.
  const MeshShape first = at({0, 0}, 1.0f);
  const MeshShape moved = at({30, 40}, 1.0f);
  ASSERT_EQ(first.vertices.size(), moved.vertices.size());
  // The indices count from the mesh's own first vertex, so moving the banner must leave them
  // alone.
  EXPECT_EQ(first.indices, moved.indices);
  // A step of 97 samples the vertices instead of comparing all of them; 97 does not divide the row
  // length of 61, so different columns are met.
  for (std::size_t i = 0; i < first.vertices.size(); i += 97) {
    EXPECT_EQ(moved.vertices[i].pos, (first.vertices[i].pos + Vec2{30, 40}));
    EXPECT_EQ(moved.vertices[i].color, first.vertices[i].color);
  }
  const MeshShape faded = at({0, 0}, 0.5f);
  // The grid is 60 x 32 cells, 61 x 33 = 2013 vertices, so 1000 is row 16, column 24. That is well
  // inside the rounded corners, where the fade is the only thing changing the colour.
  EXPECT_EQ(faded.vertices[1000].color, first.vertices[1000].color.gamma_multiply(0.5f));
}

} // namespace profile_background_test

namespace profile_background_controls_test {

using namespace ui::toolkit;
using namespace ui::profile_background;
using Mode = ProfileBackgroundMode;
using Shape = ProfileBackgroundShape;

// Holds the edited background between frames and draws the controls over it. Call run() before the
// first click, since a click needs the place where the last pass put the widget.
struct Controls {
  Headless h{{520, 400}};
  ProfileBackground bg;
  bool english = true;
  // Recording starts before the first pass; without the records neither shown() nor click() would
  // find a widget.
  Controls() { ui::probe::set_recording(h.ctx(), true); }
  void content(Context &ctx) {
    // Starts the records afresh, so shown() answers for the last pass only and a control that is
    // gone is not reported.
    ui::probe::begin_pass(ctx);
    Ui ui(ctx, LayerId::background(), Id::from_text("controls"),
          Rect::from_min_size({10, 10}, {500, 380}), ctx.screen_rect());
    // The controls write straight into bg, so a test can read the result of a click there without
    // a further frame.
    profile_background_controls(ui, bg.mode, bg.shape, bg.colors, english);
  }
  void run() {
    h.run([&](Context &ctx) { content(ctx); });
  }
  bool shown(std::string_view id) { return ui::probe::find(h.ctx(), id) != nullptr; }
  // Clicks the widget as the last pass placed it; the records are those of the releasing pass.
  void click(std::string_view id) {
    const ui::probe::Record *r = ui::probe::find(h.ctx(), id);
    ASSERT_NE(r, nullptr) << id;
    h.click(r->rect.center(), [&](Context &ctx) { content(ctx); });
  }
  // Counts the colour chips by their ids #0 to #3, which is how many colours the user can edit at
  // the moment.
  std::size_t chips() {
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i)
      n += shown("profile-bg-color#" + std::to_string(i)) ? 1 : 0;
    return n;
  }
};

// None of these equals a preset colour used below, so a slot the click should not touch can be
// told from one it overwrote.
constexpr Color32 kRed = Color32::from_rgb(200, 0, 0);
constexpr Color32 kGreen = Color32::from_rgb(0, 200, 0);
constexpr Color32 kBlue = Color32::from_rgb(0, 0, 200);
constexpr Color32 kGrey = Color32::from_rgb(90, 90, 90);

TEST(ProfileBackgroundControls, WarmOnAFourColourCircleLeavesTheOtherColours) {
  Controls c;
  c.bg = {Mode::gradient4, Shape::circle, {kRed, kGreen, kBlue, kGrey}};
  c.run();
  EXPECT_EQ(c.chips(), 4u);
  // This preset brings one colour. It sets the mode and the first slot and leaves the shape and
  // the other three slots alone.
  c.click("profile-bg-preset#0");
  EXPECT_EQ(c.bg.mode, Mode::solid);
  EXPECT_EQ(c.bg.shape, Shape::circle); // hidden for solid, still kept and written
  EXPECT_EQ(c.bg.colors,
            (std::array<Color32, 4>{Color32::from_rgb(0xC4, 0x7A, 0x38), kGreen, kBlue, kGrey}));
  // The chips come after the presets in the layout, so they follow the new mode within the same
  // pass.
  EXPECT_EQ(c.chips(), 1u);
  // The shape row above the presets goes from the next frame on.
  c.run();
  EXPECT_FALSE(c.shown("profile-bg-shape#0"));
}

TEST(ProfileBackgroundControls, FourToTwoToFourColoursKeepsTheHiddenChips) {
  Controls c;
  c.bg = {Mode::gradient4, Shape::parallel, {kRed, kGreen, kBlue, kGrey}};
  c.run();
  // Changing the mode changes how many chips are drawn, not the array behind them. The third and
  // fourth colours wait there, which is why going back to four restores them.
  c.click("profile-bg-mode#1");
  EXPECT_EQ(c.bg.mode, Mode::gradient2);
  EXPECT_EQ(c.chips(), 2u);
  c.click("profile-bg-mode#2");
  EXPECT_EQ(c.bg.mode, Mode::gradient4);
  EXPECT_EQ(c.chips(), 4u);
  EXPECT_EQ(c.bg.colors, (std::array<Color32, 4>{kRed, kGreen, kBlue, kGrey}));
}

TEST(ProfileBackgroundControls, TwoColoursWhileSolidShowsTheShapeRowInTheSameFrame) {
  Controls c;
  // A default background is solid, so it starts with one chip and no shape row.
  c.run();
  EXPECT_FALSE(c.shown("profile-bg-shape#0"));
  EXPECT_EQ(c.chips(), 1u);
  c.click("profile-bg-mode#1");
  // The shape row is drawn after the mode row, so a new mode already counts for it in the pass
  // that releases the button.
  EXPECT_TRUE(c.shown("profile-bg-shape#2"));
  EXPECT_EQ(c.chips(), 2u);
  c.click("profile-bg-shape#1");
  EXPECT_EQ(c.bg.shape, Shape::cone);
  // The "Circle" preset: four colours and four chips at once.
  c.click("profile-bg-preset#3");
  EXPECT_EQ(c.bg.mode, Mode::gradient4);
  EXPECT_EQ(c.bg.shape, Shape::circle);
  EXPECT_EQ(c.chips(), 4u);
  // The written value checks the mode, the shape and all four colours of the preset at once.
  EXPECT_EQ(profile_background_value(c.bg), "gradient4:circle:#F4B84A|#DA5B54|#7854DA|#3EABC6");
  // The third and fourth colours are not part of a two-colour value, so this says nothing about
  // what those slots hold now.
  c.click("profile-bg-preset#2");
  EXPECT_EQ(profile_background_value(c.bg), "gradient2:cone:#D65860|#7854DA");
}

} // namespace profile_background_controls_test

namespace profile_background_photo_test {

// A photo value naming a folder or a FIFO in the background folder gives no texture at once:
// nothing waits for a writer, and the banner is painted without a photo.
TEST(ProfileBackgroundPhoto, AFolderOrAFifoGivesNoPhotoAndNeverHangs) {
  // The result is not used; the call comes first so that the test's folder is set up before the
  // background folder is asked for.
  velmora::testing::test_folder();
  const std::filesystem::path folder = ui::backgrounds::background_directory();
  // This also creates the background folder itself, which mkfifo below needs. The .jpg name means
  // the ending cannot give the folder away; its kind has to be looked at.
  std::filesystem::create_directories(folder / "draft_bg_folder.jpg");
  const std::filesystem::path fifo = folder / "draft_bg_fifo.jpg";
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here. A plain open would therefore hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ui::toolkit::Headless h;
  screens::avatars::TextureCache cache;
  // The third value is blank, so it names no file at all and must give no photo either.
  for (const std::string &value :
       {(folder / "draft_bg_folder.jpg").string(), fifo.string(), std::string("  ")}) {
    SCOPED_TRACE(value);
    std::optional<screens::avatars::SizedTexture> photo;
    h.run([&](ui::toolkit::Context &ctx) {
      // The texture is asked for once and used in the same frame, so the answer has to be there
      // when the call returns. The painter then gets the empty photo and must cope with it.
      photo = ui::image_textures::background_texture_from_cache(cache, ctx, value);
      ui::toolkit::Painter p = ctx.layer_painter(ui::toolkit::LayerId::background());
      ui::profile_background::paint_profile_background(
          p, {{0, 0}, {200, 80}},
          ui::profile_background::profile_background_from_value("gradient2:cone:#D65860|#7854DA"),
          photo, ui::toolkit::CornerRadius::same(std::uint8_t{12}));
    });
    EXPECT_FALSE(photo);
  }
}

} // namespace profile_background_photo_test
