/*
 * Runs the caller's contents inside areas, frames, floating windows, popups, modals and scroll
 * areas. A container's size is known only after its contents have run, so placing, hit testing and
 * clamping use the size stored under its id in the Context by the previous pass, and the new size
 * is stored at the end. Floating windows and popups configure an Area and show a Frame inside it;
 * a Modal manages its own layer and area state, and a ScrollArea keeps its offset and animation in
 * the Context's temporary data. The order of the interact calls matters, because later ones lie
 * above earlier ones.
 */
#include "ui/toolkit/containers.hpp"

#include <algorithm>
#include <cmath>

namespace ui::toolkit {

// ---------------------------------------------------------------------------------------------
// Area

InnerResponse<void> Area::show(Context &ctx, AddContents add_contents) const {
  const bool first = ctx.area_first_shown(id_);
  AreaState &state = ctx.area_state_or_insert(id_, fixed_pos_.value_or(default_pos_));
  // The default position applies only to an area that has never been shown; one that is shown
  // again keeps the position it was last dragged to.
  if (first && !fixed_pos_ && state.last_pass == 0) state.pos = default_pos_;
  if (fixed_pos_) state.pos = *fixed_pos_;
  const Rect screen = ctx.screen_rect();
  if (constrain_) {
    // The lower bound is applied last, so an area larger than the screen keeps its left and top
    // edges visible. With a screen of 0..800, a width of 900 and x at 50, min gives -100 and max
    // brings it back to 0.
    state.pos.x = std::max(std::min(state.pos.x, screen.max.x - state.size.x), screen.min.x);
    state.pos.y = std::max(std::min(state.pos.y, screen.max.y - state.size.y), screen.min.y);
  }
  const LayerId layer_id = layer();
  if (first) ctx.move_to_top(layer_id);

  // The area's own response comes first, so every widget inside lies above it.
  const Rect last_rect = Rect::from_min_size(state.pos, state.size);
  const Sense sense = movable_ ? Sense::drag_only() : Sense{true, false, false};
  Response response =
      ctx.interact(layer_id, screen, last_rect, id_, interactable_ ? sense : Sense::hover());
  // Moved before the Ui is built, so the contents follow the pointer in the same pass.
  if (movable_ && response.dragged) state.pos += response.drag_delta;
  // A primary press raises an area of the middle order when its layer is the one found under the
  // pointer. Without a pointer, a point far off the screen is looked up instead.
  if (interactable_ && order_ == Order::middle &&
      ctx.input().button_pressed(PointerButton::primary) &&
      ctx.layer_at(ctx.input().pointer.value_or(Vec2{-1e9f, -1e9f})) == layer_id)
    ctx.move_to_top(layer_id);

  // Without a set width the contents may reach the screen's right edge. The height is unbounded,
  // so the contents alone decide it.
  const float width = width_.value_or(std::max(screen.max.x - state.pos.x, 0.0f));
  Ui ui(ctx, layer_id, id_, Rect::from_min_size(state.pos, {width, INFINITY}), screen,
        Layout::top_down());
  add_contents(ui);
  const Rect content = ui.min_rect().is_nothing() ? Rect{state.pos, state.pos} : ui.min_rect();
  // Measured from the area's position, not from the content's own minimum, so a gap before the
  // first widget counts towards the size.
  state.size = content.max - state.pos;
  state.size = {std::max(state.size.x, 0.0f), std::max(state.size.y, 0.0f)};
  state.interactable = interactable_;
  state.last_pass = ctx.cumulative_pass_nr();
  const Rect rect = Rect::from_min_size(state.pos, state.size);
  ctx.set_layer_rect(layer_id, rect, interactable_);
  // The interaction was tested against last pass's rectangle, but the caller gets the one the
  // contents filled in this pass.
  response.rect = rect;
  return {response};
}

// ---------------------------------------------------------------------------------------------
// Frame

Frame Frame::window(const Style &style) {
  Frame f;
  f.inner_margin = style.spacing.window_margin;
  f.corner_radius = style.visuals.window_corner_radius;
  f.shadow = style.visuals.window_shadow;
  f.fill = style.visuals.window_fill;
  f.stroke = style.visuals.window_stroke;
  return f;
}

Frame Frame::popup(const Style &style) {
  Frame f;
  f.inner_margin = style.spacing.menu_margin;
  f.corner_radius = style.visuals.menu_corner_radius;
  f.shadow = style.visuals.popup_shadow;
  f.fill = style.visuals.window_fill;
  f.stroke = style.visuals.window_stroke;
  return f;
}

// Sets neither a fill nor a shadow, so those stay at the Frame's defaults.
Frame Frame::group(const Style &style) {
  Frame f;
  f.inner_margin = Margin::same(6);
  f.corner_radius = style.visuals.widgets.noninteractive.corner_radius;
  f.stroke = style.visuals.widgets.noninteractive.bg_stroke;
  return f;
}

// Reserves two paint slots, runs the contents and then fills the slots in. The background needs
// the contents' size but must be painted beneath them, so the placeholders have to be added before
// the contents paint anything.
InnerResponse<void> Frame::show(Ui &ui, AddContents add_contents) const {
  Painter &painter = ui.painter();
  const ShapeIdx shadow_idx = painter.add_placeholder();
  const ShapeIdx frame_idx = painter.add_placeholder();
  const Rect outer = ui.cursor();
  const Rect inner_max{outer.min + inner_margin.left_top(),
                       outer.max - inner_margin.right_bottom()};
  Ui content = ui.child_ui(inner_max, ui.layout());
  add_contents(content);
  // With no contents the frame shrinks to its margins: a margin of 6 on every side gives a 12 × 12
  // box.
  const Rect inner =
      content.min_rect().is_nothing() ? Rect{inner_max.min, inner_max.min} : content.min_rect();
  const Rect rect{inner.min - inner_margin.left_top(), inner.max + inner_margin.right_bottom()};
  if (!shadow.is_none()) painter.set(shadow_idx, shadow.as_shape(rect, corner_radius));
  RectShape shape = RectShape::filled(rect, corner_radius, fill);
  shape.stroke = stroke;
  shape.stroke_kind = stroke_kind;
  painter.set(frame_idx, shape);
  // The parent continues after the outer rectangle, margins included.
  ui.advance_cursor_after_rect(rect);
  return {ui.interact(rect, content.id(), Sense::hover())};
}

// ---------------------------------------------------------------------------------------------
// Floating window

std::optional<InnerResponse<void>> FloatingWindow::show(Context &ctx,
                                                        AddContents add_contents) const {
  // A window tied to a bool that is false runs no contents and returns nothing.
  if (open_ != nullptr && !*open_) return std::nullopt;
  Area area(id());
  area.order(Order::middle).movable(!fixed_pos_ && !anchor_).default_pos(default_pos_);
  if (fixed_pos_) area.fixed_pos(*fixed_pos_);
  std::optional<Vec2> anchored_size;
  if (anchor_) {
    const Rect screen = ctx.screen_rect();
    const AreaState *last = ctx.area_state(id());
    // On the first pass there is no stored state, so the window is placed as if it had no size;
    // the check after showing it then asks for another pass.
    anchored_size = last != nullptr ? last->size : Vec2{};
    const auto [align, offset] = *anchor_;
    // The alignment is a share of the free space, and the offset is added to that. On a
    // 1000-point-wide screen starting at 0, a 200-point window with align 1 and offset -10 stands
    // at (1000 - 200) * 1 - 10 = 790.
    area.fixed_pos(
        {std::round(screen.min.x + (screen.width() - anchored_size->x) * align.x + offset.x),
         std::round(screen.min.y + (screen.height() - anchored_size->y) * align.y + offset.y)});
  }
  // The set width is that of the contents, while the area's width also holds the frame, so the
  // horizontal margins are added.
  if (width_)
    area.default_width(*width_ + frame_.value_or(Frame::window(ctx.style())).inner_margin.sum().x);
  const Frame frame = frame_.value_or(Frame::window(ctx.style()));
  InnerResponse<void> shown = area.show(ctx, [&](Ui &ui) {
    frame.show(ui, [&](Ui &inner) {
      if (title_bar_) {
        inner.heading(title_);
        inner.separator();
      }
      add_contents(inner);
    });
  });
  // Placed by a size it did not have: the next pass stands in the corner.
  if (anchored_size && shown.response.rect.size() != *anchored_size) ctx.request_repaint();
  return shown;
}

// ---------------------------------------------------------------------------------------------
// Popup

std::optional<InnerResponse<void>> Popup::show(Context &ctx, AddContents add_contents) const {
  // Decides who owns the open state. For memory it is the Context alone; for flag and fixed the
  // caller's value leads, and the Context's record is opened or closed to match it before anything
  // is shown.
  switch (kind_) {
  case Kind::memory:
    if (!ctx.is_popup_open(id_)) return std::nullopt;
    break;
  case Kind::flag:
    // Shown last pass and no longer open: the context closed it (Escape, another popup opening),
    // which the caller's bool hears of instead of reopening it.
    if (*flag_ && !ctx.is_popup_open(id_) && !ctx.area_first_shown(id_)) *flag_ = false;
    // The caller cleared the bool, so the Context's record is closed as well; otherwise it would
    // go on counting as an open popup.
    if (!*flag_) {
      if (ctx.is_popup_open(id_)) ctx.close_popup(id_);
      return std::nullopt;
    }
    if (!ctx.is_popup_open(id_)) ctx.open_popup(id_, false);
    break;
  case Kind::fixed:
    if (!fixed_) {
      if (ctx.is_popup_open(id_)) ctx.close_popup(id_);
      return std::nullopt;
    }
    if (!ctx.is_popup_open(id_)) ctx.open_popup(id_, false);
    break;
  }
  Area area(id_);
  area.order(Order::foreground).fixed_pos(pos_).constrain_to_screen(true);
  if (width_) area.default_width(*width_);
  const Frame frame = frame_.value_or(Frame::popup(ctx.style()));
  // Paired with end_popup_content below; the contents must run between the two calls.
  ctx.begin_popup_content(id_);
  const bool sub_menu = ctx.is_sub_menu(id_);
  InnerResponse<void> shown = area.show(ctx, [&](Ui &ui) {
    if (sub_menu) ui.mark_menu();
    frame.show(ui, add_contents);
  });
  ctx.end_popup_content(id_);
  // A fixed popup never consults the close rule, since the caller decides each pass whether it
  // shows.
  const bool closed =
      kind_ != Kind::fixed && ctx.apply_popup_close_rule(id_, close_, shown.response.rect);
  // Without this the bool would still be true on the next pass. The popup was drawn in this pass,
  // so its response is returned all the same.
  if (kind_ == Kind::flag && closed) *flag_ = false;
  return shown;
}

// ---------------------------------------------------------------------------------------------
// Modal

ModalResponse Modal::show(Context &ctx, AddContents add_contents) const {
  const LayerId layer_id = layer();
  const Rect screen = ctx.screen_rect();
  const bool first = ctx.area_first_shown(id_);
  AreaState &state = ctx.area_state_or_insert(id_, screen.center());
  if (first) ctx.move_to_top(layer_id);
  state.last_pass = ctx.cumulative_pass_nr();
  ctx.register_modal(layer_id);
  // The layer claims the whole screen, not just the frame, so that the pointer meets the modal
  // wherever it is.
  ctx.set_layer_rect(layer_id, screen, true);

  // A click that closes a popup over the modal does not close the modal too.
  const bool popup_was_open = ctx.any_popup_open();
  ModalResponse out;
  Painter painter = ctx.layer_painter(layer_id);
  painter.set_clip_rect(screen);
  painter.rect_filled(screen, CornerRadius{},
                      backdrop_.value_or(ctx.style().visuals.modal_backdrop));
  // The backdrop is registered first, then the frame, then the widgets. Each lies above the one
  // before, so a click on the frame or a widget does not count as a click on the backdrop.
  out.backdrop =
      ctx.interact(layer_id, screen, screen, id_.with("backdrop"), Sense{true, false, false});

  // Centred with last pass's size; the frame catches clicks between the widgets.
  const Vec2 pos{std::round(screen.center().x - state.size.x * 0.5f),
                 std::round(screen.center().y - state.size.y * 0.5f)};
  state.pos = pos;
  ctx.interact(layer_id, screen, state.rect(), id_.with("frame"), Sense{true, false, false});
  const Frame frame = frame_.value_or(Frame::window(ctx.style()));
  const float width = std::max(screen.max.x - pos.x, 0.0f);
  Ui ui(ctx, layer_id, id_, Rect::from_min_size(pos, {width, INFINITY}), screen,
        Layout::top_down());
  out.content = frame.show(ui, add_contents).response;
  // Stored for the next pass, which centres the modal with it.
  state.size = out.content.rect.size();

  // Only the topmost modal may close, so one Escape does not close a whole stack. This runs after
  // the contents, so a widget that consumes Escape keeps the modal open. The key is consumed
  // before the click is looked at, so it is taken even when the backdrop already closes the modal.
  if (ctx.is_top_modal(layer_id)) {
    const bool escape = ctx.input_mut().consume_key(Key::escape);
    out.should_close = (out.backdrop.clicked && !popup_was_open) || escape;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Scroll area

namespace {

// What a scroll area remembers between passes under its id. Arrays are indexed by axis, 0 for
// horizontal and 1 for vertical.
struct ScrollState {
  Vec2 offset;
  Vec2 content_size;
  Vec2 viewport_size;
  // A smooth scroll on its way, per axis.
  bool animating[2] = {false, false};
  float from[2] = {0, 0};
  float to[2] = {0, 0};
  double start = 0;
  float duration[2] = {0, 0};
  bool bar_dragged[2] = {false, false};
};

// Cubic easing that starts fast and settles slowly: halfway through the time, 1 - 0.5³ = 0.875 of
// the distance is done.
float ease_out(float t) { return 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t); }

float component(Vec2 v, int axis) { return axis == 0 ? v.x : v.y; }
void set_component(Vec2 &v, int axis, float value) { (axis == 0 ? v.x : v.y) = value; }

} // namespace

// Sizes the viewport from last pass's content, turns wheel input into an offset, runs the contents
// shifted by that offset, and then measures them and paints fades and bars on top. The offset is
// clamped both before and after the contents run, because the content size may change in between.
ScrollAreaOutput ScrollArea::show(Ui &ui, AddContents add_contents) const {
  Context &ctx = ui.ctx();
  const Style &style = ui.style();
  const Id id = id_in(ui, salt_);
  ScrollState &state = ctx.get_temp_or_default<ScrollState>(id);

  // The viewport: what the parent gives, shrunk to last pass's content where asked.
  const Vec2 available = ui.available_size();
  Vec2 size = available;
  for (int a = 0; a < 2; ++a) {
    float s = component(available, a);
    const float limit = component(max_size_, a);
    if (axes_[a]) {
      // With 400 points available and 250 of content, the viewport becomes 250, and a maximum of
      // 200 cuts it to 200. The maximum applies only to axes that scroll.
      if (auto_shrink_) s = std::min(s, component(state.content_size, a));
      s = std::min(s, limit);
    } else if (auto_shrink_ && !std::isfinite(s)) {
      s = component(state.content_size, a);
    }
    // An unbounded parent gives an infinite size, which no viewport can have, so last pass's
    // content size stands in for it.
    if (!std::isfinite(s)) s = component(state.content_size, a);
    set_component(size, a, std::max(s, 0.0f));
  }
  const Rect viewport = ui.allocate_space(size);
  const Response area = ui.interact(viewport, id, Sense::hover());

  // Reads the stored content size at every call, so calls made after the contents have run use the
  // new size. Content of 900 in a viewport of 300 gives 600; content that fits gives 0.
  const auto max_offset = [&](int a) {
    return std::max(component(state.content_size, a) - component(viewport.size(), a), 0.0f);
  };
  const double now = ctx.input().time;
  const auto start_scroll = [&](int a, float target) {
    target = std::clamp(target, 0.0f, max_offset(a));
    const float current = component(state.offset, a);
    if (!animated_) {
      set_component(state.offset, a, target);
      state.animating[a] = false;
      return;
    }
    const float distance = std::abs(target - current);
    state.from[a] = current;
    state.to[a] = target;
    // The pass that sees the wheel already shows the first frame of the movement.
    state.start = now - ctx.input().predicted_dt;
    // Time grows with distance at the style's speed but stays within its limits, so short steps
    // remain visible and long jumps do not drag on.
    state.duration[a] = std::clamp(distance / style.scroll_points_per_second,
                                   style.scroll_min_duration, style.scroll_max_duration);
    state.animating[a] = distance > 0.0f;
  };

  if (set_offset_) {
    for (int a = 0; a < 2; ++a)
      if (axes_[a]) {
        // The requested offset is clamped against last pass's content, and a running animation is
        // dropped so that it cannot pull the offset away again.
        set_component(state.offset, a, std::clamp(component(*set_offset_, a), 0.0f, max_offset(a)));
        state.animating[a] = false;
      }
  }
  // The wheel over the viewport; the delta is taken so outer scroll areas keep still.
  if (area.contains_pointer) {
    Vec2 &delta = ctx.input_mut().scroll_delta;
    for (int a = 0; a < 2; ++a) {
      const float d = component(delta, a);
      if (!axes_[a] || d == 0.0f) continue;
      // While an animation runs, the wheel adds to its target and not to the current offset, so
      // quick notches add up. At offset 40 on the way to 100, a delta of -50 aims for 150 instead
      // of 90.
      const float base = state.animating[a] ? state.to[a] : component(state.offset, a);
      const float target = std::clamp(base - d, 0.0f, max_offset(a));
      if (target == base) continue; // at the end already: leave the delta to outer areas
      start_scroll(a, target);
      set_component(delta, a, 0.0f);
    }
  }
  for (int a = 0; a < 2; ++a) {
    if (!state.animating[a]) continue;
    // A duration of zero counts as finished, which also avoids the division.
    const float t =
        state.duration[a] > 0 ? static_cast<float>((now - state.start) / state.duration[a]) : 1.0f;
    if (t >= 1.0f) {
      set_component(state.offset, a, state.to[a]);
      state.animating[a] = false;
    } else {
      set_component(state.offset, a,
                    state.from[a] + (state.to[a] - state.from[a]) * ease_out(std::max(t, 0.0f)));
      // Keeps passes coming until the animation ends, even without further input.
      ctx.request_repaint();
    }
  }
  for (int a = 0; a < 2; ++a)
    set_component(state.offset, a, std::clamp(component(state.offset, a), 0.0f, max_offset(a)));

  // The content, moved by the offset and clipped to the viewport.
  const Vec2 origin = viewport.min - state.offset;
  // Along a scrolling axis the content may grow without limit; along the other it is held to the
  // viewport.
  const Vec2 content_max{axes_[0] ? INFINITY : viewport.width(),
                         axes_[1] ? INFINITY : viewport.height()};
  Ui content =
      ui.child_ui(Rect::from_min_size(origin, content_max), Layout::top_down(), id.with("content"));
  // Intersected with the parent's clip, so a nested scroll area cannot paint outside the one
  // around it.
  content.set_clip_rect(ui.clip_rect().intersected(viewport));
  add_contents(content);
  const Rect used = content.min_rect().is_nothing() ? Rect{origin, origin} : content.min_rect();
  // Measured from the shifted origin, so the size does not depend on how far the content is
  // scrolled.
  const Vec2 content_size{std::max(used.max.x - origin.x, 0.0f),
                          std::max(used.max.y - origin.y, 0.0f)};
  // A shrunk viewport was sized by last pass's content: show the new size without waiting for
  // input (an area's first pass has no content size at all).
  if (auto_shrink_ && (content_size.x != state.content_size.x ||
                       content_size.y != state.content_size.y))
    ctx.request_repaint();
  state.content_size = content_size;
  state.viewport_size = viewport.size();
  for (int a = 0; a < 2; ++a) {
    const float m = max_offset(a);
    set_component(state.offset, a, std::clamp(component(state.offset, a), 0.0f, m));
    // Content that became shorter pulls the target of a running animation back to the new end.
    if (state.animating[a]) state.to[a] = std::min(state.to[a], m);
  }

  Painter painter = ui.painter().with_clip_rect(viewport);
  // Edge fades where content goes on past the viewport.
  const Color32 fade = fade_color_.value_or(style.visuals.window_fill);
  if (edge_fade_ && fade != kTransparent && axes_[1]) {
    // At most a quarter of the height, so the two fades never cover more than half of a small
    // viewport.
    const float h = std::min(style.spacing.scroll_fade, viewport.height() * 0.25f);
    // The vertex colours are written straight into the mesh, so the painter's opacity is
    // multiplied in here.
    const Color32 solid = fade.gamma_multiply(painter.opacity());
    const auto band = [&](float y0, float y1, bool solid_top) {
      MeshShape &m = painter.add_mesh();
      const Color32 top = solid_top ? solid : kTransparent;
      const Color32 bottom = solid_top ? kTransparent : solid;
      m.vertices.push_back({{viewport.min.x, y0}, {}, top});
      m.vertices.push_back({{viewport.max.x, y0}, {}, top});
      m.vertices.push_back({{viewport.max.x, y1}, {}, bottom});
      m.vertices.push_back({{viewport.min.x, y1}, {}, bottom});
      for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
        m.indices.push_back(i);
    };
    // The top fade appears only once something is scrolled out above, and the bottom one only
    // while something remains below.
    if (state.offset.y > 0.0f) band(viewport.min.y, viewport.min.y + h, true);
    if (state.offset.y < max_offset(1)) band(viewport.max.y - h, viewport.max.y, false);
  }

  // Thin bars floating over the content, wider and brighter under the pointer.
  for (int a = 0; a < 2; ++a) {
    // Skips an axis whose content fits, which also keeps max_offset above zero for the division
    // that places the handle.
    if (!axes_[a] || max_offset(a) <= 0.0f) continue;
    const float length = component(viewport.size(), a);
    const float content_len = component(state.content_size, a);
    const float margin = style.spacing.scroll_bar_margin;
    const float full = style.spacing.scroll_bar_width;
    const float thin = style.spacing.floating_scroll_bar_width;
    const Rect track = a == 1 ? Rect{{viewport.max.x - full - margin, viewport.min.y},
                                     {viewport.max.x - margin, viewport.max.y}}
                              : Rect{{viewport.min.x, viewport.max.y - full - margin},
                                     {viewport.max.x, viewport.max.y - margin}};
    const Id bar_id = id.with(a == 1 ? "vertical-bar" : "horizontal-bar");
    // Registered after the contents, so the bar wins over widgets beneath it. The track always has
    // the full width, so a thin handle is just as easy to grab.
    Response bar = ui.interact(track, bar_id, Sense::drag_only());
    if (bar.dragged && length > 0.0f) {
      // Scales pointer movement from track to content: with a viewport of 300 and content of 900,
      // dragging by 10 points scrolls by 30.
      const float moved = component(bar.drag_delta, a) * content_len / length;
      set_component(state.offset, a,
                    std::clamp(component(state.offset, a) + moved, 0.0f, max_offset(a)));
      state.animating[a] = false;
    }
    const bool wide = bar.hovered || bar.dragged;
    const float grow = ctx.animate_bool(bar_id.with("scroll-bar-wide"), wide);
    // The bar also shows during an animated scroll, when the pointer may already have left the
    // viewport.
    const float visible = ctx.animate_bool(bar_id.with("scroll-bar-visible"),
                                           area.contains_pointer || wide || state.animating[a]);
    if (visible <= 0.0f) continue;
    const float thickness = thin + (full - thin) * grow;
    // The handle takes the share of the track that the viewport takes of the content: 300 * 300 /
    // 900 = 100 points. The minimum of 12 keeps it usable for very long content.
    const float handle_len = std::max(length * length / std::max(content_len, 1.0f), 12.0f);
    // The handle travels only the track length it does not fill itself: at offset 300 of 600, a
    // 100-point handle on a 300-point track starts at (300 - 100) * 0.5 = 100.
    const float start = component(viewport.min, a) +
                        (length - handle_len) * (component(state.offset, a) / max_offset(a));
    // The outer edge stays fixed, so the bar widens inwards over the content.
    const Rect handle =
        a == 1 ? Rect{{track.max.x - thickness, start}, {track.max.x, start + handle_len}}
               : Rect{{start, track.max.y - thickness}, {start + handle_len, track.max.y}};
    const Color32 color =
        style.visuals.scroll_bar_color.gamma_multiply(visible * (0.6f + 0.4f * grow));
    painter.rect_filled(handle, CornerRadius::same(thickness * 0.5f), color);
  }

  ScrollAreaOutput out;
  out.id = id;
  out.offset = state.offset;
  out.max_offset = {max_offset(0), max_offset(1)};
  out.content_size = state.content_size;
  out.inner_rect = viewport;
  return out;
}

} // namespace ui::toolkit
