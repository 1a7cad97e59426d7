/*
 * Opens an SDL window with a GL context, a Dear ImGui context and a renderer, and runs its frames.
 * create tries the GL paths in turn and enters the finished window in the event loop's list; the
 * destructor takes it out and frees everything while the right contexts are current. begin_frame
 * turns the pointer, buttons and time held in State into toolkit input, and end_frame draws, swaps
 * and clears the events. Where SDL has no call for a thing, Xlib is used directly, after a check
 * that the window lives on X11.
 */
#include "ui/toolkit/window.hpp"

#include "ui/toolkit/loop_internal.hpp"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <backends/imgui_impl_sdl.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>

namespace ui::toolkit {
namespace {

// SDL keeps these attributes globally and reads them when a window or context is made, so this
// must run before each attempt. The reset clears what an earlier attempt or window left behind.
void set_gl_attributes(bool core33) {
  SDL_GL_ResetAttributes();
  // Profiles exist only from OpenGL 3.2 on, so the 3.0 request names none.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, core33 ? SDL_GL_CONTEXT_PROFILE_CORE : 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, core33 ? 3 : 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, core33 ? SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG : 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  // Everything is drawn into our own frame, so the window needs no depth, stencil or samples.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);
}

void set_class_hint(SDL_Window *window, const std::string &app_id) {
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo fails unless the struct already carries the SDL version the caller was
  // built with; the lookups further down fill it in for the same reason.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  XClassHint hint;
  // Xlib's struct has no const, but XSetClassHint only reads the strings, and they need to live no
  // longer than the call.
  hint.res_name = const_cast<char *>(app_id.c_str());
  hint.res_class = const_cast<char *>(app_id.c_str());
  XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
  XFlush(info.info.x11.display);
}

// Clicks pass through a window whose X input shape is empty.
void clear_input_shape(SDL_Window *window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  int event_base = 0;
  int error_base = 0;
  // The shape extension is optional in an X server; without it the window goes on taking clicks.
  if (XShapeQueryExtension(info.info.x11.display, &event_base, &error_base))
    XShapeCombineRectangles(info.info.x11.display, info.info.x11.window, ShapeInput, 0, 0, nullptr,
                            0, ShapeSet, Unsorted);
  XFlush(info.info.x11.display);
}

// Whether the window manager says it moves windows on a client's request.
bool wm_moves_windows(Display *display) {
  // True asks only for atoms that already exist: if nobody has interned these names, no window
  // manager can have announced them.
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
  const Atom move = XInternAtom(display, "_NET_WM_MOVERESIZE", True);
  if (supported == None || move == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char *data = nullptr;
  // The list of supported features hangs on the root window. The length counts 32-bit units, so up
  // to 4096 atoms are read.
  if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM,
                         &type, &format, &count, &after, &data) != Success ||
      data == nullptr)
    return false;
  bool found = false;
  if (type == XA_ATOM && format == 32) {
    // Xlib hands format 32 items over as longs, eight bytes each on 64-bit Linux, so they are read
    // as Atom and not as 32-bit integers.
    const auto *atoms = reinterpret_cast<const Atom *>(data);
    found = std::find(atoms, atoms + count, move) != atoms + count;
  }
  // Xlib allocated the data, even when its type or format was not the expected one, so it is freed
  // on both outcomes.
  XFree(data);
  return found;
}

} // namespace

Window::Window() : state_(std::make_unique<State>()) {}

