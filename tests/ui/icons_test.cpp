// The icon kinds, their sources and cache, the sprite, the SVG renderers and the painter, against
// real librsvg and real files in the test's own folder; textures go to a recording maker.

#include "support/temp_home.hpp"
#include "ui/avatars.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace icons_test {
namespace {

namespace fs = std::filesystem;
using namespace ui::icons;
using ui::toolkit::Color32;
using ui::toolkit::Headless;
using ui::toolkit::LayerId;
using ui::toolkit::Rect;
using ui::toolkit::RectShape;

// Textures as the renderer would get them.
struct Uploads {
  struct Texture {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
  };
  std::map<TextureId, Texture> textures;
  // Ids start well above 0, the fill_texture of a shape drawn without a texture, so a textured
  // shape can't be mistaken for a fallback one.
  TextureId next = 100;

  // The returned maker keeps a pointer to this object, so an Uploads must stay where it is for as
  // long as a context can still call it.
  TextureUpload maker() {
    return [this](std::string_view name, int w, int h,
                  std::span<const std::uint8_t> rgba) -> std::optional<TextureId> {
      // The name and pixels arrive as views, so both are copied here and can be examined after the
      // upload has returned. Ids only count up, so no entry is overwritten.
      textures[next] = {std::string(name), w, h, {rgba.begin(), rgba.end()}};
      return next++;
    };
  }
};

// A view without a copy: the text has to outlive the span. A temporary string passed straight into
// a call lasts long enough.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

// Binary mode writes the bytes exactly as given, which the invalid UTF-8 cases need. The stream is
// a temporary, so the file is flushed and closed before the function returns.
void write_file(const fs::path &path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// Counts pixels whose alpha byte, the fourth of each RGBA group, is not zero. A faint edge pixel
// counts as much as a solid one, so exact totals are only expected where shapes end on pixel
// boundaries.
std::size_t covered(const std::vector<std::uint8_t> &rgba) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    n += rgba[i] > 0 ? 1 : 0;
  return n;
}

// A square over the whole canvas, and one over its top-left quarter only.
constexpr std::string_view kFull =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)";
// Half of each side: at 16 pixels it covers 8 x 8 = 64 pixels where kFull covers 256. The edge
// falls exactly between two pixels, so the count shows which of the two files was drawn.
constexpr std::string_view kQuarter =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="5" height="5"/></svg>)";

class IconCache : public ::testing::Test {
protected:
  // The member hides the namespace of the same name in plain expressions, but ui::toolkit::...
  // still works in the tests, because a name before :: is looked up only among namespaces and
  // types.
  Headless ui{{200, 200}, 1.0f};
  Uploads uploads;
  fs::path root = velmora::testing::test_folder();
  void SetUp() override { set_texture_upload(ui.ctx(), uploads.maker()); }
  // A missing id yields an empty texture, so the caller's comparison fails instead of an empty
  // optional being read. An id this recorder never gave out throws from at(). References stay
  // valid while more textures are added, since a map does not move its elements.
  const Uploads::Texture &texture(std::optional<TextureId> id) {
    static const Uploads::Texture none;
    if (!id) return none;
    return uploads.textures.at(*id);
  }
};

TEST(AppIcons, SeventyFiveKindsWithTheirSymbolIds) {
  ASSERT_EQ(all_app_icons().size(), 75U);
  // The spellings mix hyphens (call-mute) and inner capitals (audioFiles), so an id can't be
  // worked out from its enumerator by one rule.
  EXPECT_EQ(app_icon_svg_id(AppIcon::game), "game");
  EXPECT_EQ(app_icon_svg_id(AppIcon::call_mute), "call-mute");
  EXPECT_EQ(app_icon_svg_id(AppIcon::webcam), "webcam");
  EXPECT_EQ(app_icon_svg_id(AppIcon::audio_files), "audioFiles");
  EXPECT_EQ(app_icon_svg_id(AppIcon::additional_window), "additionalWindow");
  EXPECT_EQ(app_icon_svg_id(AppIcon::close), "close");
  EXPECT_EQ(app_icon_svg_id(AppIcon::eye), "eye");
  EXPECT_EQ(app_icon_svg_id(AppIcon::data), "data");
  std::vector<std::string_view> ids;
  for (const AppIcon kind : all_app_icons())
    ids.push_back(app_icon_svg_id(kind));
  // adjacent_find compares neighbours only, so equal ids have to be brought together by sorting
  // first.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "ids are unique";
}

