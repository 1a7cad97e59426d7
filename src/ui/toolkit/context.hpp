// The toolkit context: one per native window, used on the interface thread.
//
// A pass is begin_pass(raw input), the screens' calls, end_pass(). During a pass painters record
// shapes into a retained list per layer; end_pass runs the end-of-pass hooks, which may still
// change those lists (fade, recolour, keep colours by shape index), and only then tessellates
// every layer, in paint order, into the context's draw lists for the renderer.
//
// What lives here beyond the input: 64-bit ids, a typed temporary-data store keyed by id, per-id
// animation memory, the layer order and the areas' rectangles from the last pass (which decide
// what the pointer is over), focus, popups and modals, hover texts and widget-info events.
// Interaction uses the widget rectangles of the previous pass, so a widget that appears is
// hit one pass later.
#pragma once

#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/function_ref.hpp"
#include "ui/toolkit/id.hpp"
#include "ui/toolkit/input.hpp"
#include "ui/toolkit/shapes.hpp"
#include "ui/toolkit/style.hpp"
#include "ui/toolkit/tessellator.hpp"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

struct ImDrawList;

namespace ui::toolkit {

// Paint order of layers: every layer of an order lies above every layer of the orders before it.
enum class Order : std::uint8_t { background, middle, foreground, tooltip, debug };
inline constexpr std::size_t kOrderCount = 5;

struct LayerId {
  Order order = Order::background;
  Id id = Id::from_text("background");
  static LayerId background() { return {}; }
  static LayerId debug() { return {Order::debug, Id::from_text("debug")}; }
  friend bool operator==(const LayerId &, const LayerId &) = default;
};

struct Sense {
  bool click = false;
  bool drag = false;
  bool focusable = false;
  static constexpr Sense hover() { return {}; }
  static constexpr Sense click_only() { return {true, false, true}; }
  static constexpr Sense drag_only() { return {false, true, true}; }
  static constexpr Sense click_and_drag() { return {true, true, true}; }
  bool interactive() const { return click || drag; }
};

enum class WidgetType : std::uint8_t {
  label,
  button,
  checkbox,
  radio_button,
  selectable_label,
  combo_box,
  slider,
  text_edit,
  window,
  other
};

struct WidgetInfo {
  WidgetType type = WidgetType::other;
  bool enabled = true;
  std::string label;
  std::optional<std::string> current_text_value;
  std::optional<bool> selected;
  std::optional<double> value;
};

enum class WidgetEventKind : std::uint8_t { clicked, double_clicked, focus_gained, value_changed };

struct WidgetEvent {
  WidgetEventKind kind = WidgetEventKind::clicked;
  WidgetInfo info;
};

class Context;

// What an interaction gave this pass.
struct Response {
  Context *ctx = nullptr;
  LayerId layer;
  Id id = Id::from_value(0);
  Rect rect;
  Rect interact_rect; // rect within the clip
  Sense sense;
  bool enabled = true;
  bool contains_pointer = false; // the pointer is over it and over nothing above it
  bool hovered = false;          // and nothing else holds the pointer
  bool clicked = false;          // the primary button, or Enter/Space while focused
  bool secondary_clicked = false;
  bool double_clicked = false;
  bool is_pointer_button_down_on = false;
  bool drag_started = false;
  bool dragged = false;
  bool drag_stopped = false;
  Vec2 drag_delta;
  bool has_focus = false;
  bool gained_focus = false;
  bool changed = false;

  // Shows text near the pointer while hovered.
  Response &on_hover_text(std::string_view text);
  // Reports what happened to the widget to the pass's widget-info events.
  Response &widget_info(FunctionRef<WidgetInfo()> make);
  void mark_changed() { changed = true; }
  void request_focus() const;
  // Unions two responses (a widget made of parts).
  Response united(const Response &other) const;
};

// A place in a layer's shape list.
struct ShapeIdx {
  LayerId layer;
  std::size_t index = 0;
};

class Painter {
public:
  Painter(Context &ctx, LayerId layer, Rect clip);

  Context &ctx() const { return *ctx_; }
  LayerId layer() const { return layer_; }
  const Rect &clip_rect() const { return clip_; }
  float opacity() const { return opacity_; }
  void set_layer(LayerId layer) { layer_ = layer; }
  void set_clip_rect(Rect clip) { clip_ = clip; }
  void set_opacity(float opacity);
  void multiply_opacity(float factor);
  // A painter for the same layer clipped to the intersection with rect.
  Painter with_clip_rect(Rect rect) const;
  bool is_visible() const { return opacity_ > 0.0f; }

