/*
 * Draws windows, modals, popups and menus in one shared look and animates their appearing and
 * vanishing. The show functions style and paint a surface and then call track, which stamps its
 * layer with the current pass number. At the end of the pass finish_pass walks the registry kept
 * in the context: stamped layers are recoloured for dark mode, copied and faded in, and the others
 * replay their last copy while fading out. PreserveColors marks shape ranges that the recolouring
 * skips, and show_moving_window keeps its drag and glide state in the same registry entries.
 */
#include "ui/system_windows.hpp"

#include "ui/toolkit/galley.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace ui::system_windows {

using toolkit::ClippedShape;
using toolkit::Color32;
using toolkit::Context;
using toolkit::CornerRadius;
using toolkit::InnerResponse;
using toolkit::LayerId;
using toolkit::Margin;
using toolkit::Rect;
using toolkit::Shadow;
using toolkit::Shape;
using toolkit::Stroke;
using toolkit::Ui;
using toolkit::Vec2;

namespace {

constexpr Color32 kAccent = Color32::from_rgb(0x2A, 0x8B, 0xE0);
constexpr Margin kWindowMargin{16, 16, 14, 14};
constexpr CornerRadius kSurfaceRadius = CornerRadius::same(std::uint8_t{18});
constexpr CornerRadius kWidgetRadius = CornerRadius::same(std::uint8_t{10});

struct Palette {
  Color32 fill;
  Color32 outline;
  Color32 shadow;
  Color32 widget_fill;
  Color32 widget_outline;
  Color32 weak_text;
};

constexpr Palette kLight{.fill = Color32::from_rgb(0xF8, 0xFC, 0xFF),
                         .outline = Color32::from_rgb(0xCA, 0xD9, 0xEA),
                         .shadow = Color32::from_black_alpha(34),
                         .widget_fill = Color32::from_rgb(0xEB, 0xF3, 0xFB),
                         .widget_outline = Color32::from_rgb(0xC1, 0xD3, 0xE5),
                         .weak_text = Color32::from_rgb(0x45, 0x56, 0x6A)};
constexpr Palette kDark{.fill = Color32::from_rgb(0x14, 0x1B, 0x24),
                        .outline = Color32::from_rgba_unmultiplied(0xDE, 0xEA, 0xFA, 132),
                        .shadow = Color32::from_black_alpha(86),
                        .widget_fill = Color32::from_rgb(0x1F, 0x2A, 0x37),
                        .widget_outline = Color32::from_rgb(0x3F, 0x51, 0x67),
                        .weak_text = Color32::from_rgb(0xA4, 0xB4, 0xC6)};

const Palette &palette(bool dark) { return dark ? kDark : kLight; }

Shadow surface_shadow(const Palette &p) { return Shadow{{0, 16}, 40, 0, p.shadow}; }

} // namespace

toolkit::Frame frame(const toolkit::Context &ctx) {
  const Palette &p = palette(ctx.style().visuals.dark_mode);
  toolkit::Frame f;
  f.fill = p.fill;
  f.stroke = Stroke{1.0f, p.outline};
  f.shadow = surface_shadow(p);
  f.corner_radius = kSurfaceRadius;
  f.inner_margin = kWindowMargin;
  return f;
}

// Picks the palette from the given style's own dark_mode, so that flag has to be set before the
// call. Fields not named here keep their values.
void apply_style(toolkit::Style &style) {
  toolkit::Visuals &v = style.visuals;
  const bool dark = v.dark_mode;
  const Palette &p = palette(dark);
  v.window_fill = p.fill;
  v.window_stroke = Stroke{1.0f, p.outline};
  v.window_shadow = surface_shadow(p);
  v.popup_shadow = surface_shadow(p);
  v.window_corner_radius = kSurfaceRadius;
  v.menu_corner_radius = kSurfaceRadius;
  style.spacing.menu_margin = Margin::same(4);
  style.spacing.button_padding = {12, 8};
  v.selection_bg = Color32::from_rgba_unmultiplied(0x2A, 0x8B, 0xE0, 72);
  v.selection_stroke = Stroke{1.0f, kAccent};
  v.weak_text_color = p.weak_text;
  for (toolkit::WidgetVisuals *w :
       {&v.widgets.inactive, &v.widgets.hovered, &v.widgets.active, &v.widgets.open})
    w->corner_radius = kWidgetRadius;
  v.widgets.inactive.bg_fill = p.widget_fill;
  v.widgets.inactive.weak_bg_fill = p.widget_fill;
  v.widgets.inactive.bg_stroke = Stroke{1.0f, p.widget_outline};
  v.widgets.hovered.bg_stroke = Stroke{1.0f, kAccent};
  v.widgets.active.bg_stroke = Stroke{1.0f, Color32::from_rgb(0xDA, 0x87, 0x0B)};
  if (dark) {
    v.widgets.noninteractive.fg_stroke.color = Color32::from_rgb(0xE8, 0xF0, 0xF8);
    v.widgets.inactive.fg_stroke.color = Color32::from_rgb(0xD8, 0xE4, 0xF0);
  }
}

