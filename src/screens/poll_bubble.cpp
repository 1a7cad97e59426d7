// The poll card of the timeline: drawn from the message's poll and the server's last state.
#include "screens/poll_bubble.hpp"

#include <algorithm>
#include <cmath>

#include "app/messenger_app.hpp"
#include "screens/message_metadata.hpp"
#include "screens/poll_ui.hpp"
#include "screens/security_page.hpp"
#include "screens/timeline.hpp"
#include "ui/animation.hpp"
#include "ui/buttons.hpp"
#include "ui/materials.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"

namespace poll_ui {

namespace {

using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

constexpr Color32 kLight = Color32::from_rgb(0xEC, 0xF6, 0xFF);
constexpr Color32 kDark = Color32::from_rgb(0x10, 0x16, 0x1F);
constexpr Color32 kPill = Color32::from_rgb(0x22, 0x2D, 0x39);
constexpr Color32 kError = Color32::from_rgb(0xDC, 0x50, 0x50);

Id height_id(const client_core::models::Message &message) {
  return Id::from_text("poll-card-height").with(static_cast<std::uint64_t>(message.id));
}

// Wrapped text at a size; `strong` paints it twice half a point apart.
void text(Ui &ui, std::string_view shown, float size, Color32 color, bool strong = false) {
  const FontId font{size, FontFamily::proportional()};
  const float wrap = std::max(ui.available_size().x, 1.0f);
  auto galley = ui.ctx().fonts().layout_text(shown, font, color, wrap);
  const Rect at = ui.allocate_space(galley->size());
  ui.painter().galley(at.min, galley, color);
  if (strong) ui.painter().galley(at.min + Vec2{0.5f, 0.0f}, galley, color);
}

// A small frame of its own colour around what `add` draws.
void pill(Ui &ui, Color32 fill, ui::toolkit::FunctionRef<void(Ui &)> add) {
  ui::toolkit::Frame frame;
  frame.inner_margin = ui::toolkit::Margin::symmetric(6.0f, 3.0f);
  frame.corner_radius = CornerRadius::same(7.0f);
  frame.fill = fill;
  frame.show(ui, [&](Ui &inner) { add(inner); });
}

void result_bar(Ui &ui, const std::string &key, std::size_t index, uint64_t count, uint64_t total) {
  const float target = result_fraction(count, total);
  const float fill = ui.ctx().animate_value_with_time(
      Id::from_text("poll-result").with(key).with(static_cast<std::uint64_t>(index)), target,
      0.25f);
  const Rect bar = ui.allocate_space({std::max(ui.available_size().x, 1.0f), 18.0f});
  ui.painter().rect_filled(bar, CornerRadius::same(6.0f), Color32::from_rgb(0xD8, 0xE4, 0xF0));
  Rect filled = bar;
  filled.max.x = bar.min.x + bar.width() * std::clamp(fill, 0.0f, 1.0f);
  ui.painter().rect_filled(filled, CornerRadius::same(6.0f), Color32::from_rgb(42, 139, 224));
  ui.painter().text({bar.min.x + 6.0f, bar.center().y}, {0.0f, 0.5f}, result_text(count, total),
                    FontId{12.0f, FontFamily::proportional()}, kDark);
  if (ui::probe::recording(ui.ctx()))
    ui::probe::record(ui.ctx(), "poll-result#" + key + "#" + std::to_string(index),
                      Id::from_text("poll-result").with(key).with(static_cast<std::uint64_t>(index)),
                      bar, true, false);
}

} // namespace

float card_height(ui::toolkit::Context &ctx, const client_core::models::Message &message,
                  std::size_t options) {
  if (const float *known = ctx.get_temp<float>(height_id(message))) return *known;
  return 230.0f + 40.0f * static_cast<float>(options);
}

float bubble(Ui &ui, app::MessengerApp &app, const client_core::models::Message &message,
             const shared::polls::PollDefinition &definition, bool english, PollUi &polls,
             Vec2 max_size, const screens::message_bubble::BubbleFrame &style, Rect row,
             screens::message_bubble::MessageBubbleResponse &out) {
  ui::toolkit::Context &ctx = ui.ctx();
  const auto tr = [english](std::string_view ru, std::string_view en) {
    return std::string(english ? en : ru);
  };
  const std::string key = card_key(message);
  PollCard &card = polls.cards[key];
  const double now = ctx.input().time;
  card.take_result(now, english);
  const int64_t unix_now = app.now_unix();
  const shared::polls::PollRules &rules = card_rules(card, definition);
  const CardState state = card_state(card, definition, unix_now);
  const shared::polls::PollSnapshot *snapshot = card.snapshot ? &*card.snapshot : nullptr;

  const float progress =
      std::clamp(style.selection_offset / screens::message_bubble::kSelectionShift, 0.0f, 1.0f);
  const float indent = message.outgoing ? 42.0f * progress : 0.0f;
  const float width = std::clamp(std::min(row.width(), max_size.x) - 64.0f - indent, 80.0f, 390.0f);
  const float left = message.outgoing ? row.max.x - 18.0f - indent - width : row.min.x + 18.0f;
  const Rect area{{left, row.min.y + 6.0f}, {left + width, row.min.y + 6.0f + 4000.0f}};
  const Rect body{area.min + Vec2{12.0f, 10.0f}, area.max - Vec2{12.0f, 10.0f}};

  const auto arrival = ui::animation::message_arrival(message.outgoing, style.arrival_age);
  const ui::toolkit::ShapeIdx background = ui.painter().add_placeholder();
  // The card's own click area goes in before its contents, whose options and buttons are hit
  // first; it spans the height the card had the frame before.
  const Rect known_rect{
      area.min,
      {area.max.x, area.min.y + std::max(card_height(ctx, message, definition.options.size()) -
                                             12.0f, 1.0f)}};
  out.response = ui.interact(known_rect, Id::from_text("poll-card-area").with(key),
                             ui::toolkit::Sense::click_only());
  Ui inner =
      ui.child_ui(body, ui::toolkit::Layout::top_down(), Id::from_text("poll-card").with(key));
  inner.painter().multiply_opacity(std::clamp(arrival.opacity, 0.0f, 1.0f));
  inner.style_mut().visuals.override_text_color = kLight;
  inner.style_mut().spacing.item_spacing.y = 4.0f;

  std::optional<PollAction> action;
  if (!message.outgoing || message.is_pinned)
    pill(inner, buttons::rgba(style.accent, 228.0f), [&](Ui &p) {
      p.horizontal([&](Ui &h) {
        text(h, message.author_name, 12.0f, style.author_paint.start);
        if (message.is_pinned) text(h, tr("Закреплено", "Pinned"), 10.0f, kLight);
      });
    });

  ui::toolkit::Frame question;
  question.inner_margin = ui::toolkit::Margin::same(8.0f);
  question.corner_radius = CornerRadius::same(8.0f);
  question.fill = ui::toolkit::kWhite;
  question.show(inner, [&](Ui &q) {
    q.allocate_space({std::max(width - 24.0f - 16.0f, 1.0f), 0.0f});
    text(q, definition.question, 17.0f, kDark, true);
    if (!definition.description.empty()) text(q, definition.description, 14.0f, kDark);
  });
  pill(inner, kPill, [&](Ui &p) {
    text(p,
         (rules.quiz ? tr("Викторина", "Quiz") : tr("Опрос", "Poll")) + " · " +
             (rules.public_votes ? tr("Открытый", "Public") : tr("Анонимный", "Anonymous")),
         14.0f, kLight);
  });
  inner.add_space(4.0f);

  ui::toolkit::Frame options;
  options.inner_margin = ui::toolkit::Margin::symmetric(12.0f, 10.0f);
  options.corner_radius = CornerRadius::same(16.0f);
  options.fill = Color32::from_rgb(0xF4, 0xF9, 0xFF);
  options.show(inner, [&](Ui &o) {
    o.allocate_space({std::max(width - 24.0f - 24.0f, 1.0f), 0.0f});
    o.style_mut().visuals.override_text_color = kDark;
    o.style_mut().spacing.item_spacing.y = 8.0f;
    for (const std::size_t i :
         display_order(definition.options.size(), rules.shuffle, polls.account, key)) {
      o.push_id("poll-option-" + std::to_string(i), [&](Ui &opt) {
        opt.set_enabled(state.can_vote);
        const auto index = static_cast<uint32_t>(i);
        bool ticked = std::ranges::find(card.selection, index) != card.selection.end();
        const bool correct = state.show_results && snapshot &&
                             std::ranges::find(snapshot->rules.correct, uint64_t{i}) !=
                                 snapshot->rules.correct.end();
        const std::string label = (correct ? "✓ " : "") + definition.options[i];
        const ui::toolkit::Response box = toggle_rows::glass_checkbox(opt, ticked, label);
        if (ui::probe::recording(ctx))
          ui::probe::record(ctx, "poll-option#" + key + "#" + std::to_string(i), box);
        if (box.changed) tick_option(card.selection, index, ticked, rules.multiple);
        if (state.show_results && snapshot)
          result_bar(opt, key, i, i < snapshot->counts.size() ? snapshot->counts[i] : 0,
                     snapshot->total_voters);
      });
    }
  });
  inner.add_space(4.0f);

  if (!snapshot) {
    inner.horizontal([&](Ui &line) {
      if (card.pending) screens::security_page::spinner(line, now);
      text(line,
           message.server_message_id
               ? tr("Загрузка опроса…", "Loading poll…")
               : tr("Опрос ещё не отправлен на сервер", "Poll has not been sent to the server yet"),
           12.0f, kLight);
    });
  } else {
    pill(inner, kPill, [&](Ui &p) {
      text(p, tr("Участников", "Voters") + ": " + std::to_string(snapshot->total_voters), 14.0f,
           kLight);
    });
    if (rules.multiple)
      text(inner, tr("Проценты от числа участников", "Percent of participants"), 12.0f, kLight);
    if (state.is_closed) {
      pill(inner, kPill,
           [&](Ui &p) { text(p, tr("Опрос завершён", "Poll closed"), 14.0f, kLight, true); });
    } else {
      if (buttons::text_button(inner, tr("Голосовать", "Vote"),
                               vote_enabled(card, rules, state.can_vote), "poll-vote#" + key)
              .clicked)
        action = PollAction{card.selection, false};
      if (rules.closes_at)
        text(inner, remaining_text(*rules.closes_at, unix_now, english), 12.0f, kLight);
      if (snapshot->can_close) {
        if (!card.confirm_close) {
          if (buttons::text_button(inner, tr("Завершить", "Close poll"), true, "poll-close#" + key)
                  .clicked)
            card.confirm_close = true;
        } else {
          inner.horizontal([&](Ui &h) {
            if (buttons::text_button(h, tr("Завершить опрос?", "Close poll?"), !card.pending,
                                     "poll-close-confirm#" + key)
                    .clicked) {
              action = PollAction{std::nullopt, true};
              card.confirm_close = false;
            }
            if (buttons::text_button(h, tr("Отмена", "Cancel"), true, "poll-close-cancel#" + key)
                    .clicked)
              card.confirm_close = false;
          });
        }
      }
    }
    if (state.show_results && rules.public_votes) {
      bool &open = ctx.get_temp_or_default<bool>(Id::from_text("poll-voters-open").with(key));
      pill(inner, kPill, [&](Ui &p) {
        if (buttons::text_button(p, (open ? "▾ " : "▸ ") + tr("Посмотреть голоса", "View votes"),
                                 true, "poll-voters#" + key)
                .clicked)
          open = !open;
        if (!open) return;
        ui::toolkit::ScrollArea::vertical()
            .id_salt("poll-voters-" + key)
            .max_height(160.0f)
            .show(p, [&](Ui &list) {
              for (const auto &voter : snapshot->voters) {
                list.horizontal([&](Ui &line) {
                  line.style_mut().spacing.item_spacing.x = 0.0f;
                  const auto paint = polls.voter_paints.find(screens::timeline::username_paint_key(voter.username));
                  const name_effect_ui::UsernamePaint shown = paint == polls.voter_paints.end()
                                                                  ? name_effect_ui::UsernamePaint{}
                                                                  : paint->second;
                  const std::string name = "@" + voter.username;
                  const FontId font{12.0f, FontFamily::proportional()};
                  const Vec2 size = ctx.fonts().layout_text(name, font, kLight)->size();
                  const Rect at = line.allocate_space(size);
                  ::paint_gradient_text(line.painter(), name, font, shown, at.min.x, at.min.y);
                  std::string chosen;
                  for (const uint64_t index : voter.selected) {
                    if (index >= definition.options.size()) continue;
                    if (!chosen.empty()) chosen += ", ";
                    chosen += definition.options[index];
                  }
                  text(line, ": " + chosen, 12.0f, kLight);
                });
              }
              if (ui::probe::recording(list.ctx()))
                ui::probe::record(list.ctx(), "poll-voters-list#" + key,
                                  Id::from_text("poll-voters-list").with(key), list.min_rect(),
                                  true, false);
            });
      });
    }
  }
  if (card.pending) ctx.request_repaint_after(0.1);
  if (card.error) {
    text(inner, *card.error, 12.0f, kError);
    if (buttons::text_button(inner, tr("Повторить", "Retry"), true, "poll-retry#" + key).clicked)
      card.next_refresh = 0;
  }
  // The card above its time, which differs from run to run.
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "poll-card-body#" + key, Id::from_text("poll-card-body").with(key),
                      Rect{area.min, {area.max.x, inner.min_rect().max.y + 2.0f}}, true, false);
  pill(inner, kPill,
       [&](Ui &p) { screens::message_metadata::metadata_strip(p, message, english); });