TEST(AppIcons, PixelSizes) {
  struct Case {
    float side, ppp;
    std::uint32_t pixels;
  };
  // Side times scale, rounded and kept within 8 to 96: 4 x 1 = 4 rises to 8, 24 x 10 = 240 drops
  // to 96, and 10.26 rounds to 10. NaN has to end at the lower bound, as converting it to an
  // integer is undefined.
  for (const Case c : {Case{16, 2, 32},
                       {4, 1, 8},
                       {24, 3, 72},
                       {0, 2, 8},
                       {-5, 1, 8},
                       {24, 10, 96},
                       {10.26f, 1, 10},
                       {std::nanf(""), 1, 8}})
    EXPECT_EQ(icon_pixel_size(c.side, c.ppp), c.pixels) << c.side << " at " << c.ppp;
}

// The painter's square and texture size, through the thread's cache and the shipped files.
TEST(AppIcons, PaintsASquareOfAtMostTwentyFourPointsOnTheCentre) {
  struct Case {
    Rect rect;
    float ppp;
    float side;
    int pixels;
  };
  // The shorter side decides, up to 24 points: 40 x 16 gives 16 points and 16 x 2 = 32 pixels,
  // while 48 x 48 is cut to 24 points and 72 pixels. The 4-point icon keeps its size on screen
  // although its texture has the minimum of 8 pixels.
  const Case cases[] = {
      {Rect::from_min_size({10, 10}, {40, 16}), 2, 16, 32},
      {Rect::from_min_size({10, 10}, {4, 4}), 1, 4, 8},
      {Rect::from_min_size({10, 10}, {48, 48}), 3, 24, 72},
  };
  for (const Case &c : cases) {
    Headless ui({200, 200}, c.ppp);
    Uploads uploads;
    set_texture_upload(ui.ctx(), uploads.maker());
    ui.run([&](ui::toolkit::Context &ctx) {
      auto painter = ctx.layer_painter(LayerId::background());
      paint_app_icon(painter, c.rect, AppIcon::search, Color32::from_rgb(1, 2, 3));
    });
    const auto &shapes = ui.shapes(LayerId::background());
    // One textured rectangle. The fallback drawings use several shapes, so the count also tells
    // that no fallback was painted.
    ASSERT_EQ(shapes.size(), 1U);
    const auto *shape = std::get_if<RectShape>(&shapes[0].shape);
    ASSERT_NE(shape, nullptr);
    // For the first case the centre is (30, 18), so the 16-point square spans 22..38 by 10..26.
    EXPECT_EQ(shape->rect, Rect::from_center_size(c.rect.center(), {c.side, c.side}));
    EXPECT_EQ(shape->fill, Color32::from_rgb(1, 2, 3));
    // The cache belongs to the thread and outlives each turn of the loop, while the recorder is
    // new each time. The id must therefore come from an upload made for this case's context.
    ASSERT_EQ(uploads.textures.count(shape->fill_texture), 1U);
    const auto &texture = uploads.textures.at(shape->fill_texture);
    EXPECT_EQ(texture.width, c.pixels);
    EXPECT_EQ(texture.height, c.pixels);
    EXPECT_EQ(texture.name, "app-icon-search-" + std::to_string(c.pixels) + "px");
  }
}

