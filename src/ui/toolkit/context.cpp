/*
 * Runs one immediate-mode pass over a set of layers and turns the result into ImGui draw lists.
 * begin_pass takes the raw input and settles hits, clicks, drags and focus against the widgets and
 * layer rectangles of the pass before, because this pass's do not exist yet. Widget code then
 * calls interact, which reads those answers and records the widget for the next pass, while
 * painters append shapes to layers. end_pass fixes the paint order, runs the hooks and
 * tessellates. Layers and popups live on by being shown again: pass numbers tell which have gone
 * stale.
 */
#include "ui/toolkit/context.hpp"

#include "ui/toolkit/galley.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ui::toolkit {

// Lets the layers' draw lists be built without an ImGui context. Each ImDrawList keeps a pointer
// to this data, so it sits on the heap at a fixed address.
struct Context::DrawShared {
  ImDrawListSharedData data;
  DrawShared() {
    // Large enough to cut nothing by itself; the clip of each shape travels with it as
    // ClippedShape::clip_rect.
    data.ClipRectFullscreen = ImVec4(-1e7f, -1e7f, 1e7f, 1e7f);
    // A list starts each frame with these flags. With 16-bit indices this one lets a list go
    // beyond 65536 vertices by starting a new command with a vertex offset, which the renderer has
    // to honour.
    data.InitialFlags = ImDrawListFlags_AllowVtxOffset;
  }
};

Context::Context(FontDefinitions fonts)
    : fonts_(std::make_unique<Fonts>(std::move(fonts))),
      draw_shared_(std::make_unique<DrawShared>()) {}

// Defined here because destroying the unique_ptr to DrawShared needs the complete type.
Context::~Context() = default;

// ---------------------------------------------------------------------------------------------
// Passes

void Context::begin_pass(const RawInput &raw) {
  // A pass left open is finished first, so its hooks run and its button state is released before
  // new input arrives.
  if (in_pass_) end_pass();
  in_pass_ = true;
  ++pass_nr_;
  input_.begin(raw, previous_repaint_now_);
  output_.events.clear();
  output_.repaint_after.reset();
  output_.copied_text.reset();
  output_.text_input_rect.reset();
  output_.cursor_icon = CursorIcon::default_arrow;
  repaint_now_ = false;
  fonts_->begin_frame(input_.pixels_per_point);

  // Layers not painted in the last pass are forgotten; the rest start empty.
  std::erase_if(layers_, [this](const LayerRecord &r) { return r.last_pass + 1 < pass_nr_; });
  // Must follow the removal of the records: a layer id leaves its order list exactly when its
  // record is gone.
  for (auto &order : order_)
    std::erase_if(order, [this](const LayerId &l) { return find_record(l) == nullptr; });
  // Last pass's rectangle is kept for hit testing while this pass's is gathered from nothing. Only
  // `used` goes to zero; the old shapes stay in their slots so that their buffers can be written
  // over.
  for (LayerRecord &r : layers_) {
    r.previous_rect = r.rect;
    r.previous_interactable = r.interactable;
    r.rect = Rect::nothing();
    r.interactable = false;
    r.used = 0;
  }
  // Touched every pass, so the background layer never goes stale and covers the whole screen even
  // if nobody paints on it.
  record(LayerId::background());
  set_layer_rect(LayerId::background(), input_.screen_rect, true);

  // Swapping and then clearing keeps last pass's list for hit testing and reuses the older list's
  // storage for this pass.
  previous_widgets_.swap(widgets_);
  widgets_.clear();
  previous_focusable_.swap(focusable_);
  focusable_.clear();
  previous_modals_.swap(modals_);
  modals_.clear();
  has_hover_text_ = false;
  popup_content_stack_.clear();
  // A popup whose code stopped showing it is closed.
  std::erase_if(popups_, [this](const PopupEntry &p) {
    // A popup may miss the rest of the pass that opened it. One last shown in pass 10 is kept at
    // the start of 11 (10 + 1 < 11 is false) and dropped at the start of 12.
    return p.opened_pass + 1 < pass_nr_ && p.shown_pass + 1 < pass_nr_;
  });

  // The order matters: focus follows the widget found by the hit test.
  hit_test();
  update_focus();
  close_popups_with_escape();
}

