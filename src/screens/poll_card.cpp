// The poll card's rules: its key, the shuffled order, results, the remaining time, ticks and the
// vote button, and its requests on worker threads with a client core of the poll state's account.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <ranges>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/service/client_core.hpp"
#include "common/siphash.hpp"
#include "screens/poll_ui.hpp"

namespace poll_ui {

namespace {

void append_le(std::vector<uint8_t> &out, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

std::string card_key(const client_core::models::Message &message) {
  if (message.server_message_id) return *message.server_message_id;
  return "local-" + std::to_string(message.id);
}

uint64_t shuffle_key(std::optional<int64_t> account, std::string_view key, uint64_t index) {
  std::vector<uint8_t> bytes;
  bytes.reserve(key.size() + 25);
  append_le(bytes, account ? 1 : 0);
  if (account) append_le(bytes, static_cast<uint64_t>(*account));
  bytes.insert(bytes.end(), key.begin(), key.end());
  bytes.push_back(0xff);
  append_le(bytes, index);
  return common::siphash::siphash13(bytes);
}

std::vector<std::size_t> display_order(std::size_t count, bool shuffle,
                                       std::optional<int64_t> account, std::string_view key) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i)
    order[i] = i;
  if (!shuffle || count == 1) return order;
  std::vector<std::pair<uint64_t, std::size_t>> keyed;
  keyed.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    keyed.emplace_back(shuffle_key(account, key, i), i);
  std::ranges::sort(keyed);
  for (std::size_t i = 0; i < count; ++i)
    order[i] = keyed[i].second;
  return order;
}

namespace {

float raw_fraction(uint64_t count, uint64_t total_voters) {
  return static_cast<float>(count) / static_cast<float>(std::max<uint64_t>(total_voters, 1));
}

} // namespace

float result_fraction(uint64_t count, uint64_t total_voters) {
  return std::clamp(raw_fraction(count, total_voters), 0.0f, 1.0f);
}

std::string result_text(uint64_t count, uint64_t total_voters) {
  // The exact binary value rounded to nearest, halves to even: 12.5 -> 12, 37.5 -> 38.
  const float percent = raw_fraction(count, total_voters) * 100.0f;
  std::array<char, 64> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), percent,
                                     std::chars_format::fixed, 0);
  return std::string(digits.data(), written.ptr) + "% · " + std::to_string(count);
}

std::string remaining_text(int64_t closes_at, int64_t now_unix, bool english) {
  int64_t remaining = closes_at > now_unix ? closes_at - now_unix : 0;
  if (remaining < 1) remaining = 0;
  const int64_t minutes = remaining / 60 + (remaining % 60 != 0 ? 1 : 0);
  return std::string(english ? "Remaining" : "Осталось") + ": " + std::to_string(minutes) + " " +
         (english ? "min" : "мин");
}

void tick_option(std::vector<uint32_t> &selection, uint32_t index, bool ticked, bool multiple) {
  if (multiple)
    std::erase(selection, index);
  else
    selection.clear();
  if (ticked) selection.push_back(index);
  std::ranges::sort(selection);
}

const shared::polls::PollRules &card_rules(const PollCard &card,
                                           const shared::polls::PollDefinition &definition) {
  return card.snapshot ? card.snapshot->rules : definition.rules;
}

CardState card_state(const PollCard &card, const shared::polls::PollDefinition &definition,
                     int64_t now_unix) {
  const shared::polls::PollRules &rules = card_rules(card, definition);
  CardState state;
  state.is_closed =
      (card.snapshot && card.snapshot->closed) || (rules.closes_at && now_unix >= *rules.closes_at);
  state.can_vote = card.snapshot && !state.is_closed &&
                   (card.snapshot->selected.empty() || rules.allow_change) && !card.pending;
  state.show_results = card.snapshot && (state.is_closed || !card.snapshot->selected.empty());
  return state;
}

namespace {

bool same_choice(const std::vector<uint32_t> &mine, const std::vector<uint64_t> &server) {
  return std::ranges::equal(mine, server, [](uint32_t a, uint64_t b) { return a == b; });
}

} // namespace

bool vote_enabled(const PollCard &card, const shared::polls::PollRules &rules, bool can_vote) {
  const std::vector<uint32_t> &chosen = card.selection;
  if (!can_vote || !card.snapshot || chosen.empty()) return false;
  if (!rules.multiple && chosen.size() != 1) return false;
  if (chosen.size() > rules.option_count) return false;
  if (std::ranges::any_of(chosen, [&](uint32_t i) { return i >= rules.option_count; }))
    return false;
  std::vector<uint32_t> sorted = chosen;
  std::ranges::sort(sorted);
  if (std::ranges::adjacent_find(sorted) != sorted.end()) return false;
  return !same_choice(chosen, card.snapshot->selected);
}

void PollCard::take_result(double now, bool english) {
  if (!pending) return;
  auto received = pending->try_recv();
  if (!received) {
    if (received.error() == common::channel::TryRecvError::empty) return;
    error = english ? "Loading failed" : "Ошибка загрузки";
    next_refresh = now + refresh_after_failure;
  } else if (*received) {
    shared::polls::PollSnapshot &fresh = **received;
    if (!snapshot || snapshot->selected != fresh.selected) {
      selection.clear();
      for (const uint64_t index : fresh.selected)
        selection.push_back(static_cast<uint32_t>(std::min<uint64_t>(index, UINT32_MAX)));
    }
    snapshot = std::move(fresh);
    error.reset();
    next_refresh = now + refresh_after_success;
  } else {
    error = std::move(received->error());
    next_refresh = now + refresh_after_failure;
  }
  pending.reset();
}

std::expected<client_core::service::ClientCore, std::string>
account_core(const screens::account_guard::AccountTarget &target) {
  auto core = screens::account_guard::open_for(target);
  if (!core && core.error() == screens::account_guard::account_changed)
    return std::unexpected(std::string(account_changed_text));
  return core;
}

SnapshotResult run_request(const screens::account_guard::AccountTarget &target,
                           const std::string &key, const std::optional<PollAction> &action) {
  auto core = account_core(target);
  if (!core) return std::unexpected(std::move(core.error()));
  auto answer = [&]() {
    if (!action) return core->poll_snapshot(key);
    std::optional<std::vector<uint64_t>> vote;
    if (action->vote) vote.emplace(action->vote->begin(), action->vote->end());
    return core->update_poll(key, vote, action->close);
  }();
  if (!answer) return std::unexpected(answer.error().to_string());
  return std::move(*answer);
}

void PollCard::request(app::MessengerApp &app, std::optional<int64_t> account,
                       const std::string &key, std::optional<PollAction> action) {
  if (pending || key.starts_with("local-")) return;
  auto [sender, receiver] = common::channel::Channel<SnapshotResult>::unbounded();
  pending.emplace(std::move(receiver));
  auto shared = std::make_shared<common::channel::Sender<SnapshotResult>>(std::move(sender));
  // A refused thread drops the body and its sender: the card reads the request as lost.
  (void)app::start_worker(app, [sender = std::move(shared),
                                target = screens::account_guard::target_of(app, account), key,
                                action = std::move(action), done = app.worker_done()] {
    (void)sender->send(run_request(target, key, action));
    done();
  });
}

} // namespace poll_ui
