/*
 * Draws the widgets that settings screens are put together from. A widget here reserves its
 * rectangle, reads the response, and then paints icon, text and fills by hand at fixed offsets
 * from that rectangle. Fades run through the context's animation values, so a row needs no object
 * of its own between passes. The clickable rows and tiles hand their response back and leave the
 * action to the caller, while the page header and the retention dropdown write straight into a
 * variable the caller owns. parent_page supplies the tree that the header's back button climbs.
 */
#include "ui/settings_rows.hpp"

#include "client_core/localization.hpp"
#include "ui/auto_delete_ui.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/dropdown.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <utility>

namespace settings_rows {

using namespace ui::toolkit;
using screens::chat_rows::trim_for_row;

namespace {

constexpr Color32 kAccent = Color32::from_rgb(0x2A, 0x8B, 0xE0);
constexpr Color32 kHoverTint = Color32::from_rgb(0xCE, 0xE7, 0xFF);
constexpr Color32 kTitle = Color32::from_rgb(0x10, 0x16, 0x1F);

FontId proportional(float size) { return FontId{size, FontFamily::proportional()}; }

// In a region without a width limit the available size can be infinite, and a row that wide would
// have no usable centre or right edge. The fallback gives it a real one.
float finite_width(const Ui &ui, float fallback) {
  const float w = ui.available_size().x;
  return std::isfinite(w) ? w : fallback;
}

// Whether any row sharing the id was hovered in the last pass or earlier in this one.
struct SharedHover {
  // The pass that `now` belongs to. A different number tells the first row of a new pass to roll
  // the flags over.
  std::uint64_t pass = 0;
  bool now = false;
  bool before = false;
};

// Rows of one pass call this in turn, so an early row cannot know that a later one is hovered and
// relies on the pass before. With the pointer on the second of two rows, pass 10 gives the first
// row false and the second true; in pass 11 both get true. When the pointer leaves, the rows stay
// lit for one more pass.
bool shared_hover(Context &ctx, Id id, bool hovered) {
  SharedHover &s = ctx.get_temp_or_default<SharedHover>(id);
  const std::uint64_t pass = ctx.cumulative_pass_nr();
  if (s.pass != pass) {
    // An old hover counts only if it comes from the pass directly before. With 10 stored and 15
    // running, the rows were not drawn in between and the hover is dropped.
    s.before = s.now && s.pass + 1 == pass;
    s.now = false;
    s.pass = pass;
  }
  const bool any = hovered || s.now || s.before;
  // Takes the real hover, not `any`: feeding `before` back in would keep the rows lit for good.
  s.now = s.now || hovered;
  return any;
}

using Choice = std::pair<std::optional<std::int64_t>, std::string_view>;
// The values are seconds, so a week is 7 * 86400 = 604800. The entry without a value must stay
// first, because retention_choice cuts it off by position. It differs from 0, which is an explicit
// "Off".
constexpr std::array<Choice, 7> kEnglishChoices{{{std::nullopt, "Use global setting"},
                                                 {0, "Off"},
                                                 {60, "1 minute"},
                                                 {3600, "1 hour"},
                                                 {86400, "1 day"},
                                                 {604800, "1 week"},
                                                 {2592000, "30 days"}}};
// Keep the values and their order equal to the English list, so that the language changes labels
// only. The conditional in retention_choice also needs both arrays to have one type, and so one
// length.
constexpr std::array<Choice, 7> kRussianChoices{{{std::nullopt, "Как в настройках"},
                                                 {0, "Выкл."},
                                                 {60, "1 минута"},
                                                 {3600, "1 час"},
                                                 {86400, "1 день"},
                                                 {604800, "1 неделя"},
                                                 {2592000, "30 дней"}}};

} // namespace

// Pages form a tree under main: going back from auto_delete leads to security, then privacy, then
// main.
SettingsPage parent_page(SettingsPage page) {
  switch (page) {
  case SettingsPage::security:
  case SettingsPage::game_activity:
  case SettingsPage::personal_data:
    return SettingsPage::privacy;
  case SettingsPage::auto_delete:
  case SettingsPage::pin_and_passkeys:
    return SettingsPage::security;
  // Main is its own parent, so climbing stops there. A new page nested below another needs a case
  // above, or its back button jumps to main.
  default:
    return SettingsPage::main;
  }
}

Response settings_nav_row(Ui &ui, AppIcon icon, std::string_view title, std::string_view detail) {
  Context &ctx = ui.ctx();
  const Response response = ui.allocate_response({finite_width(ui, 400), 48}, Sense::click_only());
  const Id hover_id = Id::from_text("settings-nav-hover").with(title);
  const float t = ctx.animate_bool(hover_id, shared_hover(ctx, hover_id, response.hovered));
  const Rect r = response.rect;
  const float cy = r.center().y;
  Painter &p = ui.painter();
  // The tint's alpha follows the animation: 87.5 at t = 0.5 and 175 at full hover. The fill stops
  // 2 points short of the row's top and bottom, so lit neighbours stay apart.
  if (t > 0.0f)
    p.rect_filled(Rect{{r.min.x, r.min.y + 2}, {r.max.x, r.max.y - 2}},
                  CornerRadius::same(std::uint8_t{8}),
                  Color32::from_rgba_unmultiplied(kHoverTint.r, kHoverTint.g, kHoverTint.b,
                                                  Color32::alpha_from_float(175.0f * t)));
  const Color32 text = ui.visuals().text_color();
  ui::icons::paint_app_icon(p, Rect::from_center_size({r.min.x + 20, cy}, {24, 24}), icon, text);
  p.text({r.min.x + 50, cy}, {0.0f, 0.5f}, title, proportional(14.5f), text);
  p.text({r.max.x - 20, cy}, {1.0f, 0.5f}, detail, proportional(12.5f), kAccent);
  return response;
}

// `page` changes while the header is drawn, so a caller that reads it afterwards in the same pass
// already sees the parent.
void settings_page_header(Ui &ui, std::string_view title, std::string_view back_tooltip,
                          SettingsPage &page) {
  ui.horizontal([&](Ui &row) {
    const Response area = row.allocate_response({36, 36}, Sense::click_only());
    const Response back = buttons::paint_icon_button_response(row, area.rect, area, AppIcon::back,
                                                              back_tooltip, false);
    ui::probe::record(row.ctx(), "settings-back", back);
    if (back.clicked) page = parent_page(page);
    row.style_mut().visuals.override_text_color = kTitle;
    row.heading(title);
  });
  ui.separator();
}

namespace {

std::uint8_t mix_channel(std::uint8_t from, std::uint8_t to, float t) {
  return static_cast<std::uint8_t>(
      std::lround(static_cast<float>(from) + (static_cast<float>(to) - from) * t));
}

Color32 mix(Color32 from, Color32 to, float t) {
  return Color32::from_rgba_premultiplied(
      mix_channel(from.r, to.r, t), mix_channel(from.g, to.g, t), mix_channel(from.b, to.b, t),
      mix_channel(from.a, to.a, t));
}

} // namespace

Response settings_language_row(Ui &ui, std::string_view title, std::string_view subtitle,
                               bool selected) {
  Context &ctx = ui.ctx();
  const Response response = ui.allocate_response({finite_width(ui, 400), 52}, Sense::click_only());
  // Both animation ids derive from the row's own response id, so each language row fades by
  // itself, unlike the navigation rows. Keyboard focus counts as hover, which shows where the
  // focus stands.
  const float s = ctx.animate_bool_with_time(response.id.with("selected"), selected, 0.16f);
  const float h = ctx.animate_bool_with_time(response.id.with("hover"),
                                             response.hovered || response.has_focus, 0.12f);
  const Rect r = response.rect;
  Painter &p = ui.painter();
  // An idle row gets alpha 12, a selected one 42, and a selected and hovered one 58.
  const float alpha = std::clamp(12.0f + 30.0f * s + 16.0f * h, 0.0f, 255.0f);
  p.rect_filled(r, CornerRadius::same(std::uint8_t{12}),
                Color32::from_rgba_unmultiplied(kAccent.r, kAccent.g, kAccent.b,
                                                static_cast<std::uint8_t>(alpha)));
  const Vec2 mark{r.min.x + 18.0f, r.center().y};
  p.circle_filled(mark, 10.0f, mix(ui.visuals().widgets.inactive.bg_fill, kAccent, s));
  if (p.is_visible())
    p.circle_stroke(
        mark, 10.0f,
        Stroke{1.4f + 0.4f * h, mix(Color32::from_rgb(108, 119, 132), kAccent, std::max(h, s))});
  // The white dot grows and turns opaque together with s, so a deselected row shrinks it away
  // instead of dropping it at once.
  if (s > 0.01f)
    p.circle_filled(mark, 4.0f * s,
                    Color32::from_white_alpha(Color32::alpha_from_float(s * 255.0f)));
  const Color32 title_colour =
      ui.visuals().dark_mode ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31);
  p.text({r.min.x + 42.0f, r.min.y + 16.0f}, {0.0f, 0.5f}, title, proportional(14), title_colour);
  p.text({r.min.x + 42.0f, r.min.y + 35.0f}, {0.0f, 0.5f}, subtitle, proportional(12.5f),
         Color32::from_rgb(108, 119, 132));
  if (response.hovered) ctx.set_cursor_icon(CursorIcon::pointing_hand);
  return response;
}