// Caps the requested size to what the screen leaves after the margin and a reserve. The floor of 1
// keeps the cap positive on a tiny screen: 500 asked with nothing left gives 1.
toolkit::Vec2 bounded_content_size(const toolkit::Context &ctx, float width, float height) {
  const toolkit::Rect screen = ctx.screen_rect();
  const float interact_height = ctx.style().spacing.interact_size.y;
  const float available_w = std::max(screen.width() - kWindowMargin.sum().x - 16.0f, 1.0f);
  const float available_h =
      std::max(screen.height() - kWindowMargin.sum().y - (interact_height + 32.0f), 1.0f);
  return {std::min(width, available_w), std::min(height, available_h)};
}

// Starts again from the stock visuals for the context's mode, so visuals changed in an enclosing
// Ui do not leak into the surface. Spacing is not reset, only overwritten where apply_style sets
// it.
void content_style(Ui &ui) {
  toolkit::Style &style = ui.style_mut();
  style.visuals =
      ui.ctx().style().visuals.dark_mode ? toolkit::Visuals::dark() : toolkit::Visuals::light();
  apply_style(style);
  for (toolkit::WidgetVisuals *w : {&style.visuals.widgets.inactive, &style.visuals.widgets.hovered,
                                    &style.visuals.widgets.active})
    w->corner_radius = kWidgetRadius;
}

InnerResponse<void> ContentBuilder::show(Ui &ui, toolkit::AddContents content) const {
  return ui.scope([&](Ui &child) {
    child.add_tag(kContentTag);
    content(child);
  });
}

ContentBuilder content_builder() { return {}; }

// ---------------------------------------------------------------------------------------------
// Tracking

namespace {

constexpr toolkit::Id kRegistryId = toolkit::Id::from_text("system-surfaces");
constexpr toolkit::Id kInstalledId = toolkit::Id::from_text("system-surfaces-hook-installed");
constexpr std::string_view kHookName = "system window animations";
constexpr float kFadeInSeconds = 0.18f;
constexpr float kFadeOutSeconds = 0.14f;
constexpr float kMaxStepSeconds = 0.05f;
constexpr float kFirstStepSeconds = 1.0f / 60.0f;

struct LayerHash {
  std::size_t operator()(const LayerId &l) const {
    return static_cast<std::size_t>(l.id.with(static_cast<std::uint64_t>(l.order)).value());
  }
};

// What is remembered about a layer between passes. The captured shapes are stored before any fade
// is applied, since each fade-out pass applies its own opacity. openness runs linearly from 0 to 1
// and goes through ease_out only when used. The motion fields mean something only while has_motion
// is true.
struct Surface {
  std::vector<ClippedShape> captured;
  bool has_motion = false;
  Vec2 position;
  Vec2 velocity;
  bool dragging = false;
  std::uint64_t last_seen_pass = 0;
  float openness = 0.0f;
};

struct PreservedRange {
  LayerId layer;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A galley recoloured for dark mode, kept while its source is painted, so an unchanged pass
// does not copy its text again. No recoloured copy: nothing in it changes.
struct DarkGalley {
  // Owning the source keeps its address, which is the map key, from being reused by another galley
  // while the entry exists.
  std::shared_ptr<const toolkit::Galley> source;
  std::shared_ptr<const toolkit::Galley> recoloured;
  std::uint64_t used_pass = 0;
};

struct Surfaces {
  std::optional<double> last_run_time;
  std::unordered_map<LayerId, Surface, LayerHash> surfaces;
  std::vector<PreservedRange> preserved; // shape ranges that keep their colours
  // The ranges count only for this pass number; indexes from another pass would protect the wrong
  // shapes.
  std::uint64_t preserved_pass = 0;
  float scale = 0.0f;
  std::unordered_map<const toolkit::Galley *, DarkGalley> dark_galleys;

