// The surfaces section: a system window with the palette's text colours and a gradient kept out
// of the dark-mode recolouring, a thrown card, a popup, a fixed menu and a modal dialog.
#include "ui/gallery/gallery.hpp"

#include "ui/system_windows.hpp"

namespace ui::gallery {

using namespace toolkit;
namespace sw = system_windows;

namespace {

constexpr Color32 kText = Color32::from_rgb(0x10, 0x16, 0x1F);
constexpr Color32 kWeakText = Color32::from_rgb(0x6C, 0x77, 0x84);
constexpr Color32 kAccent = Color32::from_rgb(0x2A, 0x8B, 0xE0);

// A strip from the light text colour to the accent, painted as a guarded mesh: in dark mode its
// dark end stays dark.
void gradient_strip(Ui &ui) {
  const Rect rect = ui.allocate_space({ui.available_size().x, 18});
  const auto guard = sw::preserve_colors(ui.painter());
  MeshShape &mesh = ui.painter().add_mesh();
  mesh.vertices = {{rect.min, {}, kText},
                   {{rect.max.x, rect.min.y}, {}, kAccent},
                   {rect.max, {}, kAccent},
                   {{rect.min.x, rect.max.y}, {}, kText}};
  mesh.indices = {0, 1, 2, 0, 2, 3};
}

} // namespace

void draw_surfaces(Context &ctx, Rect area, GalleryState &state) {
  const Vec2 origin = area.min + Vec2{16, 16};
  Response menu_button;
  sw::show_window(sw::window(ctx, "Notes").fixed_pos(origin).default_width(210), ctx, [&](Ui &ui) {
    ui.colored_label(kText, "Primary text");
    ui.colored_label(kWeakText, "Secondary text");
    ui.add_space(4);
    gradient_strip(ui);
    ui.add_space(6);
    ui.horizontal([&](Ui &row) {
      menu_button = row.button("Menu");
      if (menu_button.clicked) state.menu_open = !state.menu_open;
      if (row.button("Dialog").clicked) state.dialog_open = true;
    });
  });

  sw::show_system(Popup(Id::from_text("gallery-popup"))
                      .open_bool(state.menu_open)
                      .below(menu_button)
                      .close_behavior(PopupCloseBehavior::close_on_click_outside),
                  ctx, [&](Ui &ui) {
                    ui.label("Pin chat");
                    ui.label("Mute");
                    ui.colored_label(kWeakText, "Archive");
                  });

  sw::menu_area(ctx, Id::from_text("gallery-menu"), origin.x + 270, origin.y, 150, [](Ui &ui) {
    ui.colored_label(kText, "Photo or video");
    ui.colored_label(kText, "File");
    ui.colored_label(kWeakText, "Location");
  });

  sw::show_moving_window(
      ctx, Id::from_text("gallery-card"),
      sw::window(ctx, "Card").default_pos({origin.x + 270, origin.y + 120}).default_width(150),
      [](Ui &ui) {
        ui.colored_label(kText, "Throw me");
        ui.colored_label(kWeakText, "I glide on");
      });

  if (state.dialog_open) {
    const ModalResponse dialog =
        sw::show_system(Modal(Id::from_text("gallery-dialog")), ctx, [&](Ui &ui) {
          ui.heading("Delete message?");
          ui.label("This cannot be undone.");
          if (ui.button("Cancel").clicked) state.dialog_open = false;
        });
    if (dialog.should_close) state.dialog_open = false;
  }
}

} // namespace ui::gallery