// Finds the topmost layer under the pointer, then the widget in it that was added last, since
// later widgets lie over earlier ones. Disabled and non-interactive widgets are stepped over, so
// an enabled one beneath them in the same layer can be hit.
void Context::hit_test() {
  hit_.reset();
  hit_layer_.reset();
  clicked_.reset();
  secondary_clicked_.reset();
  drag_started_now_ = false;
  if (input_.pointer) {
    hit_layer_ = layer_at(*input_.pointer);
    for (auto w = previous_widgets_.rbegin(); w != previous_widgets_.rend(); ++w) {
      if (w->layer == *hit_layer_ && w->enabled && w->sense.interactive() &&
          w->rect.contains(*input_.pointer)) {
        hit_ = w->id;
        break;
      }
    }
  }
  if (input_.button_pressed(PointerButton::primary)) {
    // A press over nothing stores an empty value, so a drag or click cannot go to the widget
    // pressed before.
    active_ = hit_;
    active_dragging_ = false;
  }
  if (input_.button_pressed(PointerButton::secondary)) secondary_target_ = hit_;
  // Once set, dragging lasts until the button is up, even if the pointer comes back to where it
  // started; drag_started_now_ is true for this one pass.
  if (active_ && input_.button_down(PointerButton::primary) && !active_dragging_ &&
      input_.is_decidedly_dragging()) {
    active_dragging_ = true;
    drag_started_now_ = true;
  }
  // A click needs press and release over the same widget with no drag between. This works on the
  // release pass because active_ is cleared only in end_pass.
  if (input_.button_clicked(PointerButton::primary) && active_ && hit_ == active_ &&
      !active_dragging_)
    clicked_ = active_;
  if (input_.button_clicked(PointerButton::secondary) && secondary_target_ &&
      hit_ == secondary_target_)
    secondary_clicked_ = secondary_target_;
}

// Settles the focus in rising priority: a primary press, then an explicit request, then Tab moving
// on from whichever widget that left focused.
void Context::update_focus() {
  gained_focus_.reset();
  const std::optional<Id> before = focused_;
  if (input_.button_pressed(PointerButton::primary)) {
    // A press gives focus to a focusable widget and takes it from everything else.
    focused_.reset();
    if (hit_) {
      for (const WidgetRect &w : previous_widgets_)
        if (w.id == *hit_ && w.sense.focusable) focused_ = hit_;
    }
  }
  if (focus_request_) {
    focused_ = focus_request_;
    focus_request_.reset();
  }
  // The lock was asked for in the last pass, by the widget that had the focus then.
  const bool tab_locked = focused_ && std::exchange(focus_locked_, std::nullopt) == focused_;
  // Tab walks last pass's focusable widgets in the order they were added. The key is consumed so
  // that widgets in this pass do not see it too.
  if (input_.key_pressed(Key::tab) && !previous_focusable_.empty() && !tab_locked) {
    input_.consume_key(Key::tab);
    const auto n = static_cast<long>(previous_focusable_.size());
    long at = -1;
    for (long i = 0; i < n; ++i)
      if (focused_ == previous_focusable_[static_cast<std::size_t>(i)]) at = i;
    const long step = input_.modifiers.shift ? -1 : 1;
    // Adding n before the second remainder keeps the index positive: with n = 3, Shift+Tab from 0
    // gives (-1 + 3) % 3 = 2, and Tab from 2 gives 0. With nothing focused, Tab starts at the
    // first widget and Shift+Tab at the last.
    const long next = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
    focused_ = previous_focusable_[static_cast<std::size_t>(next)];
  }
  // Set only when the focus moves to another widget, so asking again for the focused one reports
  // no gain.
  if (focused_ && focused_ != before) gained_focus_ = focused_;
}

void Context::close_popups_with_escape() {
  if (popups_.empty() || !input_.key_pressed(Key::escape)) return;
  // Consumed so that code later in the pass does not act on the same Escape and close something
  // else as well.
  input_.consume_key(Key::escape);
  // Sub-menus are pushed after their parents, so the last entry has no descendants to close with
  // it.
  popups_.pop_back();
}

// Called outside a pass, it does nothing and returns the last output again.
const PassOutput &Context::end_pass() {
  if (!in_pass_) return output_;
  // Comes before the shapes are trimmed and the order is collected, because it adds a layer of its
  // own.
  paint_hover_text();

  // Released only now, after the widgets ran, so that the pass with the release can still report a
  // click or drag_stopped to the active widget.
  if (!input_.button_down(PointerButton::primary)) {
    active_.reset();
    active_dragging_ = false;
  }
  if (!input_.button_down(PointerButton::secondary)) secondary_target_.reset();

  // Drops slots left from a longer last pass; without this, shapes no longer painted would show up
  // again. Afterwards size equals `used`, so a hook's shapes are appended normally.
  for (LayerRecord &r : layers_)
    r.shapes.resize(r.used);
  collect_paint_order();
  for (auto &[name, hook] : hooks_)
    hook(*this);
  // A hook may paint on a layer nobody painted this pass (a surface fading out): it is drawn in
  // its place among the others.
  if (!hooks_.empty()) collect_paint_order();
  tessellate_layers();

  in_pass_ = false;
  // Handed to the input at the next begin_pass.
  previous_repaint_now_ = repaint_now_;
  return output_;
}