  ShapeIdx add(const Shape &shape); // reuses the slot's buffers from the last pass
  ShapeIdx add(Shape &&shape);
  void extend(std::span<const Shape> shapes);
  // Keeps a place for a shape that is only known after what is painted above it.
  ShapeIdx add_placeholder() { return add(NoShape{}); }
  void set(ShapeIdx idx, Shape shape);
  // A mesh to fill in place: its buffers are the slot's from the last pass, so a mesh built anew
  // every pass allocates nothing. The painter's opacity is not applied to what the caller puts
  // in; multiply by opacity() where it matters.
  MeshShape &add_mesh(TextureId texture = 0);

  ShapeIdx rect(RectShape shape) { return add(std::move(shape)); }
  ShapeIdx rect_filled(Rect rect, CornerRadius radius, Color32 fill);
  ShapeIdx rect_stroke(Rect rect, CornerRadius radius, Stroke stroke,
                       StrokeKind kind = StrokeKind::inside);
  ShapeIdx circle_filled(Vec2 center, float radius, Color32 fill);
  ShapeIdx circle_stroke(Vec2 center, float radius, Stroke stroke);
  ShapeIdx line_segment(Vec2 a, Vec2 b, Stroke stroke);
  ShapeIdx hline(float x0, float x1, float y, Stroke stroke) {
    return line_segment({x0, y}, {x1, y}, stroke);
  }
  ShapeIdx vline(float x, float y0, float y1, Stroke stroke) {
    return line_segment({x, y0}, {x, y1}, stroke);
  }
  ShapeIdx galley(Vec2 pos, std::shared_ptr<const Galley> galley, Color32 fallback_color);
  // Lays out and paints text; anchor (0..1 each way) is the point of the text placed at pos. A
  // text laid out before comes from the cache without allocating.
  Rect text(Vec2 pos, Vec2 anchor, std::string_view text, const FontId &font, Color32 color);
  ShapeIdx callback(Rect rect, std::shared_ptr<PaintCallback> callback);

private:
  void fade(Shape &shape) const;
  ClippedShape &next_slot();
  Context *ctx_;
  LayerId layer_;
  Rect clip_;
  float opacity_ = 1.0f;
};

// Per-id memory of the containers: where an area was and how large, last pass.
struct AreaState {
  Vec2 pos;
  Vec2 size;
  bool interactable = true;
  std::uint64_t last_pass = 0;
  Rect rect() const { return Rect::from_min_size(pos, size); }
};

enum class PopupCloseBehavior : std::uint8_t {
  close_on_click,         // any click after it opened, inside too (menus)
  close_on_click_outside, // a click outside it and its sub-menus
  ignore_clicks,          // only Escape or the code closes it
};

struct PassOutput {
  std::optional<double> repaint_after; // seconds; 0 asks for the next pass at once
  std::vector<WidgetEvent> events;
  std::optional<std::string> copied_text; // for the system clipboard
  std::optional<Rect> text_input_rect;    // the focused text field's caret, for the input method
  // The pointer's shape: the last one a widget asked for.
  CursorIcon cursor_icon = CursorIcon::default_arrow;
};

class Context {
public:
  explicit Context(FontDefinitions fonts = FontDefinitions::default_definitions());
  ~Context();
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;

  // -------------------------------------------------------------------------------------------
  // Passes
  void begin_pass(const RawInput &input);
  // Runs the hooks, tessellates and returns what the pass asks of the shell.
  const PassOutput &end_pass();
  bool in_pass() const { return in_pass_; }
  std::uint64_t cumulative_pass_nr() const { return pass_nr_; }

  // Named hooks that run at every end of pass, in the order added, before tessellation. Adding
  // a name that exists replaces its hook.
  using EndPassHook = std::function<void(Context &)>;
  void set_end_pass_hook(std::string name, EndPassHook hook);
  void remove_end_pass_hook(std::string_view name);

  // -------------------------------------------------------------------------------------------
  // Input and time
  const InputState &input() const { return input_; }
  InputState &input_mut() { return input_; }
  Rect screen_rect() const { return input_.screen_rect; }
  float pixels_per_point() const { return input_.pixels_per_point; }
  void request_repaint() { request_repaint_after(0.0); }
  void request_repaint_after(double seconds);

  // -------------------------------------------------------------------------------------------
  // Style and text
  const Style &style() const { return style_; }
  void set_style(Style style) { style_ = std::move(style); }
  void set_visuals(Visuals visuals) { style_.visuals = std::move(visuals); }
  Fonts &fonts() { return *fonts_; }

