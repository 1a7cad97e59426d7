// System surfaces: the layer through which the program shows every secondary window, modal,
// popup and menu, with one frame, palette and content style, a shared fade and the dark-mode
// colour adaptation.
//
// Each pass a shown surface reports its layer with `track`. The end-of-pass hook "system window
// animations" (registered by the first `track`) then runs over the context's registry:
//   shown     -> its paint list is captured; openness rises to 1 over 0.18 s and the layer's
//                shapes are written back faded (and, in dark mode, recoloured);
//   not shown -> openness falls to 0 over 0.14 s while the last captured shapes are painted again
//                on the layer, faded; at 0, or with nothing captured, the record is removed.
// Both fades ease out with 1 - (1 - t)^3 and step by at most 0.05 s per pass. A change of pixels
// per point drops what was captured, so a closing surface then vanishes at once.
//
// `preserve_colors` keeps a painted range of shapes out of the recolouring for one pass. The
// registry also holds the throw-and-glide motion of moving windows; it is cleared whenever the
// window is not shown, so a reopened window starts at rest.
#pragma once

#include "ui/toolkit/containers.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace ui::system_windows {

// The tag the content of every system window carries; widgets look it up to adapt.
inline constexpr std::string_view kContentTag = "system-window-content";

// -----------------------------------------------------------------------------------------------
// Frame, palette and content style

// The system frame in the mode of the context's global style.
toolkit::Frame frame(const toolkit::Context &ctx);
// Writes the program's palette into style, in the mode of that style; other entries stay.
void apply_style(toolkit::Style &style);
// Stock visuals of the context's mode, the palette over them, widget corners of 10.
void content_style(toolkit::Ui &ui);
// Runs content in a child region tagged as system-window content.
struct ContentBuilder {
  toolkit::InnerResponse<void> show(toolkit::Ui &ui, toolkit::AddContents content) const;
};
ContentBuilder content_builder();
// The wanted content size reduced to what fits on the screen inside the system frame.
toolkit::Vec2 bounded_content_size(const toolkit::Context &ctx, float width, float height);

// -----------------------------------------------------------------------------------------------
// Surfaces

// A new toolkit window titled `title` with the whole system frame, outline included.
toolkit::FloatingWindow window(const toolkit::Context &ctx, std::string_view title);
// Shows a window with the system frame: its outline is painted after the content, so content
// never covers it. Nothing when the window is not shown.
std::optional<toolkit::InnerResponse<void>>
show_window(toolkit::FloatingWindow window, toolkit::Context &ctx, toolkit::AddContents content);
// Like show_window, and the window glides on with decaying speed after it is thrown. `id` is the
// window's own id (it is given to the window).
std::optional<toolkit::InnerResponse<void>> show_moving_window(toolkit::Context &ctx,
                                                               toolkit::Id id,
                                                               toolkit::FloatingWindow window,
                                                               toolkit::AddContents content);

std::optional<toolkit::InnerResponse<void>>
show_system(toolkit::FloatingWindow window, toolkit::Context &ctx, toolkit::AddContents content);
// A popup with the system frame and a 4-point margin. Escape closes it when its open state is
// held in the context's memory or a bool, whichever popup is on top; a fixed one stays.
std::optional<toolkit::InnerResponse<void>> show_system(toolkit::Popup popup, toolkit::Context &ctx,
                                                        toolkit::AddContents content);
// A modal with the whole system frame; the caller closes it on should_close.
toolkit::ModalResponse show_system(toolkit::Modal modal, toolkit::Context &ctx,
                                   toolkit::AddContents content);

// The program's surfaces over the toolkit's window, popup and modal: each is shown with
// `show_system`, which gives the caller's content the system frame, glass look and fade.
template <class Surface>
concept SystemSurface = requires(Surface surface, toolkit::Context &ctx,
                                 toolkit::AddContents content) {
  show_system(std::move(surface), ctx, std::move(content));
};
static_assert(SystemSurface<toolkit::FloatingWindow> && SystemSurface<toolkit::Popup> &&
              SystemSurface<toolkit::Modal>);

// A menu at a fixed point of the foreground, `width` points wide with its 4-point margins. It is
// open while the caller calls it.
toolkit::InnerResponse<void> menu_area(toolkit::Context &ctx, toolkit::Id id, float x, float y,
                                       float width, toolkit::AddContents content);

// -----------------------------------------------------------------------------------------------
// Tracking and colours

// Registers the layer as shown in this pass; the first call installs the end-of-pass hook.
void track(toolkit::Context &ctx, toolkit::LayerId layer);
// The number of shapes in the layer's paint list so far this pass.
std::size_t next_shape_index(const toolkit::Context &ctx, toolkit::LayerId layer);
// What the end-of-pass hook runs.
void finish_pass(toolkit::Context &ctx);
// The dark-mode mapping of the two light text colours; every other colour stays.
toolkit::Color32 dark_foreground(toolkit::Color32 colour);

// While alive, the shapes its painter's layer receives keep their colours in dark mode. Empty
// (records nothing) on the background layer or in light mode.
class [[nodiscard]] PreserveColors {
public:
  PreserveColors() = default;
  PreserveColors(toolkit::Context &ctx, toolkit::LayerId layer, std::size_t start)
      : ctx_(&ctx), layer_(layer), start_(start) {}
  PreserveColors(PreserveColors &&other) noexcept;
  PreserveColors &operator=(PreserveColors &&other) noexcept;
  PreserveColors(const PreserveColors &) = delete;
  PreserveColors &operator=(const PreserveColors &) = delete;
  ~PreserveColors();
  bool is_empty() const { return ctx_ == nullptr; }

private:
  void record();
  toolkit::Context *ctx_ = nullptr;
  toolkit::LayerId layer_;
  std::size_t start_ = 0;
};
PreserveColors preserve_colors(const toolkit::Painter &painter);

// What the registry knows of a tracked layer, for inspection.
struct SurfaceView {
  float openness = 0.0f;
  std::size_t captured_shapes = 0;
  bool has_motion = false;
  toolkit::Vec2 position;
  toolkit::Vec2 velocity;
  bool dragging = false;
};
std::optional<SurfaceView> find_surface(toolkit::Context &ctx, toolkit::LayerId layer);

} // namespace ui::system_windows