  bool is_preserved(LayerId layer, std::size_t index, std::uint64_t pass) const {
    if (preserved_pass != pass) return false;
    return std::any_of(preserved.begin(), preserved.end(), [&](const PreservedRange &r) {
      return r.layer == layer && index >= r.begin && index < r.end;
    });
  }
};

Surfaces &registry(Context &ctx) { return ctx.get_temp_or_default<Surfaces>(kRegistryId); }

// Cubic, fast at first and slow at the end: half open gives 1 - 0.5 * 0.5 * 0.5 = 0.875, so a
// surface is nearly solid halfway through its fade-in.
float ease_out(float openness) {
  const float t = 1.0f - std::clamp(openness, 0.0f, 1.0f);
  return 1.0f - t * t * t;
}

// Applies f to the colours held directly in a shape and recurses into lists. Text is not among the
// cases and passes through unchanged, so fade and recolour each walk the shape a second time for
// it.
template <class F> void map_colours(Shape &shape, const F &f) {
  std::visit(
      [&](auto &s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, toolkit::RectShape> ||
                      std::is_same_v<T, toolkit::CircleShape> ||
                      std::is_same_v<T, toolkit::PathShape>) {
          s.fill = f(s.fill);
          s.stroke.color = f(s.stroke.color);
        } else if constexpr (std::is_same_v<T, toolkit::SegmentShape>) {
          s.stroke.color = f(s.stroke.color);
        } else if constexpr (std::is_same_v<T, toolkit::MeshShape>) {
          for (toolkit::Vertex &v : s.vertices)
            v.color = f(v.color);
        } else if constexpr (std::is_same_v<T, toolkit::ShapeList>) {
          for (Shape &inner : s.shapes)
            map_colours(inner, f);
        }
      },
      static_cast<toolkit::Shape::variant &>(shape));
}

void fade(Shape &shape, float a) {
  if (a >= 1.0f) return;
  map_colours(shape, [a](Color32 c) { return c.gamma_multiply(a); });
  // Text fades through its opacity, also inside lists.
  const auto fade_text = [a](auto &self, Shape &s) -> void {
    if (auto *text = std::get_if<toolkit::TextShape>(&s)) text->opacity *= a;
    if (auto *list = std::get_if<toolkit::ShapeList>(&s))
      for (Shape &inner : list->shapes)
        self(self, inner);
  };
  fade_text(fade_text, shape);
}

bool galley_needs_dark(const toolkit::Galley &galley) {
  for (const toolkit::Row &row : galley.rows)
    for (const toolkit::TextVertex &v : row.mesh.vertices)
      if (dark_foreground(v.color) != v.color) return true;
  return false;
}

// Returns the galley to paint in dark mode: the cached copy, or g itself when no vertex colour is
// mapped. The pass stamp keeps the entry alive, because finish_pass drops those not used in the
// pass it closes.
std::shared_ptr<const toolkit::Galley>
dark_galley(Surfaces &rec, const std::shared_ptr<const toolkit::Galley> &g, std::uint64_t pass) {
  auto [it, inserted] = rec.dark_galleys.try_emplace(g.get());
  DarkGalley &entry = it->second;
  if (inserted || entry.source != g) {
    entry.source = g;
    entry.recoloured.reset();
    if (galley_needs_dark(*g)) {
      auto copy = std::make_shared<toolkit::Galley>(*g);
      for (toolkit::Row &row : copy->rows)
        for (toolkit::TextVertex &v : row.mesh.vertices)
          v.color = dark_foreground(v.color);
      entry.recoloured = std::move(copy);
    }
  }
  entry.used_pass = pass;
  return entry.recoloured ? entry.recoloured : g;
}

void recolour(Shape &shape, Surfaces &rec, std::uint64_t pass) {
  map_colours(shape, dark_foreground);
  const auto recolour_text = [&](auto &self, Shape &s) -> void {
    if (auto *text = std::get_if<toolkit::TextShape>(&s)) {
      text->fallback_color = dark_foreground(text->fallback_color);
      if (text->galley) text->galley = dark_galley(rec, text->galley, pass);
    }
    if (auto *list = std::get_if<toolkit::ShapeList>(&s))
      for (Shape &inner : list->shapes)
        self(self, inner);
  };
  recolour_text(recolour_text, shape);
}

void write_faded(ClippedShape &out, const ClippedShape &captured, float a, Rect content) {
  out = captured;
  out.clip_rect = content.intersected(captured.clip_rect);
  fade(out.shape, a);
}

// A shown surface: recolour, capture, fade in. The layer's shapes are changed in place and then
// copied, which gives what writing the recoloured, faded copy back would, with one copy.
// True while it still moves.
bool show_surface(Context &ctx, Surfaces &rec, LayerId layer, Surface &s, float dt, bool dark,
                  std::uint64_t pass) {
  s.openness = std::min(s.openness + dt / kFadeInSeconds, 1.0f);
  const float a = ease_out(s.openness);
  if (ctx.layer_shape_count(layer) == 0) {
    s.captured.clear();
    return a < 1.0f;
  }
  std::vector<ClippedShape> &shapes = ctx.layer_shapes(layer);
  if (dark)
    for (std::size_t k = 0; k < shapes.size(); ++k)
      if (!rec.is_preserved(layer, k, pass)) recolour(shapes[k].shape, rec, pass);
  // Taken after the recolouring and before the fade. A copy made after the fade would carry its
  // opacity into the fade-out and be dimmed twice.
  s.captured.assign(shapes.begin(), shapes.end());
  if (a >= 1.0f && !dark) return false;
  const Rect content = ctx.screen_rect();
  for (ClippedShape &shape : shapes) {
    shape.clip_rect = content.intersected(shape.clip_rect);
    fade(shape.shape, a);
  }
  return a < 1.0f;
}

// A surface no longer shown: its last shapes again, fading out. False once it is gone.
bool fade_out_surface(Context &ctx, LayerId layer, Surface &s, float dt) {
  // A closed window forgets its throw, so one reopened during the fade-out stands still.
  s.has_motion = false;
  s.velocity = {};
  s.dragging = false;
  // Counts down from wherever the fade-in had got to, and a surface shown again before 0 climbs
  // from where it is, so neither direction jumps.
  s.openness = std::max(s.openness - dt / kFadeOutSeconds, 0.0f);
  if (!(s.openness > 0.0f) || s.captured.empty()) return false;
  const float a = ease_out(s.openness);
  std::vector<ClippedShape> &shapes = ctx.layer_shapes(layer);
  const Rect content = ctx.screen_rect();
  for (const ClippedShape &captured : s.captured)
    write_faded(shapes.emplace_back(), captured, a, content);
  return true;
}

} // namespace

