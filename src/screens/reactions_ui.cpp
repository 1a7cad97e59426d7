/*
 * Shows reaction chips under messages, lets the user toggle them and keeps them in step with the
 * server. The state sits in one ReactionsUi for the open account and chat, with a card for each
 * message on the page. A click changes the card at once and sends the request to a worker;
 * tick_reactions later takes the answer and either accepts the server's snapshot or puts the old
 * one back. The same tick starts one load job at a time and feeds its result to apply_load, while
 * version numbers keep stale snapshots from replacing newer ones. Drawing and height measuring
 * share one layout function and must stay in agreement.
 */
#include "screens/reactions_ui.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <unordered_map>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/models.hpp"
#include "client_core/service/client_core.hpp"
#include "screens/account_guard.hpp"
#include "screens/security_page.hpp"
#include "ui/buttons.hpp"
#include "ui/effects.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace reactions_ui {
namespace {

// Set by apply_load on cards that an otherwise good answer left unloaded, and compared there so
// that it counts as news just once.
constexpr std::string_view unavailable_text =
    "Message is unavailable or reactions are not supported for this message.";

// The count of each emoji's first entry: a server's long list is looked up once per reaction,
// never scanned again for each.
std::unordered_map<std::string_view, int64_t> counts_of(const ReactionSnapshot &snapshot) {
  // The keys are views into the snapshot's own strings, so the map must not be used after that
  // snapshot is changed or moved from.
  std::unordered_map<std::string_view, int64_t> counts;
  counts.reserve(snapshot.reactions.size());
  for (const auto &reaction : snapshot.reactions)
    counts.try_emplace(reaction.emoji, reaction.count);
  return counts;
}

int64_t count_in(const std::unordered_map<std::string_view, int64_t> &counts,
                 std::string_view emoji) {
  const auto found = counts.find(emoji);
  // An emoji missing from the list counts as 0, so its first reaction reads as a rise.
  return found == counts.end() ? 0 : found->second;
}

namespace tk = ui::toolkit;
using client_core::models::Message;
using client_core::models::MessageKind;

constexpr float chip_text_size = 16.0f;
// Small labels are widened to this size, so that a chip stays easy to hit.
constexpr float chip_min_width = 42.0f;
constexpr float chip_min_height = 26.0f;
constexpr float chip_radius = 13.0f;
constexpr float chip_gap = 4.0f;
constexpr float line_gap = 3.0f;
// Between the bubble and its chips.
constexpr float row_top_gap = 4.0f;
constexpr tk::Color32 accent = tk::Color32::from_rgb(42, 139, 224);
constexpr tk::Color32 chip_text = tk::Color32::from_rgb(16, 22, 31);

// Callers dereference server_message_id straight after this test, so the has_value check must stay
// part of it.
bool reactable(const Message &m) {
  return !m.deleted_at && m.kind != MessageKind::system && m.server_message_id.has_value();
}

// Used for measuring as well as painting; a different text in either place would no longer fit its
// chip.
std::string chip_label(const reaction_types::Reaction &reaction) {
  return reaction.emoji + " " + std::to_string(reaction.count);
}

std::string_view update_failed(bool english) {
  return english ? "Could not update reaction" : "Не удалось обновить реакцию";
}

// The chips (and the error label, the last item) placed left to right from `origin`, wrapping
// within `width`; rectangles in the order of the items.
struct RowLayout {
  // Item i belongs to reaction i of the snapshot, and the error label, if there is one, is the
  // last item. show_row indexes by this rule.
  std::vector<tk::Rect> items;
  float height = 0;
};

// Measures first and places afterwards, without painting, so that row_height and show_row get the
// same lines for the same width.
RowLayout lay_out_row(tk::Context &ctx, const ReactionCard &card, tk::Vec2 origin, float width,
                      bool english) {
  RowLayout out;
  const tk::Vec2 padding = ctx.style().spacing.button_padding;
  const tk::FontId chip_font{chip_text_size, tk::FontFamily::proportional()};
  std::vector<tk::Vec2> sizes;
  for (const auto &reaction : card.snapshot.reactions) {
    const tk::Vec2 text =
        ctx.fonts().layout_text(chip_label(reaction), chip_font, chip_text)->size();
    // With a padding of 4, a text 22 wide needs 30 and is raised to 42, while one 40 wide gives a
    // chip of 48.
    sizes.push_back({std::max(chip_min_width, text.x + 2.0f * padding.x),
                     std::max(chip_min_height, text.y + 2.0f * padding.y)});
  }
  if (card.error) {
    const tk::FontId label_font = ctx.style().font(tk::TextStyle::body);
    sizes.push_back(ctx.fonts().layout_text(update_failed(english), label_font, chip_text)->size());
  }
  float x = origin.x, y = origin.y, line = 0;
  for (const tk::Vec2 size : sizes) {
    // The first item of a line is placed even when it is wider than the row, so no empty line
    // arises. For width 100 and chips of 42 x 26, the first two start at 0 and 46; the third would
    // end at 134 and wraps to y = 26 + 3 = 29.
    if (x > origin.x && x + size.x > origin.x + width) {
      x = origin.x;
      y += line + line_gap;
      line = 0;
    }
    out.items.push_back(tk::Rect::from_min_size({x, y}, size));
    x += size.x + chip_gap;
    // The tallest item sets the line's height, because the error label may differ from the chips.
    line = std::max(line, size.y);
  }
  // Includes the last line, which no wrap has added to y: in the example above, 29 + 26 = 55.
  out.height = out.items.empty() ? 0.0f : y + line - origin.y;
  return out;
}

} // namespace

