/*
 * Finds glyphs for characters, places their bitmaps in a shared texture atlas and caches finished
 * text layouts. A Font walks its family's faces in order, and the first FaceAtSize that has the
 * character rasterizes it on first use and remembers where it went. Glyph records and galleys hold
 * atlas positions, so clearing the atlas means clearing these caches with it. begin_frame() comes
 * before a frame's layouts: it applies the pixel scale, ages out unused galleys and rebuilds a
 * crowded atlas. Faces work in pixels, while what callers receive is in points, except for atlas
 * coordinates.
 */
#include "ui/toolkit/fonts.hpp"

#include "ui/toolkit/font_face.hpp"
#include "ui/toolkit/layout.hpp"

#include <bit>
#include <cmath>
#include <map>
#include <span>

namespace ui::toolkit {

// One face at one pixel size: its metrics and the glyphs already placed in the atlas.
struct FaceAtSize {
  // Neither pointer owns its target: the face belongs to the map of opened faces and the atlas to
  // Fonts::Impl.
  FontFace *face = nullptr;
  TextureAtlas *atlas = nullptr;
  float pixel_size = 0.0f;
  float pixels_per_point = 1.0f;
  float y_offset = 0.0f; // points
  FaceMetrics metrics;
  std::unordered_map<std::uint32_t, GlyphInfo> glyphs;

