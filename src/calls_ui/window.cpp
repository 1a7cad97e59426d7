/*
 * Works out where the call area and the desktop call overlay go, turns call state into texts,
 * button descriptions and card marks, and paints the call window's shared widgets. The geometry
 * and the text functions keep nothing between calls, so equal inputs give equal results. A
 * CallFacts goes through call_controls into six ControlSpec values, whose icon, text and flags
 * match the parameters of call_control; that one asks call_control_look for its colours. The
 * painting functions draw into the Ui they are given and hand back the response or the resize edge
 * for the caller to act on.
 */
#include "calls_ui/window.hpp"

#include <algorithm>

#include <cctype>
#include <cmath>
#include <unordered_set>

#include "calls_ui/voice_widget.hpp"
#include "client_core/call_types.hpp"
#include "recording_ui/recording_ui.hpp"
#include "ui/icons.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace calls_ui::window {

float call_area_offset(bool recording_widget_shown,
                       const std::optional<std::array<int, 4>> &main_inner_rect,
                       std::optional<float> monitor_width) {
  // Without a shown widget or a known window rectangle there is nothing to compare, so the usual
  // 14 points stand.
  if (!recording_widget_shown || !main_inner_rect) return call_area_offset_y;
  const auto [left, top, width, height] = *main_inner_rect;
  (void)height;
  // The call area is centred on the window, so its box is built around this middle: a window at x
  // 100 and 800 wide has its centre at 500 and the area from 415 to 585.
  const float centre = static_cast<float>(left) + static_cast<float>(width) / 2;
  const float window_top = static_cast<float>(top);
  const std::array<float, 2> widget = recording_ui::recording_widget_position(monitor_width);
  const float area_x0 = centre - call_area_half_width;
  const float area_x1 = centre + call_area_half_width;
  const float area_y0 = window_top + call_area_top;
  const float area_y1 = window_top + call_area_bottom;
  const float widget_x1 = widget[0] + recording_ui::widget_width;
  const float widget_y1 = widget[1] + recording_ui::widget_height;
  // Touching counts as overlapping.
  const bool across = area_x0 <= widget_x1 && widget[0] <= area_x1;
  const bool down = area_y0 <= widget_y1 && widget[1] <= area_y1;
  if (!(across && down)) return call_area_offset_y;
  // The offset counts from the window's top, while the widget's bottom is a desktop coordinate,
  // hence the subtraction. With the window's top at 0 and the widget ending at 60, the result is
  // 14 + 54 = 68, 8 below the widget.
  return call_area_offset_y + std::max(widget_y1 - 6.0f - window_top, 0.0f);
}

float overlay_row_width(float text_width, float monitor_width) {
  // On a 1280-point monitor the cap is 1280 - 32 - 7.2 = 1240.8, so a name 60 wide gives a row of
  // 160.8. On a very narrow monitor the cap stops shrinking at 80.
  return std::min(text_width + overlay_row_extra,
                  std::max(monitor_width - 32.0f - overlay_padding, 80.0f));
}

OverlayGeometry overlay_geometry(std::span<const float> row_widths,
                                 std::optional<std::array<float, 2>> monitor) {
  // Just the height is used from here on. The row widths are taken as they come, so the cap to the
  // monitor's width has to be applied beforehand, as overlay_row_width does.
  const auto [monitor_width, monitor_height] = monitor.value_or(fallback_monitor);
  (void)monitor_width;
  const float n = static_cast<float>(row_widths.size());
  OverlayGeometry g;
  float widest = 0;
  for (const float w : row_widths)
    widest = std::max(widest, w);
  g.width = widest + overlay_padding;
  // Three rows need 3 * 52.2 + 7.2 = 163.8 points. On a 720-point monitor the height is capped at
  // 688, and the cap itself never falls below 32.
  g.height =
      std::min(n * overlay_row_height + overlay_padding, std::max(monitor_height - 32.0f, 32.0f));
  g.x = overlay_margin_x;
  // Centred vertically: a height of 163.8 on 720 gives y = 278.1. The lower bound keeps the top
  // edge on the monitor when the overlay is taller than it.
  g.y = std::max((monitor_height - g.height) / 2, 0.0f);
  // The pitch is derived from the capped height, so many rows are squeezed instead of cut off: 20
  // rows on 720 points get 680.8 / 20 = 34.04 each. Dividing by at least 1 avoids 0 / 0 for an
  // empty list.
  g.row_height = (g.height - overlay_padding) / std::max(n, 1.0f);
  return g;
}