  // -------------------------------------------------------------------------------------------
  // Temporary data, keyed by id and type; values stay until removed.
  template <class T> T *get_temp(Id id) {
    auto found = data_.find(data_key<T>(id));
    return found == data_.end() ? nullptr : std::any_cast<T>(&found->second);
  }
  template <class T> void insert_temp(Id id, T value) {
    data_.insert_or_assign(data_key<T>(id), std::any(std::move(value)));
  }
  template <class T> T &get_temp_or_default(Id id) {
    auto [it, inserted] = data_.try_emplace(data_key<T>(id));
    if (inserted || !it->second.has_value()) it->second = T{};
    return *std::any_cast<T>(&it->second);
  }
  template <class T> void remove_temp(Id id) { data_.erase(data_key<T>(id)); }
  std::size_t temp_count() const { return data_.size(); }

  // -------------------------------------------------------------------------------------------
  // Animation memory. The first sighting of an id returns the target; later calls move linearly
  // towards a new target over `seconds` of input time, and ask for repaints while they move.
  float animate_bool(Id id, bool target);
  float animate_bool_with_time(Id id, bool target, float seconds);
  float animate_value_with_time(Id id, float target, float seconds);
  void clear_animations() { animations_.clear(); }

  // -------------------------------------------------------------------------------------------
  // Layers and painting
  Painter layer_painter(LayerId layer);
  std::vector<ClippedShape> &layer_shapes(LayerId layer);
  const std::vector<ClippedShape> *find_layer_shapes(LayerId layer) const;
  // The shapes a layer received so far this pass (its list may hold last pass's past them).
  std::size_t layer_shape_count(LayerId layer) const;
  // Every layer painted this pass, bottom first (set at the start of end_pass, for the hooks;
  // layers the hooks paint on are added after them).
  std::span<const LayerId> layers_in_paint_order() const { return paint_order_; }
  void move_to_top(LayerId layer);
  // The topmost interactable layer under pos, from the areas of the last pass.
  std::optional<LayerId> layer_at(Vec2 pos) const;
  // Registers this pass's rectangle of an area's layer, which the next pass hit-tests.
  void set_layer_rect(LayerId layer, Rect rect, bool interactable);

  // After end_pass: the tessellated draw lists in paint order, and one layer's.
  std::span<ImDrawList *const> draw_lists() const;
  const ImDrawList *draw_list(LayerId layer) const;
  void set_tessellation_texture(TextureId atlas_texture) { atlas_texture_ = atlas_texture; }
  void set_callback_sink(CallbackSink sink) { callback_sink_ = std::move(sink); }
  void set_anti_alias(bool on) { anti_alias_ = on; }
  // Whether the pass is drawn by a window renderer, which draws `CompositedMeshes` shapes; other
  // hosts drop callback shapes, so painters paint such meshes themselves there.
  void set_composites_meshes(bool on) { composites_meshes_ = on; }
  bool composites_meshes() const { return composites_meshes_; }

  // -------------------------------------------------------------------------------------------
  // Interaction
  Response interact(LayerId layer, Rect clip, Rect rect, Id id, Sense sense, bool enabled = true);
  bool is_being_dragged(Id id) const { return active_ == id && active_dragging_; }
  std::optional<Id> active_id() const { return active_; }
  bool pointer_over_area() const;

  // Focus
  std::optional<Id> focused() const { return focused_; }
  bool has_focus(Id id) const { return focused_ == id; }
  void request_focus(Id id) { focus_request_ = id; }
  void surrender_focus(Id id) {
    if (focused_ == id) focused_.reset();
  }
  // The focused widget keeps Tab and Shift+Tab for itself in the next pass (a multi-line editor
  // that indents).
  void lock_focus(Id id) {
    if (focused_ == id) focus_locked_ = id;
  }

  // Text for the system clipboard, and the caret for the input method, handed to the shell.
  void copy_text(std::string text) { output_.copied_text = std::move(text); }
  void set_text_input_rect(Rect rect) { output_.text_input_rect = rect; }
  // The focused text field's caret so far in this pass.
  const std::optional<Rect> &text_input_rect() const { return output_.text_input_rect; }
  // The pointer's shape for this pass; the default arrow unless a widget under it asks.
  void set_cursor_icon(CursorIcon icon) { output_.cursor_icon = icon; }

  // Hover texts and widget-info events
  void show_hover_text(std::string_view text);
  void push_widget_event(WidgetEvent event) { output_.events.push_back(std::move(event)); }

  // -------------------------------------------------------------------------------------------
  // Areas, popups and modals (the containers use these)
  AreaState *area_state(Id id);
  AreaState &area_state_or_insert(Id id, Vec2 pos);
  bool area_first_shown(Id id) const; // not shown in the last pass

