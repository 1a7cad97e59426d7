// The avatar cache and painter (the pixel helper of the same header lives in avatars.cpp, which
// the interface layer links without the screens).
#include "ui/avatars.hpp"

#include "common/encoding.hpp"
#include "common/services.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "ui/backgrounds.hpp"
#include "ui/icons.hpp"
#include "ui/particles.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/lanczos.hpp"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace screens::avatars {
namespace {

using ui::toolkit::Color32;
using ui::toolkit::Vec2;

constexpr std::string_view kInlinePrefix = "data:image/";

std::string_view trimmed(const std::optional<std::string> &value) {
  return value ? common::utf8::trim(*value) : std::string_view();
}

bool is_inline(std::string_view value) {
  return common::utf8::trim_start(value).starts_with(kInlinePrefix);
}

bool has_svg_extension(const std::filesystem::path &path) {
  return common::text_case::to_lower_ascii(path.extension().string()) == ".svg";
}

// Standard base64 with white space skipped and everything from the first '=' ignored.
std::optional<std::vector<std::uint8_t>> lenient_base64(std::string_view text) {
  std::string packed;
  packed.reserve(text.size());
  for (const char c : text) {
    if (c == '=') break;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
    packed.push_back(c);
  }
  return common::encoding::decode_base64(packed);
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba; // straight alpha
};

std::optional<Decoded> decode_raster(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const auto *data = reinterpret_cast<const stbi_uc *>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  // Dimensions first, so a bomb of a header never allocates its claimed size.
  if (stbi_info_from_memory(data, length, &w, &h, &channels) == 0) return std::nullopt;
  if (w <= 0 || h <= 0 || w > kMaxAvatarImageSide || h > kMaxAvatarImageSide) return std::nullopt;
  stbi_uc *pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  Decoded out{w, h,
              std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(pixels);
  return out;
}

// The centred square resized to the avatar side, straight alpha.
std::optional<std::vector<std::uint8_t>> prefiltered(const Decoded &image) {
  const int m = std::min(image.width, image.height);
  if (m <= 0) return std::nullopt;
  const int left = (image.width - m) / 2;
  const int top = (image.height - m) / 2;
  std::vector<std::uint8_t> square(static_cast<std::size_t>(m) * m * 4);
  for (int y = 0; y < m; ++y)
    for (int x = 0; x < m; ++x) {
      const std::size_t from = (static_cast<std::size_t>(top + y) * image.width + left + x) * 4;
      const std::size_t to = (static_cast<std::size_t>(y) * m + x) * 4;
      const unsigned a = image.rgba[from + 3];
      for (int c = 0; c < 3; ++c)
        square[to + c] = static_cast<std::uint8_t>((image.rgba[from + c] * a + 127) / 255);
      square[to + 3] = static_cast<std::uint8_t>(a);
    }
  std::vector<std::uint8_t> resized(static_cast<std::size_t>(kAvatarTextureSide) *
                                    kAvatarTextureSide * 4);
  if (!ui::toolkit::lanczos3_resize(square, m, m, resized, kAvatarTextureSide, kAvatarTextureSide))
    return std::nullopt;
  return premultiplied_rgba_to_rgba(resized);
}

std::optional<std::uint64_t> upload_raster(ui::toolkit::Context &ctx, const std::string &key,
                                           std::span<const std::uint8_t> bytes) {
  const auto decoded = decode_raster(bytes);
  if (!decoded) return std::nullopt;
  const auto pixels = prefiltered(*decoded);
  if (!pixels) return std::nullopt;
  return ui::icons::upload_texture(ctx, key, kAvatarTextureSide, kAvatarTextureSide, *pixels);
}

std::optional<std::uint64_t> load(ui::toolkit::Context &ctx, const std::string &key,
                                  const std::string &value) {
  const std::string_view v = common::utf8::trim_start(value);
  if (v.starts_with(kInlinePrefix)) {
    if (value.size() > kMaxInlineAvatarBytes) return std::nullopt;
    const auto comma = v.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string header = common::text_case::to_lower_ascii(v.substr(0, comma));
    const auto bytes = lenient_base64(v.substr(comma + 1));
    if (!bytes) return std::nullopt;
    if (header.find("svg") != std::string::npos)
      return ui::icons::load_svg_texture_from_bytes(ctx, key, *bytes, kAvatarTextureSide);
    if (header != "data:image/png;base64" && header != "data:image/jpeg;base64")
      return std::nullopt;
    return upload_raster(ctx, key, *bytes);
  }
  const std::filesystem::path path = resolve_avatar_path(value);
  const auto file = ui::icons::read_bounded_file(path, ui::icons::kMaxAvatarFileBytes);
  if (!file) return std::nullopt;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(file->data()),
                                            file->size());
  if (has_svg_extension(path))
    return ui::icons::load_svg_texture_from_bytes(ctx, key, bytes, kAvatarTextureSide);
  return upload_raster(ctx, key, bytes);
}

} // namespace

