#include "screens/reactions_ui.hpp"

#include <algorithm>
#include <set>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/service/client_core.hpp"
#include "screens/account_guard.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace reactions_ui {
namespace {

constexpr std::string_view unavailable_text =
    "Message is unavailable or reactions are not supported for this message.";

int64_t count_of(const ReactionSnapshot &snapshot, std::string_view emoji) {
  for (const auto &reaction : snapshot.reactions)
    if (reaction.emoji == emoji) return reaction.count;
  return 0;
}

} // namespace

bool ReactionCard::accept(ReactionSnapshot taken) {
  if (pending || taken.version < std::max(snapshot.version, wanted_version)) return false;
  if (!loaded) error.reset();
  wanted_version = taken.version;
  snapshot = std::move(taken);
  loaded = true;
  return true;
}

void ReactionsUi::changed(std::string_view chat, std::string_view message_id, int64_t version) {
  if (!chat_id || *chat_id != chat) return;
  if (const auto card = cards.find(std::string(message_id)); card != cards.end())
    card->second.wanted_version = std::max(card->second.wanted_version, version);
  request_reload();
}

double ReactionsUi::retry_delay(int failures) {
  double delay = first_retry_seconds;
  for (int i = 1; i < failures && delay < longest_retry_seconds; ++i)
    delay *= 2;
  return std::min(delay, longest_retry_seconds);
}

bool ReactionsUi::apply_load(LoadResult result, double now) {
  if (!result) {
    const bool news = error != result.error();
    error = std::move(result.error());
    ++failures;
    next_load_at = now + retry_delay(failures);
    return news;
  }
  failures = 0;
  bool news = error.has_value();
  error.reset();
  for (ReactionSnapshot &snapshot : *result) {
    const auto found = cards.find(snapshot.message_id);
    if (found == cards.end()) continue;
    ReactionCard &card = found->second;
    std::optional<std::string> candidate;
    if (card.loaded) {
      for (const auto &reaction : snapshot.reactions) {
        const bool rose = card.snapshot.reactions.empty()
                              ? reaction.count >= 1
                              : reaction.count > count_of(card.snapshot, reaction.emoji);
        if (rose) {
          candidate = reaction.emoji;
          break;
        }
      }
    }
    const bool was_loaded = card.loaded;
    const ReactionSnapshot before = card.snapshot;
    if (card.accept(std::move(snapshot))) {
      news = news || !was_loaded || !(card.snapshot == before);
      if (candidate) {
        card.burst = std::move(candidate);
        card.burst_started = now;
      }
    }
  }
  for (auto &[key, card] : cards)
    if (!card.loaded && card.error != unavailable_text) {
      card.error = std::string(unavailable_text);
      news = true;
    }
  next_load_at = generation == loaded_generation ? never : 0;
  return news;
}

LoadResult load_snapshots(const screens::account_guard::AccountTarget &target,
                          const std::string &chat, std::span<const std::string> ids) {
  auto core = screens::account_guard::open_for(target);
  if (!core) return std::unexpected(std::move(core.error()));
  std::vector<ReactionSnapshot> all;
  for (std::size_t start = 0; start < ids.size(); start += load_batch) {
    const auto end = std::min(ids.size(), start + load_batch);
    const std::vector<std::string> batch(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                         ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto token = core->auth_token();
    if (!token) return std::unexpected(token.error().to_string());
    auto snapshots = core->endpoint().reaction_snapshots(*token, chat, batch);
    if (!snapshots) return std::unexpected(std::move(snapshots.error()));
    std::ranges::move(*snapshots, std::back_inserter(all));
  }
  return all;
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
  if (account != reactions.account || chat != reactions.chat_id) {
    reactions = reactions_ui::ReactionsUi{};
    reactions.account = account;
    reactions.chat_id = chat;
    reactions.seen_refresh_counter = reaction_refresh_counter;
  }
  if (!account || !chat) return;
  if (reaction_refresh_counter != reactions.seen_refresh_counter) {
    reactions.seen_refresh_counter = reaction_refresh_counter;
    reactions.request_reload();
  }

  std::vector<std::string> ids;
  std::set<std::string> wanted;
  for (const auto &message : messages) {
    if (message.deleted_at || message.kind == client_core::models::MessageKind::system ||
        !message.server_message_id)
      continue;
    if (wanted.insert(*message.server_message_id).second) ids.push_back(*message.server_message_id);
  }
  std::erase_if(reactions.cards, [&](const auto &entry) { return !wanted.contains(entry.first); });
  for (const std::string &id : ids) {
    if (reactions.cards.try_emplace(id, ReactionCard::fresh(id)).second) reactions.request_reload();
  }

  bool toggled = false;
  for (auto &[key, card] : reactions.cards) {
    if (!card.pending) continue;
    auto received = card.pending->try_recv();
    if (!received && received.error() == common::channel::TryRecvError::empty) continue;
    card.pending.reset();
    toggled = true;
    reactions_ui::ToggleResult result =
        received
            ? std::move(*received)
            : reactions_ui::ToggleResult(std::unexpected(std::string("Reaction worker stopped")));
    if (result) {
      (void)card.accept(std::move(*result));
      card.error.reset();
      card.rollback.reset();
    } else {
      if (card.rollback) card.snapshot = std::move(*card.rollback);
      card.rollback.reset();
      card.error = std::move(result.error());
    }
  }
  if (toggled) reactions.request_reload();

  if (reactions.loading) {
    auto received = reactions.loading->try_recv();
    if (received || received.error() == common::channel::TryRecvError::disconnected) {
      reactions.loading.reset();
      // An answer that changes nothing draws nothing.
      if (reactions.apply_load(received ? std::move(*received)
                                        : reactions_ui::LoadResult(std::unexpected(
                                              std::string("Reaction loading worker stopped"))),
                               now))
        ui.ctx().request_repaint();
    }
  }

  if (!reactions.loading && now >= reactions.next_load_at && !ids.empty()) {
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

  // Running jobs wake the window; otherwise a retry after a failure is the frame's deadline.
  const bool busy = reactions.loading || std::ranges::any_of(reactions.cards, [](const auto &e) {
                      return e.second.pending.has_value();
                    });
  if (!busy && !reactions.cards.empty() && reactions.next_load_at != reactions_ui::never)
    ui.ctx().request_repaint_after(std::max(reactions.next_load_at - now, 0.0));
}

} // namespace app
