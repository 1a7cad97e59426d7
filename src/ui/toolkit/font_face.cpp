/*
 * Wraps one FreeType face in a movable handle: open() starts a library, loads the face from memory
 * and keeps a share of the font bytes, and the destructor of Impl releases them. Advances and
 * bitmaps go through set_size() and then load the glyph into the face's single glyph slot, so each
 * load overwrites the last and results are copied out before returning. Metrics need no size set,
 * as they are scaled straight from the font's design units.
 */
#include "ui/toolkit/font_face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>

namespace ui::toolkit {

struct FontFace::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FontBytes bytes; // keeps the memory FreeType reads alive
  FontTweak tweak;
  float current_size = -1.0f;
  bool scalable = false;

  // The face goes before its library, because FT_Done_FreeType also destroys faces it still holds.
  // The bytes are a member, so they outlive both calls.
  ~Impl() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  bool set_size(float pixel_size) {
    if (!scalable) return false;
    if (pixel_size == current_size) return true;
    // FreeType counts in 1/64 units, and at 72 dpi a point is one pixel, so 13.5 pixels become
    // 864. The floor of 1 keeps tiny sizes from rounding to 0.
    const auto size26_6 = static_cast<FT_F26Dot6>(std::lround(pixel_size * 64.0f));
    if (FT_Set_Char_Size(face, 0, std::max<FT_F26Dot6>(size26_6, 1), 72, 72) != 0) return false;
    current_size = pixel_size;
    return true;
  }

  // Without a tweak value hinting is off; with true it is the light mode. Embedded bitmaps are
  // ignored either way, so glyphs come from outlines.
  FT_Int32 load_flags() const {
    return tweak.hinting.value_or(false) ? FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP
                                         : FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
  }
};

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontFace::FontFace(FontFace &&) noexcept = default;
FontFace &FontFace::operator=(FontFace &&) noexcept = default;
FontFace::~FontFace() = default;

std::expected<FontFace, std::string> FontFace::open(const FontData &data) {
  auto impl = std::make_unique<Impl>();
  // One library per face: faces then never share FreeType state across threads.
  if (FT_Init_FreeType(&impl->library) != 0) return std::unexpected("FreeType failed to start");
  impl->bytes = data.bytes;
  impl->tweak = data.tweak;
  const auto bytes = data.bytes.span();
  if (bytes.empty()) return std::unexpected("empty font data");
  const FT_Error error =
      FT_New_Memory_Face(impl->library, bytes.data(), static_cast<FT_Long>(bytes.size()),
                         static_cast<FT_Long>(data.index), &impl->face);
  if (error != 0) {
    // The destructor must not release a face that was never made; it still releases the library.
    impl->face = nullptr;
    return std::unexpected("not a font FreeType can read (error " + std::to_string(error) + ")");
  }
  impl->scalable = FT_IS_SCALABLE(impl->face);
  FT_Select_Charmap(impl->face, FT_ENCODING_UNICODE);
  return FontFace(std::move(impl));
}

std::uint32_t FontFace::glyph_index(char32_t c) const {
  if (!impl_->scalable) return 0;
  return FT_Get_Char_Index(impl_->face, static_cast<FT_ULong>(c));
}

bool FontFace::scalable() const { return impl_->scalable; }
const FontTweak &FontFace::tweak() const { return impl_->tweak; }

FaceMetrics FontFace::metrics(float pixel_size) {
  FaceMetrics m;
  FT_Face face = impl_->face;
  if (!impl_->scalable || face->units_per_EM == 0) return m;
  // With 1000 units per em at 20 pixels the scale is 0.02: ascender 800 gives 16, descender -200
  // gives 4, and height 1200 gives 24, which leaves a line gap of 4.
  const float scale = pixel_size / static_cast<float>(face->units_per_EM);
  m.ascent = static_cast<float>(face->ascender) * scale;
  m.descent = -static_cast<float>(face->descender) * scale;
  m.line_gap = std::max(0.0f, static_cast<float>(face->height) * scale - m.ascent - m.descent);
  m.underline_position = -static_cast<float>(face->underline_position) * scale;
  m.underline_thickness = std::max(1.0f, static_cast<float>(face->underline_thickness) * scale);
  m.strikeout_position = m.ascent * 0.3f;
  m.strikeout_thickness = m.underline_thickness;
  // FreeType marks a missing OS/2 table with version 0xFFFF. In that case the estimate above, 0.3
  // of the ascent, stands.
  if (auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      os2 != nullptr && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
    m.strikeout_position = static_cast<float>(os2->yStrikeoutPosition) * scale;
    m.strikeout_thickness = std::max(1.0f, static_cast<float>(os2->yStrikeoutSize) * scale);
  }
  return m;
}

float FontFace::advance(std::uint32_t glyph, float pixel_size) {
  if (!impl_->set_size(pixel_size)) return 0.0f;
  if (FT_Load_Glyph(impl_->face, glyph, impl_->load_flags()) != 0) return 0.0f;
  // 16.16 fixed point, free of hinting.
  return static_cast<float>(impl_->face->glyph->linearHoriAdvance) / 65536.0f;
}

std::optional<CoverageBitmap> FontFace::rasterize(std::uint32_t glyph, float pixel_size) {
  if (!impl_->set_size(pixel_size)) return std::nullopt;
  FT_Face face = impl_->face;
  if (FT_Load_Glyph(face, glyph, impl_->load_flags()) != 0) return std::nullopt;
  if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
    return std::nullopt;
  const FT_Bitmap &bitmap = face->glyph->bitmap;
  // The result holds one byte per pixel, so only 8-bit grey bitmaps can be copied.
  if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
    return std::nullopt;
  CoverageBitmap out;
  out.width = static_cast<int>(bitmap.width);
  out.height = static_cast<int>(bitmap.rows);
  out.left = face->glyph->bitmap_left;
  out.top = face->glyph->bitmap_top;
  out.coverage.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    // Rows lie pitch bytes apart, which can be more than the width, so they are copied one by one
    // to pack them without padding.
    const unsigned char *row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    std::copy(row, row + out.width,
              out.coverage.begin() + static_cast<std::ptrdiff_t>(y) * out.width);
  }
  return out;
}

} // namespace ui::toolkit