app::NativeWindowSpec overlay_window_builder(float width, float height, float x, float y) {
  app::NativeWindowSpec spec;
  spec.id = std::string(overlay_window_id);
  spec.title = std::string(overlay_window_title);
  spec.inner_size = {width, height};
  spec.position = std::array<float, 2>{x, y};
  spec.resizable = false;
  spec.transparent = true;
  spec.decorations = false;
  spec.takes_focus = false;
  spec.taskbar = false;
  spec.mouse_passthrough = true;
  // In X11 terms the window manager leaves such a window alone, so the position set above is not
  // rearranged by it.
  spec.override_redirect = true;
  spec.always_on_top = true;
  return spec;
}

} // namespace calls_ui::window

// ---- the call window ------------------------------------------------------------------------

namespace calls_ui::window {

namespace tk = ui::toolkit;
using ui::icons::AppIcon;

CallGrid call_grid(std::size_t members, float width, float height) {
  // The count alone allows 1 column for up to one member, 2 for two to four, 3 for five to nine
  // and 4 from ten on; the width may lower that.
  const int limit = members < 2 ? 1 : members < 5 ? 2 : members < 10 ? 3 : 4;
  CallGrid g;
  // A column is counted as 150 points plus a gap of 10, and the added 10 makes up for the last
  // column having no gap. Five members at width 640 would fit 4 columns but are limited to 3.
  g.columns = std::min(std::max(static_cast<int>(std::floor((width + 10.0f) / 160.0f)), 1), limit);
  // Integer division rounded up: 5 members in 3 columns give (5 + 2) / 3 = 2 rows. No members
  // still give one row, so the height division below has a divisor.
  g.rows = std::max(static_cast<int>((members + static_cast<std::size_t>(g.columns) - 1) /
                                     static_cast<std::size_t>(g.columns)),
                    1);
  const auto columns = static_cast<float>(g.columns);
  const auto rows = static_cast<float>(g.rows);
  g.card_width = std::max((width - 10.0f * (columns - 1.0f)) / columns, 100.0f);
  // The gaps are taken off before sharing out the height: 2 rows in 400 points get 195 each. The
  // floor of 112 can make the grid taller than the given space, as with 4 rows in 300 points,
  // which take 478.
  g.card_height = std::min(std::max((height - 10.0f * (rows - 1.0f)) / rows, 112.0f), 340.0f);
  return g;
}

std::string_view call_status_text(const CallFacts &f, bool english) {
  // The order of the tests decides: not having joined outranks the media state, connecting
  // outranks connected, and a permanent room is tested before the wait for an answer, so it never
  // shows that text. What falls through is a joined call without media.
  if (!f.joined) return english ? "Incoming call" : "Входящий звонок";
  if (f.media_connecting) return english ? "Connecting…" : "Подключение…";
  if (f.media_connected && f.permanent)
    return english ? "Connected to voice room" : "Вы в войс-комнате";
  if (f.media_connected && !f.connected_once)
    return english ? "Waiting for an answer…" : "Ожидание ответа…";
  if (f.media_connected) return english ? "Connected" : "Вы в звонке";
  return english ? "Disconnected or active on another device"
                 : "Соединение прервано или звонок открыт на другом устройстве";
}

std::array<ControlSpec, 6> call_controls(const CallFacts &f, bool english) {
  // Both languages are string literals, so the views stored in the returned specs stay valid after
  // this function ends.
  const auto t = [english](std::string_view en, std::string_view ru) { return english ? en : ru; };
  const bool in_call = f.in_call();
  const bool camera_enabled = f.media_connected && f.joined;
  // in_call also accepts media that is still connecting, so the microphone and headphones can be
  // switched during the connection, while the camera and the stream wait until media is connected.
  const bool mic_enabled = !f.busy && in_call && !f.forced_muted;
  std::array<ControlSpec, 6> c;
  c[0] = {ControlKind::settings, AppIcon::gear, t("Sound and camera", "Звук и камера"), true,
          f.settings_open,       false};
  c[1] = f.camera_on
             ? ControlSpec{ControlKind::camera,
                           AppIcon::offwebcam,
                           t("Turn camera off", "Выключить камеру"),
                           camera_enabled,
                           true,
                           false}
             : ControlSpec{
                   ControlKind::camera, AppIcon::webcam, t("Turn camera on", "Включить камеру"),
                   camera_enabled,      false,           false};
  // Being deafened without being muted shows the muted icon and lights the button, yet the text
  // stays "Mute", because the text follows the muted flag alone.
  c[2] = f.muted ? ControlSpec{ControlKind::microphone,
                               AppIcon::call_mute,
                               t("Unmute", "Включить микрофон"),
                               mic_enabled,
                               true,
                               false}
                 : ControlSpec{ControlKind::microphone,
                               f.deafened ? AppIcon::call_mute : AppIcon::microphone,
                               t("Mute", "Выключить микрофон"),
                               mic_enabled,
                               f.deafened,
                               false};
  c[3] = {ControlKind::headphones,
          AppIcon::offheadphones,
          f.deafened ? t("Enable headphones", "Включить звук в наушниках")
                     : t("Disable headphones", "Выключить звук в наушниках"),
          !f.busy && in_call,
          f.deafened,
          false};
  c[4] = {ControlKind::stream,
          AppIcon::screensharing,
          f.streaming ? t("Stop stream", "Остановить эфир") : t("Go live", "Начать эфир"),
          f.media_connected && f.joined && !f.busy,
          f.streaming,
          false};
  // The same control serves an unanswered call, where it reads "Decline"; it depends on neither
  // joined nor media state, just on not being busy.
  c[5] = {ControlKind::leave,
          AppIcon::offcall,
          f.joined ? t("Leave call", "Завершить звонок") : t("Decline", "Отклонить"),
          !f.busy,
          false,
          true};
  return c;
}

float control_bar_indent(float available_width) {
  // A width of 401.3 leaves 41.65 on the left, which rounds to 1333 / 32 = 41.65625. Below 318
  // points the indent is 0.
  return std::round(std::max((available_width - 318.0f) / 2.0f, 0.0f) * 32.0f) / 32.0f;
}

CardFacts card_facts(const client_core::call_types::CallMember &m,
                     std::span<const int64_t> speaking, bool english) {
  CardFacts f;
  // Being in the speaking list is not enough: a muted, deafened or not yet joined member is never
  // marked as speaking, even if the list still holds the id.
  f.speaking = m.joined && !m.muted && !m.deafened &&
               std::find(speaking.begin(), speaking.end(), m.user_id) != speaking.end();
  if (m.deafened)
    f.badge = AppIcon::offheadphones;
  else if (m.muted)
    f.badge = AppIcon::call_mute;
  f.caption = "@" + m.username;
  // A member who has not joined reads, for example, "@anna · calling…".
  if (!m.joined) f.caption += std::string(" · ") + (english ? "calling…" : "вызов…");
  return f;
}

std::string device_picker_key(std::string_view configured, std::span<const DeviceChoice> devices) {
  if (configured.empty()) return {};
  // The first colon splits off the prefix, so a device name that itself contains colons is still
  // compared whole.
  const auto colon = configured.find(':');
  // All three comparisons are made on one device before the next is looked at, so the order of the
  // list settles which of several matches is returned. The id is copied, so the result does not
  // depend on the caller's views.
  for (const DeviceChoice &d : devices) {
    if (configured == d.id) return std::string(d.id);
    // The prefix is 7 characters long: "wasapi:abc" stands for the device with the id "abc".
    if (configured.starts_with("wasapi:") && configured.substr(7) == d.id) return std::string(d.id);
    if (colon != std::string_view::npos && configured.substr(colon + 1) == d.name)
      return std::string(d.id);
  }
  return {};
}

namespace {
std::string lowered(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, which a byte above 127 can be as
  // a plain char, so the cast to unsigned char must come first.
  for (char &ch : out)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}
// The result is a view into the argument and must not outlive it. A text of blanks alone has to
// return early, since substr with npos as its start would throw.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}
} // namespace

std::vector<client_core::models::UserSearchResult>
invite_candidates(std::vector<client_core::models::UserSearchResult> contacts,
                  std::span<const client_core::models::UserSearchResult> results,
                  std::span<const int64_t> member_ids, std::string_view query) {
  const std::string wanted = lowered(trimmed(query));
  // Contacts come before the results, and this order is what lets a contact win over a search
  // result for the same user.
  contacts.insert(contacts.end(), results.begin(), results.end());
  std::vector<client_core::models::UserSearchResult> out;
  // Rebuilt every frame the drawer is open, over the server's results: one pass, not a scan each.
  const std::unordered_set<int64_t> members(member_ids.begin(), member_ids.end());
  std::unordered_set<int64_t> seen;
  for (auto &candidate : contacts) {
    const int64_t id = candidate.public_user_id;
    // The id is recorded before the query is tested, so the first occurrence decides: if its
    // username does not match, a later entry with the same id is dropped as well.
    if (members.contains(id) || !seen.insert(id).second) continue;
    if (!wanted.empty() && lowered(candidate.username).find(wanted) == std::string::npos) continue;
    // Moving is fine because the vector is this function's own copy; the id and the username have
    // been read by now.
    out.push_back(std::move(candidate));
  }
  return out;
}

// ---- painting ---------------------------------------------------------------------------------

namespace {
constexpr tk::Color32 call_text = tk::Color32::from_rgb(236, 242, 250);
constexpr tk::Color32 call_background = tk::Color32::from_rgb(16, 21, 30);
constexpr tk::Color32 alert_red = tk::Color32::from_rgb(238, 79, 97);

// Halving the premultiplied channels together with alpha makes the colour half as opaque without
// changing its hue. Halves round up: the danger fill (188, 45, 65, 255) becomes (94, 23, 33, 128).
tk::Color32 halved(tk::Color32 c) {
  const auto h = [](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(static_cast<double>(v) * 0.5));
  };
  return tk::Color32::from_rgba_premultiplied(h(c.r), h(c.g), h(c.b), h(c.a));
}
} // namespace

