// The shared texture cache of avatars and backgrounds on real PNG, JPEG, WebP and SVG files in a
// temporary data folder: value forms and keys, the folder rule, the retry rule, background
// scaling, the wallpaper sample, and the round avatar and fitted pictures as shapes.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <webp/encode.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>

#include "common/services.hpp"
#include "support/temp_home.hpp"
#include "ui/avatars.hpp"
#include "ui/backgrounds.hpp"
#include "ui/chat_panel_styles.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/toolkit/headless.hpp"

namespace {

namespace fs = std::filesystem;
namespace av = screens::avatars;
namespace it = ui::image_textures;
using namespace std::chrono_literals;
using ui::toolkit::Color32;

// One blue square that fills the drawing. Its own size of 10 x 10 differs from the sizes the tests
// expect, so a texture of 192 or 256 shows that the drawing was scaled.
const std::string kSvg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                         "<rect width='10' height='10' fill='#3080f0'/></svg>";

// Creates the folders on the way, so tests can name deep paths directly. A failed ASSERT here
// leaves this helper and marks the test as failed, but the calling test runs on.
void write_png(const fs::path &path, int w, int h) {
  fs::create_directories(path.parent_path());
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, 200);
  ASSERT_NE(stbi_write_png(path.c_str(), w, h, 4, pixels.data(), w * 4), 0);
}

void write_text(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete when the next line reads it.
  std::ofstream(path, std::ios::binary) << text;
}

std::string base64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // Reads past the end as 0, which fills the last group. The cast through unsigned char keeps
    // bytes of 0x80 and above from being sign-extended into the neighbouring bits of n.
    const auto at = [&](std::size_t k) {
      return k < data.size() ? static_cast<std::uint32_t>(static_cast<unsigned char>(data[k])) : 0u;
    };
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A headless context whose uploads are counted and sized by name.
class TextureCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Stands in for the graphics upload and records what the cache hands over. A refused upload is
    // counted too, so uploads_ tells how often a value got through decoding, not how many textures
    // exist.
    ui::icons::set_texture_upload(headless_.ctx(), [this](std::string_view name, int w, int h,
                                                          std::span<const std::uint8_t> rgba) {
      EXPECT_EQ(rgba.size(), static_cast<std::size_t>(w) * h * 4);
      ++uploads_;
      sizes_[std::string(name)] = {w, h};
      last_pixels_.assign(rgba.begin(), rgba.end());
      if (refuse_uploads_) return std::optional<ui::toolkit::TextureId>();
      // A new id for each accepted upload, starting at 101. Two requests that return the same id
      // were therefore served by one upload.
      return std::optional<ui::toolkit::TextureId>(++next_id_);
    });
    // The cache reads the time from now_, so a test passes the retry intervals by adding to it,
    // without sleeping.
    cache_.clock = [this] { return now_; };
    data_ = services::app_data_directory();
    avatars_ = data_ / "avatar";
  }

  // Runs one request as a frame would, against the fixture's cache and context. Repeated calls in
  // a test thus share entries, failures and time.
  std::optional<std::uint64_t> avatar(const std::optional<std::string> &value) {
    return av::avatar_texture_from_cache(cache_, headless_.ctx(), value);
  }
  std::optional<av::SizedTexture> background(const std::optional<std::string> &value) {
    return it::background_texture_from_cache(cache_, headless_.ctx(), value);
  }

  ui::toolkit::Headless headless_;
  av::TextureCache cache_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  int uploads_ = 0;
  bool refuse_uploads_ = false;
  std::uint64_t next_id_ = 100;
  // Keyed by upload name, which for avatars is the cache key, so a test can look up the size a
  // value was uploaded in.
  std::map<std::string, std::pair<int, int>> sizes_;
  std::vector<std::uint8_t> last_pixels_;
  fs::path data_;
  fs::path avatars_;
};

