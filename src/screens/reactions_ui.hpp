// The reactions of the open chat's messages: one card per loaded message, filled from the server
// by a load job (ids in batches of 100). A load runs when the chat opens, when cards are added,
// after a toggle and when the realtime link reports a change (or a reconnect, which may have
// missed some); nothing is loaded on a timer but the retries of a failed load, 5 s after the
// first failure and twice as long after each further one, at most 5 min. Interface thread only,
// except the jobs, which build their own client core with `account_core`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "records/reaction_types.hpp"
#include "screens/account_guard.hpp"
#include "ui/toolkit/basic_types.hpp"

namespace client_core::service {
class ClientCore;
}
namespace client_core::models {
struct Message;
}
namespace ui::toolkit {
class Context;
class Ui;
} // namespace ui::toolkit

namespace reactions_ui {

using reaction_types::ReactionSnapshot;
using LoadResult = std::expected<std::vector<ReactionSnapshot>, std::string>;
using ToggleResult = std::expected<ReactionSnapshot, std::string>;

// Message ids per reaction query.
inline constexpr std::size_t load_batch = 100;
// A loaded chat loads again after this, at a frame the window draws anyway.
inline constexpr double steady_reload_seconds = 15;
inline constexpr double first_retry_seconds = 5;
inline constexpr double longest_retry_seconds = 300;
// No load is due until something asks for one.
inline constexpr double never = std::numeric_limits<double>::infinity();
// How long a burst plays, in seconds.
inline constexpr double burst_seconds = 0.7;

// Starts the toggle job of (message server id, emoji, add) that answers on the sender. A job that
// cannot start drops the sender, which the next frame reads as a stopped job.
using ToggleStarter = std::function<void(std::string message_id, std::string emoji, bool add,
                                         common::channel::Sender<ToggleResult> sender)>;

struct ReactionCard {
  std::optional<common::channel::Receiver<ToggleResult>> pending;
  ReactionSnapshot snapshot;
  std::optional<ReactionSnapshot> rollback;
  std::optional<std::string> error;
  std::optional<std::string> burst;
  double burst_started = 0;
  int64_t wanted_version = 0;
  bool loaded = false;

  static ReactionCard fresh(std::string message_id) {
    ReactionCard card;
    card.snapshot.message_id = std::move(message_id);
    return card;
  }
  // Takes the snapshot unless a toggle runs or it is older than what the card knows.
  bool accept(ReactionSnapshot snapshot);
};

struct ReactionsUi {
  std::optional<int64_t> account;
  std::optional<common::channel::Receiver<LoadResult>> loading;
  std::optional<std::string> chat_id;
  std::optional<std::string> error;
  std::map<std::string, ReactionCard> cards;
  double next_load_at = 0;
  // Loads failed in a row.
  int failures = 0;
  uint64_t generation = 0;
  uint64_t loaded_generation = 0;
  // The application's refresh counter as last seen (a change asks for a reload).
  uint64_t seen_refresh_counter = 0;

  // Starts toggle jobs; none set reads every toggle as a job that stopped.
  ToggleStarter start_toggle;

  void request_reload() {
    ++generation;
    next_load_at = 0;
  }
  // No load error, and the message's card is loaded with no toggle running.
  bool picker_ready(std::string_view message_id) const;
  // Sets or clears the own `emoji` on the message at once and starts the toggle job (the card
  // keeps what it showed before for a rollback); false, with nothing changed, when refused.
  bool toggle(const client_core::models::Message &m, std::string_view emoji, double now);
  // The chips under a bubble in `ui`'s area: a click toggles; the burst of the card plays on its
  // chip. Nothing for a deleted or system message, one without a server id or without a card.
  void show_row(ui::toolkit::Ui &ui, const client_core::models::Message &m, bool english,
                double now);
  // The height `show_row` takes for the message in a row `width` wide (0 when it draws nothing),
  // measured in the same interface language, whose error label may wrap differently.
  float row_height(ui::toolkit::Context &ctx, const client_core::models::Message &m, float width,
                   bool english) const;
  // A pushed change of a message's reactions in `chat`.
  void changed(std::string_view chat, std::string_view message_id, int64_t version);
  // Takes a load answer at `now` into the cards; whether any card shows something new.
  bool apply_load(LoadResult result, double now);
  // The wait before the next try after `failures` failed loads in a row.
  static double retry_delay(int failures);
};

// The load job's work (blocking): the snapshots of `ids` in `chat`, each batch of at most 100
// after its own token lookup; the first failure is the result and discards what came before.
// "Account changed" when the target's account is no longer the signed-in one.
LoadResult load_snapshots(const screens::account_guard::AccountTarget &target,
                          const std::string &chat, std::span<const std::string> ids);
// The toggle job's work (blocking): sets (`add`) or clears the own reaction on the server and
// answers the message's snapshot; "Account changed" as above.
ToggleResult toggle_reaction(const screens::account_guard::AccountTarget &target,
                             const std::string &message_id, const std::string &emoji, bool add);

// The burst of a reaction change `elapsed` seconds after it started, centred on `center`: up to 18
// particles from the pass's shared allowance and the emoji rising. Nothing outside 0..0.7 s, with
// animations off or the window minimised.
void paint_burst(ui::toolkit::Ui &ui, std::string_view emoji, ui::toolkit::Vec2 center,
                 double elapsed);

} // namespace reactions_ui
