// The main screen's chat area: where its floating glass overlays sit over the timeline, the
// wallpaper cut to cover the area, and the header's title and subtitle. `MessengerApp::
// chat_template` draws it (chat_area.cpp); the geometry here is pure, so it is tested without a
// frame.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "client_core/models.hpp"
#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/color.hpp"
#include "ui/toolkit/shapes.hpp"

namespace screens::chat_area {

struct LayoutInputs {
  ui::toolkit::Rect area;
  bool editing = false;          // a message is being edited
  std::size_t composer_rows = 1; // text rows of the draft at the composer's text width
  bool pinned = false;           // a pinned message is shown
  bool call_strip = false;       // the open group has a running call
  bool preview_panel = false;    // a reply, edit or forward preview
  float preview_extra = 0;       // the attachment grid under an edit preview
  bool typing = false;           // someone is typing
  float selection = 0;           // the selection bar's animation, 0..1
};

struct Layout {
  float content_left = 0;
  float content_width = 1; // W
  ui::toolkit::Rect header;
  std::optional<ui::toolkit::Rect> pinned_slot;
  std::optional<ui::toolkit::Rect> call_strip;
  float composer_text_width = 40;
  ui::toolkit::Rect composer;
  float panel_left = 0;
  float panel_width = 180; // P
  std::optional<ui::toolkit::Rect> preview_panel;
  std::optional<ui::toolkit::Rect> typing_row;
  std::optional<ui::toolkit::Rect> selection_bar;
  float top_inset = 0;
  float bottom_inset = 0;
  ui::toolkit::Rect timeline;
};

Layout layout(const LayoutInputs &in);

// Colours several overlays of the chat area share.
inline constexpr ui::toolkit::Color32 kTitleWhite = ui::toolkit::Color32::from_rgb(236, 246, 255);
inline constexpr ui::toolkit::Color32 kAccentBlue = ui::toolkit::Color32::from_rgb(42, 139, 224);
inline constexpr ui::toolkit::Color32 kMutedText =
    ui::toolkit::Color32::from_rgba_premultiplied(220, 232, 244, 210);

// How many characters of a line fit a width at `per_char` points each: at least 8.
std::size_t shown_chars(float width, float per_char);

// A pill's corners: half the height, whole points, 1 to 255.
ui::toolkit::CornerRadius pill_radius(const ui::toolkit::Rect &r);

// The composer's height for a draft of `rows` text rows: 66, 88 or 110 points.
float composer_height(std::size_t rows);

} // namespace screens::chat_area