// Maps two exact colours to dark-mode counterparts and returns others as they are. The results
// equal text colours that apply_style sets for dark mode, so the two have to stay in step; the
// second one, for example, is the dark palette's weak_text.
Color32 dark_foreground(Color32 colour) {
  if (colour == Color32::from_rgb(0x10, 0x16, 0x1F)) return Color32::from_rgb(0xE8, 0xF0, 0xF8);
  if (colour == Color32::from_rgb(0x6C, 0x77, 0x84)) return Color32::from_rgb(0xA4, 0xB4, 0xC6);
  return colour;
}

// Must be called in each pass that shows the layer; a pass without it starts the fade-out. The
// first call per context installs finish_pass as the end-of-pass hook, and the flag keeps later
// calls from installing it again. A layer not yet known gets a new entry with openness 0.
void track(Context &ctx, LayerId layer) {
  bool &installed = ctx.get_temp_or_default<bool>(kInstalledId);
  if (!installed) {
    installed = true;
    ctx.set_end_pass_hook(std::string(kHookName), [](Context &c) { finish_pass(c); });
  }
  registry(ctx).surfaces[layer].last_seen_pass = ctx.cumulative_pass_nr();
}

std::size_t next_shape_index(const Context &ctx, LayerId layer) {
  return ctx.layer_shape_count(layer);
}