std::filesystem::path resolve_avatar_path(std::string_view value) {
  const std::filesystem::path path(common::utf8::trim(value));
  if (path.is_absolute()) return path;
  return services::app_data_directory() / path;
}

std::optional<std::string> avatar_cache_key(const std::optional<std::string> &value) {
  const std::string_view t = trimmed(value);
  if (t.empty()) return std::nullopt;
  if (is_inline(*value))
    return "remote-avatar-" + std::to_string(ui::backgrounds::fnv1a_64(*value));
  std::string key;
  common::utf8::append_valid(key, resolve_avatar_path(t).string());
  return key;
}

std::optional<std::uint64_t> avatar_texture_from_cache(AvatarCache &cache,
                                                       ui::toolkit::Context &ctx,
                                                       const std::optional<std::string> &value) {
  auto key = avatar_cache_key(value);
  if (!key) return std::nullopt;
  if (const auto found = cache.find(*key); found != cache.end())
    return found->second == 0 ? std::nullopt : std::optional<std::uint64_t>(found->second);
  const auto texture = load(ctx, *key, *value);
  // A failure is remembered too: the rows would otherwise read the file again every frame.
  cache.emplace(std::move(*key), texture.value_or(0));
  return texture;
}

std::string avatar_initials(std::string_view name) {
  std::string first_letters;
  int words = 0;
  std::size_t pos = 0;
  bool in_word = false;
  while (pos < name.size() && words < 2) {
    const std::size_t length = common::utf8::char_length(name, pos);
    const std::string_view c = name.substr(pos, length);
    const bool space = common::utf8::trim(c).empty();
    if (!space && !in_word) {
      first_letters += c;
      ++words;
    }
    in_word = !space;
    pos += length;
  }
  if (first_letters.empty()) return "?";
  return common::text_case::to_upper(first_letters);
}

void paint_avatar_with_texture(ui::toolkit::Painter &painter, std::string_view name,
                               std::optional<std::uint64_t> texture, bool online, Vec2 centre,
                               float radius) {
  const float x = std::round(centre.x);
  const float y = std::round(centre.y);
  const float r = std::round(radius);
  const float fade = painter.opacity();
  paint_avatar_glass_ring(painter, x, y, r);
  if (texture) {
    constexpr int kRim = 192;
    auto &mesh = painter.add_mesh(*texture);
    mesh.vertices.clear();
    mesh.indices.clear();
    const Color32 white = ui::toolkit::kWhite.gamma_multiply(fade);
    mesh.vertices.push_back({{x, y}, {0.5f, 0.5f}, white});
    for (int i = 0; i <= kRim; ++i) {
      const double t = i * 2.0 * std::numbers::pi / kRim;
      const float c = static_cast<float>(std::cos(t));
      const float s = static_cast<float>(std::sin(t));
      mesh.vertices.push_back(
          {{x + c * (r + 0.35f), y + s * (r + 0.35f)}, {0.5f + c * 0.5f, 0.5f + s * 0.5f}, white});
    }
    for (std::uint32_t i = 2; i <= kRim + 1; ++i) {
      mesh.indices.push_back(0);
      mesh.indices.push_back(i - 1);
      mesh.indices.push_back(i);
    }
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
    const Vec2 size = galley->size();
    painter.galley({x - size.x * 0.5f, y - size.y * 0.5f}, std::move(galley), ui::toolkit::kWhite);
  }
  painter.circle_filled({x + 0.32f * r, y - 0.42f * r}, 0.18f * r, Color32::from_white_alpha(76));
  if (online) {
    const float d = std::clamp(0.18f * r, 4.2f, 6.6f);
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
  mesh.vertices.clear();
  mesh.indices.clear();
  const ui::toolkit::Color32 white = ui::toolkit::kWhite.gamma_multiply(painter.opacity());
  mesh.vertices.push_back({r.min, {0.0f, 0.0f}, white});
  mesh.vertices.push_back({{r.max.x, r.min.y}, {1.0f, 0.0f}, white});
  mesh.vertices.push_back({r.max, {1.0f, 1.0f}, white});
  mesh.vertices.push_back({{r.min.x, r.max.y}, {0.0f, 1.0f}, white});
  for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
    mesh.indices.push_back(i);
}

} // namespace screens::avatars
