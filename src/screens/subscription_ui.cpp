/*
 * Turns the billing periods into price texts and draws them as a scrolling window whose only
 * effects are on a few fields of the application object. The arithmetic, the price wording and the
 * size rules are free functions with no interface state, so they can be checked without a window.
 * The window method runs once per frame: it asks for the opening progress, returns early when
 * there is nothing to show, and otherwise paints from top to bottom. Clicks are written to the
 * chosen plan and the notice flag, which the same method reads back while painting. The surface
 * flag opens the window and is cleared here when the layer reports that it has closed.
 */
#include "screens/subscription_ui.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/messenger_app.hpp"
#include "screens/layer_window.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::subscription_ui {
namespace {

// Holds views, not copies, so both texts must outlive the pair; the constants below point at
// string literals.
struct Pair {
  std::string_view en;
  std::string_view ru;
  std::string_view in(bool english) const { return english ? en : ru; }
};

constexpr Pair unit{"mo.", "мес."};
constexpr Pair save_word{"save", "экономия"};

} // namespace

// Works in integers, so no kopeck is lost to rounding. 29900 gives "299 ₽" with no fraction, and
// 79805 gives "798,05 ₽".
std::string roubles(std::uint32_t kopecks) {
  const std::uint32_t whole = kopecks / 100;
  const std::uint32_t rest = kopecks % 100;
  std::string out = std::to_string(whole);
  if (rest != 0) {
    out += ',';
    // Without the padding zero, 5 kopecks would read as ",5", which means 50.
    if (rest < 10) out += '0';
    out += std::to_string(rest);
  }
  return out + " \u20BD";
}

// Everything comes from one total in kopecks. For index 3 that is 76 * 12 * 29900 / 100 = 272688,
// so the row reads 2726,88 ₽ in total, 227,24 ₽ a month and 861,12 ₽ saved.
PeriodTexts period_texts(std::size_t index, bool english) {
  // An index past the end falls back to the last period, so 9 reads as the twelve-month one.
  const Period p = periods[std::min(index, periods.size() - 1)];
  // Multiplying before dividing keeps the kopecks. The arithmetic is unsigned 32-bit: a discount
  // must stay at or below 100, and the product before the division must fit. The largest now is 76
  // * 12 * 29900 = 27268800.
  const std::uint32_t total = (100 - p.discount) * p.months * monthly_price_kopecks / 100;
  // Needs at least one month in every table entry. The division leaves no remainder for the
  // present table, because the monthly price is a whole number of roubles.
  const std::uint32_t per_month = total / p.months;
  const std::uint32_t saving = p.months * monthly_price_kopecks - total;
  PeriodTexts out;
  out.first_line = std::to_string(p.months) + " " + std::string(unit.in(english));
  // A period without a discount shows only its length, as in "1 mo.", instead of a "−0%".
  if (p.discount != 0) out.first_line += "  \u00B7  \u2212" + std::to_string(p.discount) + "%";
  out.total = roubles(total);
  out.second_line = roubles(per_month) + " / " + std::string(unit.in(english)) + "  \u00B7  " +
                    std::string(save_word.in(english)) + " " + roubles(saving);
  return out;
}

// The margin is subtracted first, then the cap and the floor apply. An 800 x 600 screen gives 560
// x 504; a screen 50 wide would give -14, which the floor turns into 1.
ui::toolkit::Vec2 window_size(ui::toolkit::Vec2 screen) {
  return {std::max(std::min(window_size_max.x, screen.x - 64.0f), 1.0f),
          std::max(std::min(window_size_max.y, screen.y - 96.0f), 1.0f)};
}

float banner_title_size(float width) { return std::clamp(width / 10.0f, 12.0f, 27.0f); }

} // namespace screens::subscription_ui