TEST_F(TextureCacheTest, ValueFormsAndKeys) {
  EXPECT_EQ(av::avatar_cache_key(std::nullopt), std::nullopt);
  EXPECT_EQ(av::avatar_cache_key(" \t "), std::nullopt);
  // The built-in name is matched after trimming and with its case: the capital L on the next line
  // makes it an ordinary path relative to the data folder.
  EXPECT_EQ(av::avatar_cache_key(" logo_Velmoro.png "), "builtin-velmora-bot-avatar");
  EXPECT_EQ(av::avatar_cache_key("Logo_Velmoro.png"), (data_ / "Logo_Velmoro.png").string());
  // The data form is matched by case as well, so an upper-case scheme is taken for a file name.
  EXPECT_EQ(av::avatar_cache_key("DATA:image/png;base64,AAAA"),
            (data_ / "DATA:image/png;base64,AAAA").string());
  EXPECT_EQ(av::avatar_cache_key("/abs/a.png"), "/abs/a.png");
  const std::string value = "data:image/png;base64,iVBORw0KGgo=";
  // The hash of the untrimmed bytes, as the published FNV-1a parameters give it.
  EXPECT_EQ(av::avatar_cache_key(value),
            "remote-avatar-" + std::to_string(ui::backgrounds::fnv1a_64(value)));
  EXPECT_EQ(av::avatar_cache_key(value), av::avatar_cache_key(std::string(value)));
  // Surrounding space is trimmed to recognise a form, but the hash covers the value as given, so
  // one added space makes another key.
  EXPECT_NE(av::avatar_cache_key(value), av::avatar_cache_key(" " + value));
  // Avatars and backgrounds put different prefixes before the same hash, so an inline picture used
  // as both has two entries, for its two sizes.
  EXPECT_EQ(it::background_cache_key(value),
            "remote-background-" + std::to_string(ui::backgrounds::fnv1a_64(value)));
  EXPECT_EQ(av::avatar_display_label(" data:image/png;base64,x", false), "Synced profile image");
  EXPECT_EQ(av::avatar_display_label("data:image/png;base64,x", true),
            "Синхронизированное изображение профиля");
  EXPECT_EQ(av::avatar_display_label(" avatar/me.png ", false), "me.png");
  // A path that ends in a slash has no file name to show, so the value itself is the label.
  EXPECT_EQ(av::avatar_display_label("avatar/", false), "avatar/");
}

TEST_F(TextureCacheTest, EveryFormGivesAnAvatarTexture) {
  const auto logo = avatar(" logo_Velmoro.png ");
  ASSERT_TRUE(logo);
  // An equal id means the second request found the first one's entry, although the first value had
  // spaces around it.
  EXPECT_EQ(avatar("logo_Velmoro.png"), logo) << "decoded once";
  EXPECT_EQ(sizes_["builtin-velmora-bot-avatar"], std::make_pair(192, 192));
  EXPECT_FALSE(avatar("Logo_Velmoro.png")) << "a relative path, and no such file";

  const std::string svg = "data:image/svg+xml;base64," + base64(kSvg);
  EXPECT_TRUE(avatar(svg));
  EXPECT_EQ(sizes_[*av::avatar_cache_key(svg)], std::make_pair(192, 192));

  // A real WebP file is a picture; inline WebP data is not one of the inline forms.
  std::vector<std::uint8_t> pixels(8 * 8 * 4, 150);
  std::uint8_t *encoded = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), 8, 8, 32, &encoded);
  const std::string webp(reinterpret_cast<const char *>(encoded), size);
  WebPFree(encoded);
  // The same bytes are refused inline and accepted from a file just below, so the refusal comes
  // from the form of the value and not from the picture.
  EXPECT_FALSE(avatar("data:image/webp;base64," + base64(webp)));
  write_text(avatars_ / "forms" / "w.webp", webp);
  EXPECT_TRUE(avatar("avatar/forms/w.webp"));

  // Three times as wide as high, to check that the avatar still comes out square.
  write_png(avatars_ / "forms" / "wide.png", 300, 100);
  EXPECT_TRUE(avatar((avatars_ / "forms" / "wide.png").string()));
  const std::string png = read_file(avatars_ / "forms" / "wide.png");
  EXPECT_TRUE(avatar("data:image/png;base64," + base64(png)));
  EXPECT_FALSE(avatar("DATA:image/png;base64," + base64(png)));
  std::vector<std::uint8_t> rgb(16 * 16 * 3, 80);
  // Writes straight into the folder that the files above have already created; stb doesn't make
  // folders.
  ASSERT_NE(stbi_write_jpg((avatars_ / "forms" / "p.jpg").c_str(), 16, 16, 3, rgb.data(), 80), 0);
  EXPECT_TRUE(avatar("avatar/forms/p.jpg"));
  write_text(avatars_ / "forms" / "d.svg", kSvg);
  EXPECT_TRUE(avatar("avatar/forms/d.svg"));
  // Refused values never reach the upload, so the map holds the successful ones, and each must be
  // 192 x 192 whatever the size and format of its source.
  for (const auto &[name, size] : sizes_)
    EXPECT_EQ(size, std::make_pair(192, 192)) << name;
}