// Every early return destroys the half-made window, so ~Window runs on an incomplete State;
// s.window must be null by then unless the context and window are still to be freed there.
std::expected<std::unique_ptr<Window>, std::string> Window::create(EventLoop &loop,
                                                                   WindowOptions options) {
  std::unique_ptr<Window> window(new Window());
  State &s = *window->state_;
  s.loop = &loop;
  // Sizes and pointer positions are divided by the zoom, so it must not reach zero.
  s.zoom = std::clamp(options.zoom, 0.25f, 8.0f);
  s.clear_color = options.clear_color;

  s.activates = options.activate_when_shown;
  // A window that takes no focus is shown once made, where the focus can be kept off it.
  const bool show_when_made = !options.hidden && !s.activates;
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  // The || binds before the ?:, so the window starts hidden both when asked to and when show() is
  // to be called at the end.
  flags |= options.hidden || show_when_made ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!options.decorated) flags |= SDL_WINDOW_BORDERLESS;
  if (options.always_on_top) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (options.skip_taskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
  // Read when the window is shown; set for this window alone.
  SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, options.activate_when_shown ? "0" : "1");
  const int x = options.x.value_or(static_cast<int>(SDL_WINDOWPOS_CENTERED));
  const int y = options.y.value_or(static_cast<int>(SDL_WINDOWPOS_CENTERED));
  const int width = std::max(options.width, 1);
  const int height = std::max(options.height, 1);

  std::string refused;
  GlPath path = GlPath::core33;
  // The window is made anew for each attempt, because the GL attributes already take part in
  // choosing its pixel format. A failure to open the window ends the search; only a failed context
  // leads on to the next version.
  for (const bool core33 : {true, false}) {
    if (core33 && options.gl == GlRequest::legacy_only) continue;
    set_gl_attributes(core33);
    // Read when the window is made; set for this window alone.
    SDL_SetHint(SDL_HINT_X11_FORCE_OVERRIDE_REDIRECT, options.override_redirect ? "1" : "0");
    s.window = SDL_CreateWindow(options.title.c_str(), x, y, width, height, flags);
    if (s.window == nullptr)
      return std::unexpected(std::string("could not open a window: ") + SDL_GetError());
    s.gl = SDL_GL_CreateContext(s.window);
    if (s.gl != nullptr) {
      path = core33 ? GlPath::core33 : GlPath::legacy30;
      break;
    }
    refused += std::string(core33 ? "3.3 core: " : "; 3.0: ") + SDL_GetError();
    SDL_DestroyWindow(s.window);
    // Cleared so that the destructor does not touch the destroyed window if this was the last
    // attempt.
    s.window = nullptr;
  }
  if (s.gl == nullptr) return std::unexpected("no usable OpenGL context (" + refused + ")");
  SDL_GL_MakeCurrent(s.window, s.gl);
  // Frames are paced by repaint requests; with several windows a blocking swap per window would
  // divide the frame rate.
  SDL_GL_SetSwapInterval(0);

  auto renderer = Renderer::create(path);
  if (!renderer && path == GlPath::core33) {
    // A context that claims 3.3 but cannot build the program gets the plain path.
    SDL_GL_DeleteContext(s.gl);
    // The window is kept and only its context is replaced.
    set_gl_attributes(false);
    s.gl = SDL_GL_CreateContext(s.window);
    if (s.gl != nullptr) {
      SDL_GL_MakeCurrent(s.window, s.gl);
      renderer = Renderer::create(GlPath::legacy30);
    }
  }
  if (!renderer) {
    if (s.gl != nullptr) SDL_GL_DeleteContext(s.gl);
    SDL_DestroyWindow(s.window);
    // The destructor still runs on the way out; a null window makes it stop before it frees these
    // a second time.
    s.gl = nullptr;
    s.window = nullptr;
    // If the 3.0 context could not be made, renderer still holds the error of the 3.3 attempt, and
    // that is what is reported.
    return std::unexpected("could not set up the renderer: " + renderer.error());
  }
  s.renderer = std::move(*renderer);

  // SDL wants both sides positive, so one that was not given becomes 1: a minimum of 300 by 0 is
  // set as 300 by 1.
  if (options.min_width > 0 || options.min_height > 0)
    SDL_SetWindowMinimumSize(s.window, std::max(options.min_width, 1),
                             std::max(options.min_height, 1));
  // Four bytes per pixel: a 16 by 16 icon must have exactly 1024 bytes, and any other size is
  // ignored, since SDL would read past the end of a shorter buffer. The cast comes first so that
  // the product is computed as size_t.
  if (options.icon && options.icon->width > 0 && options.icon->height > 0 &&
      options.icon->pixels.size() ==
          static_cast<std::size_t>(options.icon->width) * options.icon->height * 4) {
    // The surface borrows the icon's pixels without copying them. SDL_SetWindowIcon makes its own
    // copy, so the surface can be freed right after.
    SDL_Surface *icon = SDL_CreateRGBSurfaceWithFormatFrom(
        options.icon->pixels.data(), options.icon->width, options.icon->height, 32,
        options.icon->width * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon != nullptr) {
      SDL_SetWindowIcon(s.window, icon);
      SDL_FreeSurface(icon);
    }
  }
  if (!options.app_id.empty()) set_class_hint(s.window, options.app_id);
  if (options.mouse_passthrough) clear_input_shape(s.window);

  // Put back below, so that opening a window in the middle of another one's frame leaves that
  // frame's toolkit context current.
  ImGuiContext *previous = ImGui::GetCurrentContext();
  s.imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(s.imgui);
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr; // layout is the program's own, never a file in the working folder
  io.LogFilename = nullptr;
  // The pointer's shape is the pass's (set_cursor_icon), not the stock toolkit's.
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  // The renderer takes every colour as premultiplied; the stock style is straight alpha.
  for (ImVec4 &c : ImGui::GetStyle().Colors)
    c = ImVec4(c.x * c.w, c.y * c.w, c.z * c.w, c.w);
  ImGui_ImplSDL2_InitForOpenGL(s.window, s.gl);
  io.BackendRendererName = "ui::toolkit::Renderer";
  // Promises that the renderer honours each command's vertex offset; with 16-bit indices a draw
  // list can then hold more than 65536 vertices.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // The font atlas has to be built before the first ImGui::NewFrame.
  s.renderer->upload_font_atlas(*io.Fonts);
  ImGui::SetCurrentContext(previous);

  // Shared, because the signals given out by repaint_signal() are built from this same state.
  s.repaint = std::make_shared<detail::RepaintState>();
  s.repaint->loop = loop.state_->shared;
  s.repaint->window_id = SDL_GetWindowID(s.window);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(s.window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    s.x11_window = static_cast<std::uint64_t>(info.info.x11.window);
    // The drag watcher is given the display's name, not this connection.
    const char *name = DisplayString(info.info.x11.display);
    s.xdnd =
        std::make_unique<detail::XdndHover>(name != nullptr ? name : "", RepaintSignal(s.repaint));
  }
  // The list holds a plain pointer, which the destructor removes. Entering it last keeps a window
  // that failed to open out of the list.
  loop.state_->windows.push_back(window.get());
  if (show_when_made) window->show();
  return window;
}