ControlLook call_control_look(AppIcon icon, bool enabled, bool active, bool danger, bool hovered) {
  // Danger outranks active, and active outranks hover, so a lit or red button does not change its
  // fill under the pointer.
  tk::Color32 fill = danger                 ? tk::Color32::from_rgb(188, 45, 65)
                     : active               ? tk::Color32::from_rgb(49, 79, 103)
                     : (hovered && enabled) ? tk::Color32::from_rgb(61, 73, 93)
                                            : tk::Color32::from_rgb(37, 46, 62);
  if (!enabled) fill = halved(fill);
  const tk::Color32 tint = !enabled ? tk::Color32::from_rgba_unmultiplied(78, 86, 97, 128)
                           : (icon == AppIcon::offheadphones && active) ? alert_red
                                                                        : call_text;
  return {fill, tint};
}

tk::Response call_control(tk::Ui &ui, AppIcon icon, std::string_view tooltip, bool enabled,
                          bool active, bool danger) {
  // A disabled button still senses hovering, so its tooltip can appear although it takes no
  // clicks.
  tk::Response r =
      ui.allocate_response({48.0f, 48.0f}, enabled ? tk::Sense::click_only() : tk::Sense::hover());
  r.enabled = r.enabled && enabled;
  const ControlLook look = call_control_look(icon, enabled, active, danger, r.hovered);
  ui.painter().rect_filled(r.rect, tk::CornerRadius::same(std::uint8_t{17}), look.fill);
  const tk::Vec2 c = r.rect.center();
  // The icon is a 29-point square around the button's centre, which leaves 9.5 points on each
  // side.
  ui::icons::paint_app_icon(ui.painter(), {{c.x - 14.5f, c.y - 14.5f}, {c.x + 14.5f, c.y + 14.5f}},
                            icon, look.tint);
  if (r.hovered) r.on_hover_text(tooltip);
  return r;
}

