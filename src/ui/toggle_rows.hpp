// The program's labelled toggle rows, drawn by hand in the glass look: the settings row with a
// switch and a state caption (a click anywhere on it toggles), the checkbox row and the radio
// row. They keep no state of their own beyond the toolkit's animation values under their ids.
#pragma once

#include "ui/toolkit/ui.hpp"

#include <string_view>

namespace toggle_rows {

// A label column, the switch and a caption ("Disabled" and the like) right of it; marked changed
// when the row or its switch toggled the value. A label that had to be cut shows in full as
// hover text.
ui::toolkit::Response labeled_toggle_styled(ui::toolkit::Ui &ui, std::string_view label,
                                            std::string_view off_caption,
                                            std::string_view on_caption, bool &value,
                                            bool light_text);

// The width of the label column of a row W points wide.
float label_column_width(float row_width);

// A 21-point box with a check mark and a wrapped label; marked changed when toggled.
ui::toolkit::Response glass_checkbox(ui::toolkit::Ui &ui, bool &value, std::string_view label);

// The untyped radio row: `select` runs when an enabled row that is not selected is clicked.
ui::toolkit::Response radio_row(ui::toolkit::Ui &ui, bool selected, std::string_view label,
                                ui::toolkit::FunctionRef<void()> select);

// A round choice among a few rows: writes value into current when clicked (marked changed then).
// A row that is already selected never reports a change.
template <class T>
ui::toolkit::Response glass_radio_value(ui::toolkit::Ui &ui, T &current, T value,
                                        std::string_view label) {
  return radio_row(ui, current == value, label, [&] { current = value; });
}

} // namespace toggle_rows
