#pragma once
// A native window with its own GL context, toolkit context and renderer.
//
// Sizes are in points; pixels per point is the window system's scale times the user's zoom. A
// frame is begin_frame(), the toolkit calls of the screen, end_frame(); begin_frame makes this
// window's GL and toolkit contexts current. The raw events of the frame (keys, text input, IME
// composition, dropped files, close requests) are kept for the text editor and the shell until
// end_frame.

#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/image.hpp"
#include "ui/toolkit/input.hpp"
#include "ui/toolkit/renderer.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

struct ImGuiContext;
struct ImDrawList;

namespace ui::toolkit {

enum class GlRequest {
  best,        // 3.3 core, else 3.0
  legacy_only, // 3.0 (the plain path)
};

struct WindowOptions {
  std::string title = "Velmora";
  int width = 1180; // points
  int height = 760;
  int min_width = 0;
  int min_height = 0;
  std::optional<int> x; // screen position; centred when absent
  std::optional<int> y;
  bool hidden = false;
  bool resizable = true;
  bool decorated = true;
  // Popups and notices: above other windows, no taskbar entry, and not taking the keyboard focus
  // when shown.
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool activate_when_shown = true;
  // X11: the window manager leaves the window alone (it places itself, stays above); and clicks
  // pass through the window to the ones below (its input shape is empty).
  bool override_redirect = false;
  bool mouse_passthrough = false;
  std::string app_id; // WM class and Wayland app id; the executable's name when empty
  std::optional<RgbaImage> icon;
  float zoom = 1.0f;
  std::array<float, 4> clear_color{0, 0, 0, 1}; // premultiplied
  GlRequest gl = GlRequest::best;
};

struct TextInputEvent {
  std::string text;
};
struct TextEditingEvent { // IME composition in progress
  std::string text;
  int start = 0;
  int length = 0;
};
struct FileDropEvent {
  std::string path;
};
struct KeyboardEvent { // a key the toolkit knows, pressed (or repeated) or released
  KeyEvent key;
};
struct CloseRequestEvent {};
struct FocusEvent {
  bool focused = false;
};
struct GestureEvent { // fingers on a touch screen or pad moved together
  Vec2 center;        // points in the window
  float zoom_factor = 1.0f;
  Vec2 translation;
};
using RawEvent = std::variant<TextInputEvent, TextEditingEvent, KeyboardEvent, FileDropEvent,
                              CloseRequestEvent, FocusEvent, GestureEvent>;

// The kind of display connection a window lives on.
enum class DisplayKind { none, x11, wayland, other };

// An edge or corner a window is resized by; the values are X11's _NET_WM_MOVERESIZE directions.
enum class ResizeEdge : std::uint8_t {
  top_left = 0,
  top = 1,
  top_right = 2,
  right = 3,
  bottom_right = 4,
  bottom = 5,
  bottom_left = 6,
  left = 7,
};

class Window {
public:
  static std::expected<std::unique_ptr<Window>, std::string> create(EventLoop &loop,
                                                                    WindowOptions options);
  ~Window();
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;

  std::uint32_t id() const;            // the window system's window id (SDL)
  std::uint64_t native_handle() const; // the X11 window, 0 elsewhere

  float pixels_per_point() const;
  float zoom() const;
  void set_zoom(float zoom);
  std::array<int, 2> size_points() const;
  std::array<int, 2> size_pixels() const;
  std::array<int, 2> position() const; // top-left on the screen, window system units
  void set_minimum_size(int width, int height);
  // Resizes the drawing area to this many points (the window system keeps its own limits).
  void set_size_points(int width, int height);
  // Moves the window's outer top-left corner (window system units).
  void set_position(int x, int y);
  // The outer size, decorations included when the window system tells them.
  std::array<int, 2> outer_size() const;
  void show();
  void hide();
  void focus();
  // Puts the window above the program's and other clients' windows without touching the focus:
  // where no window manager keeps an always-on-top window up, another window raised later would
  // cover it (X11 only).
  void raise_above_others();
  // Marks the window for the user until it gets the focus (X11's urgency hint); takes no focus.
  void request_attention();
  bool visible() const;
  void set_title(const std::string &title);
  void minimize();
  void restore(); // from minimised or maximised
  bool minimized() const;
  // Fills the monitor it is on (the desktop's mode, not a video mode of its own), or leaves that.
  void set_fullscreen(bool fullscreen);
  bool fullscreen() const;
  // Moves the window with the pointer while the left button that was pressed in it stays held:
  // through the window manager's own move where it offers one (X11's _NET_WM_MOVERESIZE), else
  // by following the pointer itself, the pressed point staying under it. Nothing while no left
  // button is held.
  void begin_move();
  // Hands a resize by this edge or corner to the window manager while the left button that was
  // pressed in the window stays held (X11's _NET_WM_MOVERESIZE); nothing without one.
  void begin_resize(ResizeEdge edge);
  bool has_focus() const;
  DisplayKind display_kind() const;
  // The bounds of the monitor the window is on, in window system units; none when unknown.
  std::optional<std::array<int, 4>> monitor_bounds() const;
  // Asks the window system for the dark or light variant of its decorations (X11 only; the
  // property GTK-based window managers read).
  void set_theme_variant(bool dark);

  void begin_frame();
  void end_frame();
  // Also draws these lists, in order, above the toolkit's own.
  void end_frame(std::span<ImDrawList *const> extra_lists);
  bool in_frame() const;
  std::uint64_t frames() const;
  double input_time() const;
  const std::vector<RawEvent> &raw_events() const;
  // The number of files another program drags over the window now (X11; 0 elsewhere, while none
  // hover, and until the drag's source has told how many).
  std::size_t hovered_files() const;
  // Where the caret of the focused text field is, in points, so that an input method puts its
  // candidate window beside it.
  void set_text_input_rect(const Rect &rect);
  // The pointer's shape while it is over this window; the last one asked for.
  void set_cursor_icon(CursorIcon icon);
  CursorIcon cursor_icon() const;

  void request_repaint();
  void request_repaint_after(std::chrono::milliseconds delay);
  RepaintSignal repaint_signal() const;

  Renderer &renderer();
  ImGuiContext *toolkit_context() const;

private:
  friend class EventLoop;
  Window();
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace ui::toolkit