// Lists layers from bottom to top: by order first, then by position within the order. A record may
// outlive its last painting by one pass, so the ones not touched this pass are left out.
void Context::collect_paint_order() {
  paint_order_.clear();
  for (const auto &order : order_)
    for (const LayerId &l : order)
      if (const LayerRecord *r = find_record(l); r != nullptr && r->last_pass == pass_nr_)
        paint_order_.push_back(l);
}

void Context::set_end_pass_hook(std::string name, EndPassHook hook) {
  for (auto &[n, h] : hooks_)
    if (n == name) {
      // Replaced in place, so a hook set again under its name keeps its turn among the others.
      h = std::move(hook);
      return;
    }
  hooks_.emplace_back(std::move(name), std::move(hook));
}

void Context::remove_end_pass_hook(std::string_view name) {
  std::erase_if(hooks_, [name](const auto &entry) { return entry.first == name; });
}

// The earliest request of the pass wins: 0.5 and then 0.2 leaves 0.2. Negative, infinite and NaN
// delays count as 0, an immediate repaint.
void Context::request_repaint_after(double seconds) {
  const double s = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
  output_.repaint_after = output_.repaint_after ? std::min(*output_.repaint_after, s) : s;
  if (s == 0.0) repaint_now_ = true;
}

// ---------------------------------------------------------------------------------------------
// Tessellation

void Context::tessellate_layers() {
  draw_lists_.clear();
  TessellationOptions options;
  options.pixels_per_point = input_.pixels_per_point;
  options.atlas_texture = atlas_texture_;
  const TextureAtlas &atlas = fonts_->atlas();
  options.atlas_size = {static_cast<float>(atlas.width()), static_cast<float>(atlas.height())};
  options.white_uv = atlas.white_uv();
  options.anti_alias = anti_alias_;
  // A null sink tells the tessellator that no callback handler is set.
  const CallbackSink *sink = callback_sink_ ? &callback_sink_ : nullptr;
  for (const LayerId &l : paint_order_) {
    LayerRecord &r = record(l);
    // Made once per layer and reset each pass, which keeps the capacity of its vertex and index
    // buffers.
    if (!r.list) r.list = std::make_unique<ImDrawList>(&draw_shared_->data);
    r.list->_ResetForNewFrame();
    tessellator_.begin(*r.list, options, sink);
    for (const ClippedShape &s : r.shapes)
      tessellator_.add(s);
    tessellator_.end();
    // A reset ImDrawList already holds one empty command, so a non-empty CmdBuffer does not prove
    // there is something to draw. A lone command counts only if it has elements or a callback.
    if (!r.list->CmdBuffer.empty() &&
        (r.list->CmdBuffer.back().ElemCount > 0 || r.list->CmdBuffer.size() > 1 ||
         r.list->CmdBuffer.back().UserCallback != nullptr))
      draw_lists_.push_back(r.list.get());
  }
}

// The pointers do not own the lists. They go stale when the next pass forgets a layer, so draw
// with them before begin_pass is called again.
std::span<ImDrawList *const> Context::draw_lists() const { return draw_lists_; }

// Null for an unknown layer and for one not tessellated yet.
const ImDrawList *Context::draw_list(LayerId layer) const {
  const LayerRecord *r = find_record(layer);
  return r == nullptr ? nullptr : r->list.get();
}

// ---------------------------------------------------------------------------------------------
// Layers

Context::LayerRecord &Context::record(LayerId layer) {
  // Painters add to one layer many times in a row.
  if (last_record_ < layers_.size() && layers_[last_record_].id == layer) {
    // Looking a layer up through record also marks it as painted this pass, which keeps it alive
    // and in the paint order. The cached index can be stale after layers are removed, hence the
    // check of both range and id.
    layers_[last_record_].last_pass = pass_nr_;
    return layers_[last_record_];
  }
  for (std::size_t i = 0; i < layers_.size(); ++i)
    if (layers_[i].id == layer) {
      layers_[i].last_pass = pass_nr_;
      last_record_ = i;
      return layers_[i];
    }
  last_record_ = layers_.size();
  LayerRecord &r = layers_.emplace_back();
  r.id = layer;
  r.last_pass = pass_nr_;
  order_[static_cast<std::size_t>(layer.order)].push_back(layer); // new layers go on top
  return r;
}

// Unlike record, this neither creates the layer nor marks it as painted, so merely looking does
// not keep it alive.
const Context::LayerRecord *Context::find_record(LayerId layer) const {
  for (const LayerRecord &r : layers_)
    if (r.id == layer) return &r;
  return nullptr;
}

std::vector<ClippedShape> &Context::layer_shapes(LayerId layer) {
  LayerRecord &r = record(layer);
  r.shapes.resize(r.used); // whoever looks sees this pass's shapes only
  return r.shapes;
}