// The order matters: the renderer goes while its GL context is current, and the SDL backend shuts
// down while its toolkit context is current and before that context is destroyed. The GL context
// and the window come last, since the others depend on them.
Window::~Window() {
  State &s = *state_;
  if (s.loop != nullptr) std::erase(s.loop->state_->windows, this);
  // Reached with a null window when create failed; nothing else is left to free then.
  if (s.window == nullptr) return;
  SDL_GL_MakeCurrent(s.window, s.gl);
  s.renderer.reset();
  if (s.imgui != nullptr) {
    ImGuiContext *previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(s.imgui);
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(s.imgui);
    // If this window's context was the current one, it no longer exists and must not be put back.
    ImGui::SetCurrentContext(previous == s.imgui ? nullptr : previous);
  }
  SDL_GL_MakeCurrent(s.window, nullptr);
  SDL_GL_DeleteContext(s.gl);
  // One of this window's cursors may be showing, so the pointer gets the default shape before they
  // are freed.
  if (SDL_GetMouseFocus() == s.window) SDL_SetCursor(SDL_GetDefaultCursor());
  for (SDL_Cursor *c : s.cursors)
    if (c != nullptr) SDL_FreeCursor(c);
  SDL_DestroyWindow(s.window);
}

void Window::set_cursor_icon(CursorIcon icon) {
  State &s = *state_;
  // Remembered even when the pointer is elsewhere, so cursor_icon() gives the last shape asked
  // for.
  s.cursor_icon = icon;
  // The shape is the whole display's: only the window under the pointer sets it.
  if (SDL_GetMouseFocus() != s.window) return;
  // A reference into the cache: the cursor made below is stored in its slot, used again by later
  // calls and freed by the destructor.
  SDL_Cursor *&cursor = s.cursors[static_cast<std::size_t>(icon)];
  if (cursor == nullptr) {
    // Indexed by CursorIcon, so the order must follow that enum. An entry left out would be zero,
    // which is SDL's arrow.
    constexpr std::array<SDL_SystemCursor, kCursorIconCount> kSystem{
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_HAND,    SDL_SYSTEM_CURSOR_NO,
        SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_SIZEWE,  SDL_SYSTEM_CURSOR_SIZENS,
        SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW};
    cursor = SDL_CreateSystemCursor(kSystem[static_cast<std::size_t>(icon)]);
  }
  // If SDL could not make the cursor, the shape stays as it is and the next call tries again.
  if (cursor != nullptr && SDL_GetCursor() != cursor) SDL_SetCursor(cursor);
}

