// The poll state of the application: the creation window's draft and its send job, and one card
// per poll message on screen. Rebuilt whenever the signed-in account changes; interface thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.hpp"
#include "screens/account_guard.hpp"
#include "shared/polls.hpp"
#include "ui/name_effect_ui.hpp"

namespace app {
class MessengerApp;
}
namespace ui::toolkit {
class Ui;
struct Response;
} // namespace ui::toolkit

namespace poll_ui {

struct PollDraft {
  std::vector<uint32_t> correct;
  bool public_votes = false;
  bool multiple = false;
  bool allow_change = true;
  bool shuffle = false;
  bool quiz = false;
  std::string question;
  std::string description;
  std::vector<std::string> options{std::string(), std::string()};
  int64_t chat_id = 0;
  uint32_t hours = 24;
  bool time_limit = false;

  // The poll of the draft at `now` (Unix seconds): texts trimmed, the rules copied, the closing
  // time `hours` ahead when limited.
  shared::polls::PollDefinition definition(int64_t now) const;
  // Whether the server would take it: the text checks and the rules at `now`.
  bool valid(int64_t now) const;
  // Removes option k; the marks after it move down with their options.
  void remove_option(std::size_t k);
  // A click on option i's "Correct answer" box, now `ticked`: one mark or several.
  void mark_correct(uint32_t i, bool ticked);
  // A quiz allows no vote changes and, unless it takes several answers, keeps only the first
  // mark; a poll has no marks.
  void apply_quiz_rules();
};

inline constexpr std::size_t max_question_chars = 300;
inline constexpr std::size_t max_description_chars = 1000;
inline constexpr std::size_t max_option_chars = 100;
inline constexpr uint32_t max_poll_hours = 8760;

// The hours typed into the time limit's field, held to 1..8760; none for what is no number.
inline std::optional<uint32_t> parse_hours(std::string_view typed) {
  if (typed.empty() || typed.size() > 4) return std::nullopt;
  uint32_t value = 0;
  for (const char c : typed) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value < 1 ? 1 : (value > max_poll_hours ? max_poll_hours : value);
}

inline constexpr double poll_fade_seconds = 0.24;
inline constexpr std::size_t max_poll_options = 12;

// The window's width on a screen this wide: min(max(width - 80, 1), 410).
inline float poll_window_width(float screen_width) {
  const float wanted = screen_width - 80.0f > 1.0f ? screen_width - 80.0f : 1.0f;
  return wanted < 410.0f ? wanted : 410.0f;
}
// The window's opacity `since` seconds into its closing fade (1 - t²(3 - 2t), t over 0.24 s).
inline float poll_fade(double since) {
  double t = since / poll_fade_seconds;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return static_cast<float>(1.0 - t * t * (3.0 - 2.0 * t));
}

// One switch row of the poll window's form, framed as an info section: the switch, the title and
// the subtitle in small text under it; the switch's response.
ui::toolkit::Response toggle(ui::toolkit::Ui &ui, std::string_view title, bool &value,
                             std::string_view subtitle);

using SendResult = std::expected<void, std::string>;
using SnapshotResult = std::expected<shared::polls::PollSnapshot, std::string>;

// The poll worker's whole job: on a client core of the `target` account, the text sent into the
// chat ("Account changed" when another account is signed in meanwhile). Blocking.
SendResult send_poll_text(const screens::account_guard::AccountTarget &target, int64_t chat_id,
                          std::string text);

// What a card's request asks the server to change; none: only fetch the state.
struct PollAction {
  std::optional<std::vector<uint32_t>> vote;
  bool close = false;
};

struct PollCard {
  std::optional<shared::polls::PollSnapshot> snapshot;
  std::optional<common::channel::Receiver<SnapshotResult>> pending;
  std::vector<uint32_t> selection; // ascending
  std::optional<std::string> error;
  double next_refresh = 0;
  bool confirm_close = false;

  // Takes in a finished request without waiting, at `now` on the interface clock: a snapshot
  // (keeping the user's ticks while the server's own choice is unchanged) or an error, each with
  // its refresh time.
  void take_result(double now, bool english);
  // Starts one request on a worker unless one is in flight (the action is dropped then).
  void request(app::MessengerApp &app, std::optional<int64_t> account, const std::string &key,
               std::optional<PollAction> action);
};

inline constexpr double refresh_after_success = 5.0;
inline constexpr double refresh_after_failure = 15.0;
inline constexpr std::string_view account_changed_text = "Account changed. Open the poll again.";

// The card's key: the server id, or "local-{id}" for a message the server has not acknowledged
// (such a card never talks to the server).
std::string card_key(const client_core::models::Message &message);
// SipHash-1-3 of the account (as an optional), the key with 0xFF and the index.
uint64_t shuffle_key(std::optional<int64_t> account, std::string_view key, uint64_t index);
// The options' display order: stored, or by (shuffle key, index) when shuffled.
std::vector<std::size_t> display_order(std::size_t count, bool shuffle,
                                       std::optional<int64_t> account, std::string_view key);
// The bar's fill: count of voters, never past full even when a server's count exceeds its total.
float result_fraction(uint64_t count, uint64_t total_voters);
// "{:.0}% · {}": the share of voters (halves to even) and the count, as the server gave them.
std::string result_text(uint64_t count, uint64_t total_voters);
// "Remaining: {} min", whole minutes rounded up.
std::string remaining_text(int64_t closes_at, int64_t now_unix, bool english);
// A click on option `index`, now `ticked`: one choice or several, kept ascending.
void tick_option(std::vector<uint32_t> &selection, uint32_t index, bool ticked, bool multiple);

struct CardState {
  bool is_closed = false;
  bool can_vote = false;
  bool show_results = false;
};
// The rules in force: the server's once a snapshot came, else the message's.
const shared::polls::PollRules &card_rules(const PollCard &card,
                                           const shared::polls::PollDefinition &definition);
CardState card_state(const PollCard &card, const shared::polls::PollDefinition &definition,
                     int64_t now_unix);
// Whether "Vote" may send the card's selection.
bool vote_enabled(const PollCard &card, const shared::polls::PollRules &rules, bool can_vote);

// A client core of the poll state's account for a worker; "Account changed. Open the poll again."
// once another account (or none) is signed in.
std::expected<client_core::service::ClientCore, std::string>
account_core(const screens::account_guard::AccountTarget &target);
// One request's whole job: the state fetched, or the action sent. Blocking.
SnapshotResult run_request(const screens::account_guard::AccountTarget &target,
                           const std::string &key, const std::optional<PollAction> &action);

struct PollUi {
  std::optional<int64_t> account;
  // Set when a poll was created: the creation window's closing animation starts then.
  std::optional<double> closing_since;
  std::optional<PollDraft> draft;
  std::optional<common::channel::Receiver<SendResult>> pending_send;
  std::optional<std::string> error;
  std::map<std::string, PollCard> cards; // by the message's server id
  std::map<std::string, name_effect_ui::UsernamePaint> voter_paints;

  static PollUi for_account(std::optional<int64_t> id) {
    PollUi fresh;
    fresh.account = id;
    return fresh;
  }
};

} // namespace poll_ui
