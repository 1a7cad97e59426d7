/*
 * Builds the font definitions from the toolkit's defaults and hands them to the context. The
 * linked-in outlines go behind the first font of the proportional and monospace lists; the
 * resulting proportional list then becomes the tail of each named family, with the first readable
 * system file put in front. Lists and font data are joined only by name strings, so an entry added
 * to a list needs font data under the same name. The files are read during the install call
 * itself.
 */
#include "ui/emoji_fonts.hpp"

#include "ui/toolkit/color_emoji.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/embedded_fonts.hpp"

#include <algorithm>

// Debian's Symbola: the monochrome emoji outlines, linked into the program at build time.
extern "C" {
extern const char velmora_embed_symbola_begin[], velmora_embed_symbola_end[];
}

namespace ui::emoji_fonts {

namespace {

std::span<const std::uint8_t> monochrome_emoji_font() {
  // The two symbols mark the ends of the linked data, so their distance is its size. The span
  // copies nothing and stays valid for the whole run.
  return {reinterpret_cast<const std::uint8_t *>(velmora_embed_symbola_begin),
          static_cast<std::size_t>(velmora_embed_symbola_end - velmora_embed_symbola_begin)};
}

// Right after the family's primary font; first in an empty family.
void add_text_fallback(toolkit::FontDefinitions &defs, const toolkit::FontFamily &family) {
  // Looking the family up creates it when absent. The position is capped by the size because
  // begin() + 1 would be out of range in an empty list: [A, B] becomes [A, fallback, B], and []
  // becomes [fallback].
  std::vector<std::string> &fonts = defs.families[family];
  fonts.insert(fonts.begin() + std::min<std::ptrdiff_t>(1, std::ssize(fonts)), kTextFallbackName);
}

} // namespace

std::vector<NamedFamily> system_families() {
  // The first two of each lie in the font folders of Windows and macOS.
  return {
      {kSerif,
       {"C:/Windows/Fonts/georgia.ttf", "/System/Library/Fonts/Supplemental/Georgia.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"}},
      {kSerifBold,
       {"C:/Windows/Fonts/georgiab.ttf", "/System/Library/Fonts/Supplemental/Georgia Bold.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf"}},
      {kSansBold,
       {"C:/Windows/Fonts/segoeuib.ttf", "/System/Library/Fonts/Supplemental/Arial Bold.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"}},
      {kSansItalic,
       {"C:/Windows/Fonts/segoeuii.ttf", "/System/Library/Fonts/Supplemental/Arial Italic.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-Italic.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Italic.ttf"}},
      {kSansBoldItalic,
       {"C:/Windows/Fonts/segoeuiz.ttf", "/System/Library/Fonts/Supplemental/Arial Bold Italic.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-BoldItalic.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSans-BoldItalic.ttf"}},
  };
}

toolkit::FontDefinitions definitions(std::span<const NamedFamily> families) {
  toolkit::FontDefinitions defs = toolkit::FontDefinitions::default_definitions();
  defs.font_data.insert_or_assign(kTextFallbackName,
                                  toolkit::FontData::from_static(monochrome_emoji_font()));
  add_text_fallback(defs, toolkit::FontFamily::proportional());
  add_text_fallback(defs, toolkit::FontFamily::monospace());

  // Copied only after the fallback went in, so the named families get it too: from [A, fallback] a
  // family whose file loads becomes [its name, A, fallback].
  const std::vector<std::string> fallback_chain =
      defs.families[toolkit::FontFamily::proportional()];
  for (const NamedFamily &family : families) {
    std::vector<std::string> fonts = fallback_chain;
    for (const std::filesystem::path &file : family.candidates) {
      // Missing, unreadable or not a font: the next candidate, without a message.
      auto data = toolkit::read_font_file(file);
      if (!data) continue;
      // Data and family share the name as key, so of two entries with one name the later replaces
      // the earlier.
      defs.font_data.insert_or_assign(family.name, std::move(*data));
      fonts.insert(fonts.begin(), family.name);
      break;
    }
    // Assigned even when no candidate loaded, so the name still resolves, then to the plain
    // proportional chain.
    defs.families[toolkit::FontFamily::named(family.name)] = std::move(fonts);
  }
  return defs;
}

void install(toolkit::Context &ctx) {
  const std::vector<NamedFamily> families = system_families();
  install(ctx, families);
}

void install(toolkit::Context &ctx, std::span<const NamedFamily> families) {
  toolkit::color_emoji::install(toolkit::embedded_fonts::noto_color_emoji());
  ctx.fonts().set_definitions(definitions(families));
}

} // namespace ui::emoji_fonts
