// The avatar textures and the painter (the pure decoding helpers of the same header and the
// cache's bookkeeping live in avatars.cpp, which the interface layer links without the screens).
#include "ui/avatars.hpp"

#include "common/confined_fs.hpp"
#include "common/services.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "ui/backgrounds.hpp"
#include "ui/icons.hpp"
#include "ui/particles.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/lanczos.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

extern "C" {
// Two symbols that mark the start and the end of the embedded PNG. The arrays have no declared
// size, so the length can only be had from the distance between them, as product_logo_png does.
extern const char velmora_embed_velmora_logo_png_begin[];
extern const char velmora_embed_velmora_logo_png_end[];
}

namespace screens::avatars {
namespace {

namespace fs = std::filesystem;
using ui::toolkit::Color32;
using ui::toolkit::Vec2;

constexpr std::string_view kInlinePrefix = "data:image/";

// The view points into the caller's string, which has to outlive it. No value and a blank one both
// give an empty view.
std::string_view trimmed(const std::optional<std::string> &value) {
  return value ? common::utf8::trim(*value) : std::string_view();
}

bool is_inline(std::string_view value) {
  return common::utf8::trim_start(value).starts_with(kInlinePrefix);
}

// Compared in lower case, so ".SVG" counts too.
bool has_svg_extension(const fs::path &path) {
  return common::text_case::to_lower_ascii(path.extension().string()) == ".svg";
}

// Borrows the bytes without copying, so the string must live as long as the span is read.
std::span<const std::uint8_t> bytes_of(const std::string &text) {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

std::span<const std::uint8_t> product_logo_png() {
  return {reinterpret_cast<const std::uint8_t *>(velmora_embed_velmora_logo_png_begin),
          static_cast<std::size_t>(velmora_embed_velmora_logo_png_end -
                                   velmora_embed_velmora_logo_png_begin)};
}

// Below the data folder: a file of the avatar folder, or of a media cache (a "files" folder
// under "data", beside an account's database).
bool in_picture_folder(const fs::path &below) {
  auto part = below.begin();
  // A lone name is refused, since it would be the folder and not a file in it. This also
  // guarantees that the loop below always has a next part to look at.
  if (part == below.end() || std::next(part) == below.end()) return false;
  if (*part == "avatar") return true;
  if (*part != "data") return false;
  // The last part is left out, so "files" has to be a folder: "data/7/files/a.jpg" passes, while
  // "data/files" does not.
  for (++part; std::next(part) != below.end(); ++part)
    if (*part == "files") return true;
  return false;
}

std::optional<std::uint64_t> load(ui::toolkit::Context &ctx, const std::string &key,
                                  const std::string &value, std::optional<fs::path> &file) {
  const std::string_view v = common::utf8::trim_start(value);
  // The logo and inline pictures return before `file` is set, so a failure of theirs is noted in
  // the cache without a path.
  if (common::utf8::trim(value) == kProductLogoValue) {
    const auto logo = decode_image_bytes(product_logo_png());
    return logo ? load_prefiltered_avatar_texture(ctx, key, *logo) : std::nullopt;
  }
  if (v.starts_with(kInlinePrefix)) {
    // Checked before any decoding, so an oversized value costs no more than this comparison.
    if (value.size() > kMaxInlineAvatarBytes) return std::nullopt;
    const auto comma = v.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string header = common::text_case::to_lower_ascii(v.substr(0, comma));
    if (header.find("svg") != std::string::npos) {
      // SVG text is decoded here and rendered straight at the texture's size; other formats go
      // through decode_shared_raster, which is given the whole value with its header.
      const auto bytes = base64_decode(v.substr(comma + 1));
      if (!bytes) return std::nullopt;
      return ui::icons::load_svg_texture_from_bytes(ctx, key, *bytes, kAvatarTextureSide);
    }
    const auto image = decode_shared_raster(value);
    return image ? load_prefiltered_avatar_texture(ctx, key, *image) : std::nullopt;
  }
  const fs::path path = resolve_avatar_path(value);
  // Set before the file is read, so that the cache learns the path even when reading or decoding
  // fails.
  file = path;
  if (has_svg_extension(path)) {
    const auto svg = read_stored_image_file(path, kMaxSvgImageBytes);
    if (!svg) return std::nullopt;
    return ui::icons::load_svg_texture_from_bytes(ctx, key, bytes_of(*svg), kAvatarTextureSide);
  }
  const auto bytes = read_stored_image_file(path, kMaxImageFileBytes);
  if (!bytes) return std::nullopt;
  const auto image = decode_image_file_bytes(bytes_of(*bytes), path.extension().string());
  return image ? load_prefiltered_avatar_texture(ctx, key, *image) : std::nullopt;
}

constexpr std::uint32_t kRimSegments = 192;

// The rim's unit directions, i = 0 ... 192 at i * 2 pi / 192: worked out once, not per frame.
const std::array<std::pair<float, float>, kRimSegments + 1> &rim_directions() {
  static const auto directions = [] {
    std::array<std::pair<float, float>, kRimSegments + 1> out{};
    for (std::uint32_t i = 0; i <= kRimSegments; ++i) {
      // Computed in double and narrowed at the end. Direction 192 is a full turn and meets
      // direction 0 again, which closes the rim without any wrapping of indices.
      const double t = i * 2.0 * std::numbers::pi / kRimSegments;
      out[i] = {static_cast<float>(std::cos(t)), static_cast<float>(std::sin(t))};
    }
    return out;
  }();
  return directions;
}

// The fan's triangles (centre, i + 1, i + 2), the same for every avatar.
const std::array<std::uint32_t, kRimSegments * 3> &fan_indices() {
  static const auto indices = [] {
    std::array<std::uint32_t, kRimSegments * 3> out{};
    // Vertex 0 is the centre and vertex i + 1 holds direction i. The last triangle is therefore
    // (0, 192, 193), which needs 194 vertices in the mesh.
    for (std::uint32_t i = 0; i < kRimSegments; ++i) {
      out[i * 3] = 0;
      out[i * 3 + 1] = i + 1;
      out[i * 3 + 2] = i + 2;
    }
    return out;
  }();
  return indices;
}

} // namespace

fs::path avatar_directory() { return services::app_data_directory() / "avatar"; }

std::optional<fs::path> stored_picture_file(const fs::path &path) {
  const fs::path given = path.is_absolute() ? path : services::app_data_directory() / path;
  std::error_code error;
  // Links and ".." are resolved before the folder is checked, so "avatar/../notes.png" is judged
  // by where it really lies and is refused. A missing file fails here as well.
  fs::path real = fs::canonical(given, error);
  if (error) return std::nullopt;
  // The root is resolved too: if the data folder is itself reached through a link, the two paths
  // would otherwise not share a beginning.
  const fs::path root = fs::canonical(services::app_data_directory(), error);
  if (error) return std::nullopt;
  const auto below = common::confined_fs::relative_below(root, real);
  if (!below || !in_picture_folder(*below) || !fs::is_regular_file(real, error))
    return std::nullopt;
  return real;
}

std::optional<std::string> read_stored_image_file(const fs::path &path, std::size_t limit) {
  // From here on the resolved path is used and not the given one, so the file read is the one
  // whose place was checked.
  const auto real = stored_picture_file(path);
  if (!real) return std::nullopt;
  // Opened without blocking and checked again to be a regular file: a FIFO or a device swapped
  // in under the name never holds the interface thread.
  auto bytes = ui::icons::read_bounded_file(*real, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

fs::path resolve_avatar_path(std::string_view value) {
  // Only builds the path: nothing is looked up on disk and the folder is not checked, which is
  // left to stored_picture_file.
  const fs::path path(common::utf8::trim(value));
  if (path.is_absolute()) return path;
  return services::app_data_directory() / path;
}

std::optional<std::string> avatar_cache_key(const std::optional<std::string> &value) {
  // The key is the same for a stored value such as "avatar/profile_7.png" and for its full path,
  // so a texture can be forgotten by either form. Inline pictures are keyed by a hash, which keeps
  // the key short however long the data is.
  const std::string_view t = trimmed(value);
  if (t.empty()) return std::nullopt;
  if (t == kProductLogoValue) return std::string(kProductLogoKey);
  if (is_inline(*value))
    return "remote-avatar-" + std::to_string(ui::backgrounds::fnv1a_64(*value));
  std::string key;
  // A path may hold bytes that are not valid UTF-8; the key is built from valid text only.
  common::utf8::append_valid(key, resolve_avatar_path(t).string());
  return key;
}

std::string avatar_display_label(std::string_view value, bool russian) {
  const std::string_view t = common::utf8::trim(value);
  if (t.starts_with(kInlinePrefix))
    return russian ? "Синхронизированное изображение профиля" : "Synced profile image";
  const std::string name = fs::path(t).filename().string();
  // Falls back to the trimmed value when there is no usable name: "avatar/" ends in a separator
  // and has an empty file name, so it is shown whole.
  if (name.empty() || !common::utf8::valid(name)) return std::string(t);
  return name;
}

std::optional<std::uint64_t> load_prefiltered_avatar_texture(ui::toolkit::Context &ctx,
                                                             const std::string &name,
                                                             const ui::toolkit::RgbaImage &image) {
  // Resized premultiplied, so that transparent pixels lend no colour to their neighbours.
  const ui::toolkit::RgbaImage square = premultiplied_centred_square(image);
  if (square.width <= 0) return std::nullopt;
  // Four bytes per pixel. The first factor is widened so that the product is computed as size_t.
  std::vector<std::uint8_t> resized(static_cast<std::size_t>(kAvatarTextureSide) *
                                    kAvatarTextureSide * 4);
  if (!ui::toolkit::lanczos3_resize(square.pixels, square.width, square.height, resized,
                                    kAvatarTextureSide, kAvatarTextureSide))
    return std::nullopt;
  return ui::icons::upload_texture(ctx, name, kAvatarTextureSide, kAvatarTextureSide,
                                   premultiplied_rgba_to_rgba(resized));
}

std::optional<std::uint64_t> avatar_texture_from_cache(AvatarCache &cache,
                                                       ui::toolkit::Context &ctx,
                                                       const std::optional<std::string> &value) {
  if (!value || common::utf8::is_blank(*value)) return std::nullopt;
  // Order of the steps: the key, then a texture already loaded, then the pause after a failure,
  // and only then the load. The pause keeps a broken or missing picture from being read and
  // decoded on every frame.
  const std::string *key = cache.key_for(cache.avatar_keys, *value, avatar_cache_key);
  if (key == nullptr) return std::nullopt;
  if (const auto found = cache.textures.find(*key); found != cache.textures.end())
    return found->second.id;
  if (cache.resting(*key)) return std::nullopt;
  std::optional<fs::path> file;
  const auto texture = load(ctx, *key, *value, file);
  if (texture)
    cache.textures.emplace(*key, SizedTexture{*texture, kAvatarTextureSide, kAvatarTextureSide});
  else
    cache.failed(*key, std::move(file));
  return texture;
}

std::string initials(std::string_view name) {
  std::string first_letters;
  int words = 0;
  std::size_t pos = 0;
  bool in_word = false;
  while (pos < name.size() && words < 2) {
    // Steps by whole UTF-8 characters, so a Cyrillic initial is not cut in half.
    const std::size_t length = common::utf8::char_length(name, pos);
    const std::string_view c = name.substr(pos, length);
    const bool space = common::utf8::trim(c).empty();
    // A letter is taken only where a word begins, so repeated spaces do no harm: "Anna  Maria
    // Lopez" gives "AM", and the loop ends at the second word.
    if (!space && !in_word) {
      first_letters += c;
      ++words;
    }
    in_word = !space;
    pos += length;
  }
  return first_letters;
}

std::string avatar_initials(std::string_view name) {
  const std::string letters = initials(name);
  // An empty or blank name has no letters and shows a question mark.
  return letters.empty() ? std::string("?") : common::text_case::to_upper(letters);
}

void paint_avatar_with_texture(ui::toolkit::Painter &painter, std::string_view name,
                               std::optional<std::uint64_t> texture, bool online, Vec2 centre,
                               float radius) {
  // Whole points, so that the rings and the picture do not shimmer between pixels when the centre
  // moves by fractions.
  const float x = std::round(centre.x);
  const float y = std::round(centre.y);
  const float r = std::round(radius);
  const float fade = painter.opacity();
  paint_avatar_glass_ring(painter, x, y, r);
  if (texture) {
    auto &mesh = painter.add_mesh(*texture);
    // The mesh carries its own vertex colours, so the painter's opacity is multiplied in by hand.
    const Color32 white = ui::toolkit::kWhite.gamma_multiply(fade);
    // Written in place: the slot's buffers are the last pass's, so a frame allocates nothing.
    mesh.vertices.resize(kRimSegments + 2);
    mesh.vertices[0] = {{x, y}, {0.5f, 0.5f}, white};
    // Avatar textures are square, so the rim shows the whole texture's inscribed circle.
    const auto &rim = rim_directions();
    for (std::uint32_t i = 0; i <= kRimSegments; ++i) {
      const auto [c, s] = rim[i];
      // Positions and texture coordinates use the same direction: for i = 0 and r = 20 the vertex
      // lies 20.35 to the right of the centre and samples (1, 0.5), the middle of the texture's
      // right edge.
      mesh.vertices[i + 1] = {
          {x + c * (r + 0.35f), y + s * (r + 0.35f)}, {0.5f + c * 0.5f, 0.5f + s * 0.5f}, white};
    }
    const auto &fan = fan_indices();
    mesh.indices.assign(fan.begin(), fan.end());
    // Has to match the radius used for the rim above: with r = 20 the square is 40.7 wide.
    mesh.known_bounds = ui::toolkit::Rect::from_center_size({x, y}, Vec2::splat(2 * (r + 0.35f)));
    painter.circle_stroke({x, y}, r + 0.45f, {1.2f, Color32::from_white_alpha(190)});
    painter.circle_stroke({x, y}, r - 0.35f, {0.7f, Color32::from_black_alpha(48)});
  } else {
    painter.circle_filled({x, y}, r, Color32::from_rgb(151, 193, 241));
    painter.circle_filled({x + 7, y - 6}, 0.74f * r,
                          Color32::from_rgba_premultiplied(218, 135, 11, 170));
    painter.circle_stroke({x, y}, r, {1.0f, Color32::from_white_alpha(180)});
    const ui::toolkit::FontId font{14.0f, ui::toolkit::FontFamily::proportional()};
    auto galley =
        painter.ctx().fonts().layout_text(avatar_initials(name), font, ui::toolkit::kWhite);
    // Read before the galley is moved into the call below; half of it is taken off to centre the
    // initials.
    const Vec2 size = galley->size();
    painter.galley({x - size.x * 0.5f, y - size.y * 0.5f}, std::move(galley), ui::toolkit::kWhite);
  }
  painter.circle_filled({x + 0.32f * r, y - 0.42f * r}, 0.18f * r, Color32::from_white_alpha(76));
  if (online) {
    // Bounded so that the dot stays readable: r = 20 would give 3.6 and is raised to 4.2, r = 30
    // gives 5.4, and r = 40 is cut from 7.2 to 6.6.
    const float d = std::clamp(0.18f * r, 4.2f, 6.6f);
    // 0.68 r on both axes is about 0.96 r from the centre, so the dot sits on the rim at the lower
    // right.
    const Vec2 dot{x + 0.68f * r, y + 0.68f * r};
    ui::particles::paint_online_glow(painter, Color32::from_rgb(64, 210, 118), dot.x, dot.y,
                                     0.82f * d, 0.03f * x);
    painter.circle_filled(dot, d + 2.1f, Color32::from_rgb(246, 252, 255));
    painter.circle_filled(dot, d, Color32::from_rgb(39, 205, 94));
    painter.circle_stroke(dot, d, {1.0f, Color32::from_rgba_premultiplied(20, 120, 58, 120)});
  }
}

void paint_texture(ui::toolkit::Painter &painter, std::uint64_t texture,
                   const ui::toolkit::Rect &r) {
  auto &mesh = painter.add_mesh(texture);
  // The slot may still hold the vertices of an earlier pass, so both lists are emptied before
  // anything is added.
  mesh.vertices.clear();
  mesh.indices.clear();
  const ui::toolkit::Color32 white = ui::toolkit::kWhite.gamma_multiply(painter.opacity());
  // Corners run clockwise from the top left and the whole texture is stretched over the rectangle,
  // so the caller has to choose one of the right proportions.
  mesh.vertices.push_back({r.min, {0.0f, 0.0f}, white});
  mesh.vertices.push_back({{r.max.x, r.min.y}, {1.0f, 0.0f}, white});
  mesh.vertices.push_back({r.max, {1.0f, 1.0f}, white});
  mesh.vertices.push_back({{r.min.x, r.max.y}, {0.0f, 1.0f}, white});
  // Two triangles, 0-1-2 and 0-2-3, share the diagonal from the top left to the bottom right.
  for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
    mesh.indices.push_back(i);
}

} // namespace screens::avatars