// The slot may still hold last pass's shape, so the caller has to set both the shape and the clip
// rectangle.
ClippedShape &Context::next_shape_slot(LayerId layer) {
  LayerRecord &r = record(layer);
  if (r.used == r.shapes.size()) r.shapes.emplace_back();
  return r.shapes[r.used++];
}

const std::vector<ClippedShape> *Context::find_layer_shapes(LayerId layer) const {
  const LayerRecord *r = find_record(layer);
  return r == nullptr ? nullptr : &r->shapes;
}

std::size_t Context::layer_shape_count(LayerId layer) const {
  const LayerRecord *r = find_record(layer);
  return r == nullptr ? 0 : std::min(r->used, r->shapes.size());
}

Painter Context::layer_painter(LayerId layer) {
  // Marks the layer as painted even if the painter adds nothing.
  record(layer);
  return Painter(*this, layer, Rect::everything());
}

void Context::move_to_top(LayerId layer) {
  auto &order = order_[static_cast<std::size_t>(layer.order)];
  const auto found = std::find(order.begin(), order.end(), layer);
  if (found == order.end() || found + 1 == order.end()) return;
  // The others keep their relative order: moving A in [A, B, C] gives [B, C, A].
  std::rotate(found, found + 1, order.end());
}

// Searches from the top down using last pass's rectangles. Layers that were not interactable let
// the pointer through, and the background is the fallback, so the result is never empty.
std::optional<LayerId> Context::layer_at(Vec2 pos) const {
  for (auto order = order_.rbegin(); order != order_.rend(); ++order)
    for (auto l = order->rbegin(); l != order->rend(); ++l) {
      const LayerRecord *r = find_record(*l);
      if (r != nullptr && r->previous_interactable && r->previous_rect.contains(pos)) return *l;
    }
  return LayerId::background();
}

// Several calls in one pass add up: the rectangle grows to hold them all, and one interactable
// call is enough for the layer.
void Context::set_layer_rect(LayerId layer, Rect rect, bool interactable) {
  LayerRecord &r = record(layer);
  r.rect = r.rect.is_nothing() ? rect : r.rect.united(rect);
  r.interactable = r.interactable || interactable;
}

bool Context::pointer_over_area() const {
  return hit_layer_.has_value() && !(*hit_layer_ == LayerId::background());
}

// ---------------------------------------------------------------------------------------------
// Interaction

Response Context::interact(LayerId layer, Rect clip, Rect rect, Id id, Sense sense, bool enabled) {
  Response r;
  r.ctx = this;
  r.layer = layer;
  r.id = id;
  r.rect = rect;
  // Hits count only on the visible part, so a widget scrolled out of its clip cannot be clicked
  // there.
  r.interact_rect = rect.intersected(clip);
  r.sense = sense;
  r.enabled = enabled;
  // Recorded for the next pass's hit test, so a new widget cannot be clicked in its first pass.
  if (sense.interactive() && r.interact_rect.is_positive())
    widgets_.push_back({id, layer, r.interact_rect, sense, enabled});
  // Does not depend on the clipped area, so Tab can also reach widgets that are scrolled out of
  // view.
  if (sense.focusable && enabled) focusable_.push_back(id);

  // A non-interactive widget contains the pointer even with a button on top of it, so a panel
  // still knows the pointer is inside. An interactive one must be the hit, unless nothing was hit,
  // as when it is new this pass.
  const auto &p = input_.pointer;
  r.contains_pointer = p && r.interact_rect.is_positive() && r.interact_rect.contains(*p) &&
                       hit_layer_ == layer && (!sense.interactive() || !hit_ || hit_ == id);
  // A disabled widget still reports hovering, which hover text relies on, but gets no click, focus
  // or drag.
  if (!enabled) {
    r.hovered = r.contains_pointer && !active_;
    return r;
  }
  // While a widget is held down, only that widget can be hovered, so dragging across others does
  // not light them up.
  r.hovered = r.contains_pointer && (!active_ || active_ == id);
  r.is_pointer_button_down_on = active_ == id && input_.button_down(PointerButton::primary);
  r.has_focus = focused_ == id;
  r.gained_focus = gained_focus_ == id;
  if (sense.click) {
    r.clicked = clicked_ == id;
    r.secondary_clicked = secondary_clicked_ == id;
    r.double_clicked = r.clicked && input_.button_double_clicked(PointerButton::primary);
    // Keyboard activation of the focused widget.
    if (r.has_focus && (input_.key_pressed(Key::enter) || input_.key_pressed(Key::space))) {
      // Both keys are consumed so that one press activates one widget.
      input_.consume_key(Key::enter);
      input_.consume_key(Key::space);
      r.clicked = true;
    }
  }
  // active_ outlives the release until end_pass, so drag_stopped is seen here in the pass where
  // the button goes up.
  if (sense.drag && active_ == id && active_dragging_) {
    r.drag_started = drag_started_now_;
    r.dragged = input_.button_down(PointerButton::primary);
    r.drag_stopped = input_.button_released(PointerButton::primary);
    r.drag_delta = input_.pointer_delta;
  }
  return r;
}

