// The poll state of the application: the creation window's draft and its send job, and one card
// per poll message on screen. Rebuilt whenever the signed-in account changes; interface thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "screens/account_guard.hpp"
#include "shared/polls.hpp"
#include "ui/name_effect_ui.hpp"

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
};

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

using SendResult = std::expected<void, std::string>;
using SnapshotResult = std::expected<shared::polls::PollSnapshot, std::string>;

// The poll worker's whole job: on a client core of the `target` account, the text sent into the
// chat ("Account changed" when another account is signed in meanwhile). Blocking.
SendResult send_poll_text(const screens::account_guard::AccountTarget &target, int64_t chat_id,
                          std::string text);

struct PollCard {
  std::optional<shared::polls::PollSnapshot> snapshot;
  std::optional<common::channel::Receiver<SnapshotResult>> pending;
  std::vector<uint32_t> selection;
  std::optional<std::string> error;
  double next_refresh = 0;
  bool confirm_close = false;
};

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
