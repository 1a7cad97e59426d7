// Font bytes, families and the definitions a text engine is built from.
//
// A font is registered by name with its bytes (embedded in the program or read from a file), a
// face index and neutral or tuned adjustments. A family is an ordered list of font names: the
// first font that has a character draws it, so the list is the family's fallback chain.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ui::toolkit {

// Read-only font bytes: a view of data linked into the program, or a shared owned copy.
class FontBytes {
public:
  FontBytes() = default;
  static FontBytes from_static(std::span<const std::uint8_t> bytes);
  static FontBytes from_owned(std::vector<std::uint8_t> bytes);
  std::span<const std::uint8_t> span() const { return view_; }

private:
  std::shared_ptr<const std::vector<std::uint8_t>> owned_;
  std::span<const std::uint8_t> view_;
};

// Per-font adjustments. The defaults are neutral.
struct FontTweak {
  float scale = 1.0f;           // size relative to the requested font size
  float y_offset_factor = 0.0f; // vertical shift in font sizes
  float y_offset = 0.0f;        // vertical shift in points
  std::optional<bool> hinting;  // no value: the engine's default (unhinted outlines)
  friend bool operator==(const FontTweak &, const FontTweak &) = default;
};

struct FontData {
  FontBytes bytes;
  std::uint32_t index = 0; // face index inside a collection
  FontTweak tweak;

  static FontData from_static(std::span<const std::uint8_t> bytes);
  static FontData from_owned(std::vector<std::uint8_t> bytes);
};

// Largest font file the engine reads (the colour emoji font is about 11 MB).
inline constexpr std::uintmax_t kMaxFontFileSize = 64u << 20;

// Reads a whole font file; the bytes are checked to be a font FreeType can open.
std::expected<FontData, std::string> read_font_file(const std::filesystem::path &path);

struct FontFamily {
  enum class Kind : std::uint8_t { proportional, monospace, named };
  Kind kind = Kind::proportional;
  std::string name; // only for named families

  static FontFamily proportional() { return {}; }
  static FontFamily monospace() { return {Kind::monospace, {}}; }
  static FontFamily named(std::string name) { return {Kind::named, std::move(name)}; }
  friend auto operator<=>(const FontFamily &, const FontFamily &) = default;
};

// A family at a size in points.
struct FontId {
  float size = 14.0f;
  FontFamily family;
  friend bool operator==(const FontId &, const FontId &) = default;
};

struct FontDefinitions {
  std::map<std::string, FontData> font_data;
  std::map<FontFamily, std::vector<std::string>> families;

  // Noto Sans (Latin, Cyrillic, Greek) then DejaVu Sans for symbols in the proportional family;
  // DejaVu Sans Mono first in the monospace family. All three are linked into the program.
  static FontDefinitions default_definitions();
};

// Names of the fonts in the default definitions.
inline constexpr const char *kNotoSansName = "NotoSans-Regular";
inline constexpr const char *kDejaVuSansName = "DejaVuSans";
inline constexpr const char *kDejaVuSansMonoName = "DejaVuSansMono";

} // namespace ui::toolkit
