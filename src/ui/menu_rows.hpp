// The row of every context and action menu: an icon, a label and, for a row that opens a
// submenu, a chevron; it lifts and brightens on hover and keeps a highlight while selected.
// Inside the toolkit's own menu containers (a region marked as a menu) it draws a flat highlight
// in the style's colours, everywhere else a glass highlight in fixed colours. Also the menu row
// with a switch at its right end. Two animation values per row, under its response id; no other
// state. Interface thread only.
#pragma once

#include "ui/icons.hpp"
#include "ui/toolkit/ui.hpp"

#include <string_view>

namespace menu_rows {

using ui::icons::AppIcon;

// The available width by 42. Returns the allocated row's response (not the lifted rectangle it
// is drawn in); the caller acts on the click and closes the menu itself.
ui::toolkit::Response menu_action_ex(ui::toolkit::Ui &ui, AppIcon icon, std::string_view label,
                                     bool selected, bool danger, bool submenu);

// A row drawn selected while value is on, with the switch showing value. The union of the row's
// and the switch's responses: a click on either is one click; the caller flips its setting.
ui::toolkit::Response menu_toggle_action_with_icon(ui::toolkit::Ui &ui, AppIcon icon,
                                                   std::string_view label, bool value);

} // namespace menu_rows
