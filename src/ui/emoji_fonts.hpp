// The program's fonts, set up once before the first frame.
//
// Over the toolkit's default families it installs the colour emoji font (so emoji clusters draw
// in colour inside any text), a monochrome emoji font as the first fallback of the proportional
// and monospace families (for emoji in text presentation and clusters the colour path refuses),
// and named families for serif, bold and italic text taken from the system's font files. A named
// family whose files are all missing draws with the proportional fonts; nothing here fails.
#pragma once

#include "ui/toolkit/font_data.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ui::toolkit {
class Context;
}

namespace ui::emoji_fonts {

// The monochrome emoji font's name in the font definitions.
inline constexpr const char *kTextFallbackName = "QIV-Noto-Emoji-Text-Fallback";

inline constexpr const char *kSerif = "qiv-serif";
inline constexpr const char *kSerifBold = "qiv-serif-bold";
inline constexpr const char *kSansBold = "qiv-sans-bold";
inline constexpr const char *kSansItalic = "qiv-sans-italic";
inline constexpr const char *kSansBoldItalic = "qiv-sans-bold-italic";

// A named family and its candidate font files, tried in order.
struct NamedFamily {
  std::string name;
  std::vector<std::filesystem::path> candidates;
};

// The named families with the system font files they are looked for in.
std::vector<NamedFamily> system_families();

// The definitions `install` hands to the context: the toolkit's defaults with the monochrome
// emoji fallback and the named families, each made from its first candidate that reads whole as
// a font.
toolkit::FontDefinitions definitions(std::span<const NamedFamily> families);

// Installs the colour emoji font and replaces the context's font definitions.
void install(toolkit::Context &ctx);
void install(toolkit::Context &ctx, std::span<const NamedFamily> families);

} // namespace ui::emoji_fonts
