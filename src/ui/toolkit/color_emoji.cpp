/*
 * Maps one grapheme cluster to a glyph id of a colour font, and maps such an id to a resized RGBA
 * bitmap. install publishes a single slot that holds a HarfBuzz font and a FreeType face over the
 * same bytes, both for face index 0, so an id from shaped_glyph is valid for rasterize. Shaping
 * takes no lock and uses a buffer per thread, while bitmap loads share the face and go through the
 * slot's mutex. Until a slot is published, both lookups return none.
 */
#include "ui/toolkit/color_emoji.hpp"

#include "ui/toolkit/lanczos.hpp"
#include "ui/toolkit/utf8_walk.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

namespace ui::toolkit::color_emoji {
namespace {

constexpr char32_t kTextPresentation = 0xFE0E;
constexpr char32_t kEmojiPresentation = 0xFE0F;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEnclosingKeycap = 0x20E3;

// The process-wide slot. The shaping font is immutable and shared by all threads; FreeType's
// face is not, so bitmap loads take the mutex.
struct Slot {
  hb_blob_t *blob = nullptr;
  hb_face_t *face = nullptr;
  hb_font_t *font = nullptr;
  FT_Library library = nullptr;
  FT_Face ft_face = nullptr;
  std::mutex ft_mutex;
};

std::once_flag g_once;
std::atomic<Slot *> g_slot{nullptr};

// Gives null for empty bytes, for data FreeType cannot open and for a font without colour glyphs.
// The unique_ptr frees only the Slot itself, so each failing path after the library is initialised
// has to release the FreeType handles by hand.
Slot *build_slot(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  auto slot = std::make_unique<Slot>();
  if (FT_Init_FreeType(&slot->library) != 0) return nullptr;
  // FreeType reads from this memory later instead of copying it, so the bytes must outlive the
  // face. FT_HAS_COLOR is reached only when the face did open.
  if (FT_New_Memory_Face(slot->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                         &slot->ft_face) != 0 ||
      !FT_HAS_COLOR(slot->ft_face)) {
    if (slot->ft_face != nullptr) FT_Done_Face(slot->ft_face);
    FT_Done_FreeType(slot->library);
    return nullptr;
  }
  // The blob borrows the bytes too: read-only mode and no destroy callback mean that HarfBuzz
  // neither copies nor frees them.
  slot->blob = hb_blob_create(reinterpret_cast<const char *>(bytes.data()),
                              static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                              nullptr);
  slot->face = hb_face_create(slot->blob, 0);
  hb_face_make_immutable(slot->face);
  slot->font = hb_font_create(slot->face);
  hb_font_make_immutable(slot->font);
  // Filled once and kept for the life of the process.
  return slot.release();
}

struct BufferDeleter {
  void operator()(hb_buffer_t *buffer) const { hb_buffer_destroy(buffer); }
};

// The returned buffer belongs to the thread and is valid until its next call here. The reset drops
// the previous cluster's text, script and direction, which would otherwise leak into the next
// shaping.
hb_buffer_t *thread_buffer() {
  thread_local std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
  hb_buffer_reset(buffer.get());
  return buffer.get();
}

// The checks that keep ordinary text away from shaping.
bool may_be_color(std::string_view cluster) {
  if (cluster.empty()) return false;
  bool keycap = false;
  // The whole cluster is scanned first, because a text selector at any position rules colour out
  // and the keycap mark comes after its base character.
  for (std::size_t pos = 0; pos < cluster.size();) {
    const char32_t c = next_scalar(cluster, pos);
    if (c == kTextPresentation) return false;
    keycap = keycap || c == kEnclosingKeycap;
  }
  std::size_t pos = 0;
  const char32_t first = next_scalar(cluster, pos);
  // A plain "1" stops here, while "1", U+FE0F, U+20E3 passes because the scan found the keycap
  // mark.
  if (first < 0x80) return keycap;
  if (first == kZeroWidthJoiner || first == kEmojiPresentation) return false;
  if (first <= 0x203B) return keycap || first == 0xA9 || first == 0xAE;
  return true;
}

} // namespace

void install(std::span<const std::uint8_t> bytes) {
  // A failed first call also uses up the once flag, so later bytes are ignored. The release store
  // pairs with the acquire loads, so a thread that sees the pointer also sees the filled slot.
  std::call_once(g_once, [bytes] { g_slot.store(build_slot(bytes), std::memory_order_release); });
}

bool installed() { return g_slot.load(std::memory_order_acquire) != nullptr; }

std::optional<std::uint16_t> shaped_glyph(std::string_view cluster) {
  if (!may_be_color(cluster)) return std::nullopt;
  Slot *slot = g_slot.load(std::memory_order_acquire);
  if (slot == nullptr) return std::nullopt;
  hb_buffer_t *buffer = thread_buffer();
  hb_buffer_add_utf8(buffer, cluster.data(), static_cast<int>(cluster.size()), 0,
                     static_cast<int>(cluster.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(slot->font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t *infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t *positions = hb_buffer_get_glyph_positions(buffer, nullptr);
  std::optional<std::uint32_t> candidate;
  for (unsigned i = 0; i < count; ++i) {
    // Glyphs that take no width do not count as visible, so an invisible leftover of the sequence
    // does not spoil a single emoji.
    if (positions[i].x_advance == 0) continue;
    if (candidate) return std::nullopt; // two visible glyphs: not one emoji
    candidate = infos[i].codepoint;
  }
  // Glyph 0 is the font's "missing" glyph, and an id above 0xFFFF would be cut by the 16-bit
  // result.
  if (!candidate || *candidate == 0 || *candidate > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(*candidate);
}

std::optional<ColorBitmap> rasterize(std::uint16_t glyph, int pixel_size) {
  Slot *slot = g_slot.load(std::memory_order_acquire);
  if (slot == nullptr || pixel_size < 1 || pixel_size > kMaxPixelSize) return std::nullopt;
  std::vector<std::uint8_t> source;
  int sw = 0;
  int sh = 0;
  {
    // The lock spans the copy as well as the load: the bitmap lives in the face's glyph slot, and
    // the next load overwrites it. The resize works on the copy after the lock is released.
    std::lock_guard lock(slot->ft_mutex);
    FT_Face face = slot->ft_face;
    if (face->num_fixed_sizes <= 0) return std::nullopt;
    // The smallest strike at least as large as the target, else the largest.
    int best = -1;
    int largest = 0;
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
      // y_ppem is 26.6 fixed point, so the shift leaves whole pixels. With strikes of 32, 64 and
      // 128, a target of 40 picks 64, and a target of 200 falls back to 128.
      const int ppem = static_cast<int>(face->available_sizes[i].y_ppem >> 6);
      if (ppem > face->available_sizes[largest].y_ppem >> 6) largest = i;
      if (ppem >= pixel_size &&
          (best < 0 || ppem < static_cast<int>(face->available_sizes[best].y_ppem >> 6)))
        best = i;
    }
    if (FT_Select_Size(face, best >= 0 ? best : largest) != 0) return std::nullopt;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0) return std::nullopt;
    const FT_Bitmap &bitmap = face->glyph->bitmap;
    // PNG images decode to premultiplied BGRA; anything else is refused.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.width == 0 || bitmap.rows == 0)
      return std::nullopt;
    sw = static_cast<int>(bitmap.width);
    sh = static_cast<int>(bitmap.rows);
    source.resize(static_cast<std::size_t>(sw) * sh * 4);
    for (int y = 0; y < sh; ++y) {
      // Rows are stepped by pitch, not by width * 4, since FreeType may pad them; the copy is
      // tightly packed.
      const unsigned char *row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
      std::uint8_t *out = source.data() + static_cast<std::size_t>(y) * sw * 4;
      for (int x = 0; x < sw; ++x) {
        // Swaps blue and red to turn BGRA into RGBA.
        out[x * 4 + 0] = row[x * 4 + 2];
        out[x * 4 + 1] = row[x * 4 + 1];
        out[x * 4 + 2] = row[x * 4 + 0];
        out[x * 4 + 3] = row[x * 4 + 3];
      }
    }
  }
  ColorBitmap out;
  out.aspect = static_cast<float>(sw) / static_cast<float>(sh);
  out.height = pixel_size;
  // Rounds up so that a wide glyph is not squeezed: a 136 × 128 strike at size 20 has aspect
  // 1.0625, so 21.25 becomes 22 columns.
  out.width = std::max(1, static_cast<int>(std::ceil(static_cast<float>(pixel_size) * out.aspect)));
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  if (!lanczos3_resize(source, sw, sh, out.rgba, out.width, out.height)) return std::nullopt;
  return out;
}

} // namespace ui::toolkit::color_emoji
