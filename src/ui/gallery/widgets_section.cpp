// The widgets section: text and icon buttons, the form fields and the search box, menu rows,
// settings rows and pills, with a disabled button beside a live one; and two sheets, the fonts
// (every family at the sizes the screens use, Cyrillic and emoji) and all icon kinds.
#include "ui/gallery/gallery.hpp"

#include "ui/buttons.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/form_fields.hpp"
#include "ui/icons.hpp"
#include "ui/menu_rows.hpp"
#include "ui/pills.hpp"
#include "ui/settings_rows.hpp"
#include "ui/system_windows.hpp"

#include <array>

namespace ui::gallery {

using namespace toolkit;
using icons::AppIcon;

namespace {

constexpr Color32 kLightText = Color32::from_rgb(0x10, 0x16, 0x1F);
constexpr Color32 kDarkText = Color32::from_rgb(0xE8, 0xF0, 0xF8);
constexpr float kMenuHeight = 102; // two rows and the menu's margins

void form_column(Ui &ui, GalleryState::Widgets &w) {
  ui.horizontal([&](Ui &row) {
    buttons::text_button(row, "Save", true, "gallery-save");
    buttons::text_button(row, "Delete", false, "gallery-delete");
    // The row reserves the 36 by 36 click area itself and hands both its rectangle and its
    // response to the painter, which only has to draw. The flag flips after the painting, so the
    // new look appears on the next pass.
    const Response area = row.allocate_response({36, 36}, Sense::click_only());
    if (buttons::paint_icon_button_response(row, area.rect, area, AppIcon::search, "Search",
                                            w.tool_on)
            .clicked)
      w.tool_on = !w.tool_on;
  });
  ui.add_space(4);
  form_fields::form_text(ui, "Display name", w.name, "Your name");
  form_fields::form_password(ui, "Password", w.password, "At least 8 characters");
  ui.add_space(6);
  // The width is read here, outside the horizontal row, so the box spans the whole column.
  form_fields::search_box_with_width(ui, w.search, "Search chats", ui.available_size().x);
}

// The menu rows as the program shows them: in a system menu, whose colours follow dark mode.
void menu(Context &ctx, Rect area, GalleryState::Widgets &w) {
  system_windows::menu_area(
      ctx, Id::from_text("gallery-widgets-menu"), area.min.x, area.min.y, area.width(),
      [&](Ui &ui) {
        menu_rows::menu_action_ex(ui, AppIcon::copy, "Copy text", false, false, false);
        if (menu_rows::menu_toggle_action_with_icon(ui, AppIcon::menu, "Spelling", w.spelling)
                .clicked)
          w.spelling = !w.spelling;
      });
}

void rows_column(Ui &ui, GalleryState::Widgets &w) {
  settings_rows::settings_nav_row(ui, AppIcon::pass, "Privacy", "Contacts");
  ui.horizontal([&](Ui &row) {
    // One index stands for the whole group, so exactly one pill is chosen while it lies in 0 to 2.
    // A click changes it in the middle of the loop: going from 2 to 0, pill 0 is still drawn
    // unchosen and pill 2 is drawn unchosen too, until the next pass settles it. The bound has to
    // match the length of kNames.
    for (int i = 0; i < 3; ++i) {
      static constexpr std::array<std::string_view, 3> kNames{"All", "Unread", "Groups"};
      if (pills::pill(row, kNames[static_cast<std::size_t>(i)], w.pill == i).clicked) w.pill = i;
    }
  });
  ui.add_space(2);
  ui.horizontal([&](Ui &row) {
    pills::preset_button(row, "Sky", Color32::from_rgb(0x2A, 0x8B, 0xE0));
    pills::gradient_preset_button(row, "Dusk", Color32::from_rgb(0xE8, 0x49, 0x49),
                                  Color32::from_rgb(0x6A, 0x3D, 0xE8));
    settings_rows::info_action_tile(row, AppIcon::add, "Add", false, "gallery-tile", true);
  });
}

} // namespace

void draw_widgets(Context &ctx, Rect area, GalleryState &state) {
  const Rect inner = area.shrunk(14);
  // Two equal columns with a gap of 16: an inner width of 600 gives 292 each, the right one
  // starting at 308.
  const float half = (inner.width() - 16) * 0.5f;
  const Rect left{inner.min, {inner.min.x + half, inner.max.y}};
  const Rect right{{left.max.x + 16, inner.min.y}, inner.max};
  Ui forms(ctx, LayerId::background(), Id::from_text("gallery-widgets"), left, area);
  form_column(forms, state.widgets);
  menu(ctx, right, state.widgets);
  // The menu is an area of its own and does not push this column's layout down, so its height is
  // taken off by hand. A row added to the menu needs a larger kMenuHeight, or the rows below would
  // overlap it.
  const Rect below_menu{{right.min.x, right.min.y + kMenuHeight}, right.max};
  // The second Ui shares the background layer with the first one and needs its own id to keep
  // their widgets apart.
  Ui rows(ctx, LayerId::background(), Id::from_text("gallery-widgets-rows"), below_menu, area);
  rows_column(rows, state.widgets);
}

void draw_fonts(Context &ctx, Rect area, GalleryState &state) {
  // The samples are painted straight onto the background layer, so the text colour is picked here
  // from the dark flag.
  const Color32 text = state.dark ? kDarkText : kLightText;
  Painter p = ctx.layer_painter(LayerId::background()).with_clip_rect(area);
  struct Line {
    FontFamily family;
    float size;
    std::string_view sample;
  };
  const std::array<Line, 8> lines{{
      {FontFamily::proportional(), 12.5f, "Proportional 12.5: Messages, Сообщения 0123456789"},
      {FontFamily::proportional(), 15.5f, "Proportional 15.5: Copy text · Копировать"},
      {FontFamily::proportional(), 20.0f, "Heading 20: Settings Настройки"},
      {FontFamily::monospace(), 13.0f, "Monospace 13: fn main() { return 0; }"},
      {FontFamily::named(emoji_fonts::kSerif), 15.0f, "Serif 15: The quick brown fox"},
      {FontFamily::named(emoji_fonts::kSerifBold), 15.0f, "Serif bold 15: Жирный шрифт"},
      {FontFamily::named(emoji_fonts::kSansBold), 15.0f, "Sans bold 15: Bold headline"},
      {FontFamily::proportional(), 18.0f,
       "Emoji 18: 😀 👍🏽 🇩🇪 👨‍👩‍👧 ❤️ ☺"},
  }};
  float y = area.min.y + 14;
  for (const Line &line : lines) {
    // The returned rectangle gives the height each sample really took, so lines of different sizes
    // and fonts keep an even gap of 8 points.
    const Rect r =
        p.text({area.min.x + 16, y}, {0, 0}, line.sample, FontId{line.size, line.family}, text);
    y = r.max.y + 8;
  }
}

void draw_icons(Context &ctx, Rect area, GalleryState &state) {
  constexpr int kColumns = 15;
  constexpr float kCell = 30;
  Painter p = ctx.layer_painter(LayerId::background()).with_clip_rect(area);
  const Color32 rest = state.dark ? kDarkText : kLightText;
  int i = 0;
  for (const AppIcon kind : icons::all_app_icons()) {
    // Remainder and quotient give column and row: icon 17 lands in column 2 of row 1, 60 points
    // right of and 30 below the first icon. Row 1 is odd, so it takes the accent.
    const Vec2 at{area.min.x + 16 + static_cast<float>(i % kColumns) * kCell,
                  area.min.y + 16 + static_cast<float>(i / kColumns) * kCell};
    icons::paint_app_icon(p, Rect::from_min_size(at, {24, 24}), kind,
                          (i / kColumns) % 2 == 0 ? rest : Color32::from_rgb(0x2A, 0x8B, 0xE0));
    ++i;
  }
  // The caption sits below five rows, as 75 icons in 15 columns fill them exactly, at 16 + 150 +
  // 10 = 176 points from the top. A 76th icon would start a sixth row at 166 and run into it, so
  // the count in the text and the 5 here must follow the icon list.
  p.text({area.min.x + 16, area.min.y + 16 + 5 * kCell + 10}, {0, 0},
         "75 kinds, every other row in the accent", FontId{12.0f, FontFamily::proportional()},
         rest);
}

} // namespace ui::gallery
