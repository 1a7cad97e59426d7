// A region of a layer where widgets are placed one after another: the child layouts, ids, the
// painter clipped to the region, and the basic widgets (label, button, separator).
#pragma once

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/function_ref.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace ui::toolkit {

enum class Direction : std::uint8_t { left_to_right, right_to_left, top_down, bottom_up };
enum class Align : std::uint8_t { min, center, max };

struct Layout {
  Direction main_dir = Direction::top_down;
  Align cross_align = Align::min;
  bool cross_justify = false; // fill the cross axis

  static constexpr Layout top_down(Align a = Align::min) { return {Direction::top_down, a}; }
  static constexpr Layout bottom_up(Align a = Align::min) { return {Direction::bottom_up, a}; }
  static constexpr Layout left_to_right(Align a = Align::center) {
    return {Direction::left_to_right, a};
  }
  static constexpr Layout right_to_left(Align a = Align::center) {
    return {Direction::right_to_left, a};
  }
  Layout with_cross_justify(bool j) const { return {main_dir, cross_align, j}; }
  bool is_horizontal() const {
    return main_dir == Direction::left_to_right || main_dir == Direction::right_to_left;
  }
};

template <class T> struct InnerResponse {
  T inner;
  Response response;
};
template <> struct InnerResponse<void> { Response response; };

class Ui {
public:
  Ui(Context &ctx, LayerId layer, Id id, Rect max_rect, Rect clip_rect, Layout layout = {});

  Context &ctx() const { return *ctx_; }
  const Style &style() const { return own_style_ ? *own_style_ : *style_; }
  Style &style_mut();
  const Visuals &visuals() const { return style().visuals; }
  const Spacing &spacing() const { return style().spacing; }
  LayerId layer() const { return painter_.layer(); }
  Painter &painter() { return painter_; }
  Id id() const { return id_; }
  Id make_id(std::string_view salt) const { return id_.with(salt); }
  Id next_auto_id() { return id_.with(static_cast<std::uint64_t>(auto_id_counter_++)); }
  const Layout &layout() const { return layout_; }
  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled) { enabled_ = enabled_ && enabled; }

  Rect max_rect() const { return max_rect_; }
  Rect min_rect() const { return min_rect_; } // what the widgets took so far
  Rect clip_rect() const { return painter_.clip_rect(); }
  void set_clip_rect(Rect clip) { painter_.set_clip_rect(clip); }
  // Where the next widget goes, and how much room is left along and across the layout.
  Rect cursor() const { return cursor_; }
  Vec2 available_size() const;

  // -------------------------------------------------------------------------------------------
  // Tags: marks without a value that every child region made afterwards inherits, so a widget
  // can tell what it is drawn inside (a system window's content, a menu). A region holds a few.
  static constexpr std::size_t kMaxTags = 4;
  static constexpr std::string_view kMenuTag = "menu";
  void add_tag(std::string_view tag);
  bool has_tag(std::string_view tag) const;
  void mark_menu() { add_tag(kMenuTag); }
  bool is_menu() const { return has_tag(kMenuTag); }

  // -------------------------------------------------------------------------------------------
  // Placing
  Rect allocate_space(Vec2 desired);
  Response allocate_response(Vec2 desired, Sense sense);
  Response allocate_rect(Rect rect, Sense sense);
  void advance_cursor_after_rect(Rect rect);
  void add_space(float amount);
  Response interact(Rect rect, Id id, Sense sense);

  // -------------------------------------------------------------------------------------------
  // Child regions
  Ui child_ui(Rect max_rect, Layout layout, std::optional<Id> id = std::nullopt);
  InnerResponse<void> scope(FunctionRef<void(Ui &)> add_contents);
  InnerResponse<void> with_layout(Layout layout, FunctionRef<void(Ui &)> add_contents);
  InnerResponse<void> horizontal(FunctionRef<void(Ui &)> add_contents);
  InnerResponse<void> vertical(FunctionRef<void(Ui &)> add_contents);
  InnerResponse<void> push_id(std::string_view salt, FunctionRef<void(Ui &)> add_contents);

  // -------------------------------------------------------------------------------------------
  // Widgets
  Response label(std::string_view text);
  Response heading(std::string_view text);
  Response colored_label(Color32 color, std::string_view text);
  Response button(std::string_view text);
  Response separator();

  // The look of an interactive widget in the state its response shows.
  const WidgetVisuals &widget_visuals(const Response &response) const;

private:
  Response text_label(std::string_view text, TextStyle text_style, std::optional<Color32> color,
                      bool wrap);

  Context *ctx_;
  const Style *style_;
  std::optional<Style> own_style_;
  Painter painter_;
  Id id_;
  Layout layout_;
  Rect max_rect_;
  Rect min_rect_ = Rect::nothing();
  Rect cursor_;
  bool enabled_ = true;
  std::array<Id, kMaxTags> tags_{Id::from_value(0), Id::from_value(0), Id::from_value(0),
                                 Id::from_value(0)};
  std::uint8_t tag_count_ = 0;
  std::uint64_t auto_id_counter_ = 0;
};

} // namespace ui::toolkit
