// The built-in icon drawings, generated at build time (icon_art/icon_art.cmake).
#pragma once

#include <span>
#include <string_view>

namespace ui::icons::art {

struct Document {
  std::string_view id;
  std::string_view svg;
};

// One SVG document whose root holds a symbol with a "0 0 24 24" view box per sprite kind.
extern const std::string_view sprite;
// The complete documents of the kinds that draw their own art.
extern const std::span<const Document> own_documents;

} // namespace ui::icons::art