// Demands what toggle demands of the card, so the picker does not offer an emoji that toggle would
// turn down. An error of the whole page blocks every card.
bool ReactionsUi::picker_ready(std::string_view message_id) const {
  if (error) return false;
  const auto card = cards.find(std::string(message_id));
  return card != cards.end() && card->second.loaded && !card->second.pending;
}

// Applies the change to the card at once and asks the server afterwards. Returns false, with
// nothing changed, when the message has no loaded card or a toggle of it is still unanswered; this
// keeps one rollback snapshot enough.
bool ReactionsUi::toggle(const Message &m, std::string_view emoji, double now) {
  if (!m.server_message_id || error || cards.empty() || m.deleted_at) return false;
  const auto found = cards.find(*m.server_message_id);
  if (found == cards.end() || !found->second.loaded || found->second.pending) return false;
  ReactionCard &card = found->second;
  const auto own =
      std::ranges::find(card.snapshot.reactions, emoji, &reaction_types::Reaction::emoji);
  // Removes the emoji if it is listed as the user's own; otherwise, whether listed by others or
  // not at all, adds it.
  const bool add = !(own != card.snapshot.reactions.end() && own->mine);
  // Must be copied before set_own, since this is the state a failed request returns to.
  card.rollback = card.snapshot;
  card.snapshot.set_own(emoji, add);
  card.error.reset();
  // Starts the animation for a removal as well as for an addition.
  card.burst = std::string(emoji);
  card.burst_started = now;
  auto [sender, receiver] = common::channel::Channel<ToggleResult>::unbounded();
  // Stored before the worker starts, so the card already counts as busy; the unbounded channel
  // holds an early answer.
  card.pending.emplace(std::move(receiver));
  // Without a starter the sender goes here, and the next frame puts the snapshot back.
  if (start_toggle) start_toggle(*m.server_message_id, std::string(emoji), add, std::move(sender));
  return true;
}

// The height show_row will use for the same message and width. A single line of chips at the
// minimum height gives 4 + 26 = 30, and a card with nothing to show gives 0.
float ReactionsUi::row_height(tk::Context &ctx, const Message &m, float width,
                              bool english) const {
  if (!reactable(m)) return 0.0f;
  const auto card = cards.find(*m.server_message_id);
  if (card == cards.end()) return 0.0f;
  const RowLayout row = lay_out_row(ctx, card->second, {0.0f, 0.0f}, width, english);
  return row.items.empty() ? 0.0f : row_top_gap + row.height;
}