  bool is_popup_open(Id id) const;
  bool any_popup_open() const { return !popups_.empty(); }
  // Open, and opened from inside another popup's content.
  bool is_sub_menu(Id id) const;
  // Opens a popup on top; from inside another popup's content it becomes that popup's sub-menu
  // (replacing its other sub-menus), and otherwise, when exclusive, every other popup closes.
  void open_popup(Id id, bool exclusive = true);
  void close_popup(Id id); // and its sub-menus
  void close_all_popups() { popups_.clear(); }
  void toggle_popup(Id id);
  std::optional<Id> top_popup() const;
  // The containers call these around a popup's content.
  void begin_popup_content(Id id);
  void end_popup_content(Id id);
  std::optional<Id> current_popup() const;
  // Applies a popup's close rule for this pass; true when it closed.
  bool apply_popup_close_rule(Id id, PopupCloseBehavior behavior, Rect popup_rect);

  void register_modal(LayerId layer);
  // The modal layer above every other shown modal (from the last pass's order).
  std::optional<LayerId> top_modal_layer() const;
  bool is_top_modal(LayerId layer) const { return top_modal_layer() == layer; }

private:
  template <class T> static std::uint64_t data_key(Id id) {
    return id.with(static_cast<std::uint64_t>(std::type_index(typeid(T)).hash_code())).value();
  }

  struct LayerRecord {
    LayerId id;
    std::vector<ClippedShape> shapes;
    // Shapes of this pass; the ones past it are last pass's, kept so their buffers are reused.
    std::size_t used = 0;
    std::uint64_t last_pass = 0;
    Rect rect = Rect::nothing();
    Rect previous_rect = Rect::nothing();
    bool interactable = false;
    bool previous_interactable = false;
    std::unique_ptr<ImDrawList> list;
  };
  struct WidgetRect {
    Id id;
    LayerId layer;
    Rect rect;
    Sense sense;
    bool enabled;
  };
  struct ValueAnimation {
    float from = 0;
    float to = 0;
    double toggle_time = -1e300;
  };
  struct PopupEntry {
    Id id;
    std::optional<Id> parent;
    std::uint64_t opened_pass = 0;
    std::uint64_t shown_pass = 0;
    Rect rect = Rect::nothing();
  };
  struct DrawShared;

  LayerRecord &record(LayerId layer);
  ClippedShape &next_shape_slot(LayerId layer);
  friend class Painter;
  const LayerRecord *find_record(LayerId layer) const;
  void hit_test();
  void update_focus();
  void close_popups_with_escape();
  void paint_hover_text();
  void collect_paint_order();
  void tessellate_layers();

  bool in_pass_ = false;
  std::uint64_t pass_nr_ = 0;
  InputState input_;
  Style style_;
  std::unique_ptr<Fonts> fonts_;
  std::unordered_map<std::uint64_t, std::any> data_;
  std::unordered_map<std::uint64_t, ValueAnimation> animations_;

  std::vector<LayerRecord> layers_;
  std::size_t last_record_ = 0;
  std::array<std::vector<LayerId>, kOrderCount> order_; // bottom first within each order
  std::vector<LayerId> paint_order_;

  std::vector<WidgetRect> widgets_;          // this pass
  std::vector<WidgetRect> previous_widgets_; // last pass, for hit-testing
  std::optional<Id> hit_;                    // the interactive widget under the pointer
  std::optional<LayerId> hit_layer_;
  std::optional<Id> active_; // pressed on, until released
  bool active_dragging_ = false;
  std::optional<Id> clicked_;           // released over this pass
  std::optional<Id> secondary_clicked_; // likewise, the secondary button
  std::optional<Id> secondary_target_;  // under the pointer when the secondary button went down
  bool drag_started_now_ = false;

  std::optional<Id> focused_;
  std::optional<Id> focus_request_;
  std::optional<Id> focus_locked_; // asked for in the last pass, read by the next
  std::optional<Id> gained_focus_;
  std::vector<Id> focusable_;          // this pass, in order
  std::vector<Id> previous_focusable_; // last pass
  int tab_move_ = 0;

  bool popup_descends_from(const PopupEntry &entry, Id ancestor) const;

  std::vector<PopupEntry> popups_; // open, bottom first; a sub-menu lies above its parent
  std::vector<Id> popup_content_stack_;
  std::vector<LayerId> modals_;          // this pass
  std::vector<LayerId> previous_modals_; // last pass

  std::string hover_text_;
  bool has_hover_text_ = false;
  Vec2 hover_pos_;

  std::unordered_map<std::uint64_t, AreaState> areas_;

  std::vector<std::pair<std::string, EndPassHook>> hooks_;
  PassOutput output_;
  bool repaint_now_ = false;
  bool previous_repaint_now_ = false;

  std::unique_ptr<DrawShared> draw_shared_;
  Tessellator tessellator_;
  std::vector<ImDrawList *> draw_lists_;
  TextureId atlas_texture_ = 1;
  CallbackSink callback_sink_;
  bool anti_alias_ = true;
  bool composites_meshes_ = false;
};

} // namespace ui::toolkit