// A frame finds a value's key without hashing it again, by its length and samples of it: two
// values alike in those are still two values.
TEST_F(TextureCacheTest, ValuesAlikeInLengthAndSamplesAreToldApart) {
  // A varied pattern compresses badly, which keeps the encoded value long enough to have bytes
  // that the samples skip.
  std::vector<std::uint8_t> noise(32 * 32 * 4);
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<std::uint8_t>(i * 7 % 251);
  fs::create_directories(avatars_);
  ASSERT_NE(stbi_write_png((avatars_ / "alike.png").c_str(), 32, 32, 4, noise.data(), 32 * 4), 0);
  const std::string value = "data:image/png;base64," + base64(read_file(avatars_ / "alike.png"));
  ASSERT_GT(value.size(), 300u);
  std::string broken = value;
  broken[100] = '$';
  // The premise of the test: the altered byte 100 isn't sampled and the length is the same, so
  // both values fall on one hash and only a full comparison can separate them.
  ASSERT_EQ(av::TextureCache::SampledHash{}(value), av::TextureCache::SampledHash{}(broken));
  const auto texture = avatar(value);
  ASSERT_TRUE(texture);
  // '$' makes the base64 invalid. A texture here would mean that the lookup had returned the key
  // of the good value.
  EXPECT_FALSE(avatar(broken));
  EXPECT_EQ(avatar(std::string(value)), texture);
  // The broken value failed before any upload, and the copy of the good one was found by its
  // content, not its address.
  EXPECT_EQ(uploads_, 1);
  EXPECT_EQ(cache_.avatar_keys.size(), 2u);
  EXPECT_EQ(*cache_.key_for(cache_.avatar_keys, value, av::avatar_cache_key),
            av::avatar_cache_key(value));
}

TEST_F(TextureCacheTest, OnlyFilesInTheProgramsOwnFoldersAreRead) {
  const fs::path outside = velmora::testing::test_folder() / "outside" / "x.png";
  // Each of these is a real, valid picture, so a refusal below is due to where the file lies and
  // not to a missing or unreadable file.
  write_png(outside, 4, 4);
  write_png(data_ / ".." / ".." / "x.png", 4, 4);
  write_png(data_ / "loose.png", 4, 4);
  write_png(avatars_ / "inside.png", 4, 4);
  write_png(data_ / "data" / "files" / "cached.png", 4, 4);
  write_png(data_ / "data" / "accounts" / "7" / "files" / "streams" / "cached.png", 4, 4);
  write_png(data_ / "data" / "loose.png", 4, 4);
  write_png(data_ / "files" / "not-a-cache.png", 4, 4);
  fs::create_directories(avatars_ / "links");
  // Links are judged by where they lead: both stand in the avatar folder, yet the one to the
  // outside picture is refused and the one to inside.png is accepted.
  fs::create_symlink(outside, avatars_ / "links" / "to-outside.png");
  fs::create_symlink(avatars_ / "inside.png", avatars_ / "links" / "to-inside.png");

  EXPECT_FALSE(avatar("/etc/hostname"));
  EXPECT_FALSE(avatar(outside.string()));
  EXPECT_FALSE(avatar("../../x.png"));
  EXPECT_FALSE(avatar("loose.png")) << "the data folder itself holds databases, not pictures";
  EXPECT_FALSE(avatar("avatar/links/to-outside.png"));
  EXPECT_TRUE(avatar("avatar/inside.png"));
  EXPECT_TRUE(avatar("avatar/links/to-inside.png"));
  EXPECT_FALSE(avatar("data/loose.png")) << "beside the databases";
  EXPECT_FALSE(avatar("files/not-a-cache.png"));
  EXPECT_TRUE(avatar("data/files/cached.png"));
  EXPECT_TRUE(avatar((data_ / "data/accounts/7/files/streams/cached.png").string()));
  EXPECT_FALSE(avatar("avatar")) << "a folder";

  // A FIFO under a picture's name returns at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((avatars_ / "pipe.png").c_str(), 0600), 0);
  // Runs on another thread, so that a blocked read shows up as a timeout, and with a cache of its
  // own, so that cache_ isn't shared between threads.
  auto reading = std::async(std::launch::async, [&] {
    av::TextureCache cache;
    return av::avatar_texture_from_cache(cache, headless_.ctx(), std::string("avatar/pipe.png"));
  });
  ASSERT_EQ(reading.wait_for(2s), std::future_status::ready) << "blocked on the FIFO";
  EXPECT_FALSE(reading.get());
  EXPECT_FALSE(avatar(std::string("/dev/zero")));
}