Response &Response::on_hover_text(std::string_view text) {
  if (ctx != nullptr && hovered && !is_pointer_button_down_on) ctx->show_hover_text(text);
  return *this;
}

// Reports at most one event, the first that applies in this order: a double click also sets
// clicked, yet is sent as double_clicked only. `make` runs only when there is an event, so
// describing an idle widget costs nothing.
Response &Response::widget_info(FunctionRef<WidgetInfo()> make) {
  if (ctx == nullptr) return *this;
  std::optional<WidgetEventKind> kind;
  if (gained_focus)
    kind = WidgetEventKind::focus_gained;
  else if (double_clicked)
    kind = WidgetEventKind::double_clicked;
  else if (clicked)
    kind = WidgetEventKind::clicked;
  else if (changed)
    kind = WidgetEventKind::value_changed;
  if (kind) ctx->push_widget_event({*kind, make()});
  return *this;
}

void Response::request_focus() const {
  if (ctx != nullptr) ctx->request_focus(id);
}

// The flags are joined with "or" and the rectangles grow to hold both; id, layer, sense, enabled
// and drag_delta stay those of the left side.
Response Response::united(const Response &o) const {
  Response r = *this;
  r.rect = rect.united(o.rect);
  r.interact_rect = interact_rect.united(o.interact_rect);
  r.contains_pointer = contains_pointer || o.contains_pointer;
  r.hovered = hovered || o.hovered;
  r.clicked = clicked || o.clicked;
  r.secondary_clicked = secondary_clicked || o.secondary_clicked;
  r.double_clicked = double_clicked || o.double_clicked;
  r.is_pointer_button_down_on = is_pointer_button_down_on || o.is_pointer_button_down_on;
  r.drag_started = drag_started || o.drag_started;
  r.dragged = dragged || o.dragged;
  r.drag_stopped = drag_stopped || o.drag_stopped;
  r.has_focus = has_focus || o.has_focus;
  r.gained_focus = gained_focus || o.gained_focus;
  r.changed = changed || o.changed;
  return r;
}

// Only stored here and painted in end_pass. A later call in the same pass replaces the text, so
// one hover text shows at a time.
void Context::show_hover_text(std::string_view text) {
  hover_text_.assign(text);
  has_hover_text_ = true;
  if (input_.pointer) hover_pos_ = *input_.pointer;
}

void Context::paint_hover_text() {
  if (!has_hover_text_) return;
  const LayerId layer{Order::tooltip, Id::from_text("hover-text")};
  const Style &st = style_;
  auto galley = fonts_->layout_text(hover_text_, st.font(TextStyle::body), st.visuals.text_color(),
                                    st.spacing.tooltip_width);
  const Margin m = st.spacing.menu_margin;
  const Vec2 size = galley->size() + m.sum();
  Vec2 pos = hover_pos_ + Vec2{16, 16};
  const Rect screen = input_.screen_rect;
  // On a screen from 0 to 800 with a box 200 wide, a pointer at 750 asks for 766 and gets 600. The
  // outer max comes last so that a box wider than the screen keeps its left edge visible.
  pos.x = std::max(std::min(pos.x, screen.max.x - size.x), screen.min.x);
  pos.y = std::max(std::min(pos.y, screen.max.y - size.y), screen.min.y);
  const Rect rect = Rect::from_min_size(pos, size);
  Painter painter = layer_painter(layer);
  // Shapes are drawn in the order added, so the shadow goes in before the frame that covers it.
  if (!st.visuals.popup_shadow.is_none())
    painter.add(st.visuals.popup_shadow.as_shape(rect, st.visuals.menu_corner_radius));
  RectShape frame = RectShape::filled(rect, st.visuals.menu_corner_radius, st.visuals.window_fill);
  frame.stroke = st.visuals.window_stroke;
  painter.add(frame);
  painter.galley(pos + m.left_top(), galley, st.visuals.text_color());
  // Not interactable, so the text never takes the pointer from the widget that it describes.
  set_layer_rect(layer, rect, false);
}

// ---------------------------------------------------------------------------------------------
// Animation

float Context::animate_bool(Id id, bool target) {
  return animate_bool_with_time(id, target, style_.animation_time);
}

float Context::animate_bool_with_time(Id id, bool target, float seconds) {
  return animate_value_with_time(id, target ? 1.0f : 0.0f, seconds);
}

