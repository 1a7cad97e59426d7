// The program's shared rounded input frame: the one look of every single-line text field of the
// screens (composer captions, searches, forms). The frame's border turns blue while the field
// is hovered or focused, animated under the edit's own id. Interface thread only.
#pragma once

#include "ui/toolkit/text_edit.hpp"

namespace screens::input_frame {

// Space between the frame's edge and the edit, left and right, and top and bottom.
inline constexpr float kMarginX = 10.0f;
inline constexpr float kMarginY = 5.0f;

// Shows the configured edit (without a frame of its own) inside the shared frame and returns
// the edit's response.
ui::toolkit::Response unified_text_edit(ui::toolkit::Ui &ui, ui::toolkit::TextEdit &edit);

} // namespace screens::input_frame
