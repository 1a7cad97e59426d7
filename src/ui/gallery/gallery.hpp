// The widget gallery: one window for the people who work on the interface, with a light and dark
// switch and a section per widget family, each showing its widgets as the program draws them.
#pragma once

#include "ui/spelling.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/image.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ui::gallery {

struct GalleryState {
  std::string_view section = "surfaces";
  bool dark = false;
  std::optional<bool> styled_dark; // the mode the context's style was last given
  // Surfaces section
  bool menu_open = true;
  bool dialog_open = false;
  // Controls section
  struct Controls {
    int visibility = 0;
    bool notifications = true;
    bool receipts = false;
    int language = 0;
    float volume = 0.6f;
    int page = 0;
  } controls;
  // Widgets section
  struct Widgets {
    bool tool_on = true;
    bool spelling = true;
    int pill = 1;
    std::string name = "Anna Petrova";
    std::string password = "hunter22";
    std::string search;
  } widgets;
  // Spelling section
  struct Spelling {
    std::string text = "Hello wrold, this is a smple note.\nПривет, мир!";
    std::optional<spelling::Replacement> replacement;
  } spelling;
  // A section waits for work on another thread (a screenshot is not taken yet); set each pass.
  bool busy = false;
  // Glass section: the test wallpaper, uploaded by whoever owns the renderer (0: none)
  toolkit::TextureId wallpaper = 0;
  toolkit::Vec2 wallpaper_size;
};

struct Section {
  std::string_view name; // as given to --section
  std::string_view title;
  void (*draw)(toolkit::Context &ctx, toolkit::Rect area, GalleryState &state);
};

std::span<const Section> sections();
const Section *find_section(std::string_view name);

// One pass of the whole gallery window.
void draw(toolkit::Context &ctx, GalleryState &state);

void draw_surfaces(toolkit::Context &ctx, toolkit::Rect area, GalleryState &state);
void draw_controls(toolkit::Context &ctx, toolkit::Rect area, GalleryState &state);
void draw_glass(toolkit::Context &ctx, toolkit::Rect area, GalleryState &state);
void draw_widgets(toolkit::Context &ctx, toolkit::Rect area, GalleryState &state);
void draw_fonts(toolkit::Context &ctx, toolkit::Rect area, GalleryState &state);
void draw_icons(toolkit::Context &ctx, toolkit::Rect area, GalleryState &state);
void draw_spelling(toolkit::Context &ctx, toolkit::Rect area, GalleryState &state);
// The glass section's wallpaper, straight alpha.
toolkit::RgbaImage test_wallpaper();

} // namespace ui::gallery