void ReactionsUi::show_row(tk::Ui &ui, const Message &m, bool english, double now) {
  if (!reactable(m)) return;
  const auto found = cards.find(*m.server_message_id);
  if (found == cards.end()) return;
  tk::Context &ctx = ui.ctx();
  const ReactionCard &card = found->second;
  const bool idle = !card.pending;
  const tk::Vec2 origin{ui.cursor().min.x, ui.cursor().min.y + row_top_gap};
  const RowLayout row =
      lay_out_row(ctx, card, origin, std::max(ui.available_size().x, 1.0f), english);
  // The click is carried out after the loop: toggle edits the very reaction list that the loop
  // walks and that `card` refers to.
  std::optional<std::string> clicked;
  const tk::FontId chip_font{chip_text_size, tk::FontFamily::proportional()};
  for (std::size_t i = 0; i < card.snapshot.reactions.size(); ++i) {
    const auto &reaction = card.snapshot.reactions[i];
    const tk::Rect rect = row.items[i];
    // Made from the message and the emoji, not from the position, so a chip keeps its identity
    // when the list is reordered.
    const tk::Id id =
        tk::Id::from_text("reaction-chip").with(*m.server_message_id).with(reaction.emoji);
    // While a toggle is unanswered the chip still reacts to hovering, for its tooltip, but takes
    // no click.
    tk::Response response =
        ui.interact(rect, id, idle ? tk::Sense::click_only() : tk::Sense::hover());
    tk::Painter &painter = ui.painter();
    const float fade = idle ? 1.0f : 0.5f;
    // The user's own reaction has the stronger fill. While a request runs all is halved, so 55
    // becomes 27.5.
    painter.rect_filled(rect, tk::CornerRadius::same(chip_radius),
                        buttons::rgba(accent, (reaction.mine ? 55.0f : 18.0f) * fade));
    const tk::Stroke frame =
        reaction.mine ? ui.visuals().selection_stroke : ui.widget_visuals(response).bg_stroke;
    painter.rect_stroke(rect, tk::CornerRadius::same(chip_radius), frame);
    painter.text(rect.center(), {0.5f, 0.5f}, chip_label(reaction), chip_font,
                 buttons::rgba(chip_text, 255.0f * fade));
    response.on_hover_text(english ? "Click to add or remove your reaction"
                                   : "Нажмите, чтобы добавить или убрать реакцию");
    if (ui::probe::recording(ctx))
      ui::probe::record(ctx,
                        "reaction-chip#" + std::to_string(m.id) + "#" + chip_label(reaction) +
                            (reaction.mine ? "#mine" : ""),
                        response.id, rect, idle, response.hovered);
    if (idle && response.clicked) clicked = reaction.emoji;
    // paint_burst checks the elapsed time itself, so an old burst may stay in the card and paints
    // nothing.
    if (card.burst && *card.burst == reaction.emoji)
      paint_burst(ui, reaction.emoji, rect.center(), now - card.burst_started);
  }
  // Removing the last reaction leaves no chip to centre on, so the burst is placed near the start
  // of the row.
  if (card.snapshot.reactions.empty() && card.burst && now - card.burst_started < burst_seconds)
    paint_burst(ui, *card.burst, {origin.x + 30.0f, origin.y}, now - card.burst_started);
  if (card.error) {
    // The label was laid out last whenever card.error is set, so the last item is its rectangle.
    const tk::Rect rect = row.items.back();
    tk::Response label = ui.interact(
        rect, tk::Id::from_text("reaction-error").with(*m.server_message_id), tk::Sense::hover());
    ui.painter().text(rect.min, {0.0f, 0.0f}, update_failed(english),
                      ctx.style().font(tk::TextStyle::body), ui.visuals().text_color());
    label.on_hover_text(*card.error);
    if (ui::probe::recording(ctx))
      ui::probe::record(ctx, "reaction-error#" + std::to_string(m.id), label);
  }
  // Moves the cursor by the gap plus the row height, which is the amount row_height reports; a
  // change to one needs the same change in the other.
  if (!row.items.empty())
    ui.advance_cursor_after_rect(
        tk::Rect{{origin.x, origin.y - row_top_gap}, {origin.x + 1.0f, origin.y + row.height}});
  if (clicked) (void)toggle(m, *clicked, now);
}

