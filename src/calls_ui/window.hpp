// The call window module's geometry: where the in-window call area goes so that it clears the
// desktop recording widget, how large the in-process desktop call overlay is and where it sits,
// and the native window description of that overlay. Pure functions of what the window system
// reports; sizes in points.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/models.hpp"
#include "ui/frame_host.hpp"
#include "ui/toolkit/basic_types.hpp"

namespace ui::toolkit {
class Ui;
struct Response;
} // namespace ui::toolkit
namespace ui::icons {
enum class AppIcon : std::uint8_t;
}
namespace client_core::call_types {
struct CallMember;
}

namespace calls_ui::window {

// The call area's usual distance below the main window's top, and its expected box relative to
// the window's top centre.
inline constexpr float call_area_offset_y = 14.0f;
inline constexpr float call_area_half_width = 85.0f;
inline constexpr float call_area_top = 13.0f;
inline constexpr float call_area_bottom = 47.0f;

// Without a report the overlay and the clearance assume this monitor.
inline constexpr std::array<float, 2> fallback_monitor{1280.0f, 720.0f};

inline constexpr float overlay_margin_x = 12.0f;
inline constexpr float overlay_inner_margin = 3.6f;

// The call area's offset below the main window's top. With the recording widget shown and the
// main window's drawing area known on the desktop (x, y, width, height), an area that would
// touch or overlap the widget goes 8 points below the widget's bottom edge.
float call_area_offset(bool recording_widget_shown,
                       const std::optional<std::array<int, 4>> &main_inner_rect,
                       std::optional<float> monitor_width);

// One overlay row's width: its name's width plus the avatar and the marks, capped by the monitor.
float overlay_row_width(float text_width, float monitor_width);

struct OverlayGeometry {
  float width = 0;
  float height = 0;
  float x = 0;
  float y = 0;
  float row_height = 0; // the pitch of the rows

  bool operator==(const OverlayGeometry &) const = default;
};

// The overlay for rows of these widths on a monitor of (width, height).
OverlayGeometry overlay_geometry(std::span<const float> row_widths,
                                 std::optional<std::array<float, 2>> monitor);

inline constexpr std::string_view overlay_window_id = "velmora-call-overlay";
inline constexpr std::string_view overlay_window_title = "Velmora · Call overlay";

// The overlay's native window: transparent, undecorated, always on top, click-through, not in
// the task bar, never taking the focus.
app::NativeWindowSpec overlay_window_builder(float width, float height, float x, float y);

// ---- the call window ----------------------------------------------------------------------

// The participant grid for `members` cards in a space of width × height: the columns grow with
// the count and the width, the cards stay at least 100 × 112 and at most 340 high.
struct CallGrid {
  int columns = 1;
  int rows = 1;
  float card_width = 0;
  float card_height = 0;
  bool operator==(const CallGrid &) const = default;
};
CallGrid call_grid(std::size_t members, float width, float height);

// What the status line and the control bar are made from.
struct CallFacts {
  bool joined = false;
  bool media_connected = false;
  bool media_connecting = false;
  bool busy = false;
  bool permanent = false;
  bool connected_once = false;
  bool muted = false;
  bool forced_muted = false;
  bool deafened = false;
  bool camera_on = false;
  bool streaming = false;
  bool settings_open = false;
  bool in_call() const { return joined && (media_connected || media_connecting); }
};
std::string_view call_status_text(const CallFacts &facts, bool english);

enum class ControlKind : std::uint8_t { settings, camera, microphone, headphones, stream, leave };
struct ControlSpec {
  ControlKind kind = ControlKind::settings;
  ui::icons::AppIcon icon{};
  std::string_view text;
  bool enabled = false;
  bool active = false;
  bool danger = false;
};
// The six controls of the bar, in order.
std::array<ControlSpec, 6> call_controls(const CallFacts &facts, bool english);
// The bar's indent that centres the six controls, to 1/32 point.
float control_bar_indent(float available_width);

// A participant card's marks: speaking (joined, not muted or deafened and heard), the badge
// ("offheadphones" when deafened, "call-mute" when only muted) and the caption.
struct CardFacts {
  bool speaking = false;
  std::optional<ui::icons::AppIcon> badge;
  std::string caption;
};
CardFacts card_facts(const client_core::call_types::CallMember &member,
                     std::span<const int64_t> speaking, bool english);

// The id of the reported device the configured name stands for: the id itself, "wasapi:" and
// the id, or a name after the first colon; "" (the system default) when none matches.
struct DeviceChoice {
  std::string_view id;
  std::string_view name;
};
std::string device_picker_key(std::string_view configured, std::span<const DeviceChoice> devices);

// Who the invite drawer offers: the contacts, then the search results, without members of the
// call (joined or not) and each user once, the first occurrence winning; a query (trimmed,
// either case) keeps those whose username holds it.
std::vector<client_core::models::UserSearchResult>
invite_candidates(std::vector<client_core::models::UserSearchResult> contacts,
                  std::span<const client_core::models::UserSearchResult> results,
                  std::span<const int64_t> member_ids, std::string_view query);
// A call holds at most 16 people: from 16 members on the drawer only says so.
inline constexpr std::size_t invite_member_limit = 15;

// ---- painting shared by the call screens -----------------------------------------------------

// A call button's fill and icon tint: danger red, active, hovered or normal, halved in all four
// channels when disabled; a disabled icon is grey, an active "offheadphones" red.
struct ControlLook {
  ui::toolkit::Color32 fill;
  ui::toolkit::Color32 tint;
  bool operator==(const ControlLook &) const = default;
};
ControlLook call_control_look(ui::icons::AppIcon icon, bool enabled, bool active, bool danger,
                              bool hovered);
// A round 48-point call button; it senses clicks only when enabled.
ui::toolkit::Response call_control(ui::toolkit::Ui &ui, ui::icons::AppIcon icon,
                                   std::string_view tooltip, bool enabled, bool active,
                                   bool danger);
// The call window look: dark visuals, the system palette, the call text and background colours.
void dark_call_style(ui::toolkit::Ui &ui);
// The resize handles of an undecorated native window along `window`: 16-point corners and
// 7-point edges, each showing its resize pointer; the edge or corner the primary button went down
// on in this frame, for the window manager to resize by.
std::optional<ui::toolkit::ResizeEdge> native_call_resize(ui::toolkit::Ui &ui,
                                                          ui::toolkit::Rect window);
// A green button exactly in `rect`.
ui::toolkit::Response stream_card_button(ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                                         std::string_view label);

} // namespace calls_ui::window