void finish_pass(Context &ctx) {
  const std::uint64_t pass = ctx.cumulative_pass_nr();
  const double now = ctx.input().time;
  Surfaces *found = ctx.get_temp<Surfaces>(kRegistryId);
  if (found == nullptr) return; // nothing was ever tracked: no surface to fade
  Surfaces &rec = *found;
  // Time since the last run, held to 0.05 seconds. After 2 idle seconds a new surface therefore
  // starts at 0.05 / 0.18, about 0.28 open, instead of appearing complete at once.
  const float dt =
      rec.last_run_time
          ? static_cast<float>(std::clamp(now - *rec.last_run_time, 0.0, double{kMaxStepSeconds}))
          : kFirstStepSeconds;
  rec.last_run_time = now;
  // Copies made at another scale are dropped. Surfaces still shown are captured again below, while
  // one that is fading out ends in this pass because its copy is empty.
  if (ctx.pixels_per_point() != rec.scale) {
    for (auto &[layer, s] : rec.surfaces)
      s.captured.clear();
    rec.scale = ctx.pixels_per_point();
  }
  const bool dark = ctx.style().visuals.dark_mode;

  bool repaint = false;
  for (auto it = rec.surfaces.begin(); it != rec.surfaces.end();) {
    Surface &s = it->second;
    if (s.last_seen_pass == pass) {
      // The call stands before the ||, so it runs for each shown surface even when repaint is
      // already true.
      repaint = show_surface(ctx, rec, it->first, s, dt, dark, pass) || repaint;
    } else if (fade_out_surface(ctx, it->first, s, dt)) {
      repaint = true;
    } else {
      it = rec.surfaces.erase(it);
      continue;
    }
    ++it;
  }
  rec.preserved.clear();
  std::erase_if(rec.dark_galleys, [pass](const auto &e) { return e.second.used_pass != pass; });
  if (repaint) ctx.request_repaint();
}

// ---------------------------------------------------------------------------------------------
// Colour preservation

PreserveColors preserve_colors(const toolkit::Painter &painter) {
  Context &ctx = painter.ctx();
  if (painter.layer().order == toolkit::Order::background || !ctx.style().visuals.dark_mode)
    return {};
  // The range starts at the next shape painted and runs until the guard is destroyed, so the guard
  // has to outlive the painting it protects.
  return PreserveColors(ctx, painter.layer(), next_shape_index(ctx, painter.layer()));
}

PreserveColors::PreserveColors(PreserveColors &&other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), layer_(other.layer_), start_(other.start_) {}

// Records this guard's own range before taking over the other's, as it would otherwise be lost. A
// self-move is left alone, since recording would end the range early.
PreserveColors &PreserveColors::operator=(PreserveColors &&other) noexcept {
  if (this != &other) {
    record();
    ctx_ = std::exchange(other.ctx_, nullptr);
    layer_ = other.layer_;
    start_ = other.start_;
  }
  return *this;
}

PreserveColors::~PreserveColors() { record(); }

// Ends the range at most once: the pointer is cleared first, and a later call returns at once.
// With 5 shapes at the start and 8 now it stores 5 to 8, covering indexes 5, 6 and 7; an empty
// range is dropped.
void PreserveColors::record() {
  if (ctx_ == nullptr) return;
  Context &ctx = *std::exchange(ctx_, nullptr);
  const std::size_t end = next_shape_index(ctx, layer_);
  const std::uint64_t pass = ctx.cumulative_pass_nr();
  Surfaces &rec = registry(ctx);
  if (rec.preserved_pass != pass) {
    rec.preserved.clear();
    rec.preserved_pass = pass;
  }
  if (end > start_) rec.preserved.push_back({layer_, start_, end});
}

std::optional<SurfaceView> find_surface(Context &ctx, LayerId layer) {
  Surfaces *rec = ctx.get_temp<Surfaces>(kRegistryId);
  if (rec == nullptr) return std::nullopt;
  const auto found = rec->surfaces.find(layer);
  if (found == rec->surfaces.end()) return std::nullopt;
  const Surface &s = found->second;
  return SurfaceView{s.openness, s.captured.size(), s.has_motion,
                     s.position, s.velocity,        s.dragging};
}