// Draws one frame of the burst from the elapsed time alone and keeps no state. Ring, emoji size
// and opacity all follow from the progress p, which runs from 0 up to 1.
void paint_burst(tk::Ui &ui, std::string_view emoji, tk::Vec2 center, double elapsed) {
  tk::Context &ctx = ui.ctx();
  // Written as a negated range, so that a NaN time is turned away as well.
  if (!(elapsed >= 0.0 && elapsed < burst_seconds) || !effects::animations_enabled(ctx)) return;
  // Asks for about 30 frames a second; once the time is up the return above ends the requests.
  ctx.request_repaint_after(0.033);
  // The emoji's code points are hashed to turn the ring by an angle of its own, the same on each
  // frame. The single code point U+1F525 is 128293, which leaves 15 modulo 31, so its ring starts
  // at 15 radians.
  uint32_t hash = 0;
  for (std::size_t i = 0; i < emoji.size();) {
    const auto byte = static_cast<unsigned char>(emoji[i]);
    // The first byte gives the length of the UTF-8 sequence, and the mask below keeps its payload
    // bits: for length 4, 0x7F >> 4 leaves the low 3 bits.
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    uint32_t code = length == 1 ? byte : byte & (0x7Fu >> length);
    // The second condition stops at the end of a text that was cut in the middle of a sequence.
    for (std::size_t k = 1; k < length && i + k < emoji.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(emoji[i + k]) & 0x3Fu);
    hash = hash * 31u + code;
    i += length;
  }
  const double phase = static_cast<double>(hash % 31u);
  // Searched as a part of the text, so a variation selector after the symbol does not prevent the
  // match.
  const bool heart = emoji.find("\xE2\x9D\xA4") != std::string_view::npos;
  const bool fire = emoji.find("\xF0\x9F\x94\xA5") != std::string_view::npos;
  const bool party = emoji.find("\xF0\x9F\x8E\x89") != std::string_view::npos;
  const tk::Color32 colour = heart   ? tk::Color32::from_rgb(255, 85, 125)
                             : fire  ? tk::Color32::from_rgb(255, 160, 45)
                             : party ? tk::Color32::from_rgb(190, 110, 255)
                                     : accent;
  const double p = elapsed / burst_seconds;
  tk::Painter &painter = ui.painter();
  const tk::Rect square = tk::Rect::from_center_size(center, {80.0f, 80.0f});
  // The loop draws as many dots as are granted, with 18 asked for. The spacing stays at 20
  // degrees, so fewer dots leave a gap in the ring instead of spreading out.
  const std::uint64_t granted = effects::budget(painter, square, 18);
  for (std::uint64_t i = 0; i < granted; ++i) {
    const double angle = static_cast<double>(i) * 2.0 * std::numbers::pi / 18.0 + phase;
    // The ring grows from 12 to 38 while the dots shrink to nothing, so it stays inside the square
    // of half-width 40 that the budget was asked for.
    const double distance = 26.0 * p + 12.0;
    painter.circle_filled({center.x + static_cast<float>(std::cos(angle) * distance),
                           center.y + static_cast<float>(std::sin(angle) * distance)},
                          static_cast<float>(2.6 * (1.0 - p)),
                          buttons::rgba(colour, static_cast<float>(220.0 * (1.0 - p))));
  }
  // Goes from 0 up to 1 at half time and back, so the emoji swells from 20 to 32 and shrinks
  // again.
  const double scale = std::sin(p * std::numbers::pi);
  // Heart and fire climb steadily to 30; the others rise to 16 and sink back.
  const double rise = heart || fire ? 30.0 * p : 16.0 * scale;
  painter.text({center.x, center.y - static_cast<float>(rise + 12.0)}, {0.5f, 0.5f}, emoji,
               tk::FontId{static_cast<float>(20.0 + 12.0 * scale), tk::FontFamily::proportional()},
               buttons::rgba(tk::kWhite, static_cast<float>(255.0 * (1.0 - p))));
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "reaction-burst", tk::Id::from_text("reaction-burst"), square, true,
                      false);
}

// Takes a server snapshot unless the card waits for a toggle or already knows of a newer version.
// With snapshot version 5 and wanted version 7, a version 6 is refused, while 7 is taken, as equal
// versions are.
bool ReactionCard::accept(ReactionSnapshot taken) {
  if (pending || taken.version < std::max(snapshot.version, wanted_version)) return false;
  // Clears the load error of a card that now loads for the first time. On a loaded card the error
  // comes from a toggle and outlives a reload.
  if (!loaded) error.reset();
  wanted_version = taken.version;
  snapshot = std::move(taken);
  loaded = true;
  return true;
}

// Notes that the server has reached `version` for a message. Raising wanted_version makes the card
// refuse an older answer that is already on its way; the reload is asked for even if the message
// has no card.
void ReactionsUi::changed(std::string_view chat, std::string_view message_id, int64_t version) {
  if (!chat_id || *chat_id != chat) return;
  if (const auto card = cards.find(std::string(message_id)); card != cards.end())
    card->second.wanted_version = std::max(card->second.wanted_version, version);
  request_reload();
}