namespace app {
namespace {

namespace su = screens::subscription_ui;
namespace wl = screens::window_layer;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Stroke;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

// The progress query and the layer window both take this key, so they must go on sharing it to
// refer to the same window.
constexpr std::string_view window_key = "subscription";
const Color32 accent = Color32::from_rgb(158, 119, 239);

// The Russian text comes first here, the reverse of Pair above. Both arguments have the same type,
// so swapped texts would still compile.
struct Texts {
  bool english;
  std::string_view operator()(std::string_view ru, std::string_view en) const {
    return english ? en : ru;
  }
};

FontId proportional(float size) { return {size, FontFamily::proportional()}; }

// Wraps a number into one unit: 1.236 gives 0.236. Rounding down rather than towards zero keeps
// negative input in range too, so -0.25 gives 0.75.
float fraction(float v) { return v - std::floor(v); }

void banner(Ui &ui, const Texts &t) {
  const Rect r = ui.allocate_space({ui.available_size().x, 160.0f});
  auto &p = ui.painter();
  p.rect_filled(r, CornerRadius::same(std::uint8_t{20}), Color32::from_rgb(26, 25, 58));
  const Vec2 c = r.center();
  {
    // The largest circle has a radius of 188 in a banner 160 high, so the glow needs its own
    // clipped painter; the stars and texts go on using the unclipped one.
    auto glow = p.with_clip_rect(r);
    // Ten nearly transparent circles share one centre while their radius shrinks from 188 to 35.
    // The middle lies under all of them and the rim under one, which makes a soft gradient.
    for (int i = 0; i < 10; ++i)
      glow.circle_filled({c.x + 130.0f, c.y - 45.0f}, 188.0f - 17.0f * static_cast<float>(i),
                         Color32::from_rgba_unmultiplied(123, 83, 221, 6));
  }
  // Positions depend only on the index, so the stars stay still between frames and stretch with
  // the banner. Star 2 lands at about 0.236 of the width and 0.928 of the height; every fourth
  // star is larger.
  for (int i = 0; i < 30; ++i) {
    const float x = r.min.x + fraction(0.618034f * static_cast<float>(i)) * r.width();
    const float y = r.min.y + fraction(0.414214f * static_cast<float>(i) + 0.1f) * r.height();
    p.circle_filled({x, y}, i % 4 == 0 ? 1.8f : 0.8f,
                    Color32::from_rgba_unmultiplied(255, 255, 255, 70));
  }
  p.text({c.x, c.y - 42.0f}, {0.5f, 0.5f}, "\u2726", proportional(45.0f),
         Color32::from_rgb(198, 175, 255));
  p.text({c.x, c.y + 8.0f}, {0.5f, 0.5f}, "Velmora Zenthra",
         proportional(su::banner_title_size(r.width())), Color32::from_rgb(255, 255, 255));
  p.text({c.x, c.y + 44.0f}, {0.5f, 0.5f},
         t("Больше пространства для общения", "More room to connect"),
         proportional(std::clamp(r.width() / 19.0f, 8.0f, 14.0f)),
         Color32::from_rgb(191, 184, 219));
}

// One line of text at the size, left-aligned, in its own row.
void line(Ui &ui, std::string_view text, float size, Color32 colour) {
  // The row's height follows from the font size alone, 21 for size 15, whatever the length of the
  // text.
  const Rect r = ui.allocate_space({ui.available_size().x, size + 6.0f});
  ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, text, proportional(size), colour);
}

// Three equal columns, each text at the left of its column.
void table_row(Ui &ui, const std::array<std::string_view, 3> &cells, Color32 colour, float size) {
  const Rect r = ui.allocate_space({ui.available_size().x, size + 10.0f});
  const float column = r.width() / 3.0f;
  for (std::size_t i = 0; i < cells.size(); ++i)
    ui.painter().text({r.min.x + column * static_cast<float>(i), r.center().y}, {0.0f, 0.5f},
                      cells[i], proportional(size), colour);
}

void separator_line(Ui &ui) {
  const Rect r = ui.allocate_space({ui.available_size().x, 5.0f});
  // Rounding and then adding a half puts the line's middle at a half coordinate, so a one-point
  // line fills one whole row instead of blurring over two.
  ui.painter().hline(r.min.x, r.max.x, std::round(r.center().y) + 0.5f,
                     ui.visuals().widgets.noninteractive.bg_stroke);
}

} // namespace

