/*
 * Places widgets one after another by trimming a cursor rectangle from the side the layout starts
 * at, while `min_rect_` grows to hold what was placed. A widget measures itself, takes a rectangle
 * and asks the context for a response under an id; a button paints only then, as its look depends
 * on the response. Child regions work on their own cursor, so the parent moves on only when the
 * used rectangle is handed back, as `with_layout` and `push_id` do. Automatic ids come from a
 * counter, so the order of calls decides them.
 */
#include "ui/toolkit/ui.hpp"

#include "ui/toolkit/galley.hpp"

#include <algorithm>

namespace ui::toolkit {

Ui::Ui(Context &ctx, LayerId layer, Id id, Rect max_rect, Rect clip_rect, Layout layout)
    : ctx_(&ctx), style_(&ctx.style()), painter_(ctx.layer_painter(layer)), id_(id),
      layout_(layout), max_rect_(max_rect), cursor_(max_rect) {
  painter_.set_clip_rect(clip_rect);
}

Style &Ui::style_mut() {
  // Copies the style on the first call only; later calls edit the same copy. A child made before
  // that first call still points at the style from before the copy.
  if (!own_style_) own_style_ = *style_;
  return *own_style_;
}

Vec2 Ui::available_size() const {
  // The cursor can turn inside out when widgets take more than the region has, hence the floor at
  // zero.
  return {std::max(cursor_.width(), 0.0f), std::max(cursor_.height(), 0.0f)};
}

// ---------------------------------------------------------------------------------------------
// Placing

Rect Ui::allocate_space(Vec2 desired) {
  desired = {std::max(desired.x, 0.0f), std::max(desired.y, 0.0f)};
  const Vec2 spacing = style().spacing.item_spacing;
  // Start of a widget on the cross axis: between 100 and 124, a size of 14 starts at 100, 105 or
  // 110 for min, center and max.
  const auto cross = [&](float lo, float hi, float size) {
    switch (layout_.cross_align) {
    case Align::min:
      return lo;
    case Align::center:
      return lo + ((hi - lo) - size) * 0.5f;
    case Align::max:
      return hi - size;
    }
    return lo;
  };
  Rect r;
  if (layout_.is_horizontal()) {
    const float h = layout_.cross_justify ? std::max(cursor_.height(), desired.y) : desired.y;
    const float row =
        std::isfinite(cursor_.height())
            ? std::max(std::min(cursor_.height(), style().spacing.interact_size.y), desired.y)
            : std::max(style().spacing.interact_size.y, desired.y);
    const float y =
        layout_.cross_justify ? cursor_.min.y : cross(cursor_.min.y, cursor_.min.y + row, h);
    if (layout_.main_dir == Direction::left_to_right) {
      r = Rect::from_min_size({cursor_.min.x, y}, {desired.x, h});
      // Only the near edge moves, and nothing is refused for lack of room: a widget that does not
      // fit gets its rectangle past the region's edge.
      cursor_.min.x = r.max.x + spacing.x;
    } else {
      r = Rect::from_min_size({cursor_.max.x - desired.x, y}, {desired.x, h});
      cursor_.max.x = r.min.x - spacing.x;
    }
  } else {
    // With unbounded width there is nothing to fill or centre in, so the widget keeps its own
    // width and stands at the left edge.
    const float w = layout_.cross_justify && std::isfinite(cursor_.width())
                        ? std::max(cursor_.width(), desired.x)
                        : desired.x;
    const float x =
        std::isfinite(cursor_.width()) ? cross(cursor_.min.x, cursor_.max.x, w) : cursor_.min.x;
    if (layout_.main_dir == Direction::top_down) {
      r = Rect::from_min_size({x, cursor_.min.y}, {w, desired.y});
      cursor_.min.y = r.max.y + spacing.y;
    } else {
      r = Rect::from_min_size({x, cursor_.max.y - desired.y}, {w, desired.y});
      cursor_.max.y = r.min.y - spacing.y;
    }
  }
  // The first rectangle replaces the empty start value, which `with_layout` and `push_id` read as
  // nothing placed.
  min_rect_ = min_rect_.is_nothing() ? r : min_rect_.united(r);
  return r;
}

Response Ui::allocate_response(Vec2 desired, Sense sense) {
  const Rect r = allocate_space(desired);
  // Takes the next number of the region's counter, so a widget left out in one pass shifts the
  // automatic ids of those after it.
  return interact(r, next_auto_id(), sense);
}

Response Ui::allocate_rect(Rect rect, Sense sense) {
  // The caller chose the place, so layout alignment does not apply; the cursor only steps past the
  // rectangle.
  advance_cursor_after_rect(rect);
  return interact(rect, next_auto_id(), sense);
}

void Ui::advance_cursor_after_rect(Rect rect) {
  const Vec2 spacing = style().spacing.item_spacing;
  switch (layout_.main_dir) {
  case Direction::left_to_right:
    // The cursor never moves back: with x at 50, a rectangle ending at 30 and a spacing of 4 leave
    // it at 50.
    cursor_.min.x = std::max(cursor_.min.x, rect.max.x + spacing.x);
    break;
  case Direction::right_to_left:
    cursor_.max.x = std::min(cursor_.max.x, rect.min.x - spacing.x);
    break;
  case Direction::top_down:
    cursor_.min.y = std::max(cursor_.min.y, rect.max.y + spacing.y);
    break;
  case Direction::bottom_up:
    cursor_.max.y = std::min(cursor_.max.y, rect.min.y - spacing.y);
    break;
  }
  min_rect_ = min_rect_.is_nothing() ? rect : min_rect_.united(rect);
}

void Ui::add_space(float amount) {
  // Moves the cursor alone, without item spacing. `min_rect_` does not grow, so space after the
  // last widget is not part of what a parent sees as used.
  switch (layout_.main_dir) {
  case Direction::left_to_right:
    cursor_.min.x += amount;
    break;
  case Direction::right_to_left:
    cursor_.max.x -= amount;
    break;
  case Direction::top_down:
    cursor_.min.y += amount;
    break;
  case Direction::bottom_up:
    cursor_.max.y -= amount;
    break;
  }
}

Response Ui::interact(Rect rect, Id id, Sense sense) {
  return ctx_->interact(layer(), clip_rect(), rect, id, sense, enabled_);
}

// ---------------------------------------------------------------------------------------------
// Child regions

Ui Ui::child_ui(Rect max_rect, Layout layout, std::optional<Id> id) {
  // The argument of `value_or` is evaluated even when an id is given, so each child uses up one
  // automatic id. The parent's cursor does not move; a direct caller has to advance it.
  Ui child(*ctx_, layer(), id.value_or(next_auto_id()), max_rect, clip_rect(), layout);
  // Points at the parent's style in force, its own copy if it has one, so the child must not
  // outlive the parent.
  child.style_ = &style();
  child.enabled_ = enabled_;
  child.painter_.set_opacity(painter_.opacity());
  child.tags_ = tags_;
  child.tag_count_ = tag_count_;
  return child;
}

void Ui::add_tag(std::string_view tag) {
  // Kept as hashes: a region is made many times per pass and must not allocate.
  const Id hashed = Id::from_text(tag);
  // A repeated tag takes no second slot, and once `kMaxTags` are held a further tag is dropped
  // without notice.
  if (has_tag(tag) || tag_count_ == kMaxTags) return;
  tags_[tag_count_++] = hashed;
}

bool Ui::has_tag(std::string_view tag) const {
  const Id hashed = Id::from_text(tag);
  for (std::size_t i = 0; i < tag_count_; ++i)
    if (tags_[i] == hashed) return true;
  return false;
}

InnerResponse<void> Ui::with_layout(Layout layout, FunctionRef<void(Ui &)> add_contents) {
  // The child gets all the room left; how much it really used is known only after its contents
  // ran.
  Ui child = child_ui(cursor_, layout);
  add_contents(child);
  // An empty child counts as a point at the cursor, so in a top-down layout the parent still moves
  // on by one item spacing.
  const Rect used =
      child.min_rect().is_nothing() ? Rect{cursor_.min, cursor_.min} : child.min_rect();
  advance_cursor_after_rect(used);
  return {interact(used, child.id(), Sense::hover())};
}

InnerResponse<void> Ui::scope(FunctionRef<void(Ui &)> add_contents) {
  // Same layout, new region: style changes and disabling made on the child end with it.
  return with_layout(layout_, add_contents);
}

InnerResponse<void> Ui::horizontal(FunctionRef<void(Ui &)> add_contents) {
  return with_layout(Layout::left_to_right(Align::center), add_contents);
}

InnerResponse<void> Ui::vertical(FunctionRef<void(Ui &)> add_contents) {
  return with_layout(Layout::top_down(Align::min), add_contents);
}

InnerResponse<void> Ui::push_id(std::string_view salt, FunctionRef<void(Ui &)> add_contents) {
  // The id comes from the salt, not the counter, so ids inside stay the same when widgets before
  // it come or go. The same salt used twice in one region gives the same ids twice.
  Ui child(*ctx_, layer(), id_.with(salt), cursor_, clip_rect(), layout_);
  child.style_ = &style();
  child.enabled_ = enabled_;
  child.painter_.set_opacity(painter_.opacity());
  add_contents(child);
  const Rect used =
      child.min_rect().is_nothing() ? Rect{cursor_.min, cursor_.min} : child.min_rect();
  advance_cursor_after_rect(used);
  return {interact(used, child.id(), Sense::hover())};
}

// ---------------------------------------------------------------------------------------------
// Widgets

const WidgetVisuals &Ui::widget_visuals(const Response &r) const {
  const Widgets &w = visuals().widgets;
  // The order of tests sets the priority: disabled beats everything, and pressed, dragged or
  // focused beats hovered, so a focused widget looks active even without the pointer on it.
  if (!r.enabled || !r.sense.interactive()) return w.noninteractive;
  if (r.is_pointer_button_down_on || r.dragged || r.has_focus) return w.active;
  if (r.hovered) return w.hovered;
  return w.inactive;
}

Response Ui::text_label(std::string_view text, TextStyle text_style, std::optional<Color32> color,
                        bool wrap) {
  const Color32 c = color.value_or(visuals().text_color());
  // Infinity means no wrapping; text in a region of unbounded width stays on one line per line
  // break.
  const float wrap_width =
      wrap && std::isfinite(available_size().x) ? available_size().x : INFINITY;
  auto galley = ctx_->fonts().layout_text(text, style().font(text_style), c, wrap_width);
  const Rect r = allocate_space(galley->size());
  Response response = interact(r, next_auto_id(), Sense::hover());
  painter_.galley(r.min, std::move(galley), c);
  return response;
}

Response Ui::label(std::string_view text) {
  return text_label(text, TextStyle::body, std::nullopt, true);
}

Response Ui::heading(std::string_view text) {
  return text_label(text, TextStyle::heading, std::nullopt, true);
}

Response Ui::colored_label(Color32 color, std::string_view text) {
  return text_label(text, TextStyle::body, color, true);
}

Response Ui::button(std::string_view text) {
  const Vec2 padding = spacing().button_padding;
  // Laid out without a final colour: the size is needed for the rectangle, the rectangle for the
  // response, and the response decides the colour, which is given when painting.
  auto galley = ctx_->fonts().layout_text(text, style().font(TextStyle::button), kPlaceholder);
  Vec2 size = galley->size() + padding * 2.0f;
  size.y = std::max(size.y, spacing().interact_size.y);
  // The text is mixed into the numbered id, so a button whose label changes gets a new id, while
  // two buttons with equal labels still differ by their number.
  const Id id = next_auto_id().with(text);
  const Rect rect = allocate_space(size);
  Response response = interact(rect, id, Sense::click_only());
  const WidgetVisuals &v = widget_visuals(response);
  // The expansion affects only the painted frame; the allocated rectangle stays as it was, so
  // neighbours do not shift on hover.
  RectShape frame = RectShape::filled(rect.expanded(v.expansion), v.corner_radius, v.weak_bg_fill);
  frame.stroke = v.bg_stroke;
  painter_.add(frame);
  // Worked out before the galley is moved into the painter, after which it can no longer be asked
  // for its size.
  const Vec2 text_pos{rect.center().x - galley->size().x * 0.5f,
                      rect.center().y - galley->size().y * 0.5f};
  painter_.galley(text_pos, std::move(galley), v.fg_stroke.color);
  const bool enabled = enabled_;
  response.widget_info(
      [&] { return WidgetInfo{WidgetType::button, enabled, std::string(text), {}, {}, {}}; });
  return response;
}

Response Ui::separator() {
  constexpr float kSpace = 6.0f;
  // The line runs across the layout: horizontal between stacked widgets, vertical between widgets
  // in a row.
  const bool horizontal_line = !layout_.is_horizontal();
  Rect r;
  if (horizontal_line) {
    // A line cannot be infinitely long: unbounded width gives it length zero, though it still
    // takes its 6 points of height, and unbounded height falls back to the interaction height.
    const float w = std::isfinite(cursor_.width()) ? cursor_.width() : 0.0f;
    r = Rect::from_min_size({cursor_.min.x, cursor_.min.y}, {w, kSpace});
    advance_cursor_after_rect(r);
    painter_.hline(r.min.x, r.max.x, r.center().y, visuals().widgets.noninteractive.bg_stroke);
  } else {
    const float h = std::isfinite(cursor_.height()) ? cursor_.height() : spacing().interact_size.y;
    r = Rect::from_min_size({cursor_.min.x, cursor_.min.y}, {kSpace, h});
    advance_cursor_after_rect(r);
    painter_.vline(r.center().x, r.min.y, r.max.y, visuals().widgets.noninteractive.bg_stroke);
  }
  return interact(r, next_auto_id(), Sense::hover());
}

} // namespace ui::toolkit