void dark_call_style(tk::Ui &ui) {
  tk::Style &style = ui.style_mut();
  // Replacing the visuals wholesale has to come first and the two call colours last; in another
  // order the reset or the shared palette could overwrite them.
  style.visuals = tk::Visuals::dark();
  ui::system_windows::apply_style(style);
  style.visuals.override_text_color = call_text;
  style.visuals.window_fill = call_background;
  style.spacing.item_spacing = {10.0f, 10.0f};
}

std::optional<tk::ResizeEdge> native_call_resize(tk::Ui &ui, tk::Rect w) {
  using E = tk::ResizeEdge;
  using C = tk::CursorIcon;
  constexpr float corner = 16.0f;
  constexpr float edge = 7.0f;
  struct Zone {
    std::string_view id;
    tk::Rect rect;
    E edge;
    C cursor;
  };
  const float x0 = w.min.x, y0 = w.min.y, x1 = w.max.x, y1 = w.max.y;
  // The edge strips start and end where the corners do, so in a window at least 32 points wide and
  // high the zones share no more than borders, and a corner is not taken for an edge.
  const std::array<Zone, 8> zones{{
      {"call-resize-nw", {{x0, y0}, {x0 + corner, y0 + corner}}, E::top_left, C::resize_nw_se},
      {"call-resize-ne", {{x1 - corner, y0}, {x1, y0 + corner}}, E::top_right, C::resize_ne_sw},
      {"call-resize-sw", {{x0, y1 - corner}, {x0 + corner, y1}}, E::bottom_left, C::resize_ne_sw},
      {"call-resize-se", {{x1 - corner, y1 - corner}, {x1, y1}}, E::bottom_right, C::resize_nw_se},
      {"call-resize-n", {{x0 + corner, y0}, {x1 - corner, y0 + edge}}, E::top, C::resize_vertical},
      {"call-resize-s",
       {{x0 + corner, y1 - edge}, {x1 - corner, y1}},
       E::bottom,
       C::resize_vertical},
      {"call-resize-w",
       {{x0, y0 + corner}, {x0 + edge, y1 - corner}},
       E::left,
       C::resize_horizontal},
      {"call-resize-e",
       {{x1 - edge, y0 + corner}, {x1, y1 - corner}},
       E::right,
       C::resize_horizontal},
  }};
  std::optional<tk::ResizeEdge> begun;
  // True just in the frame the button goes down, so holding it over a handle does not report a new
  // resize every frame.
  const bool pressed = ui.ctx().input().button_pressed(tk::PointerButton::primary);
  for (const Zone &zone : zones) {
    const tk::Response r =
        ui.interact(zone.rect, tk::Id::from_text(zone.id), tk::Sense::drag_only());
    if (r.hovered || r.dragged) ui.ctx().set_cursor_icon(zone.cursor);
    // The first zone in list order wins, and the loop goes on so that the remaining zones still
    // register their interaction in this frame.
    if (r.is_pointer_button_down_on && pressed && !begun) begun = zone.edge;
  }
  return begun;
}

tk::Response stream_card_button(tk::Ui &ui, tk::Rect rect, std::string_view label) {
  tk::Ui child = ui.child_ui(rect, tk::Layout::top_down(), ui.make_id("stream-card-button"));
  // The response is needed before painting, because the fill depends on whether the pointer is
  // over the button.
  tk::Response r = child.allocate_rect(rect, tk::Sense::click_only());
  const tk::Color32 green = tk::Color32::from_rgb(31, 100, 76);
  child.painter().rect_filled(rect, tk::CornerRadius::same(std::uint8_t{8}),
                              r.hovered ? tk::Color32::from_rgb(41, 122, 94) : green);
  child.painter().text(rect.center(), {0.5f, 0.5f}, label, tk::FontId{12.0f, {}}, call_text);
  return r;
}

} // namespace calls_ui::window