void info_section(Ui &ui, FunctionRef<void(Ui &)> contents) {
  ui.add_space(7);
  Frame frame;
  frame.inner_margin = Margin::symmetric(10, 8);
  frame.corner_radius = CornerRadius::same(std::uint8_t{14});
  // Content tagged as belonging to a system window takes the theme's inactive widget colours;
  // elsewhere the card uses fixed translucent ones.
  if (ui.has_tag(ui::system_windows::kContentTag)) {
    frame.fill = ui.visuals().widgets.inactive.weak_bg_fill;
    frame.stroke = ui.visuals().widgets.inactive.bg_stroke;
  } else {
    // A premultiplied colour whose channels equal its alpha is white at that opacity: about 12 %
    // here and 38 % for the border.
    frame.fill = Color32::from_rgba_premultiplied(30, 30, 30, 30);
    frame.stroke = Stroke{1.0f, Color32::from_rgba_premultiplied(96, 96, 96, 96)};
  }
  frame.show(ui, [&](Ui &inner) { contents(inner); });
}

void info_metric_row(Ui &ui, AppIcon icon, std::string_view label, std::uint64_t count) {
  const Response response = ui.allocate_response({finite_width(ui, 300), 38}, Sense::hover());
  const Rect r = response.rect;
  const float cy = r.center().y;
  Painter &p = ui.painter();
  ui::icons::paint_app_icon(p, Rect::from_min_size({r.min.x, cy - 12}, {24, 24}), icon,
                            ui.visuals().weak_text());
  // Built in a buffer kept for the interface thread, so an unchanged row allocates nothing.
  static thread_local std::string text;
  // The largest 64-bit count has 20 digits, so the conversion cannot run out of room and its error
  // code needs no check.
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, count);
  text.assign(digits, end);
  text += ' ';
  text += label;
  p.text({r.min.x + 42, cy}, {0.0f, 0.5f}, text, proportional(13), ui.visuals().text_color());
}