TEST_F(TextureCacheTest, AnSvgAvatarDrawsNothingFromOutside) {
  // A red picture beside the drawing and elsewhere: a drawing that names it must not show it.
  const fs::path red = avatars_ / "svg" / "red.png";
  fs::create_directories(red.parent_path());
  // The buffer starts as zeros; setting bytes 0 and 3 of each pixel makes it opaque red.
  std::vector<std::uint8_t> pixels(8 * 8 * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4)
    pixels[i] = 255, pixels[i + 3] = 255;
  ASSERT_NE(stbi_write_png(red.c_str(), 8, 8, 4, pixels.data(), 32), 0);
  // The same picture as a file URL, as an absolute path and as a name relative to the drawing.
  // Both href and xlink:href are set, so either spelling would load it.
  for (const std::string &href : {"file://" + red.string(), red.string(), std::string("red.png")}) {
    SCOPED_TRACE(href);
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' "
                            "xmlns:xlink='http://www.w3.org/1999/xlink' width='10' height='10'>"
                            "<rect width='10' height='10' fill='#ffffff'/><image width='10' "
                            "height='10' href='" +
                            href + "' xlink:href='" + href + "'/></svg>";
    write_text(avatars_ / "svg" / "d.svg", svg);
    // The file keeps its path and so its key from one href to the next. Without the erase, the
    // second round would get the first round's texture and test nothing. The inline value needs no
    // erase, as its text, and with it the hash, changes with the href.
    cache_.erase(*av::avatar_cache_key("avatar/svg/d.svg"));
    for (const std::string &value :
         {std::string("avatar/svg/d.svg"), "data:image/svg+xml;base64," + base64(svg)}) {
      // Emptied so that the size check below fails if the request was answered without an upload,
      // instead of examining old pixels.
      last_pixels_.clear();
      ASSERT_TRUE(avatar(value)) << value;
      ASSERT_EQ(last_pixels_.size(), 192u * 192u * 4u);
      // Pixel (96, 96) of 192 x 192, at byte (96 * 192 + 96) * 4 = 74112. One byte further is
      // green: 255 in the white background, 0 if the red picture covers it.
      const std::size_t centre = (96u * 192u + 96u) * 4u;
      EXPECT_EQ(last_pixels_[centre + 1], 255) << "green of white, not of red";
    }
  }
}

TEST_F(TextureCacheTest, AFailedValueRestsAFewSecondsOrUntilItsFileChanges) {
  refuse_uploads_ = true;
  const std::string svg = "data:image/svg+xml;base64," + base64(kSvg);
  // The clock stands still, so these are 100 requests inside the rest period: the first decodes
  // and uploads, the others are answered from the remembered failure.
  for (int frame = 0; frame < 100; ++frame)
    EXPECT_FALSE(avatar(svg));
  EXPECT_EQ(uploads_, 1) << "decoded once for 100 frames";
  // One millisecond short of the interval there is still no new attempt; exactly at the interval
  // there is one.
  now_ += av::kRetryAfterFailure - 1ms;
  EXPECT_FALSE(avatar(svg));
  EXPECT_EQ(uploads_, 1);
  now_ += 1ms;
  refuse_uploads_ = false;
  EXPECT_TRUE(avatar(svg));
  EXPECT_EQ(uploads_, 2) << "tried again after the rest";
  EXPECT_TRUE(avatar(svg));
  EXPECT_EQ(uploads_, 2);

  // A broken file is tried again as soon as it changes, checked at most twice a second.
  const fs::path file = avatars_ / "retry" / "me.png";
  // Fails in decoding, before any upload. Unlike inline data, a file can change under the same
  // key, so its failure is also checked against the file.
  write_text(file, "not a picture");
  EXPECT_FALSE(avatar("avatar/retry/me.png"));
  write_png(file, 6, 6);
  EXPECT_FALSE(avatar("avatar/retry/me.png")) << "within the check interval";
  // Moves the clock by the check interval alone; the changed file is enough for a new attempt
  // without the longer rest.
  now_ += av::kFailedFileCheck;
  EXPECT_TRUE(avatar("avatar/retry/me.png"));

  // Dropping a key makes the next request decode the new file at once.
  write_text(file, "broken again");
  // Takes the texture of the good file out of the cache, so the next call must read the broken one
  // and fails.
  cache_.erase(*av::avatar_cache_key("avatar/retry/me.png"));
  EXPECT_FALSE(avatar("avatar/retry/me.png"));
}