  // Measures and rasterizes a glyph once, then answers from the map. The reference stays valid
  // while other glyphs are added, but not after the map is cleared.
  const GlyphInfo &glyph_info(std::uint32_t id) {
    if (auto found = glyphs.find(id); found != glyphs.end()) return found->second;
    GlyphInfo info;
    info.id = id;
    info.advance = face->advance(id, pixel_size) / pixels_per_point;
    // A glyph with no bitmap or no room in the atlas keeps its advance and an empty uv. It is
    // remembered that way, so a refused glyph is not tried again until the glyphs are cleared.
    if (auto bitmap = face->rasterize(id, pixel_size)) {
      if (auto at = atlas->allocate(bitmap->width, bitmap->height)) {
        atlas->put_coverage(*at, bitmap->width, bitmap->height, bitmap->coverage);
        // The bitmap's top is measured upwards from the baseline while y grows downwards, hence
        // the minus sign. With 2 pixels per point, left 2 and top 20 become the offset (1, -10)
        // before y_offset is added.
        info.uv.offset = {static_cast<float>(bitmap->left) / pixels_per_point,
                          -static_cast<float>(bitmap->top) / pixels_per_point + y_offset};
        info.uv.size = {static_cast<float>(bitmap->width) / pixels_per_point,
                        static_cast<float>(bitmap->height) / pixels_per_point};
        // Atlas coordinates stay in whole pixels, unlike the offset and size, and max is
        // exclusive.
        info.uv.min[0] = static_cast<std::uint16_t>(at->x);
        info.uv.min[1] = static_cast<std::uint16_t>(at->y);
        info.uv.max[0] = static_cast<std::uint16_t>(at->x + bitmap->width);
        info.uv.max[1] = static_cast<std::uint16_t>(at->y + bitmap->height);
      }
    }
    return glyphs.emplace(id, info).first->second;
  }
};

namespace {

// Characters that draw nothing and take no room when no font of the family has them.
bool is_invisible(char32_t c) {
  // Covers control characters, the soft hyphen, zero-width and direction marks, variation
  // selectors, the byte order mark and the tag block.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

// The running seed is shifted and added in, so the result depends on the order of the values as
// well as on the values.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hash_format(std::size_t h, const TextFormat &f) {
  // Floats are hashed by their bits, so 0.0 and -0.0 lead to different keys.
  h = mix(h, std::bit_cast<std::uint32_t>(f.font.size));
  h = mix(h, static_cast<std::size_t>(f.font.family.kind));
  h = mix(h, std::hash<std::string>{}(f.font.family.name));
  h = mix(h, std::bit_cast<std::uint32_t>(f.extra_letter_spacing));
  // A missing line height is hashed as 1. A clash with a real value does no harm, because a cache
  // hit also compares the formats themselves.
  h = mix(h, f.line_height ? std::bit_cast<std::uint32_t>(*f.line_height) : 1u);
  h = mix(h, std::bit_cast<std::uint32_t>(f.color));
  h = mix(h, std::bit_cast<std::uint32_t>(f.background));
  h = mix(h, std::bit_cast<std::uint32_t>(f.underline.width));
  h = mix(h, std::bit_cast<std::uint32_t>(f.underline.color));
  h = mix(h, std::bit_cast<std::uint32_t>(f.strikethrough.width));
  h = mix(h, std::bit_cast<std::uint32_t>(f.strikethrough.color));
  return h;
}

// Shared by layout_job() and layout_text(), so that both find the same cache entry for the same
// text. It takes a view and a span so that a lookup needs no LayoutJob.
std::size_t hash_job_parts(std::string_view text, float wrap_width, float pixels_per_point,
                           std::span<const LayoutSection> sections) {
  // std::hash gives a string and a view of the same bytes one value.
  std::size_t h = std::hash<std::string_view>{}(text);
  h = mix(h, std::bit_cast<std::uint32_t>(wrap_width));
  h = mix(h, std::bit_cast<std::uint32_t>(pixels_per_point));
  for (const LayoutSection &s : sections) {
    h = mix(h, s.byte_begin);
    h = mix(h, s.byte_end);
    h = hash_format(h, s.format);
  }
  return h;
}

std::size_t hash_job(const LayoutJob &job, float pixels_per_point) {
  return hash_job_parts(job.text, job.wrap_width, pixels_per_point, job.sections);
}

} // namespace

// Tries the faces in fallback order, then gives invisible characters an empty glyph, then looks
// for the replacement character U+FFFD, and last takes glyph 0 of the first face. A font without
// faces yields an empty glyph.
GlyphInfo Font::resolve(char32_t c) {
  if (c == '\t') {
    // A tab is as wide as four spaces and has no picture: a space of 3.5 points makes a tab of 14.
    GlyphInfo space = glyph(' ');
    return {space.id, space.advance * 4.0f, {}};
  }
  for (FaceAtSize *face : faces_)
    if (const std::uint32_t id = face->face->glyph_index(c); id != 0) return face->glyph_info(id);
  // This comes after the lookup, so a font that has its own glyph for such a character still draws
  // it.
  if (is_invisible(c)) return {};
  for (FaceAtSize *face : faces_)
    if (const std::uint32_t id = face->face->glyph_index(0xFFFD); id != 0)
      return face->glyph_info(id);
  if (!faces_.empty()) return faces_.front()->glyph_info(0);
  return {};
}

// Glyphs kept here are copies that carry atlas positions, so they must be dropped whenever the
// atlas is cleared.
void Font::clear_glyphs() {
  std::fill(fast_filled_.begin(), fast_filled_.end(), false);
  slow_.clear();
}

struct Fonts::Impl {
  FontDefinitions definitions;
  AtlasOptions atlas_options;
  TextureAtlas atlas;
  float pixels_per_point = 1.0f;
  std::map<std::string, std::unique_ptr<FontFace>> faces; // only the ones FreeType opened
  // Keyed by size in pixels, so families that share a font at one size also share its glyphs in
  // the atlas. The unique_ptr keeps each address fixed for the pointers in Font.
  std::map<std::pair<std::string, float>, std::unique_ptr<FaceAtSize>> faces_at_size;
  std::map<std::pair<FontFamily, float>, std::unique_ptr<Font>> fonts;

  struct CachedGalley {
    std::shared_ptr<const Galley> galley;
    std::uint64_t last_used = 0;
  };
  // The key is only a hash and there is one entry per hash, so a hit must be confirmed against the
  // stored job.
  std::unordered_map<std::size_t, CachedGalley> galleys;
  ParagraphCache paragraphs;
  std::uint64_t frame = 0;
  Stats stats;

  Impl(FontDefinitions defs, AtlasOptions options)
      : definitions(std::move(defs)), atlas_options(options), atlas(options) {
    open_faces();
  }

  // A font that fails to open is left out without an error, and font() then passes over its name
  // in every family.
  void open_faces() {
    for (const auto &[name, data] : definitions.font_data)
      if (auto face = FontFace::open(data))
        faces.emplace(name, std::make_unique<FontFace>(std::move(*face)));
  }