Response info_action_tile(Ui &ui, AppIcon icon, std::string_view label, bool selected,
                          std::string_view id_text, bool enabled) {
  // A disabled tile neither reacts nor lights up, and its icon and label are faded: a click on it
  // would do nothing, so it must not look like it could.
  const Response response =
      ui.allocate_response({61.6f, 50.6f}, enabled ? Sense::click_only() : Sense::hover());
  WidgetVisuals v = buttons::selectable_visuals(ui, response, selected && enabled);
  if (!enabled) {
    // Replacing the visuals whole drops whatever the selectable style chose for this response; the
    // inactive fill and border are then faded to 45 %.
    v = ui.visuals().widgets.inactive;
    v.weak_bg_fill = v.weak_bg_fill.gamma_multiply(0.45f);
    v.bg_stroke.color = v.bg_stroke.color.gamma_multiply(0.45f);
  }
  const Rect r = response.rect;
  Painter &p = ui.painter();
  RectShape background = RectShape::filled(r, v.corner_radius, v.weak_bg_fill);
  background.stroke = v.bg_stroke;
  p.add(background);
  const Color32 colour = !enabled   ? ui.visuals().weak_text().gamma_multiply(0.7f)
                         : selected ? ui.visuals().text_color()
                                    : v.fg_stroke.color;
  ui::icons::paint_app_icon(p, Rect::from_center_size({r.center().x, r.min.y + 18}, {23, 23}), icon,
                            colour);
  // Allows 6.2 points per character after 8 points of padding, with a floor of 8 characters. A
  // 61.6 point tile gives 53.6 / 6.2 = 8.6, so 8.
  const auto limit =
      static_cast<std::size_t>(std::max(8.0f, std::floor(std::max(r.width() - 8.0f, 0.0f) / 6.2f)));
  p.text({r.center().x, r.max.y - 14.5f}, {0.5f, 0.5f}, trim_for_row(label, limit),
         proportional(10.5f), colour);
  // Recorded as enabled only when both the tile and the region around it are.
  ui::probe::record(ui.ctx(), id_text, response.id, r, enabled && ui.enabled(), response.hovered);
  return response;
}

void auto_delete_header(Ui &ui, const client_core::localization::LocalizationCache *texts,
                        bool english, Color32 title_colour) {
  const Response icon = ui.allocate_response({22, 22}, Sense::hover());
  ui::icons::paint_app_icon(ui.painter(), icon.rect, AppIcon::timer, kAccent);
  constexpr std::string_view kKey = "Auto-delete messages";
  std::optional<std::string_view> text;
  // The English text is itself the lookup key. With no cache, or no entry in it, the built-in text
  // for the chosen language is used below.
  if (texts != nullptr) text = texts->translate(english ? "en" : "ru", kKey);
  ui.colored_label(title_colour, text.value_or(english ? kKey : "Автоудаление сообщений"));
}

Response retention_choice(Ui &ui, std::optional<std::int64_t> &value, bool english,
                          bool chat_setting, std::optional<std::int64_t> chat, bool enabled) {
  ui.add_space(8);
  Response response;
  // The scope keeps the disabled state to the dropdown; the response is carried out through the
  // captured variable.
  ui.scope([&](Ui &scope) {
    scope.set_enabled(enabled);
    const std::span<const Choice> all = english ? kEnglishChoices : kRussianChoices;
    // Skips the first entry, "Use global setting", which has no meaning where the global setting
    // itself is edited.
    const std::span<const Choice> offered = chat_setting ? all : all.subspan(1);
    // Made from the value itself, not looked up among the offered choices.
    const std::string label = auto_delete_ui::retention_label(value, english);
    // At most 300 points: 240 available gives 240, while 500 or an unlimited region gives 300.
    const float width = std::min(finite_width(scope, 300), 300.0f);
    response = ui::dropdown::animated_dropdown(
        scope, ui::dropdown::IdSource("auto-delete-retention", chat), value, label, offered, width);
  });
  return response;
}

} // namespace settings_rows