// The delay doubles with each failure after the first: one failure waits the first delay, two wait
// twice and three four times that, up to the longest delay. The loop stops at the cap, so a large
// count costs nothing.
double ReactionsUi::retry_delay(int failures) {
  double delay = first_retry_seconds;
  for (int i = 1; i < failures && delay < longest_retry_seconds; ++i)
    delay *= 2;
  return std::min(delay, longest_retry_seconds);
}

// Merges the answer of a load job and sets the time of the next. Returns whether there is anything
// new to draw, so a steady reload without changes causes no repaint.
bool ReactionsUi::apply_load(LoadResult result, double now) {
  if (!result) {
    // Compared before the text is moved out below; the same failure again is no news.
    const bool news = error != result.error();
    error = std::move(result.error());
    ++failures;
    next_load_at = now + retry_delay(failures);
    return news;
  }
  failures = 0;
  // Getting over an earlier failure changes the picture even if no card does.
  bool news = error.has_value();
  error.reset();
  for (ReactionSnapshot &snapshot : *result) {
    const auto found = cards.find(snapshot.message_id);
    // The message left the page while the job was running.
    if (found == cards.end()) continue;
    ReactionCard &card = found->second;
    std::optional<std::string> candidate;
    // A card's first load brings existing reactions, not new ones, so it starts no burst.
    if (card.loaded) {
      const auto counts = counts_of(card.snapshot);
      for (const auto &reaction : snapshot.reactions) {
        // Looks for the first emoji whose count went up, such as from 2 to 3, and leaves the rest:
        // a card shows one burst at a time. This must come before accept, because the counts hold
        // views into the old snapshot.
        const bool rose = card.snapshot.reactions.empty()
                              ? reaction.count >= 1
                              : reaction.count > count_in(counts, reaction.emoji);
        if (rose) {
          candidate = reaction.emoji;
          break;
        }
      }
    }
    // Both are saved before accept overwrites them, for the comparison below.
    const bool was_loaded = card.loaded;
    const ReactionSnapshot before = card.snapshot;
    // When the card refuses the snapshot, the burst candidate is dropped with it.
    if (card.accept(std::move(snapshot))) {
      news = news || !was_loaded || !(card.snapshot == before);
      if (candidate) {
        card.burst = std::move(candidate);
        card.burst_started = now;
      }
    }
  }
  // A card the answer did not fill would show as loading without end; the text turns that into a
  // message with a retry.
  for (auto &[key, card] : cards)
    if (!card.loaded && card.error != unavailable_text) {
      card.error = std::string(unavailable_text);
      news = true;
    }
  // Differing generations mean the job ran for an outdated request, so the next load is due at
  // once instead of after the steady interval.
  next_load_at = generation == loaded_generation ? now + steady_reload_seconds : 0;
  return news;
}

// Runs on a worker with a core of its own, opened for the target. An empty list sends no request
// and gives an empty result.
LoadResult load_snapshots(const screens::account_guard::AccountTarget &target,
                          const std::string &chat, std::span<const std::string> ids) {
  auto core = screens::account_guard::open_for(target);
  if (!core) return std::unexpected(std::move(core.error()));
  std::vector<ReactionSnapshot> all;
  // The last batch may be shorter: were the batch size 100, then 250 ids would go as 100, 100 and
  // 50.
  for (std::size_t start = 0; start < ids.size(); start += load_batch) {
    const auto end = std::min(ids.size(), start + load_batch);
    const std::vector<std::string> batch(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                         ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto token = core->auth_token();
    if (!token) return std::unexpected(token.error().to_string());
    auto snapshots = core->endpoint().reaction_snapshots(*token, chat, batch);
    // One failed batch fails the whole load and drops the earlier ones, since apply_load takes a
    // missing card as unavailable.
    if (!snapshots) return std::unexpected(std::move(snapshots.error()));
    std::ranges::move(*snapshots, std::back_inserter(all));
  }
  return all;
}

// Sends one change from a worker and returns the server's resulting snapshot, which tick_reactions
// hands to the card in place of the local guess.
ToggleResult toggle_reaction(const screens::account_guard::AccountTarget &target,
                             const std::string &message_id, const std::string &emoji, bool add) {
  auto core = screens::account_guard::open_for(target);
  if (!core) return std::unexpected(std::move(core.error()));
  auto snapshot = core->set_message_reaction(message_id, emoji, add);
  if (!snapshot) return std::unexpected(snapshot.error().to_string());
  return std::move(*snapshot);
}

} // namespace reactions_ui