void MessengerApp::subscription_window(Ui &ui, double now) {
  (void)now;
  ui::toolkit::Context &ctx = ui.ctx();
  // Asked on every call, even with the window closed, because the early return below needs the
  // progress as well as the flag.
  const float progress = wl::open_progress(ctx, window_key, surfaces.subscription_window);
  if (!wl::shown(surfaces.subscription_window, progress)) return;
  const Texts t{english()};
  const Vec2 size = su::window_size(ctx.screen_rect().size());
  const bool dark = ui.visuals().dark_mode;
  const Color32 row_fill = ui.visuals().faint_bg_color;
  const Color32 text = ui.visuals().text_color();
  const Color32 weak = ui.visuals().weak_text();
  // The content callbacks capture locals by reference, so they may only run during this call and
  // must not be stored.
  const bool open = wl::show_layer_window(
      ctx, {.key = window_key, .title = "Velmora Zenthra", .width = size.x, .height = size.y},
      [&](Ui &inner) {
        ui::toolkit::ScrollArea::vertical()
            .id_salt("subscription-body")
            .max_height(inner.available_size().y)
            .auto_shrink(false)
            .show(inner, [&](Ui &body) {
              // With the automatic gap at zero, the explicit spaces below are the whole distance
              // between blocks. Restoring it would add a gap around every row and separator.
              body.style_mut().spacing.item_spacing.y = 0.0f;
              banner(body, t);
              body.add_space(10.0f);
              ui::toolkit::Frame status;
              status.fill = row_fill;
              status.inner_margin = ui::toolkit::Margin::same(12.0f);
              status.corner_radius = CornerRadius::same(std::uint8_t{12});
              status.show(body, [&](Ui &frame) {
                frame.style_mut().spacing.item_spacing.y = 2.0f;
                line(frame, t("Скоро · предварительный просмотр", "Coming soon · preview"), 15.0f,
                     accent);
                line(frame,
                     t("Подписка и оплата пока недоступны. Возможности ниже запланированы.",
                       "Subscription and payment are not available yet. Features below are "
                       "planned."),
                     12.0f, text);
              });
              body.add_space(12.0f);
              for (std::size_t i = 0; i < su::periods.size(); ++i) {
                if (i > 0) body.add_space(5.0f);
                const ui::toolkit::Response row = body.allocate_response(
                    {body.available_size().x, 76.0f}, ui::toolkit::Sense::click_only());
                // This name also seeds the id of the hover animation, so it must stay unique per
                // row and the same from frame to frame.
                const std::string probe = "subscription-period-" + std::to_string(i);
                if (ui::probe::recording(ctx)) ui::probe::record(ctx, probe, row);
                // Read before this row's click is handled, so a newly clicked row is painted as
                // chosen from the next frame on.
                const bool chosen = subscription_plan == i;
                const float hover = ctx.animate_bool_with_time(Id::from_text(probe).with("hover"),
                                                               row.hovered, 0.12f);
                const Rect r = row.rect;
                auto &p = body.painter();
                const CornerRadius radius = CornerRadius::same(std::uint8_t{14});
                // The tint repeats the accent's three components with a lower opacity, so a change
                // of accent has to be made here too.
                p.rect_filled(r, radius,
                              chosen
                                  ? Color32::from_rgba_unmultiplied(158, 119, 239, dark ? 48 : 24)
                                  : row_fill);
                const Rect outline{{r.min.x + 0.5f, r.min.y + 0.5f},
                                   {r.max.x - 0.5f, r.max.y - 0.5f}};
                // Hover switches the border colour at a threshold instead of blending it, so the
                // accent lingers until the fading value drops to 0.2.
                p.rect_stroke(outline, radius,
                              Stroke{chosen ? 1.7f : 1.0f,
                                     chosen || hover > 0.2f
                                         ? accent
                                         : body.visuals().widgets.noninteractive.bg_stroke.color});
                const Vec2 mark{r.min.x + 23.0f, r.center().y};
                p.circle_stroke(mark, 8.0f, Stroke{1.5f, chosen ? accent : weak});
                if (chosen) p.circle_filled(mark, 4.0f, accent);
                const su::PeriodTexts texts = su::period_texts(i, t.english);
                p.text({r.min.x + 44.0f, r.min.y + 22.0f}, {0.0f, 0.5f}, texts.first_line,
                       proportional(15.0f), text);
                p.text({r.max.x - 16.0f, r.min.y + 22.0f}, {1.0f, 0.5f}, texts.total,
                       proportional(17.0f), text);
                p.text({r.min.x + 44.0f, r.max.y - 20.0f}, {0.0f, 0.5f}, texts.second_line,
                       proportional(12.0f), weak);
                if (row.clicked) {
                  subscription_plan = i;
                  // A click on any period, even the one already chosen, hides the notice until the
                  // action is pressed again.
                  subscription_notice = false;
                }
              }
              body.add_space(8.0f);
              const ui::toolkit::Response action = body.allocate_response(
                  {body.available_size().x, 46.0f}, ui::toolkit::Sense::click_only());
              if (ui::probe::recording(ctx)) ui::probe::record(ctx, "subscription-action", action);
              body.painter().rect_filled(action.rect, CornerRadius::same(std::uint8_t{14}), accent);
              body.painter().text(action.rect.center(), {0.5f, 0.5f},
                                  t("Оформить Zenthra · скоро", "Get Zenthra · coming soon"),
                                  FontId{15.0f, FontFamily::proportional()},
                                  Color32::from_rgb(255, 255, 255));
              // Handled before the test below, so the notice appears in the same frame as the
              // click. This flag is all the button changes.
              if (action.clicked) subscription_notice = true;
              if (subscription_notice) {
                body.add_space(6.0f);
                // Recorded before the line takes its space, while the cursor still marks its top.
                // The height of 18 is the text size 12 plus the 6 that line() adds, so the two
                // must change together.
                if (ui::probe::recording(ctx))
                  ui::probe::record(
                      ctx, "subscription-notice", Id::from_text("subscription-notice"),
                      Rect::from_min_size(body.cursor().min, {body.available_size().x, 18.0f}),
                      true, false);
                line(body,
                     t("Это предварительный экран: оформление ещё не открыто, деньги не "
                       "списываются.",
                       "This is a preview: checkout is not open and no payment is collected."),
                     12.0f, weak);
              }
              body.add_space(10.0f);
              separator_line(body);
              body.add_space(6.0f);
              line(body, t("Базовая версия и Zenthra", "Base version and Zenthra"), 17.0f, text);
              table_row(body, {t("Возможности", "Features"), t("Базовая", "Base"), "Zenthra"}, text,
                        13.5f);
              // The cells are views of string literals, so building the table copies no text. An
              // asterisk marks a planned benefit and refers to the footnote at the end of the
              // window.
              const std::array<std::array<std::string_view, 3>, 7> rows = {{
                  {t("Чаты, группы, каналы", "Chats, groups, channels"), t("Есть", "Included"),
                   t("Есть", "Included")},
                  {t("Звонки и Liquid Glass", "Calls and Liquid Glass"), t("Есть", "Included"),
                   t("Есть", "Included")},
                  {t("Локальные стили и GIF", "Local styles and GIFs"), t("Есть", "Included"),
                   t("Есть", "Included")},
                  {t("Лимиты сохранённых GIF", "Saved GIF limits"), t("Стандартные", "Standard"),
                   t("Увеличенные*", "Higher*")},
                  {t("Оформление профиля", "Profile appearance"), t("Стандартное", "Standard"),
                   t("Эксклюзивное*", "Exclusive*")},
                  {t("Значок Zenthra", "Zenthra badge"), "\u2014", t("Есть*", "Included*")},
                  {t("Ранний доступ к функциям", "Early feature access"), "\u2014",
                   t("Есть*", "Included*")},
              }};
              for (const auto &cells : rows) {
                // Drawn above each row, so the heading is set off as well and no line follows the
                // last row.
                separator_line(body);
                table_row(body, cells, text, 13.0f);
              }
              body.add_space(12.0f);
              line(body, t("Что откроет Zenthra", "What Zenthra will unlock"), 17.0f, text);
              for (const std::string_view benefit :
                   {t("✦ Увеличенные лимиты коллекции GIF", "✦ Higher GIF collection limits"),
                    t("✦ Эксклюзивные фоны и оформление профиля",
                      "✦ Exclusive wallpapers and profile styles"),
                    t("✦ Значок подписчика Zenthra", "✦ Zenthra subscriber badge"),
                    t("✦ Ранний доступ к новым возможностям", "✦ Early access to new features")})
                line(body, benefit, 13.5f, text);
              body.add_space(4.0f);
              line(body,
                   t("* Планируемые преимущества. Список и лимиты могут измениться к запуску.",
                     "* Planned benefits. Features and limits may change before launch."),
                   11.5f, weak);
            });
      });
  // The layer only reports the closing; the flag is cleared here, and the repaint lets the next
  // frame act on it. The chosen plan and the notice are left as they were.
  if (!open) {
    surfaces.subscription_window = false;
    ctx.request_repaint();
  }
}

} // namespace app