CursorIcon Window::cursor_icon() const { return state_->cursor_icon; }

std::uint32_t Window::id() const { return state_->repaint->window_id; }

std::uint64_t Window::native_handle() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(state_->window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return 0;
  return static_cast<std::uint64_t>(info.info.x11.window);
}

// A window 1000 units wide with 2000 pixels to draw on has a native scale of 2; at zoom 1.5 that
// gives 3 pixels per point. A width of zero counts as scale 1, so the result can be divided by.
float Window::pixels_per_point() const {
  int w = 0;
  int h = 0;
  int pw = 0;
  int ph = 0;
  SDL_GetWindowSize(state_->window, &w, &h);
  SDL_GL_GetDrawableSize(state_->window, &pw, &ph);
  const float native = w > 0 && pw > 0 ? static_cast<float>(pw) / static_cast<float>(w) : 1.0f;
  return native * state_->zoom;
}

float Window::zoom() const { return state_->zoom; }

// Takes the same range as create: 0 becomes 0.25 and 20 becomes 8. The new scale shows in the next
// frame, hence the repaint.
void Window::set_zoom(float zoom) {
  state_->zoom = std::clamp(zoom, 0.25f, 8.0f);
  request_repaint();
}

// Fractions are cut off: 1180 pixels at 1.5 pixels per point give 786 points.
std::array<int, 2> Window::size_points() const {
  const auto px = size_pixels();
  const float ppp = pixels_per_point();
  return {static_cast<int>(static_cast<float>(px[0]) / ppp),
          static_cast<int>(static_cast<float>(px[1]) / ppp)};
}

std::array<int, 2> Window::size_pixels() const {
  int w = 0;
  int h = 0;
  SDL_GL_GetDrawableSize(state_->window, &w, &h);
  return {w, h};
}

std::array<int, 2> Window::position() const {
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(state_->window, &x, &y);
  return {x, y};
}

void Window::set_minimum_size(int width, int height) {
  SDL_SetWindowMinimumSize(state_->window, std::max(width, 1), std::max(height, 1));
}

// At zoom 1.25, 400 points become 500 window units. A result below 1 is raised to 1, as SDL
// refuses sizes that are not positive.
void Window::set_size_points(int width, int height) {
  // SDL takes window units, which are points before the zoom.
  const float z = state_->zoom;
  SDL_SetWindowSize(state_->window, std::max(static_cast<int>(std::lround(width * z)), 1),
                    std::max(static_cast<int>(std::lround(height * z)), 1));
}

void Window::set_position(int x, int y) { SDL_SetWindowPosition(state_->window, x, y); }

std::array<int, 2> Window::outer_size() const {
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(state_->window, &w, &h);
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  // Not every video driver can tell the borders; the size is then that of the client area alone.
  if (SDL_GetWindowBordersSize(state_->window, &top, &left, &bottom, &right) == 0) {
    w += left + right;
    h += top + bottom;
  }
  return {w, h};
}

