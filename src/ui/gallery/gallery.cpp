/*
 * Draws one pass of the gallery: it restyles the context if the mode changed, paints the
 * background and the sidebar, then hands the rest of the screen to the chosen section. One table
 * of sections feeds both the sidebar and the lookup by name. What the user picks lives in
 * GalleryState, which the caller keeps from pass to pass.
 */
#include "ui/gallery/gallery.hpp"

#include "ui/system_windows.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace ui::gallery {

using namespace toolkit;

namespace {

constexpr float kSidebarWidth = 150.0f;
constexpr Color32 kLightBackground = Color32::from_rgb(0xE4, 0xEB, 0xF3);
constexpr Color32 kDarkBackground = Color32::from_rgb(0x0B, 0x10, 0x17);
constexpr Color32 kAccent = Color32::from_rgb(0x2A, 0x8B, 0xE0);

constexpr std::array kSections{
    Section{"surfaces", "Surfaces", draw_surfaces},
    Section{"controls", "Controls", draw_controls},
    Section{"glass", "Glass", draw_glass},
    Section{"widgets", "Widgets", draw_widgets},
    Section{"fonts", "Fonts", draw_fonts},
    Section{"icons", "Icons", draw_icons},
    Section{"spelling", "Spelling", draw_spelling},
};

} // namespace

std::span<const Section> sections() { return kSections; }

// The pointer leads into the static table, so it stays valid for the whole run; an unknown name
// gives null.
const Section *find_section(std::string_view name) {
  const auto found = std::find_if(kSections.begin(), kSections.end(),
                                  [name](const Section &s) { return s.name == name; });
  return found == kSections.end() ? nullptr : &*found;
}

void draw(Context &ctx, GalleryState &state) {
  // Cleared before the section draws, so that only a section still waiting in this pass sets it
  // again.
  state.busy = false;
  // styled_dark starts empty, so the first pass applies a style in either mode; later passes do so
  // only after a switch.
  if (state.styled_dark != state.dark) {
    state.styled_dark = state.dark;
    Style style = ctx.style();
    style.visuals = state.dark ? Visuals::dark() : Visuals::light();
    system_windows::apply_style(style);
    ctx.set_style(std::move(style));
  }
  const Rect screen = ctx.screen_rect();
  Painter background = ctx.layer_painter(LayerId::background());
  background.rect_filled(screen, {}, state.dark ? kDarkBackground : kLightBackground);

  const Rect sidebar{screen.min, {screen.min.x + kSidebarWidth, screen.max.y}};
  Ui side(ctx, LayerId::background(), Id::from_text("gallery-sidebar"), sidebar.shrunk(12),
          sidebar);
  side.heading("Gallery");
  side.add_space(6);
  // The style and background of this pass are already set, so they follow on the next one.
  if (side.button(state.dark ? "Light mode" : "Dark mode").clicked) state.dark = !state.dark;
  side.add_space(6);
  side.separator();
  // One short text row per section, so that every section fits beside a small screenshot.
  for (const Section &s : kSections) {
    const bool current = s.name == state.section;
    const Response row = side.allocate_response({side.available_size().x, 22}, Sense::click_only());
    const Color32 colour = current || row.hovered ? kAccent : side.visuals().text_color();
    side.painter().text({row.rect.min.x + 2, row.rect.center().y}, {0, 0.5f},
                        std::string(s.title), FontId{14, FontFamily::proportional()}, colour);
    // The view refers to the table's literal and does not dangle. The lookup below runs after this
    // loop, so the new section is drawn in this same pass.
    if (row.clicked) state.section = s.name;
  }

  if (const Section *section = find_section(state.section)) {
    const Rect area{{sidebar.max.x, screen.min.y}, screen.max};
    section->draw(ctx, area, state);
  }
}

} // namespace ui::gallery