TEST_F(TextureCacheTest, BackgroundsAreCappedAndShareTheCache) {
  const fs::path folder = avatars_ / "background";
  write_png(folder / "wide.png", 4000, 1000);
  write_png(folder / "square.png", 1600, 1600);
  write_text(folder / "d.svg", kSvg);
  const auto wide = background(" avatar/background/wide.png ");
  ASSERT_TRUE(wide);
  // The longer side is capped at 1600 and the shape is kept: 4000 x 1000 is scaled by 0.4. The
  // square picture is exactly at the cap and keeps its size.
  EXPECT_EQ(std::make_pair(wide->width, wide->height), std::make_pair(1600, 400));
  const auto square = background("avatar/background/square.png");
  ASSERT_TRUE(square);
  EXPECT_EQ(std::make_pair(square->width, square->height), std::make_pair(1600, 1600));
  EXPECT_FALSE(background("avatar/background/d.svg")) << "no SVG backgrounds";
  EXPECT_FALSE(background("/etc/hostname"));
  // One file used as both an avatar and a background is one cache entry.
  const std::size_t entries = cache_.size();
  // Both uses of a file have its path as their key, so the avatar request returns the texture made
  // for the background, at 1600 x 1600, and adds no entry. Whichever use comes first decides the
  // size.
  EXPECT_EQ(avatar("avatar/background/square.png"), square->id);
  EXPECT_EQ(cache_.size(), entries);

  const std::string png = read_file(folder / "square.png");
  const auto inline_background = background("data:image/png;base64," + base64(png));
  ASSERT_TRUE(inline_background);
  EXPECT_EQ(inline_background->width, 1600);
  // The scale is 1600 / 20000 = 0.08, which takes the height from 100 to 8.
  EXPECT_EQ(it::background_size(20000, 100), (ui::toolkit::Vec2{1600, 8}));
}

TEST_F(TextureCacheTest, FullPicturesAndTheWallpaperSample) {
  // Outside the folders that avatars may be read from: loading by path is a separate way in, which
  // takes the path as given.
  const fs::path folder = velmora::testing::test_folder() / "pictures";
  write_png(folder / "p.png", 96, 48);
  write_text(folder / "d.svg", kSvg);
  auto &ctx = headless_.ctx();
  const auto svg = it::load_texture_from_path(ctx, "drawing", folder / "d.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(std::make_pair(svg->width, svg->height), std::make_pair(256, 256));
  // Neither this name nor "photo" below is a wallpaper name, so no sample is kept for them.
  EXPECT_FALSE(chat_panel_styles::wallpaper_sample(ctx, svg->id));

  const auto photo = it::load_texture_from_path(ctx, "photo", folder / "p.png");
  ASSERT_TRUE(photo);
  EXPECT_EQ(std::make_pair(photo->width, photo->height), std::make_pair(96, 48));
  EXPECT_FALSE(chat_panel_styles::wallpaper_sample(ctx, photo->id)) << "not a wallpaper name";
  // This loader doesn't cache by name: a second call with the same name and file uploads again and
  // gets another id.
  EXPECT_NE(it::load_texture_from_path(ctx, "photo", folder / "p.png")->id, photo->id)
      << "a new texture every call";

  const auto wallpaper = it::load_texture_from_path(ctx, "my-wallpaper", folder / "p.png");
  ASSERT_TRUE(wallpaper);
  const auto *sample = chat_panel_styles::wallpaper_sample(ctx, wallpaper->id);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->texture, wallpaper->id);
  // The sample is a reduced copy, here half of 96 x 48 on each side, with four bytes a pixel.
  EXPECT_EQ(std::make_pair(sample->width, sample->height), std::make_pair(48, 24));
  EXPECT_EQ(sample->rgba.size(), 48u * 24u * 4u);

  const std::string png = read_file(folder / "p.png");
  const auto builtin = it::load_texture_from_bytes(
      ctx, "builtin:x", {reinterpret_cast<const std::uint8_t *>(png.data()), png.size()});
  ASSERT_TRUE(builtin);
  ASSERT_TRUE(chat_panel_styles::wallpaper_sample(ctx, builtin->id));
  EXPECT_EQ(chat_panel_styles::wallpaper_sample(ctx, builtin->id)->texture, builtin->id);
  // Samples are kept by texture, so loading the built-in picture hasn't replaced the one of the
  // wallpaper.
  EXPECT_TRUE(chat_panel_styles::wallpaper_sample(ctx, wallpaper->id)) << "each texture its own";
  EXPECT_FALSE(it::load_texture_from_bytes(ctx, "builtin:y", {}));
  EXPECT_TRUE(it::is_wallpaper_name("global-chat-wallpaper-1"));
  // "builtin:" counts at the start of a name, not in the middle, while "wallpaper" may be followed
  // by more text.
  EXPECT_FALSE(it::is_wallpaper_name("x-builtin:1"));
}