// Moves linearly from the old value to the target and asks for repaints until it arrives. For 0 to
// 1 in 0.2 s with frames of 0.02 s, the toggling pass shows 0.01 / 0.2 = 0.05 and the next 0.03 /
// 0.2 = 0.15.
float Context::animate_value_with_time(Id id, float target, float seconds) {
  auto [it, inserted] = animations_.try_emplace(id.value());
  ValueAnimation &a = it->second;
  if (inserted) {
    // The first sight of an id shows the target at once; a toggle time far in the past means no
    // movement is under way.
    a = {target, target, -1e300};
    return target;
  }
  // On the pass that toggles, half a frame ahead, so the old value is not shown again.
  const double since = input_.time - a.toggle_time + input_.predicted_dt * 0.5;
  float current = a.to;
  if (seconds > 0.0f && since < seconds) {
    const float t = std::clamp(static_cast<float>(since / seconds), 0.0f, 1.0f);
    current = a.from + (a.to - a.from) * t;
  }
  if (a.to != target) {
    // Starts from the value on show rather than the old end, so a movement reversed halfway does
    // not jump.
    a.from = current;
    a.to = target;
    a.toggle_time = input_.time;
    // The toggling pass already shows the first step of the new movement.
    if (seconds > 0.0f) {
      const float t = std::clamp(input_.predicted_dt * 0.5f / seconds, 0.0f, 1.0f);
      current = a.from + (a.to - a.from) * t;
    }
  }
  // Written this way round so that NaN, as well as zero and negative times, snaps to the target.
  if (!(seconds > 0.0f)) {
    a.from = a.to = target;
    current = target;
  }
  // The half-frame lead can reach the target before the time is up; the second branch keeps
  // repainting until it is.
  if (current != a.to)
    request_repaint();
  else if (a.from != a.to && input_.time - a.toggle_time < seconds)
    request_repaint();
  return current;
}

// ---------------------------------------------------------------------------------------------
// Areas, popups, modals

AreaState *Context::area_state(Id id) {
  const auto found = areas_.find(id.value());
  return found == areas_.end() ? nullptr : &found->second;
}

AreaState &Context::area_state_or_insert(Id id, Vec2 pos) {
  auto [it, inserted] = areas_.try_emplace(id.value());
  // The given position is for a new area only; a known one keeps the position it has.
  if (inserted) it->second.pos = pos;
  return it->second;
}

// Also true after a gap: in pass 10, an area last shown in 9 is not new, while one last shown in 8
// is.
bool Context::area_first_shown(Id id) const {
  const auto found = areas_.find(id.value());
  return found == areas_.end() || found->second.last_pass + 1 < pass_nr_;
}

bool Context::is_popup_open(Id id) const {
  return std::any_of(popups_.begin(), popups_.end(), [id](const auto &p) { return p.id == id; });
}

bool Context::is_sub_menu(Id id) const {
  return std::any_of(popups_.begin(), popups_.end(),
                     [id](const auto &p) { return p.id == id && p.parent.has_value(); });
}

std::optional<Id> Context::current_popup() const {
  if (popup_content_stack_.empty()) return std::nullopt;
  return popup_content_stack_.back();
}

// Climbs the parent links, so with C opened from B and B from A, C descends from A. The guard ends
// the walk even if the links were to form a ring.
bool Context::popup_descends_from(const PopupEntry &entry, Id ancestor) const {
  std::optional<Id> parent = entry.parent;
  for (std::size_t guard = 0; parent && guard <= popups_.size(); ++guard) {
    if (*parent == ancestor) return true;
    const auto up = std::find_if(popups_.begin(), popups_.end(),
                                 [&](const auto &p) { return p.id == *parent; });
    if (up == popups_.end()) return false;
    parent = up->parent;
  }
  return false;
}

void Context::open_popup(Id id, bool exclusive) {
  if (is_popup_open(id)) return;
  std::optional<Id> parent = current_popup();
  // The popup whose content is running may have been closed by that content already; the new one
  // then has no parent.
  if (parent && !is_popup_open(*parent)) parent.reset();
  if (parent) {
    // A new sub-menu replaces the parent's other sub-menus.
    const Id p = *parent;
    // The ids are gathered first because close_popup changes popups_, which must not happen while
    // looping over it.
    std::vector<Id> siblings;
    for (const PopupEntry &e : popups_)
      if (e.parent == p) siblings.push_back(e.id);
    for (const Id s : siblings)
      close_popup(s);
  } else if (exclusive) {
    // Reached only for a popup without a parent, so opening a sub-menu never clears the popups it
    // hangs from.
    popups_.clear();
  }
  popups_.push_back({id, parent, pass_nr_, pass_nr_, Rect::nothing()});
}

void Context::close_popup(Id id) {
  std::erase_if(popups_,
                [&](const PopupEntry &p) { return p.id == id || popup_descends_from(p, id); });
}

