// The text engine's state: registered fonts, families at sizes, the glyph atlas and the galleys
// laid out in recent frames.
//
// One `Fonts` belongs to one toolkit context and is used on that context's thread. Call
// `begin_frame` once per frame: it evicts galleys the previous frame did not use and rebuilds the
// atlas when it is nearly full. A layout that finds the atlas full rebuilds it at once and lays
// out again; galleys from before a rebuild carry an older `atlas_generation` and are laid out anew
// when asked for again.
#pragma once

#include "ui/toolkit/font_data.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/texture_atlas.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ui::toolkit {

// A glyph of one font at one pixel size, in points.
struct GlyphInfo {
  std::uint32_t id = 0;
  float advance = 0.0f;
  UvRect uv;
};

// Vertical metrics of a family's primary font, in points; positions are from the baseline.
struct FontMetrics {
  float row_height = 0.0f;
  float ascent = 0.0f;
  float underline_position = 0.0f; // below the baseline
  float underline_thickness = 1.0f;
  float strikeout_position = 0.0f; // above the baseline
  float strikeout_thickness = 1.0f;
};

struct FaceAtSize;
class Fonts;

// A family at one size and pixel density. A character comes from the first font of the family
// that has it, else the replacement character, else the primary font's missing-glyph box.
class Font {
public:
  const GlyphInfo &glyph(char32_t c) {
    if (c < kFastRange) {
      if (fast_filled_[c]) return fast_[c];
      fast_[c] = resolve(c);
      fast_filled_[c] = true;
      return fast_[c];
    }
    auto found = slow_.find(c);
    if (found != slow_.end()) return found->second;
    return slow_.emplace(c, resolve(c)).first->second;
  }
  const FontMetrics &metrics() const { return metrics_; }
  float size() const { return size_; }

private:
  friend class Fonts;
  // Latin, Greek and Cyrillic come from a flat table.
  static constexpr char32_t kFastRange = 0x530;

  GlyphInfo resolve(char32_t c);
  void clear_glyphs();

  float size_ = 0.0f;
  std::vector<FaceAtSize *> faces_;
  FontMetrics metrics_;
  std::vector<GlyphInfo> fast_ = std::vector<GlyphInfo>(kFastRange);
  std::vector<bool> fast_filled_ = std::vector<bool>(kFastRange);
  std::unordered_map<char32_t, GlyphInfo> slow_;
};

class Fonts {
public:
  explicit Fonts(FontDefinitions definitions = FontDefinitions::default_definitions(),
                 AtlasOptions atlas = {});
  ~Fonts();
  Fonts(const Fonts &) = delete;
  Fonts &operator=(const Fonts &) = delete;

  // Replaces every font and family; drops the atlas and all cached galleys. Fonts whose bytes
  // FreeType cannot read are left out of their families.
  void set_definitions(FontDefinitions definitions);
  const FontDefinitions &definitions() const;

  void begin_frame(float pixels_per_point);
  float pixels_per_point() const;

  TextureAtlas &atlas();
  // An unknown family draws with the proportional one.
  Font &font(const FontId &id);

  // Cached between frames: an unchanged job costs one hash and one comparison.
  std::shared_ptr<const Galley> layout_job(LayoutJob job);
  std::shared_ptr<const Galley> layout(std::string text, FontId font, Color32 color,
                                       float wrap_width = INFINITY);
  // The same as layout, but a cached galley is found without building a job (no allocation).
  std::shared_ptr<const Galley> layout_text(std::string_view text, const FontId &font,
                                            Color32 color, float wrap_width = INFINITY);

  struct Stats {
    std::uint64_t layouts = 0; // galleys actually laid out
    std::uint64_t cache_hits = 0;
    std::uint64_t atlas_rebuilds = 0;
    std::size_t cached_galleys = 0;
  };
  Stats stats() const;

private:
  friend class Font;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace ui::toolkit