// ---- painting ---------------------------------------------------------------------------------

using ui::toolkit::CircleShape;
using ui::toolkit::ClippedShape;
using ui::toolkit::LayerId;
using ui::toolkit::MeshShape;
using ui::toolkit::RectShape;

// Picks the circles out in paint order and copies them, so the result doesn't depend on the shape
// list staying alive.
std::vector<CircleShape> circles(const std::vector<ClippedShape> &shapes) {
  std::vector<CircleShape> out;
  for (const auto &s : shapes)
    if (const auto *c = std::get_if<CircleShape>(&s.shape)) out.push_back(*c);
  return out;
}

TEST(AvatarPainting, RadiusIsRoundedAndTheOnlineDotClamped) {
  ui::toolkit::Headless h;
  h.run([](ui::toolkit::Context &ctx) {
    auto painter = ctx.layer_painter(LayerId::background());
    // Centre and radius are rounded to whole points before painting: (100.4, 50.6) becomes (100,
    // 51) and 20.5 becomes 21. The checks below are built on those numbers.
    av::paint_avatar_with_texture(painter, "anna", std::uint64_t{7}, false, {100.4f, 50.6f}, 20.5f);
  });
  const auto &shapes = h.shapes(LayerId::background());
  const MeshShape *mesh = nullptr;
  for (const auto &s : shapes)
    if (const auto *m = std::get_if<MeshShape>(&s.shape); m && m->texture == 7) mesh = m;
  ASSERT_TRUE(mesh);
  // A fan: the centre, then 193 rim points for 192 triangles, one more than the triangles because
  // the last point closes the circle.
  ASSERT_EQ(mesh->vertices.size(), 194u);
  EXPECT_EQ(mesh->indices.size(), 192u * 3u);
  EXPECT_EQ(mesh->vertices[0].pos, (ui::toolkit::Vec2{100, 51}));
  // The first rim point lies straight to the right, 0.35 beyond the rounded radius, and takes the
  // right edge of the texture.
  EXPECT_FLOAT_EQ(mesh->vertices[1].pos.x, 100 + 21 + 0.35f);
  EXPECT_FLOAT_EQ(mesh->vertices[1].uv.x, 1.0f);
  bool outline = false;
  for (const auto &c : circles(shapes))
    outline = outline || (c.radius == 21 + 0.45f && c.stroke.width == 1.2f);
  EXPECT_TRUE(outline);

  // The dot's radius is 0.18 of the avatar's, held between 4.2 and 6.6: radius 10 would give 1.8
  // and gets 4.2, 40 would give 7.2 and gets 6.6, and 30 gives 5.4 unchanged.
  for (const auto &[radius, dot] :
       {std::pair{10.0f, 4.2f}, std::pair{40.0f, 6.6f}, std::pair{30.0f, 0.18f * 30.0f}}) {
    SCOPED_TRACE(radius);
    ui::toolkit::Headless online;
    online.run([&](ui::toolkit::Context &ctx) {
      auto painter = ctx.layer_painter(LayerId::background());
      av::paint_avatar_with_texture(painter, "", std::nullopt, true, {50, 50}, radius);
    });
    bool found = false;
    for (const auto &c : circles(online.shapes(LayerId::background())))
      if (c.fill == Color32::from_rgb(39, 205, 94)) {
        EXPECT_FLOAT_EQ(c.radius, dot);
        // It sits down and to the right by 0.68 of the radius on both axes, so for radius 10 its
        // centre is (56.8, 56.8).
        EXPECT_EQ(c.center, (ui::toolkit::Vec2{50 + 0.68f * radius, 50 + 0.68f * radius}));
        found = true;
      }
    EXPECT_TRUE(found);
  }
}