void Window::show() {
  State &s = *state_;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // The focus handling below is needed only on X11 and only for a window that must not take the
  // focus.
  if (s.activates || SDL_GetWindowWMInfo(s.window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    SDL_ShowWindow(s.window);
    return;
  }
  // Where no window manager runs, SDL hands the keyboard focus to every window it shows; one
  // that takes no focus gives it back to whoever had it.
  Display *display = info.info.x11.display;
  ::Window before = None;
  int revert = RevertToParent;
  XGetInputFocus(display, &before, &revert);
  SDL_ShowWindow(s.window);
  // Waits until the X server has worked through the requests made so far, so that the query below
  // sees the focus as showing the window left it.
  XSync(display, False);
  ::Window now = None;
  int now_revert = RevertToParent;
  XGetInputFocus(display, &now, &now_revert);
  // The focus is given back only if this window has just gained it; one that already had it keeps
  // it, and a change to some third window is left alone.
  if (now == info.info.x11.window && before != now) {
    XSetInputFocus(display, before, revert, CurrentTime);
    XFlush(display);
  }
}

void Window::hide() { SDL_HideWindow(state_->window); }

void Window::raise_above_others() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(state_->window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return;
  XRaiseWindow(info.info.x11.display, info.info.x11.window);
  // Xlib buffers its requests; without the flush this one could wait until the connection is next
  // used.
  XFlush(info.info.x11.display);
}

// SDL_RaiseWindow may leave the focus to the window manager, so it is also asked for directly.
void Window::focus() {
  SDL_RaiseWindow(state_->window);
  SDL_SetWindowInputFocus(state_->window);
}

bool Window::visible() const {
  return (SDL_GetWindowFlags(state_->window) & SDL_WINDOW_SHOWN) != 0;
}

void Window::set_title(const std::string &title) {
  SDL_SetWindowTitle(state_->window, title.c_str());
}

void Window::request_attention() { SDL_FlashWindow(state_->window, SDL_FLASH_UNTIL_FOCUSED); }

void Window::minimize() { SDL_MinimizeWindow(state_->window); }

void Window::restore() { SDL_RestoreWindow(state_->window); }

void Window::set_fullscreen(bool fullscreen) {
  SDL_SetWindowFullscreen(state_->window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  request_repaint();
}

bool Window::fullscreen() const {
  // SDL_WINDOW_FULLSCREEN_DESKTOP contains this bit, so the mode set by set_fullscreen is found
  // too.
  return (SDL_GetWindowFlags(state_->window) & SDL_WINDOW_FULLSCREEN) != 0;
}

namespace {

// Hands the pointer to the window manager for a move (8) or a resize at an edge
// (_NET_WM_MOVERESIZE_SIZE_*): the release then comes to it and not to us.
void send_move_resize(Display *display, ::Window window, long direction) {
  int x = 0;
  int y = 0;
  // The message wants the pointer's position relative to the root window, not to this one.
  SDL_GetGlobalMouseState(&x, &y);
  // A window manager cannot grab the pointer while this client still holds it, so SDL's capture
  // and the grab that came with the button press are both ended before the message is sent.
  SDL_CaptureMouse(SDL_FALSE);
  XUngrabPointer(display, CurrentTime);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = x;
  event.xclient.data.l[1] = y;
  event.xclient.data.l[2] = direction;
  event.xclient.data.l[3] = Button1;
  event.xclient.data.l[4] = 1; // a normal application
  // Window managers listen on the root window with these two masks, so the request goes there and
  // names the window inside the message.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

} // namespace

// Does nothing unless the left button is held and the window is not fullscreen. If the window
// manager takes the move over, the press ends here; otherwise only the moving flag is set.
void Window::begin_move() {
  State &s = *state_;
  if (!s.buttons[0] || fullscreen()) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(s.window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 &&
      wm_moves_windows(info.info.x11.display)) {
    send_move_resize(info.info.x11.display, info.info.x11.window, 8); // _NET_WM_MOVERESIZE_MOVE
    // The release will go to the window manager, so the button is let go by hand; otherwise
    // begin_frame would go on reporting it as held.
    s.buttons[0] = false;
    s.pending_input = true;
    // Asks for a frame in which the toolkit sees the button up.
    request_repaint();
    return;
  }
  s.moving = true;
}

void Window::begin_resize(ResizeEdge edge) {
  State &s = *state_;
  if (!s.buttons[0] || fullscreen()) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Only the window manager resizes: without one the window keeps its size.
  if (SDL_GetWindowWMInfo(s.window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 ||
      !wm_moves_windows(info.info.x11.display))
    return;
  // The enum's values are the protocol's own directions, so the cast is enough: bottom_right is
  // sent as 4.
  send_move_resize(info.info.x11.display, info.info.x11.window, static_cast<long>(edge));
  // As in begin_move, the release will not arrive here.
  s.buttons[0] = false;
  s.pending_input = true;
  request_repaint();
}

bool Window::minimized() const {
  return (SDL_GetWindowFlags(state_->window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool Window::has_focus() const {
  return (SDL_GetWindowFlags(state_->window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

DisplayKind Window::display_kind() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // A failed lookup counts as having no display, the same as an unknown subsystem.
  if (SDL_GetWindowWMInfo(state_->window, &info) != SDL_TRUE) return DisplayKind::none;
  switch (info.subsystem) {
  case SDL_SYSWM_X11:
    return DisplayKind::x11;
  case SDL_SYSWM_WAYLAND:
    return DisplayKind::wayland;
  case SDL_SYSWM_UNKNOWN:
    return DisplayKind::none;
  default:
    return DisplayKind::other;
  }
}

std::optional<std::array<int, 4>> Window::monitor_bounds() const {
  const int display = SDL_GetWindowDisplayIndex(state_->window);
  SDL_Rect r;
  // The rectangle is filled only when SDL_GetDisplayBounds returns 0; a negative index means that
  // SDL could not tell the monitor.
  if (display < 0 || SDL_GetDisplayBounds(display, &r) != 0) return std::nullopt;
  return std::array<int, 4>{r.x, r.y, r.w, r.h};
}

void Window::set_theme_variant(bool dark) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(state_->window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return;
  Display *display = info.info.x11.display;
  const Atom property = XInternAtom(display, "_GTK_THEME_VARIANT", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const std::string_view value = dark ? "dark" : "light";
  // Stored as bytes (format 8) without a terminating zero: "dark" is written with length 4,
  // replacing any earlier value.
  XChangeProperty(display, info.info.x11.window, property, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(value.data()),
                  static_cast<int>(value.size()));
  XFlush(display);
  request_repaint();
}

// The pointer, buttons, sizes and time must be set after the SDL backend's NewFrame, which writes
// the same fields, and before ImGui::NewFrame, which reads them. A second call within a frame does
// nothing.
void Window::begin_frame() {
  State &s = *state_;
  if (s.in_frame) return;
  SDL_GL_MakeCurrent(s.window, s.gl);
  ImGui::SetCurrentContext(s.imgui);
  ImGui_ImplSDL2_NewFrame();
  ImGuiIO &io = ImGui::GetIO();
  // The backend asks the window system for the pointer, which is already past the events this
  // frame answers (a release and the next click may both be read): the dispatched events say.
  io.MousePos = s.pointer ? ImVec2((*s.pointer)[0], (*s.pointer)[1]) : ImVec2(-FLT_MAX, -FLT_MAX);
  for (std::size_t b = 0; b < s.buttons.size(); ++b)
    io.MouseDown[b] = s.buttons[b];
  const auto px = size_pixels();
  const float ppp = pixels_per_point();
  // Layout works in points: 2360 pixels at 2 pixels per point are 1180 points, and the framebuffer
  // scale of 2 leads back to pixels when drawing.
  io.DisplaySize = ImVec2(static_cast<float>(px[0]) / ppp, static_cast<float>(px[1]) / ppp);
  io.DisplayFramebufferScale = ImVec2(ppp, ppp);
  // The backend reports the pointer in window units, which are points before the zoom.
  if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX)
    io.MousePos = ImVec2(io.MousePos.x / s.zoom, io.MousePos.y / s.zoom);
  const double now = s.loop->input_time();
  // The first frame has no earlier time to measure from, so it is taken to last a sixtieth of a
  // second.
  const double dt = s.frames == 0 ? 1.0 / 60.0 : now - s.last_time;
  // Two frames can carry the same input time, and ImGui demands a step greater than zero.
  io.DeltaTime = static_cast<float>(std::max(dt, 1e-6));
  s.last_time = now;
  ImGui::NewFrame();
  s.in_frame = true;
}

void Window::end_frame() { end_frame({}); }

void Window::end_frame(std::span<ImDrawList *const> extra_lists) {
  State &s = *state_;
  // Without a matching begin_frame there is nothing to render.
  if (!s.in_frame) return;
  ImGui::Render();
  const auto px = size_pixels();
  ImDrawData &drawn = *ImGui::GetDrawData();
  if (extra_lists.empty()) {
    s.renderer->render(drawn, px[0], px[1], pixels_per_point(), s.clear_color);
  } else {
    // The toolkit's lists come first and the extra ones after them, so the extra ones are drawn on
    // top. The vector is a member, so its memory is used again in later frames.
    s.lists.assign(drawn.CmdLists, drawn.CmdLists + drawn.CmdListsCount);
    s.lists.insert(s.lists.end(), extra_lists.begin(), extra_lists.end());
    // A shallow copy: only the list pointer, the count and the totals are changed, and ImGui's own
    // draw data stays as it was.
    ImDrawData data = drawn;
    data.CmdLists = s.lists.data();
    data.CmdListsCount = static_cast<int>(s.lists.size());
    for (ImDrawList *list : extra_lists) {
      // The totals must cover all the lists: 1000 vertices of the toolkit and 200 of an extra list
      // make 1200.
      data.TotalVtxCount += list->VtxBuffer.Size;
      data.TotalIdxCount += list->IdxBuffer.Size;
    }
    s.renderer->render(data, px[0], px[1], pixels_per_point(), s.clear_color);
  }
  s.renderer->present(px[0], px[1]);
  SDL_GL_SwapWindow(s.window);
  // The reference given by raw_events() stays good, but it shows an empty list from here until new
  // events are added.
  s.events.clear();
  s.in_frame = false;
  // The mark for input moves on by one frame: a frame that had input sets extra_frame, and the
  // next one clears it again unless more input has come.
  s.extra_frame = s.input_frame;
  s.input_frame = false;
  ++s.frames;
}

bool Window::in_frame() const { return state_->in_frame; }

std::uint64_t Window::frames() const { return state_->frames; }

// The time begin_frame took from the loop, so it stays the same throughout a frame.
double Window::input_time() const { return state_->last_time; }

const std::vector<RawEvent> &Window::raw_events() const { return state_->events; }

// The watcher is made only for X11 windows; without one the count is 0.
std::size_t Window::hovered_files() const { return state_->xdnd ? state_->xdnd->files() : 0; }

void Window::set_text_input_rect(const Rect &rect) {
  // SDL takes window units, which are points before the zoom.
  const float z = state_->zoom;
  // Positions are cut to whole units (10.6 points at zoom 2 give 21), and a caret without width
  // still gets a width of 1.
  SDL_Rect r{static_cast<int>(rect.min.x * z), static_cast<int>(rect.min.y * z),
             std::max(static_cast<int>(rect.width() * z), 1),
             std::max(static_cast<int>(rect.height() * z), 1)};
  // An input method may be told over D-Bus, so only a move is passed on.
  const std::array<int, 4> now{r.x, r.y, r.w, r.h};
  if (state_->text_input_rect == now) return;
  state_->text_input_rect = now;
  SDL_SetTextInputRect(&r);
}

void Window::request_repaint() { repaint_signal().request(); }

void Window::request_repaint_after(std::chrono::milliseconds delay) {
  repaint_signal().request_after(delay);
}

// Each call builds a new signal on the same shared state, so a request made through any of them
// concerns this window.
RepaintSignal Window::repaint_signal() const { return RepaintSignal(state_->repaint); }

Renderer &Window::renderer() { return *state_->renderer; }

ImGuiContext *Window::toolkit_context() const { return state_->imgui; }

} // namespace ui::toolkit