TEST_F(IconCache, TheApplicationDataFolderWinsOverTheExecutableFolder) {
  std::vector<fs::path> folders;
  // The order of these calls is the order of search: folders pushed earlier win. Each call adds
  // the icons folder first and its custom subfolder after it.
  push_icon_directories(folders, root / "data");
  push_icon_directories(folders, root / "exe");
  ASSERT_EQ(folders[0], root / "data" / "icons");
  ASSERT_EQ(folders[1], root / "data" / "icons" / "custom");
  write_file(root / "data" / "icons" / "close.svg", kFull);
  write_file(root / "exe" / "icons" / "close.svg", kQuarter);
  SvgIconTextureCache cache(folders);
  const auto &close = texture(cache.texture_id(ui.ctx(), AppIcon::close, 16));
  // 16 x 16 = 256 pixels means the data folder's full square was read; the executable's quarter
  // would give 64.
  EXPECT_EQ(covered(close.rgba), 256U);
  EXPECT_EQ(cache.find({AppIcon::close, 16})->source, IconSource::file);

  fs::remove(root / "data" / "icons" / "close.svg");
  // A second cache is needed to see the removal, since the first one already holds a texture for
  // this kind and size.
  SvgIconTextureCache later(folders);
  EXPECT_EQ(covered(texture(later.texture_id(ui.ctx(), AppIcon::close, 16)).rgba), 64U)
      << "the executable's file when the data folder has none";
  EXPECT_EQ(covered(texture(cache.texture_id(ui.ctx(), AppIcon::close, 16)).rgba), 256U)
      << "a cached texture is not read again";
}

TEST_F(IconCache, OwnDocumentsIgnoreFilesAndWebcamPrefersOne) {
  std::vector<fs::path> folders;
  push_icon_directories(folders, root);
  write_file(root / "icons" / "check.svg", kFull);
  // Only the custom subfolder has this file, so the 64 pixels expected below also show that the
  // subfolder is searched.
  write_file(root / "icons" / "custom" / "webcam.svg", kQuarter);
  SvgIconTextureCache cache(folders);
  const auto &check = texture(cache.texture_id(ui.ctx(), AppIcon::check, 16));
  EXPECT_EQ(cache.find({AppIcon::check, 16})->source, IconSource::own_document);
  EXPECT_GT(covered(check.rgba), 0U);
  // The file on disk would fill all 256 pixels, so a partly covered result can only come from
  // another drawing.
  EXPECT_LT(covered(check.rgba), 256U);
  EXPECT_EQ(covered(texture(cache.texture_id(ui.ctx(), AppIcon::webcam, 16)).rgba), 64U);

  // With no folder to search, the same kind falls back to its built-in document, which has a
  // source value of its own.
  SvgIconTextureCache without_files(std::vector<fs::path>{});
  (void)without_files.texture_id(ui.ctx(), AppIcon::webcam, 16);
  EXPECT_EQ(without_files.find({AppIcon::webcam, 16})->source, IconSource::webcam_document);
}

TEST_F(IconCache, WithoutFoldersAKindWithoutArtIsTransparent) {
  // An explicit empty list means no folders at all, unlike the default constructor. The braces
  // matter: with empty parentheses instead, this line would declare a function.
  SvgIconTextureCache cache(std::vector<fs::path>{});
  const auto id = cache.texture_id(ui.ctx(), AppIcon::close, 24);
  ASSERT_TRUE(id) << "a transparent texture, not the fallback drawing";
  // The sprite wrapper renders without error even when nothing in it is drawn for the kind, so the
  // result counts as a success and gets a texture.
  EXPECT_EQ(cache.find({AppIcon::close, 24})->source, IconSource::sprite);
  EXPECT_EQ(covered(texture(id).rgba), 0U);
  EXPECT_GT(covered(texture(cache.texture_id(ui.ctx(), AppIcon::add, 24)).rgba), 0U)
      << "a sprite kind draws its symbol";
}

