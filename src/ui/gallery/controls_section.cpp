// The controls section: the dropdown, the switch row, checkbox and radio rows, the accent slider
// and a page that fades in when it changes, with disabled forms beside the live ones.
#include "ui/gallery/gallery.hpp"

#include "ui/toggle_rows.hpp"
#include "ui/dropdown.hpp"
#include "ui/slider.hpp"
#include "ui/transitions.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <utility>

namespace ui::gallery {

using namespace toolkit;

namespace {

// Each entry's position must equal its key, because live_column uses the stored key as an index to
// find the selected text: visibility 1 reads entry 1, "My contacts". Reordering or renumbering
// entries breaks that lookup.
const std::array<std::pair<int, std::string>, 3> kVisibility{
    {{0, "Everybody"}, {1, "My contacts"}, {2, "Nobody"}}};

void live_column(Ui &ui, GalleryState::Controls &c) {
  dropdown::animated_dropdown(ui, "gallery-visibility", c.visibility,
                              kVisibility[static_cast<std::size_t>(c.visibility)].second,
                              kVisibility, 176);
  ui.add_space(4);
  toggle_rows::labeled_toggle_styled(ui, "Notifications", "Disabled", "Enabled", c.notifications,
                                     false);
  toggle_rows::glass_checkbox(ui, c.receipts, "Send read receipts");
  // Both rows are bound to the same field and differ only in the value they stand for.
  toggle_rows::glass_radio_value(ui, c.language, 0, "English");
  toggle_rows::glass_radio_value(ui, c.language, 1, "Русский");
  ui.add_space(4);
  ui.horizontal([&](Ui &row) {
    slider::accent_slider(row, c.volume, {0, 1}, std::nullopt, 220);
    char percent[8];
    // Adding 0.5 before the truncating cast rounds to the nearest percent: 0.456 gives 46, not 45.
    // Within the slider's range the longest text is "100%", five bytes with its terminator.
    std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(c.volume * 100 + 0.5f));
    row.label(percent);
  });
}

void side_column(Ui &ui, GalleryState::Controls &c) {
  ui.horizontal([&](Ui &row) {
    // Clicks are handled before the page below is drawn, so its text changes in the same pass.
    if (row.button("Page 1").clicked) c.page = 0;
    if (row.button("Page 2").clicked) c.page = 1;
  });
  ui.scope([&](Ui &page) {
    transitions::section_progress(page, "gallery-page-transition", c.page);
    page.label(c.page == 0 ? "First page" : "Second page");
  });
  ui.add_space(8);
  ui.scope([&](Ui &off) {
    off.set_enabled(false);
    // Local values, set afresh each pass, keep the disabled widgets out of GalleryState.
    bool checked = true;
    toggle_rows::glass_checkbox(off, checked, "Disabled");
    float level = 0.3f;
    slider::accent_slider(off, level, {0, 1}, std::nullopt, 120);
  });
}

} // namespace

void draw_controls(Context &ctx, Rect area, GalleryState &state) {
  // For an area from x 150 to 640, the inner part runs from 166 to 624, the left column from 166
  // to 466 and the right from 486 to 624, which still holds the 120 wide slider.
  const Rect inner = area.shrunk(16);
  const Rect left{inner.min, {inner.min.x + 300, inner.max.y}};
  const Rect right{{left.max.x + 20, inner.min.y}, inner.max};
  Ui live(ctx, LayerId::background(), Id::from_text("gallery-controls"), left, area);
  live_column(live, state.controls);
  Ui side(ctx, LayerId::background(), Id::from_text("gallery-controls-side"), right, area);
  side_column(side, state.controls);
}

} // namespace ui::gallery