  FaceAtSize *face_at_size(const std::string &name, float pixel_size) {
    auto &slot = faces_at_size[{name, pixel_size}];
    if (!slot) {
      // The name must belong to an opened face, as at() throws otherwise; font() checks this
      // first. It also sets y_offset, which stays 0 here.
      FontFace *face = faces.at(name).get();
      slot = std::make_unique<FaceAtSize>();
      slot->face = face;
      slot->atlas = &atlas;
      slot->pixel_size = pixel_size;
      slot->pixels_per_point = pixels_per_point;
      slot->metrics = face->metrics(pixel_size);
    }
    return slot.get();
  }

  // Empties the atlas and everything that refers to positions in it. Font and FaceAtSize objects
  // survive with their metrics, so references from font() stay valid.
  void rebuild_atlas() {
    atlas.clear();
    for (auto &[key, face] : faces_at_size)
      face->glyphs.clear();
    for (auto &[key, font] : fonts)
      font->clear_glyphs();
    galleys.clear();
    paragraphs.clear();
    ++stats.atlas_rebuilds;
  }

  // Unlike rebuild_atlas(), this destroys the Font objects too, so references from font() end
  // here. Opened faces stay, since they do not depend on the pixel scale.
  void drop_everything() {
    galleys.clear();
    paragraphs.clear();
    fonts.clear();
    faces_at_size.clear();
    atlas.clear();
  }
};

Fonts::Fonts(FontDefinitions definitions, AtlasOptions atlas)
    : impl_(std::make_unique<Impl>(std::move(definitions), atlas)) {}
Fonts::~Fonts() = default;

void Fonts::set_definitions(FontDefinitions definitions) {
  // Must come before the faces are cleared, because the sized faces point to them.
  impl_->drop_everything();
  impl_->faces.clear();
  impl_->definitions = std::move(definitions);
  impl_->open_faces();
}

const FontDefinitions &Fonts::definitions() const { return impl_->definitions; }

void Fonts::begin_frame(float pixels_per_point) {
  // The negated comparison also catches NaN, which would otherwise differ from the stored scale in
  // every frame and drop all caches each time.
  if (!(pixels_per_point > 0.0f) || !std::isfinite(pixels_per_point)) pixels_per_point = 1.0f;
  Impl &d = *impl_;
  if (pixels_per_point != d.pixels_per_point) {
    // Sizes in pixels change: every face and galley is built again.
    d.drop_everything();
    d.pixels_per_point = pixels_per_point;
  }
  ++d.frame;
  // A galley survives one frame without use: at the start of frame 10, one last used in frame 9
  // stays and one last used in frame 8 goes. Callers that hold its shared_ptr keep it alive.
  std::erase_if(d.galleys, [&](const auto &entry) { return entry.second.last_used + 1 < d.frame; });
  // Rebuilding above 80 percent at the start of a frame makes it less likely that the atlas runs
  // out in the middle of one.
  if (d.atlas.overflowed() || d.atlas.fill_ratio() > 0.8f) d.rebuild_atlas();
}

float Fonts::pixels_per_point() const { return impl_->pixels_per_point; }
TextureAtlas &Fonts::atlas() { return impl_->atlas; }

Font &Fonts::font(const FontId &id) {
  Impl &d = *impl_;
  // Zero, negative and non-finite sizes become 14 points, and large ones stop at 2048. NaN must
  // not reach the map key, as it would break the ordering.
  const float size = std::isfinite(id.size) && id.size > 0.0f ? std::min(id.size, 2048.0f) : 14.0f;
  auto &slot = d.fonts[{id.family, size}];
  if (slot) return *slot;
  slot = std::make_unique<Font>();
  slot->size_ = size;
  auto family = d.definitions.families.find(id.family);
  // An unknown family uses the proportional list, but the result is cached under the family that
  // was asked for.
  if (family == d.definitions.families.end())
    family = d.definitions.families.find(FontFamily::proportional());
  if (family != d.definitions.families.end()) {
    for (const std::string &name : family->second) {
      auto face = d.faces.find(name);
      if (face == d.faces.end() || !face->second->scalable()) continue;
      const float scale = face->second->tweak().scale;
      // At 14 points, 2 pixels per point and a tweak scale of 1.5, the face is set to 42 pixels.
      slot->faces_.push_back(d.face_at_size(name, size * d.pixels_per_point * scale));
      slot->faces_.back()->y_offset =
          face->second->tweak().y_offset_factor * size + face->second->tweak().y_offset;
    }
  }
  FontMetrics &m = slot->metrics_;
  // With no usable face, metrics derived from the size keep rows from collapsing: 14 points give a
  // row height of 14 and an ascent of 11.2.
  if (slot->faces_.empty()) {
    m.row_height = size;
    m.ascent = 0.8f * size;
    m.underline_position = 0.1f * size;
    m.strikeout_position = 0.3f * size;
  } else {
    const float ppp = d.pixels_per_point;
    // The first usable face alone sets the line metrics, so a fallback glyph does not change the
    // row height.
    const FaceMetrics &fm = slot->faces_.front()->metrics;
    m.ascent = fm.ascent / ppp;
    m.row_height = (fm.ascent + fm.descent + fm.line_gap) / ppp;
    m.underline_position = fm.underline_position / ppp;
    m.underline_thickness = fm.underline_thickness / ppp;
    m.strikeout_position = fm.strikeout_position / ppp;
    m.strikeout_thickness = fm.strikeout_thickness / ppp;
  }
  return *slot;
}

std::shared_ptr<const Galley> Fonts::layout_job(LayoutJob job) {
  Impl &d = *impl_;
  const std::size_t key = hash_job(job, d.pixels_per_point);
  if (auto found = d.galleys.find(key); found != d.galleys.end()) {
    const Galley &cached = *found->second.galley;
    // Equal hashes do not prove equal jobs, and a galley from another atlas generation may point
    // to glyphs that have moved.
    if (cached.atlas_generation == d.atlas.generation() && *cached.job == job) {
      found->second.last_used = d.frame;
      ++d.stats.cache_hits;
      return found->second.galley;
    }
  }
  auto shared_job = std::make_shared<const LayoutJob>(std::move(job));
  // Comparing this count before and after the layout shows whether the atlas turned a glyph away
  // meanwhile.
  const std::uint64_t refused = d.atlas.refused_allocations();
  std::shared_ptr<const Galley> galley = lay_out(*this, shared_job, &d.paragraphs);
  ++d.stats.layouts;
  if (d.atlas.refused_allocations() != refused) {
    // Glyphs went missing: start an empty atlas and lay out once more.
    d.rebuild_atlas();
    // There is only one retry. If the text needs more than an empty atlas can hold, the galley is
    // kept with glyphs missing.
    galley = lay_out(*this, shared_job, &d.paragraphs);
    ++d.stats.layouts;
  }
  // Replaces an entry with the same key, be it out of date or a different job with an equal hash.
  d.galleys[key] = {galley, d.frame};
  return galley;
}

// Looks in the cache without copying the text or building a job, which makes repeated text cheap.
// On a miss the job is built and layout_job() does the rest.
std::shared_ptr<const Galley> Fonts::layout_text(std::string_view text, const FontId &font,
                                                 Color32 color, float wrap_width) {
  Impl &d = *impl_;
  LayoutSection section;
  section.byte_end = static_cast<std::uint32_t>(text.size());
  section.format.font = font;
  section.format.color = color;
  const std::size_t key =
      hash_job_parts(text, wrap_width, d.pixels_per_point, std::span(&section, 1));
  if (auto found = d.galleys.find(key); found != d.galleys.end()) {
    const Galley &cached = *found->second.galley;
    const LayoutJob &job = *cached.job;
    if (cached.atlas_generation == d.atlas.generation() && job.text == text &&
        std::bit_cast<std::uint32_t>(job.wrap_width) == std::bit_cast<std::uint32_t>(wrap_width) &&
        job.sections.size() == 1 && job.sections[0] == section) {
      found->second.last_used = d.frame;
      ++d.stats.cache_hits;
      return found->second.galley;
    }
  }
  return layout_job(LayoutJob::simple(std::string(text), font, color, wrap_width));
}

std::shared_ptr<const Galley> Fonts::layout(std::string text, FontId font, Color32 color,
                                            float wrap_width) {
  return layout_job(LayoutJob::simple(std::move(text), std::move(font), color, wrap_width));
}

Fonts::Stats Fonts::stats() const {
  Stats out = impl_->stats;
  // Counted when asked, so the stored statistics need no update as galleys come and go.
  out.cached_galleys = impl_->galleys.size();
  return out;
}

} // namespace ui::toolkit