TEST_F(IconCache, BrokenLargeOrForeignFilesFallBack) {
  std::vector<fs::path> folders;
  push_icon_directories(folders, root / "first");
  push_icon_directories(folders, root / "second");
  // Malformed, not UTF-8: the sprite symbol. Too large: skipped for the next folder's file.
  write_file(root / "first" / "icons" / "add.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"");
  write_file(root / "first" / "icons" / "menu.svg", "<svg>\xff\xfe</svg>");
  // The file starts with a complete, drawable SVG and is padded with spaces to one byte over the
  // limit, so that its size is what rules it out.
  std::string large(kMaxIconFileBytes + 1, ' ');
  large.replace(0, kFull.size(), kFull);
  write_file(root / "first" / "icons" / "sun.svg", large);
  write_file(root / "second" / "icons" / "sun.svg", kQuarter);
  // A folder or a FIFO under the name is skipped without blocking.
  fs::create_directories(root / "first" / "icons" / "copy.svg");
  // Opening a FIFO for reading normally waits for a writer, and there is none here. A plain open
  // in the cache would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo((root / "first" / "icons" / "edit.svg").c_str(), 0600), 0);

  SvgIconTextureCache cache(folders);
  (void)cache.texture_id(ui.ctx(), AppIcon::add, 16);
  EXPECT_EQ(cache.find({AppIcon::add, 16})->source, IconSource::sprite);
  (void)cache.texture_id(ui.ctx(), AppIcon::menu, 16);
  EXPECT_EQ(cache.find({AppIcon::menu, 16})->source, IconSource::sprite);
  // 64 pixels is the second folder's quarter square. Had the oversized file been accepted, its
  // full square would give 256.
  EXPECT_EQ(covered(texture(cache.texture_id(ui.ctx(), AppIcon::sun, 16)).rgba), 64U);
  for (const AppIcon kind : {AppIcon::copy, AppIcon::edit}) {
    (void)cache.texture_id(ui.ctx(), kind, 16);
    // These two kinds have no art in the sprite either, so only the source is checked, not the
    // coverage.
    EXPECT_EQ(cache.find({kind, 16})->source, IconSource::sprite);
  }
}

// An icon file may be anyone's: it renders from bytes with no base file, so references to other
// files on the disk stay empty.
TEST_F(IconCache, IconFilesCannotPullInOtherFiles) {
  // A full square, so if the image reference to it were followed, the icon would have covered
  // pixels instead of none.
  const fs::path other = root / "icons" / "other.svg";
  write_file(other, kFull);
  const std::string by_relative =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10"><image width="10" height="10" xlink:href="other.svg"/><use xlink:href="other.svg#r"/></svg>)";
  const std::string by_absolute =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"10\" height=\"10\"><image width=\"10\" height=\"10\" xlink:href=\"file://" +
      other.string() + "\"/></svg>";
  write_file(root / "icons" / "close.svg", by_relative);
  write_file(root / "icons" / "eye.svg", by_absolute);
  std::vector<fs::path> folders;
  push_icon_directories(folders, root);
  SvgIconTextureCache cache(folders);
  for (const AppIcon kind : {AppIcon::close, AppIcon::eye}) {
    EXPECT_EQ(covered(texture(cache.texture_id(ui.ctx(), kind, 16)).rgba), 0U)
        << app_icon_svg_id(kind);
    // The source has to be checked as well: both kinds are also transparent without any file, so
    // zero coverage alone would not show that the icon file itself was rendered.
    EXPECT_EQ(cache.find({kind, 16})->source, IconSource::file);
  }
}

TEST_F(IconCache, AFailingWrapperIsRememberedAndPaintedByItsFallback) {
  int calls = 0;
  // The injected renderer counts its calls and always fails, which makes it possible to tell a
  // remembered failure from a repeated attempt.
  SvgIconTextureCache cache(std::vector<fs::path>{}, [&](std::string_view, std::uint32_t) {
    ++calls;
    return std::optional<std::vector<std::uint8_t>>();
  });
  EXPECT_FALSE(cache.texture_id(ui.ctx(), AppIcon::trash, 24));
  EXPECT_EQ(calls, 1) << "only the sprite wrapper was tried";
  ASSERT_NE(cache.find({AppIcon::trash, 24}), nullptr);
  // The failure is stored as an entry without a texture. That differs from having no entry, which
  // find reports as a null pointer.
  EXPECT_EQ(cache.find({AppIcon::trash, 24})->texture, std::nullopt);
  const Color32 tint = Color32::from_rgb(200, 10, 10);
  ui.run([&](ui::toolkit::Context &ctx) {
    auto painter = ctx.layer_painter(LayerId::background());
    paint_app_icon(painter, Rect::from_min_size({50, 50}, {24, 24}), AppIcon::trash, tint, cache);
  });
  EXPECT_EQ(calls, 1) << "not retried";
  const auto &shapes = ui.shapes(LayerId::background());
  ASSERT_EQ(shapes.size(), 3U) << "box, lid and handle";
  const auto *box = std::get_if<RectShape>(&shapes[0].shape);
  ASSERT_NE(box, nullptr);
  // Zero stands for no texture: the box is an outline in the tint colour, not a picture.
  EXPECT_EQ(box->fill_texture, 0U);
  EXPECT_EQ(box->stroke.color, tint);
  EXPECT_FLOAT_EQ(box->stroke.width, 1.8f);
  // The centre is 50 + 24 / 2 = 62 on both axes. The box reaches 5.5 above it but 9.5 below, which
  // leaves room for the lid and handle.
  EXPECT_EQ(box->rect, (Rect{{62 - 6.5f, 62 - 5.5f}, {62 + 6.5f, 62 + 9.5f}}));
}

TEST_F(IconCache, NothingIsRasterisedWithoutARenderer) {
  Headless bare;
  int calls = 0;
  SvgIconTextureCache cache(std::vector<fs::path>{}, [&](std::string_view, std::uint32_t) {
    ++calls;
    return std::optional<std::vector<std::uint8_t>>();
  });
  EXPECT_FALSE(cache.texture_id(bare.ctx(), AppIcon::add, 24));
  EXPECT_EQ(calls, 0);
  // Unlike a failed rendering, a missing renderer leaves no entry behind, so the icon is not
  // marked as failed before a renderer is bound.
  EXPECT_EQ(cache.size(), 0U);
}

TEST_F(IconCache, PixelSizesOutsideTheRangeAreClamped) {
  SvgIconTextureCache cache(std::vector<fs::path>{});
  EXPECT_EQ(texture(cache.texture_id(ui.ctx(), AppIcon::add, 100000)).width, 96);
  EXPECT_EQ(texture(cache.texture_id(ui.ctx(), AppIcon::add, 0)).width, 8);
  // Both requests, one far too large and one zero, are kept under separate entries, as they end at
  // different sizes.
  EXPECT_EQ(cache.size(), 2U);
}

TEST_F(IconCache, ReleasingTheRendererForgetsItsTextures) {
  // This is the thread's shared cache, the one paint_app_icon uses when it is given none, so the
  // painting below goes through the same emptied cache.
  ASSERT_TRUE(app_icon_texture_cache().texture_id(ui.ctx(), AppIcon::add, 24));
  release_renderer(ui.ctx());
  EXPECT_EQ(app_icon_texture_cache().size(), 0U);
  EXPECT_FALSE(app_icon_texture_cache().texture_id(ui.ctx(), AppIcon::add, 24));
  ui.run([&](ui::toolkit::Context &ctx) {
    auto painter = ctx.layer_painter(LayerId::background());
    paint_app_icon(painter, Rect::from_min_size({0, 0}, {24, 24}), AppIcon::add,
                   ui::toolkit::kWhite);
  });
  // A cached icon would be a single textured rectangle, so two shapes mean that the fallback was
  // painted.
  EXPECT_EQ(ui.shapes(LayerId::background()).size(), 2U) << "the plus of the fallback";
}

TEST_F(IconCache, ANewRendererEmptiesTheCache) {
  SvgIconTextureCache cache(std::vector<fs::path>{});
  const auto first = cache.texture_id(ui.ctx(), AppIcon::add, 24);
  EXPECT_EQ(cache.texture_id(ui.ctx(), AppIcon::add, 24), first);
  Uploads other;
  set_texture_upload(ui.ctx(), other.maker());
  ASSERT_TRUE(cache.texture_id(ui.ctx(), AppIcon::add, 24));
  // Both recorders start numbering at 100, so the new id can equal the old one. Counting the
  // uploads in the new recorder is what proves that the texture was made again.
  EXPECT_EQ(other.textures.size(), 1U) << "made again for the new renderer";
}

TEST_F(IconCache, TwoWindowsOfOneThreadKeepTheirOwnTextures) {
  SvgIconTextureCache cache(std::vector<fs::path>{});
  Headless second;
  Uploads other;
  // Both recorders would otherwise begin at 100, and the two windows' ids could match although the
  // textures are separate.
  other.next = 900;
  set_texture_upload(second.ctx(), other.maker());
  const auto mine = cache.texture_id(ui.ctx(), AppIcon::add, 24);
  const auto theirs = cache.texture_id(second.ctx(), AppIcon::add, 24);
  ASSERT_TRUE(mine && theirs);
  EXPECT_NE(mine, theirs);
  // Drawn in turns, neither is made again.
  EXPECT_EQ(cache.texture_id(ui.ctx(), AppIcon::add, 24), mine);
  EXPECT_EQ(cache.texture_id(second.ctx(), AppIcon::add, 24), theirs);
  // Still one upload after both windows have asked twice: switching between contexts must not be
  // treated like a renderer being replaced.
  EXPECT_EQ(other.textures.size(), 1U);
}

// Without icon files exactly the 26 kinds that have no built-in drawing come out empty: the 33
// sprite symbols and the 17 own documents are all there and all draw something.
TEST_F(IconCache, BuiltInArtCoversAllButTwentySixKinds) {
  const std::set<std::string_view> without_art = {"sun",       "video",
                                                  "files",     "audioFiles",
                                                  "links",     "voiceMessages",
                                                  "gif",       "edit",
                                                  "copy",      "forwarding",
                                                  "receiving", "selections",
                                                  "close",     "additionalWindow",
                                                  "toSend",    "language",
                                                  "privacy",   "qrCode",
                                                  "save",      "update",
                                                  "pinCode",   "back",
                                                  "emailIn",   "pass",
                                                  "eye",       "data"};
  // A set drops duplicates silently, so the size check catches an id that was entered twice.
  ASSERT_EQ(without_art.size(), 26U);
  SvgIconTextureCache cache(std::vector<fs::path>{});
  for (const AppIcon kind : all_app_icons()) {
    const auto id = cache.texture_id(ui.ctx(), kind, 24);
    ASSERT_TRUE(id) << app_icon_svg_id(kind);
    // Comparing the two truth values tests both directions: a listed kind must be empty and an
    // unlisted one must draw something. A misspelt entry fails too, because the kind it was meant
    // for would then count as unlisted.
    EXPECT_EQ(covered(texture(id).rgba) == 0, without_art.contains(app_icon_svg_id(kind)))
        << app_icon_svg_id(kind);
  }
}

// With the files shipped beside this executable, every kind has art at the start-up size.
TEST_F(IconCache, EveryKindPaintsAMaskWithTheShippedFiles) {
  // Constructed without arguments, the cache chooses its own folders; the tests above pass their
  // lists explicitly.
  SvgIconTextureCache cache;
  for (const AppIcon kind : all_app_icons()) {
    const auto id = cache.texture_id(ui.ctx(), kind, 24);
    ASSERT_TRUE(id) << app_icon_svg_id(kind);
    // Out of 24 x 24 = 576 pixels, more than 20 must be covered, so a stray dot does not pass as
    // art.
    EXPECT_GT(covered(texture(id).rgba), 20U) << app_icon_svg_id(kind);
    EXPECT_NE(cache.find({kind, 24})->source, IconSource::none);
  }
}

TEST(Sprite, PreparationBlackensOnlyTheTwoSpellings) {
  // The third path uses the same colour in mixed case and must stay as it is: the replacement
  // matches two exact spellings and does not ignore case. The outer svg element is removed,
  // leaving definitions that can be placed inside the wrapper's own defs.
  const std::string sprite =
      R"(<svg xmlns="http://www.w3.org/2000/svg"><symbol id="a"><path fill="#eef4f8"/><path fill="#EEF4F8"/><path fill="#EeF4f8"/></symbol></svg>)";
  EXPECT_EQ(
      prepare_sprite_definitions(sprite),
      R"(<symbol id="a"><path fill="#000000"/><path fill="#000000"/><path fill="#EeF4f8"/></symbol>)");
  EXPECT_EQ(prepare_sprite_definitions("no root"), "");
}

TEST(Sprite, TheWrapperDrawsOneSymbolWithStrokes) {
  const std::string svg = sprite_wrapper("<symbol id=\"x\"/>", "x", 32);
  // The requested size appears only as width and height. The view box stays at 24 units, so the
  // symbol is scaled to the texture.
  EXPECT_NE(svg.find("width=\"32\" height=\"32\" viewBox=\"0 0 24 24\""), std::string::npos);
  EXPECT_NE(svg.find("<defs><symbol id=\"x\"/></defs>"), std::string::npos);
  EXPECT_NE(svg.find("stroke-width=\"1.8\""), std::string::npos);
  EXPECT_NE(svg.find("href=\"#x\""), std::string::npos);
}

TEST(SvgRender, MasksAndStraightAlpha) {
  // Every pixel turns white and only alpha varies. The first gets 200, the largest of its four
  // bytes, rather than the 40 in its alpha position.
  EXPECT_EQ(svg_mask_rgba(std::vector<std::uint8_t>{10, 200, 30, 40, 0, 0, 0, 0}),
            (std::vector<std::uint8_t>{255, 255, 255, 200, 255, 255, 255, 0}));
  struct Case {
    std::vector<std::uint8_t> in, out;
  };
  // Each colour is multiplied by 255 and divided by alpha, then rounded: 64 at alpha 128 gives
  // 127.5, so 128, and 1 at alpha 100 gives 2.55, so 3. A colour above its alpha stops at 255 (200
  // at 100 would be 510), alpha 0 clears the pixel, and trailing bytes short of a whole pixel are
  // left alone.
  for (const Case &c :
       {Case{{0, 0, 0, 0}, {0, 0, 0, 0}}, Case{{10, 20, 30, 0}, {0, 0, 0, 0}},
        Case{{128, 64, 0, 128}, {255, 128, 0, 128}}, Case{{200, 1, 0, 100}, {255, 3, 0, 100}},
        Case{{1, 2, 3, 255}, {1, 2, 3, 255}}, Case{{1, 2, 3, 255, 7, 8}, {1, 2, 3, 255, 7, 8}}})
    EXPECT_EQ(screens::avatars::premultiplied_rgba_to_rgba(c.in), c.out);
}

TEST(SvgRender, StretchesToTheCanvasInStraightAlpha) {
  const auto pixels = render_svg_rgba(
      bytes_of(
          R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="10" height="10" fill="#ff0000" fill-opacity="0.5"/></svg>)"),
      8, 4);
  ASSERT_TRUE(pixels);
  ASSERT_EQ(pixels->size(), 8U * 4 * 4);
  const auto at = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 8 + x) * 4;
    return std::vector<std::uint8_t>(pixels->begin() + i, pixels->begin() + i + 4);
  };
  // In premultiplied form, red would be about 128 at this opacity, so 255 shows that the division
  // by alpha has taken place.
  EXPECT_EQ(at(0, 0)[0], 255) << "straight red";
  EXPECT_NEAR(at(0, 0)[3], 128, 1);
  EXPECT_EQ(at(3, 3)[3], at(0, 0)[3]) << "the left half of the drawing fills the left half";
  // The scale is 8 / 20 = 0.4, so the rectangle ends at 10 x 0.4 = 4. Column 4 is the first one
  // outside it, with no blended column between.
  EXPECT_EQ(at(4, 0)[3], 0);
}