// ---------------------------------------------------------------------------------------------
// Windows

namespace {

constexpr float kMaxThrowSpeed = 1800.0f;  // points per second
constexpr float kGlideDecay = 8.5f;        // per second
constexpr float kStopSpeedSquared = 16.0f; // below 4 points per second
constexpr float kEdgeSlack = 1.0f;         // points the toolkit may move a window to keep it on

float length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

} // namespace

toolkit::FloatingWindow window(const Context &ctx, std::string_view title) {
  toolkit::FloatingWindow w{std::string(title)};
  w.frame(frame(ctx));
  return w;
}

// The border is taken off the window's frame and painted after the content on the window's layer,
// so the content does not cover it and it fades with the rest. A window that is not shown is not
// tracked, and its last copy starts to fade out.
std::optional<InnerResponse<void>> show_window(toolkit::FloatingWindow window, Context &ctx,
                                               toolkit::AddContents content) {
  const toolkit::Frame f = frame(ctx);
  toolkit::Frame unstroked = f;
  unstroked.stroke = {};
  window.frame(unstroked);
  auto shown = window.show(ctx, [&](Ui &ui) {
    content_style(ui);
    content_builder().show(ui, content);
  });
  if (!shown) return shown;
  toolkit::Painter painter = ctx.layer_painter(window.layer());
  painter.set_clip_rect(ctx.screen_rect());
  painter.rect_stroke(shown->response.rect, f.corner_radius, f.stroke, toolkit::StrokeKind::inside);
  track(ctx, window.layer());
  return shown;
}

std::optional<InnerResponse<void>> show_system(toolkit::FloatingWindow window, Context &ctx,
                                               toolkit::AddContents content) {
  return show_window(std::move(window), ctx, content);
}

// The motion stored in the previous pass places the window, and where the toolkit then really put
// it gives the motion stored for the next. The layer keys the registry entry and is read before
// the window is moved away.
std::optional<InnerResponse<void>> show_moving_window(Context &ctx, toolkit::Id id,
                                                      toolkit::FloatingWindow window,
                                                      toolkit::AddContents content) {
  window.id(id);
  const LayerId layer = window.layer();
  // Never 0, so the division by dt below is defined, and a slow pass cannot make a glide leap.
  const float dt = std::clamp(ctx.input().stable_dt, 1.0f / 144.0f, 1.0f / 24.0f);
  const bool primary_down = ctx.input().button_down(toolkit::PointerButton::primary);

  Surface stored;
  {
    Surfaces &rec = registry(ctx);
    if (const auto found = rec.surfaces.find(layer); found != rec.surfaces.end()) {
      const Surface &s = found->second;
      stored.has_motion = s.has_motion;
      stored.position = s.position;
      stored.velocity = s.has_motion ? s.velocity : Vec2{};
      stored.dragging = s.has_motion && s.dragging;
    }
  }
  Vec2 velocity = stored.velocity;
  // A primary press anywhere halts the glide. The pass after a drag counts as held too, so the
  // glide begins one pass after the release.
  const bool held = stored.dragging || primary_down;
  const bool glides = !held && stored.has_motion && (velocity.x != 0.0f || velocity.y != 0.0f);
  Vec2 target;
  if (glides) {
    // Moves by the old velocity and then slows it: 600 points per second at dt = 1/60 moves 10
    // points and leaves about 521. The factor depends on dt, so the slowing per second does not
    // change with the frame rate.
    target = stored.position + velocity * dt;
    velocity = velocity * std::exp(-kGlideDecay * dt);
    if (velocity.x * velocity.x + velocity.y * velocity.y < kStopSpeedSquared) velocity = {};
    if (toolkit::AreaState *area = ctx.area_state(id)) area->pos = target;
  }

  auto shown = show_window(std::move(window), ctx, content);
  if (!shown) return shown;
  const toolkit::Response &response = shown->response;
  const Vec2 now = response.rect.min;
  bool dragging = false;
  if (response.dragged && primary_down) {
    // Averaging with the previous velocity evens out jerky steps: 10 points in 1/60 second
    // measures 600, and with 400 stored the result is 500. The first pass has no earlier position
    // and measures 0.
    const Vec2 measured = stored.has_motion ? (now - stored.position) * (1.0f / dt) : Vec2{};
    velocity = measured * 0.5f + stored.velocity * 0.5f;
    if (const float speed = length(velocity); speed > kMaxThrowSpeed)
      velocity = velocity * (kMaxThrowSpeed / speed);
    dragging = true;
  } else if (glides) {
    // The window did not land where the glide put it, so only this axis stops; along a screen edge
    // it can still slide on the other.
    if (std::abs(now.x - target.x) > kEdgeSlack) velocity.x = 0.0f;
    if (std::abs(now.y - target.y) > kEdgeSlack) velocity.y = 0.0f;
  } else if (!response.drag_stopped) {
    // Neither dragged nor gliding, so it rests. In the pass where a drag stops, the velocity is
    // kept instead, and the next pass glides with it.
    velocity = {};
  }

  Surface &s = registry(ctx).surfaces[layer];
  s.has_motion = true;
  s.position = now;
  s.velocity = velocity;
  s.dragging = dragging;
  if (!primary_down && (velocity.x != 0.0f || velocity.y != 0.0f)) ctx.request_repaint();
  return shown;
}

