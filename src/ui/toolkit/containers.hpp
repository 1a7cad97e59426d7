// Containers over the context: areas (a layer at a place), frames, windows, popups with their
// own open state and close rules, modals with a backdrop, and scroll areas.
#pragma once

#include "ui/toolkit/ui.hpp"

#include <functional>
#include <optional>
#include <utility>

namespace ui::toolkit {

using AddContents = FunctionRef<void(Ui &)>;

// A layer of its own at a position: what every floating thing is built on.
class Area {
public:
  explicit Area(Id id) : id_(id) {}
  Area &order(Order order) {
    order_ = order;
    return *this;
  }
  Area &fixed_pos(Vec2 pos) {
    fixed_pos_ = pos;
    return *this;
  }
  Area &default_pos(Vec2 pos) {
    default_pos_ = pos;
    return *this;
  }
  Area &interactable(bool on) {
    interactable_ = on;
    return *this;
  }
  Area &movable(bool on) {
    movable_ = on;
    return *this;
  }
  Area &constrain_to_screen(bool on) {
    constrain_ = on;
    return *this;
  }
  Area &default_width(float width) {
    width_ = width;
    return *this;
  }

  LayerId layer() const { return {order_, id_}; }
  InnerResponse<void> show(Context &ctx, AddContents add_contents) const;

private:
  Id id_;
  Order order_ = Order::middle;
  std::optional<Vec2> fixed_pos_;
  Vec2 default_pos_{0, 0};
  bool interactable_ = true;
  bool movable_ = false;
  bool constrain_ = true;
  std::optional<float> width_;
};

// A margin, fill, stroke and shadow around content; painted behind it.
struct Frame {
  Margin inner_margin;
  CornerRadius corner_radius;
  Shadow shadow;
  Color32 fill;
  Stroke stroke;
  StrokeKind stroke_kind = StrokeKind::inside;

  static Frame none() { return {}; }
  static Frame window(const Style &style);
  static Frame popup(const Style &style);
  static Frame group(const Style &style);

  InnerResponse<void> show(Ui &ui, AddContents add_contents) const;
};

// A movable frame with a title in the middle order, brought to the top when pressed.
class FloatingWindow {
public:
  explicit FloatingWindow(std::string title) : title_(std::move(title)) {}
  FloatingWindow &id(Id id) {
    id_ = id;
    return *this;
  }
  FloatingWindow &default_pos(Vec2 pos) {
    default_pos_ = pos;
    return *this;
  }
  FloatingWindow &fixed_pos(Vec2 pos) {
    fixed_pos_ = pos;
    return *this;
  }
  FloatingWindow &default_width(float width) {
    width_ = width;
    return *this;
  }
  FloatingWindow &frame(Frame frame) {
    frame_ = frame;
    return *this;
  }
  FloatingWindow &open(bool *open) {
    open_ = open;
    return *this;
  }
  FloatingWindow &title_bar(bool on) {
    title_bar_ = on;
    return *this;
  }
  // Pinned to a corner of the screen (0 left or top, 1 right or bottom in `align`) and moved by
  // `offset` from there, by last pass's size; not movable.
  FloatingWindow &anchor(Vec2 align, Vec2 offset) {
    anchor_ = std::pair{align, offset};
    return *this;
  }

  Id id() const { return id_.value_or(Id::from_text("window").with(title_)); }
  LayerId layer() const { return {Order::middle, id()}; }

  std::optional<InnerResponse<void>> show(Context &ctx, AddContents add_contents) const;

private:
  std::string title_;
  std::optional<Id> id_;
  Vec2 default_pos_{32, 32};
  std::optional<Vec2> fixed_pos_;
  std::optional<float> width_;
  std::optional<Frame> frame_;
  bool *open_ = nullptr;
  bool title_bar_ = true;
  std::optional<std::pair<Vec2, Vec2>> anchor_;
};

// A popup over the foreground. Its open state is the context's (open_popup / close_popup), a
// caller's bool that the close rules clear, or fixed by the caller each pass. Escape closes the
// top popup only; a popup opened from inside another popup is its sub-menu and closes with it.
class Popup {
public:
  explicit Popup(Id id) : id_(id) {}
  Popup &open_memory() {
    kind_ = Kind::memory;
    return *this;
  }
  Popup &open_bool(bool &open) {
    kind_ = Kind::flag;
    flag_ = &open;
    return *this;
  }
  Popup &open_fixed(bool open) {
    kind_ = Kind::fixed;
    fixed_ = open;
    return *this;
  }
  Popup &at(Vec2 pos) {
    pos_ = pos;
    return *this;
  }
  Popup &below(const Response &anchor) {
    pos_ = {anchor.rect.min.x, anchor.rect.max.y};
    return *this;
  }
  Popup &beside(const Response &anchor) {
    pos_ = {anchor.rect.max.x, anchor.rect.min.y};
    return *this;
  }
  Popup &close_behavior(PopupCloseBehavior b) {
    close_ = b;
    return *this;
  }
  Popup &width(float w) {
    width_ = w;
    return *this;
  }
  Popup &frame(Frame frame) {
    frame_ = frame;
    return *this;
  }