TEST(AvatarPainting, Initials) {
  struct Case {
    std::string_view name;
    std::string_view initials;
  };
  // The first code point of each of the first two words, with case left alone. Empty and blank
  // names give an empty string.
  const Case cases[] = {
      {"Alpha Beta Gamma", "AB"},
      {"alpha", "a"},
      {"  a   b  ", "ab"},
      {"", ""},
      {" \t\n ", ""},
      {"Anna Maria Petrova", "AM"},
      // A ZWJ family keeps only its first code point, the man.
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468"},
      {"\u00e9mile zola", "\u00e9z"}, // a scalar value, as written
      {"e\u0301mile", "e"},           // not its grapheme cluster
      {"a\u3000b", "ab"},             // Unicode white space between
  };
  for (const Case &c : cases)
    EXPECT_EQ(av::initials(c.name), c.initials) << c.name;
  EXPECT_EQ(av::initials("  anna \t maria  "), "am");
  EXPECT_EQ(av::initials(""), "");
  // A combined emoji keeps only its first code point.
  EXPECT_EQ(av::initials("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 x"), "\xF0\x9F\x91\xA8x");
  // avatar_initials builds on the same rule but raises the letters to upper case, beyond ASCII
  // too, and gives "?" where there is nothing to show. A no-break space counts as blank.
  EXPECT_EQ(av::avatar_initials("anna maria petrova"), "AM");
  EXPECT_EQ(av::avatar_initials("\xC3\xA9lan"), "\xC3\x89");
  EXPECT_EQ(av::avatar_initials(""), "?");
  EXPECT_EQ(av::avatar_initials(" \xC2\xA0 "), "?");
}

TEST(FittedPictures, FitAndCover) {
  const av::SizedTexture texture{9, 200, 100};
  const ui::toolkit::Rect square{{0, 0}, {100, 100}};
  // Fitting scales 200 x 100 by 0.5 to 100 x 50 and centres it, which leaves 25 points free above
  // and below.
  EXPECT_EQ(it::fitted_rect(texture, square), (ui::toolkit::Rect{{0, 25}, {100, 75}}));
  // Covering keeps the full height and shows 100 of the 200 columns, the middle half: 0.25 to
  // 0.75. For the tall texture it is 100 of 400 rows, 0.375 to 0.625.
  EXPECT_EQ(it::cover_uv(texture, square), (ui::toolkit::Rect{{0.25f, 0}, {0.75f, 1}}));
  const av::SizedTexture tall{9, 100, 400};
  EXPECT_EQ(it::cover_uv(tall, square), (ui::toolkit::Rect{{0, 0.375f}, {1, 0.625f}}));

  ui::toolkit::Headless h;
  const Color32 tint = Color32::from_rgb(250, 240, 230);
  h.run([&](ui::toolkit::Context &ctx) {
    auto painter = ctx.layer_painter(LayerId::background());
    // One point wide here and one point high in the next call, so both paint nothing and the
    // square is the only shape left to check.
    it::paint_texture_fit_rounded(painter, texture, {{10, 10}, {11, 200}}, {}, tint);
    it::paint_texture_cover_rounded(painter, texture, {{10, 10}, {200, 11}}, {}, tint);
    it::paint_texture_cover_rounded(painter, texture, square,
                                    ui::toolkit::CornerRadius::same(std::uint8_t{12}), tint);
  });
  const auto &shapes = h.shapes(LayerId::background());
  ASSERT_EQ(shapes.size(), 1u) << "a rectangle 1 point wide or high paints nothing";
  // std::get throws if the shape is of another type, so this also checks that the cover is one
  // textured rectangle, cropped by its uv and not by a larger rect.
  const auto &cover = std::get<RectShape>(shapes[0].shape);
  EXPECT_EQ(cover.fill_texture, 9u);
  EXPECT_EQ(cover.rect, square);
  EXPECT_EQ(cover.uv, (ui::toolkit::Rect{{0.25f, 0}, {0.75f, 1}}));
  EXPECT_EQ(cover.fill, tint);
  EXPECT_EQ(cover.corner_radius, ui::toolkit::CornerRadius::same(std::uint8_t{12}));
}

} // namespace