namespace app {

// The reaction upkeep of the window layer: the cards follow the account, the open chat and its
// page; one load job at a time. Toggle answers are taken here too.
void MessengerApp::tick_reactions(ui::toolkit::Ui &ui, double now) {
  using reactions_ui::ReactionCard;
  const std::optional<int64_t> account =
      active_profile ? std::optional<int64_t>(active_profile->id) : std::nullopt;
  std::optional<std::string> chat;
  if (current_chat_id) {
    const auto open = std::ranges::find_if(
        chats, [&](const client_core::models::Chat &c) { return c.id == *current_chat_id; });
    if (open != chats.end()) chat = open->remote_id;
  }
  // The state belongs to one account and one chat, so a change of either starts anew. Replacing
  // the object also drops the receivers of running jobs, so a late answer cannot reach the new
  // chat's cards.
  if (account != reactions.account || chat != reactions.chat_id) {
    reactions = reactions_ui::ReactionsUi{};
    reactions.account = account;
    reactions.chat_id = chat;
    // Copied so that refreshes counted before the switch do not ask for another reload below.
    reactions.seen_refresh_counter = reaction_refresh_counter;
    // The target is captured at the switch, so a toggle goes to the account whose chat is shown. A
    // worker that does not start drops the sender, and the loop below then rolls the card back.
    reactions.start_toggle = [this, target = screens::account_guard::target_of(*this)](
                                 std::string message_id, std::string emoji, bool add,
                                 common::channel::Sender<reactions_ui::ToggleResult> sender) {
      (void)app::start_worker(*this, [target, message_id = std::move(message_id),
                                      emoji = std::move(emoji), add, sender = std::move(sender),
                                      done = worker_done()]() mutable {
        (void)sender.send(reactions_ui::toggle_reaction(target, message_id, emoji, add));
        done();
      });
    };
  }
  if (!account || !chat) return;
  if (reaction_refresh_counter != reactions.seen_refresh_counter) {
    reactions.seen_refresh_counter = reaction_refresh_counter;
    reactions.request_reload();
  }

  // Keeps the order of the messages for the request, while the set beside it removes duplicates
  // and answers the lookups.
  std::vector<std::string> ids;
  std::set<std::string> wanted;
  for (const auto &message : messages) {
    if (message.deleted_at || message.kind == client_core::models::MessageKind::system ||
        !message.server_message_id)
      continue;
    if (wanted.insert(*message.server_message_id).second) ids.push_back(*message.server_message_id);
  }
  // Cards of messages no longer on the page go, together with any answer they still wait for.
  std::erase_if(reactions.cards, [&](const auto &entry) { return !wanted.contains(entry.first); });
  for (const std::string &id : ids) {
    // A new message needs a snapshot at once, not at the next steady reload.
    if (reactions.cards.try_emplace(id, ReactionCard::fresh(id)).second) reactions.request_reload();
  }

  bool toggled = false;
  for (auto &[key, card] : reactions.cards) {
    if (!card.pending) continue;
    auto received = card.pending->try_recv();
    // Still running. The other error, a closed channel, goes on and becomes a failure, or the card
    // would stay locked.
    if (!received && received.error() == common::channel::TryRecvError::empty) continue;
    // Must come before accept, which refuses each snapshot while a toggle is pending.
    card.pending.reset();
    toggled = true;
    reactions_ui::ToggleResult result =
        received
            ? std::move(*received)
            : reactions_ui::ToggleResult(std::unexpected(std::string("Reaction worker stopped")));
    if (result) {
      (void)card.accept(std::move(*result));
      // Cleared even when accept found the answer too old; the local guess then stays until the
      // reload requested below.
      card.error.reset();
      card.rollback.reset();
    } else {
      // Undoes the local change, then the reason is kept for the label's tooltip.
      if (card.rollback) card.snapshot = std::move(*card.rollback);
      card.rollback.reset();
      card.error = std::move(result.error());
    }
  }
  if (toggled) reactions.request_reload();

  if (reactions.loading) {
    auto received = reactions.loading->try_recv();
    if (received || received.error() == common::channel::TryRecvError::disconnected) {
      // Freed before the result is applied, so a load that is due at once can start further down
      // in this same frame.
      reactions.loading.reset();
      // An answer that changes nothing draws nothing.
      if (reactions.apply_load(received ? std::move(*received)
                                        : reactions_ui::LoadResult(std::unexpected(
                                              std::string("Reaction loading worker stopped"))),
                               now))
        ui.ctx().request_repaint();
    }
  }

  // Without reactable messages no job starts, however long the load has been due.
  if (!reactions.loading && now >= reactions.next_load_at && !ids.empty()) {
    // Remembered at the start, so that apply_load can tell whether a newer reload was requested
    // while the job ran.
    reactions.loaded_generation = reactions.generation;
    auto [sender, receiver] = common::channel::Channel<reactions_ui::LoadResult>::unbounded();
    reactions.loading.emplace(std::move(receiver));
    // The job wakes the window when it answers, so an idle window need not poll for it. A
    // refused thread drops the sender with the body: the next frame reads the job as stopped.
    (void)app::start_worker(*this, [sender = std::move(sender),
                                    target = screens::account_guard::target_of(*this), chat = *chat,
                                    ids = std::move(ids), done = worker_done()]() mutable {
      auto result = reactions_ui::load_snapshots(target, chat, ids);
      (void)sender.send(std::move(result));
      done();
    });
  }

  // Running jobs wake the window, and a steady reload waits for a frame drawn for another reason:
  // only a retry after a failure is a deadline of its own.
  const bool busy = reactions.loading || std::ranges::any_of(reactions.cards, [](const auto &e) {
                      return e.second.pending.has_value();
                    });
  // A deadline already past gives a delay of 0, not a negative one.
  if (!busy && !reactions.cards.empty() && reactions.failures > 0)
    ui.ctx().request_repaint_after(std::max(reactions.next_load_at - now, 0.0));
}

} // namespace app