  const Rect content = inner.min_rect();
  const Rect card_rect{area.min, {area.max.x, content.max.y + 10.0f}};
  const float hover = ctx.animate_bool(
      Id::from_text("message-bubble-hover").with(static_cast<std::uint64_t>(message.id)),
      out.response.hovered);
  const float shimmer =
      0.5f + 0.5f * std::sin(static_cast<float>(message.id) + 1.4f * static_cast<float>(now));
  ui.painter().set(background,
                   ui::materials::message_material_shape(
                       ui.painter(), card_rect, CornerRadius::same(12.0f), message.outgoing, hover,
                       1.0f, shimmer, std::clamp(arrival.opacity, 0.0f, 1.0f), 16.0f, 0.0f));
  out.row_rect = Rect{row.min, {row.max.x, card_rect.max.y + 6.0f}};

  // Only a card on screen with a server id talks to the server.
  if (message.server_message_id && card_rect.intersects(ui.clip_rect())) {
    if (action)
      card.request(app, polls.account, key, std::move(action));
    else if (now >= card.next_refresh && !card.pending)
      card.request(app, polls.account, key, std::nullopt);
    ctx.request_repaint_after(1.0);
  }
  const float height = card_rect.height() + 12.0f;
  ctx.insert_temp(height_id(message), height);
  return height;
}

} // namespace poll_ui
