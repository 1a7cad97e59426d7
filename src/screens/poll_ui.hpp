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
#include "screens/name_effect_ui.hpp"
#include "shared/polls.hpp"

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
};

using SendResult = std::expected<void, std::string>;
using SnapshotResult = std::expected<shared::polls::PollSnapshot, std::string>;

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