void Context::toggle_popup(Id id) {
  if (is_popup_open(id))
    close_popup(id);
  else
    open_popup(id);
}

std::optional<Id> Context::top_popup() const {
  if (popups_.empty()) return std::nullopt;
  return popups_.back().id;
}

// Pairs with end_popup_content. Between the two, open_popup treats what it opens as a sub-menu of
// this id, and the shown mark keeps the entry from being dropped as abandoned.
void Context::begin_popup_content(Id id) {
  popup_content_stack_.push_back(id);
  for (PopupEntry &p : popups_)
    if (p.id == id) p.shown_pass = pass_nr_;
}

void Context::end_popup_content(Id id) {
  if (!popup_content_stack_.empty() && popup_content_stack_.back() == id)
    popup_content_stack_.pop_back();
}

// Returns true when the popup is closed, whether by this rule or before the call.
bool Context::apply_popup_close_rule(Id id, PopupCloseBehavior behavior, Rect popup_rect) {
  const auto at =
      std::find_if(popups_.begin(), popups_.end(), [id](const auto &p) { return p.id == id; });
  if (at == popups_.end()) return true;
  // Stored for its ancestors too: their rule counts a click in this sub-menu as inside.
  at->rect = popup_rect;
  // Without this, the click that opened the popup would count as a click outside and close it at
  // once.
  if (at->opened_pass == pass_nr_) return false;
  // A click that opened one of its sub-menus keeps it open.
  for (const PopupEntry &p : popups_)
    if (p.opened_pass == pass_nr_ && popup_descends_from(p, id)) return false;
  bool close = false;
  switch (behavior) {
  case PopupCloseBehavior::close_on_click:
    close = input_.any_click();
    break;
  case PopupCloseBehavior::close_on_click_outside:
    // Judged by where the press began, so selecting text from inside the popup and letting go
    // outside does not close it.
    if (input_.any_click() && input_.press_origin) {
      const Vec2 o = *input_.press_origin;
      bool inside = !at->rect.is_nothing() && at->rect.contains(o);
      for (const PopupEntry &p : popups_)
        if (popup_descends_from(p, id) && !p.rect.is_nothing() && p.rect.contains(o)) inside = true;
      close = !inside;
    }
    break;
  case PopupCloseBehavior::ignore_clicks:
    break;
  }
  if (close) close_popup(id);
  return close;
}

// Registering the same layer twice in a pass has no further effect.
void Context::register_modal(LayerId layer) {
  if (std::find(modals_.begin(), modals_.end(), layer) == modals_.end()) modals_.push_back(layer);
}

// Picks the modal highest in the paint order. Last pass's modals count as well, so a lower modal
// already knows of one above it that is shown later in this pass; those whose layer is gone are
// skipped.
std::optional<LayerId> Context::top_modal_layer() const {
  std::optional<LayerId> top;
  int best_order = -1;
  long best_index = -1;
  const auto consider = [&](const LayerId &l) {
    const auto &order = order_[static_cast<std::size_t>(l.order)];
    const auto found = std::find(order.begin(), order.end(), l);
    if (found == order.end()) return;
    const int o = static_cast<int>(l.order);
    const long i = found - order.begin();
    if (o > best_order || (o == best_order && i > best_index)) {
      best_order = o;
      best_index = i;
      top = l;
    }
  };
  for (const LayerId &l : previous_modals_)
    consider(l);
  for (const LayerId &l : modals_)
    consider(l);
  return top;
}

// ---------------------------------------------------------------------------------------------
// Painter

Painter::Painter(Context &ctx, LayerId layer, Rect clip) : ctx_(&ctx), layer_(layer), clip_(clip) {}

// Keeps the opacity within 0 to 1 and takes a non-finite value as invisible.
void Painter::set_opacity(float opacity) {
  opacity_ = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 0.0f;
}

void Painter::multiply_opacity(float factor) { set_opacity(opacity_ * factor); }

// The copy keeps layer and opacity, and its clip can only shrink, so nested content cannot paint
// outside its parent.
Painter Painter::with_clip_rect(Rect rect) const {
  Painter p = *this;
  p.clip_ = clip_.intersected(rect);
  return p;
}

// Works the opacity into the shape itself, descending into lists. Text carries a factor instead,
// since its galley is shared and const; callbacks stay as they are.
void Painter::fade(Shape &shape) const {
  if (opacity_ >= 1.0f) return;
  const float o = opacity_;
  std::visit(
      [o, this](auto &s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, RectShape> || std::is_same_v<T, CircleShape> ||
                      std::is_same_v<T, PathShape>) {
          s.fill = s.fill.gamma_multiply(o);
          s.stroke.color = s.stroke.color.gamma_multiply(o);
        } else if constexpr (std::is_same_v<T, SegmentShape>) {
          s.stroke.color = s.stroke.color.gamma_multiply(o);
        } else if constexpr (std::is_same_v<T, MeshShape>) {
          for (Vertex &v : s.vertices)
            v.color = v.color.gamma_multiply(o);
        } else if constexpr (std::is_same_v<T, TextShape>) {
          s.opacity *= o;
        } else if constexpr (std::is_same_v<T, ShapeList>) {
          for (Shape &child : s.shapes)
            fade(child);
        }
      },
      static_cast<Shape::variant &>(shape));
}