TEST(SvgRender, RefusesBrokenInput) {
  // The byte C3 opens a two-byte sequence and 28 can't continue it. The markup around it is well
  // formed, so the refusal rests on the encoding.
  const std::string not_utf8 = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" "
                               "height=\"4\"><text>\xc3\x28</text></svg>";
  for (const std::string &bad :
       {not_utf8, std::string("<svg"), std::string("plain text"), std::string()})
    EXPECT_FALSE(render_svg_rgba(bytes_of(bad), 4, 4)) << bad;
  // A side of zero and a side one above the limit are refused even though the drawing itself is
  // valid.
  EXPECT_FALSE(render_svg_rgba(bytes_of(kFull), 0, 4));
  EXPECT_FALSE(render_svg_rgba(bytes_of(kFull), kMaxSvgCanvasSide + 1, 4));
}

// 1000 x 500 at 512: scaled by 512 / 500 and cropped evenly, 256 pixels off each side. The
// drawing is green outside x = 250..750 and red inside, with a blue column at x = 260.
TEST(SvgRender, AvatarsCoverTheSquareAndCropEvenly) {
  constexpr std::string_view svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="500">)"
      R"(<rect width="1000" height="500" fill="#00ff00"/>)"
      R"(<rect x="250" width="500" height="500" fill="#ff0000"/>)"
      R"(<rect x="260" width="2" height="500" fill="#0000ff"/></svg>)";
  const auto pixels = render_svg_avatar_rgba(bytes_of(svg), 512);
  ASSERT_TRUE(pixels);
  ASSERT_EQ(pixels->size(), 512U * 512 * 4);
  const auto at = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 512 + x) * 4;
    return std::array<int, 4>{(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2], (*pixels)[i + 3]};
  };
  // The red part lands at 250 * 1.024 - 256 = 0 to 750 * 1.024 - 256 = 512, the full width. Green
  // at one of these points would mean a wrong scale or an uneven crop.
  for (const auto &[x, y] : {std::pair{1, 0}, {510, 511}, {256, 256}, {5, 300}})
    EXPECT_EQ(at(x, y), (std::array<int, 4>{255, 0, 0, 255})) << x << "," << y;
  // The blue column lands at 260 * 1.024 - 256 = 10.24 .. 12.29.
  EXPECT_EQ(at(11, 100), (std::array<int, 4>{0, 0, 255, 255}));
  // Column 8 ends at 9, short of the blue edge at 10.24, so it stays pure red. Column 11 lies
  // wholly within the blue, and the two together fix the sideways position of the crop.
  EXPECT_EQ(at(8, 100), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(SvgRender, NormalizedAvatarImages) {
  const fs::path folder = velmora::testing::test_folder();
  const auto missing = normalized_svg_avatar_image(folder / "missing.svg");
  ASSERT_FALSE(missing);
  // The text after the colon is the system's own message for a file that does not exist.
  EXPECT_EQ(missing.error(), "Could not read the avatar: No such file or directory");

  // E9 is an accented letter in Latin-1 but an incomplete sequence in UTF-8. The file can be read,
  // so the error is the one for rendering, not the one for reading.
  write_file(folder / "latin1.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\">\xe9</svg>");
  const auto not_utf8 = normalized_svg_avatar_image(folder / "latin1.svg");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "Could not render the SVG avatar.");

  write_file(folder / "square.svg", kFull);
  const auto image = normalized_svg_avatar_image(folder / "square.svg");
  // The streamed error() runs only if the assertion fails; calling it on a result that holds an
  // image would be undefined.
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 512);
  EXPECT_EQ(image->height, 512);
  // The rectangle names no fill, so SVG's default of opaque black applies, and both corners show
  // that the drawing reaches the edges.
  EXPECT_EQ(image->at(0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(image->at(511, 511), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));

  fs::create_directories(folder / "folder.svg");
  // A folder with an .svg name gets its own message and is not reported as a drawing that failed
  // to render.
  EXPECT_EQ(normalized_svg_avatar_image(folder / "folder.svg").error(),
            "Could not read the avatar: not a regular file");
}

TEST(SvgRender, TexturesFromBytes) {
  Headless ui;
  EXPECT_FALSE(load_svg_texture_from_bytes(ui.ctx(), "a", bytes_of(kFull), 16))
      << "no renderer bound";
  Uploads uploads;
  set_texture_upload(ui.ctx(), uploads.maker());
  const auto id = load_svg_texture_from_bytes(ui.ctx(), "remote-avatar-1", bytes_of(kQuarter), 16);
  ASSERT_TRUE(id);
  const auto &texture = uploads.textures.at(*id);
  // The caller's name reaches the renderer unchanged, without the kind and size that icon textures
  // carry in theirs.
  EXPECT_EQ(texture.name, "remote-avatar-1");
  EXPECT_EQ(texture.width, 16);
  EXPECT_EQ(covered(texture.rgba), 64U);
  // A renderer is bound by now, so this refusal comes from the broken markup and not from the
  // cause tested first.
  EXPECT_FALSE(load_svg_texture_from_bytes(ui.ctx(), "b", bytes_of("<svg"), 16));
}

} // namespace
} // namespace icons_test