toolkit::ModalResponse show_system(toolkit::Modal modal, Context &ctx,
                                   toolkit::AddContents content) {
  modal.frame(frame(ctx));
  toolkit::ModalResponse out = modal.show(ctx, [&](Ui &ui) {
    content_style(ui);
    content(ui);
  });
  track(ctx, modal.layer());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Popups and menus

namespace {

toolkit::Frame popup_frame(const Context &ctx) {
  toolkit::Frame f = frame(ctx);
  f.inner_margin = Margin::same(4);
  return f;
}

// Looks only for the key going down and leaves the event in place, so several popups can react to
// the same press.
bool escape_pressed(const Context &ctx) {
  const auto &events = ctx.input().events();
  return std::any_of(events.begin(), events.end(), [](const toolkit::Event &e) {
    return e.kind == toolkit::EventKind::key && e.key.key == toolkit::Key::escape && e.key.pressed;
  });
}

} // namespace

// On Escape it returns before the popup is shown, which also leaves it untracked, so it fades out
// from its last copy. Popups of the fixed kind do not react to Escape here.
std::optional<InnerResponse<void>> show_system(toolkit::Popup popup, Context &ctx,
                                               toolkit::AddContents content) {
  // The toolkit closes only the top popup on Escape; a system popup closes whichever it is.
  if (popup.kind() != toolkit::Popup::Kind::fixed && escape_pressed(ctx)) {
    if (ctx.is_popup_open(popup.id())) ctx.close_popup(popup.id());
    if (popup.kind() == toolkit::Popup::Kind::flag) *popup.open_flag() = false;
    return std::nullopt;
  }
  popup.frame(popup_frame(ctx));
  auto shown = popup.show(ctx, [&](Ui &ui) {
    content_style(ui);
    content(ui);
  });
  if (shown) track(ctx, popup.layer());
  return shown;
}

// width is the outer width: the frame's margin of 4 on each side is taken off, so 200 leaves 192
// for the content, and the 8 below has to follow popup_frame's margin.
InnerResponse<void> menu_area(Context &ctx, toolkit::Id id, float x, float y, float width,
                              toolkit::AddContents content) {
  toolkit::Area area(id);
  area.order(toolkit::Order::foreground).fixed_pos({x, y});
  const toolkit::Frame f = popup_frame(ctx);
  InnerResponse<void> shown = area.show(ctx, [&](Ui &ui) {
    ui.mark_menu();
    content_style(ui);
    f.show(ui, [&](Ui &inner) {
      const float content_width = std::max(width - 8.0f, 1.0f);
      const Vec2 start = inner.cursor().min;
      Ui region =
          inner.child_ui(Rect::from_min_size(start, {content_width, INFINITY}), inner.layout());
      content(region);
      // The region has no height limit, so the height really used is measured here and reported to
      // the frame; content that added nothing counts as 0.
      const float height =
          region.min_rect().is_nothing() ? 0.0f : region.min_rect().max.y - start.y;
      inner.advance_cursor_after_rect(Rect::from_min_size(start, {content_width, height}));
    });
  });
  track(ctx, area.layer());
  return shown;
}

} // namespace ui::system_windows