namespace app {

// Draws the picker with its loading or error line above it and returns the emoji chosen in this
// frame, or nothing while reactions cannot be changed.
std::optional<std::string> MessengerApp::reaction_picker(ui::toolkit::Ui &ui,
                                                         const client_core::models::Message &m) {
  namespace tk = ui::toolkit;
  if (!m.server_message_id) return std::nullopt;
  tk::Context &ctx = ui.ctx();
  const bool ready = reactions.picker_ready(*m.server_message_id);
  std::optional<std::string> shown_error = reactions.error;
  // The error of the whole page comes first. A card's own error is shown only before its first
  // load, because later it speaks of a failed toggle, which the row under the message reports.
  if (!shown_error)
    if (const auto card = reactions.cards.find(*m.server_message_id);
        card != reactions.cards.end() && !card->second.loaded)
      shown_error = card->second.error;
  if (shown_error) {
    // Tells an unsupporting server by the status code in the error text, so this depends on that
    // text's wording; the tooltip shows the full text.
    const bool unsupported = shown_error->find("HTTP 404") != std::string::npos ||
                             shown_error->find("HTTP 405") != std::string::npos;
    ui.label(unsupported ? tr("Сервер пока не поддерживает реакции. Требуется обновление сервера.",
                              "This server does not support reactions yet. A server update is "
                              "required.")
                         : tr("Не удалось загрузить реакции. Повторите попытку.",
                              "Could not load reactions. Please retry."))
        .on_hover_text(*shown_error);
    const tk::Response retry = ui.button(tr("Повторить", "Retry"));
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "reaction-picker-retry", retry);
    if (retry.clicked) reactions.request_reload();
  } else if (!ready) {
    ui.horizontal([&](tk::Ui &row) {
      screens::security_page::spinner(row, ctx.input().time);
      const tk::Response loading = row.label(tr("Загружаем реакции…", "Loading reactions…"));
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, "reaction-picker-loading", loading);
    });
  }
  std::optional<std::string> picked;
  ui.scope([&](tk::Ui &area) {
    // The picker is drawn in all states, so its place does not change when loading ends.
    area.set_enabled(ready);
    // Greyed while it takes no clicks: colour emoji ignore the disabled text colour.
    if (!ready) area.painter().multiply_opacity(0.45f);
    const std::string id = "message-reactions-picker" + std::to_string(m.id);
    picked =
        emoji_picker.reaction_contents(area, id, english(), client_preferences.preferences.emoji);
  });
  // Guards the result as well as the input, so nothing picked gets out while the card is not
  // ready.
  return ready ? picked : std::nullopt;
}

} // namespace app