ShapeIdx Painter::add(const Shape &shape) {
  // Read before the slot is taken, since next_shape_slot advances `used`.
  const ShapeIdx idx{layer_, ctx_->record(layer_).used};
  ClippedShape &slot = ctx_->next_shape_slot(layer_);
  slot.clip_rect = clip_;
  // An invisible shape still takes a slot, so the returned index stays usable with set.
  if (opacity_ <= 0.0f) {
    slot.shape = NoShape{};
    return idx;
  }
  slot.shape = shape; // same kind as last pass: the copy reuses its buffers
  fade(slot.shape);
  return idx;
}

ShapeIdx Painter::add(Shape &&shape) {
  const ShapeIdx idx{layer_, ctx_->record(layer_).used};
  ClippedShape &slot = ctx_->next_shape_slot(layer_);
  slot.clip_rect = clip_;
  if (opacity_ <= 0.0f) {
    slot.shape = NoShape{};
    return idx;
  }
  slot.shape = std::move(shape);
  fade(slot.shape);
  return idx;
}

void Painter::extend(std::span<const Shape> shapes) {
  for (const Shape &s : shapes)
    add(s);
}

// Reuses the slot's old mesh with its buffers if there is one. The caller fills the returned mesh
// before adding anything else to the layer, since a new slot may move the shapes and leave the
// reference dangling.
MeshShape &Painter::add_mesh(TextureId texture) {
  ClippedShape &slot = ctx_->next_shape_slot(layer_);
  slot.clip_rect = clip_;
  MeshShape *mesh = std::get_if<MeshShape>(&slot.shape);
  if (mesh == nullptr) mesh = &slot.shape.emplace<MeshShape>();
  mesh->vertices.clear();
  mesh->indices.clear();
  mesh->known_bounds = Rect::nothing();
  mesh->texture = texture;
  return *mesh;
}

// Replaces a shape in place, keeping its depth and clip rectangle. This lets a background be
// reserved first and filled in once the content's size is known. An index beyond this pass's
// shapes is ignored.
void Painter::set(ShapeIdx idx, Shape shape) {
  auto &record = ctx_->record(idx.layer);
  if (idx.index >= record.used) return;
  Shape &slot = record.shapes[idx.index].shape;
  if (opacity_ <= 0.0f) {
    slot = NoShape{};
    return;
  }
  slot = std::move(shape);
  fade(slot);
}

ShapeIdx Painter::rect_filled(Rect rect, CornerRadius radius, Color32 fill) {
  return add(RectShape::filled(rect, radius, fill));
}

ShapeIdx Painter::rect_stroke(Rect rect, CornerRadius radius, Stroke stroke, StrokeKind kind) {
  return add(RectShape::stroked(rect, radius, stroke, kind));
}

ShapeIdx Painter::circle_filled(Vec2 center, float radius, Color32 fill) {
  return add(CircleShape{center, radius, fill, {}});
}

ShapeIdx Painter::circle_stroke(Vec2 center, float radius, Stroke stroke) {
  return add(CircleShape{center, radius, kTransparent, stroke});
}

ShapeIdx Painter::line_segment(Vec2 a, Vec2 b, Stroke stroke) {
  return add(SegmentShape{a, b, stroke});
}

ShapeIdx Painter::galley(Vec2 pos, std::shared_ptr<const Galley> galley, Color32 fallback_color) {
  return add(TextShape{pos, std::move(galley), fallback_color, 1.0f});
}

Rect Painter::text(Vec2 pos, Vec2 anchor, std::string_view text, const FontId &font,
                   Color32 color) {
  auto g = ctx_->fonts().layout_text(text, font, color);
  const Vec2 size = g->size();
  // The anchor is the part of the text that sits at pos: for x = 100 and a width of 40, 0 starts
  // at 100, 0.5 at 80 and 1 at 60.
  const Vec2 at{pos.x - size.x * anchor.x, pos.y - size.y * anchor.y};
  add(TextShape{at, std::move(g), color, 1.0f});
  return Rect::from_min_size(at, size);
}

ShapeIdx Painter::callback(Rect rect, std::shared_ptr<PaintCallback> callback) {
  return add(CallbackShape{rect, std::move(callback)});
}

} // namespace ui::toolkit
