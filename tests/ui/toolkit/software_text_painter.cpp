/*
 * Text quads are composited on the CPU, and the resulting images can be saved, loaded and
 * compared. paint_galley walks the rows of a galley and hands every four vertices to paint_quad,
 * which finds the covered pixels, maps each one back to atlas texels through sample, tints the
 * result and blends it over the image. The PNG functions and compare_images work on the same
 * tightly packed four-byte pixels, so a painted image can be written as a reference and later read
 * back for comparison.
 */
#include "ui/toolkit/software_text_painter.hpp"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>

namespace test_support {

using ui::toolkit::Color32;
using ui::toolkit::TextVertex;

// The fill bytes are stored unchanged, so the colour must already be premultiplied.
RgbaImage::RgbaImage(int w, int h, Color32 fill) : width(w), height(h) {
  pixels.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = fill.r;
    pixels[i + 1] = fill.g;
    pixels[i + 2] = fill.b;
    pixels[i + 3] = fill.a;
  }
}

namespace {

// Bilinear sample at texel coordinates (texel centres at +0.5), clamped to the atlas.
void sample(const ui::toolkit::TextureAtlas &atlas, float u, float v, float out[4]) {
  const auto px = atlas.pixels();
  // Shifting by half a texel makes whole numbers fall on texel centres: u = 2.5 reads texel 2
  // alone, while u = 3.0 mixes texels 2 and 3 equally.
  const float x = u - 0.5f;
  const float y = v - 0.5f;
  // floor matters left of the first centre: u = 0.2 gives x = -0.3, x0 = -1 and fx = 0.7, where a
  // plain cast would give 0 and a negative weight.
  const int x0 = static_cast<int>(std::floor(x));
  const int y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0;
  const float fy = y - y0;
  for (int c = 0; c < 4; ++c)
    out[c] = 0.0f;
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      // Clamping each neighbour repeats the border texel, so the four weights still add up to one
      // at the edges.
      const int sx = std::clamp(x0 + dx, 0, atlas.width() - 1);
      const int sy = std::clamp(y0 + dy, 0, atlas.height() - 1);
      const float w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
      const std::uint8_t *p = &px[(static_cast<std::size_t>(sy) * atlas.width() + sx) * 4];
      for (int c = 0; c < 4; ++c)
        out[c] += w * p[c];
    }
}

// The text meshes are axis-aligned quads of four vertices: top-left, top-right, bottom-left,
// bottom-right. A pixel belongs to a quad when its centre lies inside [min, max).
void paint_quad(RgbaImage &image, const ui::toolkit::TextureAtlas &atlas, const TextVertex *v,
                float scale, ui::toolkit::Vec2 origin) {
  const float ax = (v[0].pos.x + origin.x) * scale, ay = (v[0].pos.y + origin.y) * scale;
  const float bx = (v[3].pos.x + origin.x) * scale, by = (v[3].pos.y + origin.y) * scale;
  // Empty or inverted quads stop here, which also keeps the divisions by the quad's size below
  // from dividing by zero.
  if (bx <= ax || by <= ay) return;
  // Rounding both ends the same way gives a shared edge to one quad only: from 2.5 to 4.5 the
  // pixels are 2 and 3, and a neighbour starting at 4.5 begins with pixel 4.
  const int x0 = std::max(0, static_cast<int>(std::ceil(ax - 0.5f)));
  const int x1 = std::min(image.width, static_cast<int>(std::ceil(bx - 0.5f)));
  const int y0 = std::max(0, static_cast<int>(std::ceil(ay - 0.5f)));
  const int y1 = std::min(image.height, static_cast<int>(std::ceil(by - 0.5f)));
  // The first vertex colours the whole quad; differing vertex colours are not interpolated.
  const Color32 col = v[0].color;
  const float tint[4] = {col.r / 255.0f, col.g / 255.0f, col.b / 255.0f, col.a / 255.0f};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const float tx = (x + 0.5f - ax) / (bx - ax);
      const float ty = (y + 0.5f - ay) / (by - ay);
      float texel[4];
      sample(atlas, v[0].uv.x + tx * (v[3].uv.x - v[0].uv.x),
             v[0].uv.y + ty * (v[3].uv.y - v[0].uv.y), texel);
      std::uint8_t *dst = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      float src[4];
      for (int k = 0; k < 4; ++k)
        src[k] = texel[k] * tint[k];
      const float inv = 1.0f - src[3] / 255.0f;
      for (int k = 0; k < 4; ++k)
        dst[k] =
            static_cast<std::uint8_t>(std::clamp(std::lround(src[k] + dst[k] * inv), 0L, 255L));
    }
}

} // namespace

// The mesh indices are not read, so the vertex order alone defines the quads, and a remainder of
// fewer than four vertices is skipped.
void paint_galley(RgbaImage &image, const ui::toolkit::Galley &galley,
                  const ui::toolkit::TextureAtlas &atlas, ui::toolkit::Vec2 origin) {
  for (const auto &row : galley.rows) {
    const auto &vertices = row.mesh.vertices;
    for (std::size_t i = 0; i + 3 < vertices.size(); i += 4)
      paint_quad(image, atlas, &vertices[i], galley.pixels_per_point, origin);
  }
}

bool write_png(const RgbaImage &image, const std::filesystem::path &path) {
  return stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(),
                        image.width * 4) != 0;
}

std::optional<RgbaImage> read_png(const std::filesystem::path &path) {
  int w = 0, h = 0, n = 0;
  // Asking for four channels makes the buffer w * h * 4 bytes whatever the file itself holds.
  unsigned char *data = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (data == nullptr) return std::nullopt;
  RgbaImage out;
  out.width = w;
  out.height = h;
  out.pixels.assign(data, data + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(data);
  return out;
}

// Images of different sizes return early with zero counts, so callers must check same_size before
// trusting the other fields.
ImageDifference compare_images(const RgbaImage &a, const RgbaImage &b, int tolerance) {
  ImageDifference d;
  d.same_size = a.width == b.width && a.height == b.height;
  if (!d.same_size) return d;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
    int worst = 0;
    for (int k = 0; k < 4; ++k)
      worst = std::max(worst, std::abs(a.pixels[i + k] - b.pixels[i + k]));
    d.largest_channel_difference = std::max(d.largest_channel_difference, worst);
    // A pixel counts once however many channels differ, and a difference equal to the tolerance
    // still passes.
    if (worst > tolerance) ++d.differing_pixels;
  }
  return d;
}

} // namespace test_support