  LayerId layer() const { return {Order::foreground, id_}; }
  Id id() const { return id_; }
  // Where the open state is held: the context's memory, the caller's bool, or fixed each pass.
  enum class Kind : std::uint8_t { memory, flag, fixed };
  Kind kind() const { return kind_; }
  bool *open_flag() const { return flag_; }
  // Nothing when closed. The content of a sub-menu is marked as a menu.
  std::optional<InnerResponse<void>> show(Context &ctx, AddContents add_contents) const;

private:
  Id id_;
  Kind kind_ = Kind::memory;
  bool *flag_ = nullptr;
  bool fixed_ = false;
  Vec2 pos_{0, 0};
  PopupCloseBehavior close_ = PopupCloseBehavior::close_on_click_outside;
  std::optional<float> width_;
  std::optional<Frame> frame_;
};

struct ModalResponse {
  Response backdrop;
  Response content;
  // A click on the backdrop or Escape while this is the top modal.
  bool should_close = false;
};

// Centred content over a backdrop that covers the screen and catches every click around it.
class Modal {
public:
  explicit Modal(Id id) : id_(id) {}
  Modal &frame(Frame frame) {
    frame_ = frame;
    return *this;
  }
  Modal &backdrop_color(Color32 c) {
    backdrop_ = c;
    return *this;
  }
  LayerId layer() const { return {Order::foreground, id_}; }
  ModalResponse show(Context &ctx, AddContents add_contents) const;

private:
  Id id_;
  std::optional<Frame> frame_;
  std::optional<Color32> backdrop_;
};

struct ScrollAreaOutput {
  Id id = Id::from_value(0);
  Vec2 offset;
  Vec2 max_offset;
  Vec2 content_size;
  Rect inner_rect; // the viewport
};

// Content larger than its viewport: the wheel scrolls smoothly towards a target clamped to the
// content, thin bars float over the content and widen under the pointer, and the edges where
// content goes on fade out.
class ScrollArea {
public:
  static ScrollArea vertical() { return ScrollArea(false, true); }
  static ScrollArea horizontal() { return ScrollArea(true, false); }
  static ScrollArea both() { return ScrollArea(true, true); }
  ScrollArea &id_salt(std::string_view salt) {
    salt_ = std::string(salt);
    return *this;
  }
  ScrollArea &max_height(float h) {
    max_size_.y = h;
    return *this;
  }
  ScrollArea &max_width(float w) {
    max_size_.x = w;
    return *this;
  }
  ScrollArea &auto_shrink(bool on) {
    auto_shrink_ = on;
    return *this;
  }
  ScrollArea &animated(bool on) {
    animated_ = on;
    return *this;
  }
  ScrollArea &edge_fade(bool on) {
    edge_fade_ = on;
    return *this;
  }
  ScrollArea &fade_color(Color32 c) {
    fade_color_ = c;
    return *this;
  }
  ScrollArea &scroll_offset(Vec2 offset) {
    set_offset_ = offset;
    return *this;
  }

  ScrollAreaOutput show(Ui &ui, AddContents add_contents) const;

  // The id a scroll area with this salt gets inside ui.
  static Id id_in(const Ui &ui, std::string_view salt) {
    return ui.id().with("scroll-area").with(salt);
  }

private:
  ScrollArea(bool h, bool v) : axes_{h, v} {}
  bool axes_[2];
  std::string salt_ = "scroll";
  Vec2 max_size_{INFINITY, INFINITY};
  bool auto_shrink_ = true;
  bool animated_ = true;
  bool edge_fade_ = true;
  std::optional<Color32> fade_color_;
  std::optional<Vec2> set_offset_;
};

} // namespace ui::toolkit
