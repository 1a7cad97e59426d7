// Read receipts of the messages the timeline has shown: the timeline puts the server ids of the
// incoming messages it drew into `pending`; the window layer's step hands at most 100 of them at a
// time to a sender job and moves them into `sent` once the server has them. The state belongs to
// the signed-in account and is rebuilt when the account changes.
//
// States: unbound -> bound (sign-in) -> idle <-> sending (a job runs) -> idle with fewer pending,
// or idle until `next_attempt_at` after a failure. The first attempt after binding runs even with
// nothing pending (`flushed` false), so that receipts an earlier run queued in the store go out.
// Interface thread only; the job opens its own client core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "screens/account_guard.hpp"

namespace client_core::models {
struct Message;
}
namespace ui::toolkit {
class Context;
}

namespace screens::read_receipts {

// Ids per attempt, and the pause after a failed one (seconds of the toolkit's clock).
inline constexpr std::size_t ids_per_attempt = 100;
inline constexpr double retry_seconds = 5.0;
// How soon the next frame comes while a job runs.
inline constexpr double job_poll_seconds = 0.1;

struct SendResult {
  std::vector<std::string> ids;
  std::expected<void, std::string> outcome;
};

struct ReadReceipts {
  bool bound = false;
  int64_t account_id = 0;
  std::set<std::string> pending;
  std::set<std::string> sent;
  std::optional<common::channel::Receiver<SendResult>> worker;
  double next_attempt_at = 0;
  bool flushed = false;

  // An incoming message drawn by the timeline: its server id waits to be sent, unless it was
  // already sent or read.
  void note_shown(const client_core::models::Message &message);
};

// Whether what the timeline shows is seen: the window has the keyboard focus and is not
// minimised (an unknown state counts as shown).
bool visible_for_read(ui::toolkit::Context &ctx);

// Longer server ids are nobody's: they are never queued (a batch carrying one could fail for good).
inline constexpr std::size_t max_server_id_bytes = 256;

// The state, kept once per toolkit context (the program has one for its whole run).
ReadReceipts &state(ui::toolkit::Context &ctx);

// The job's work (blocking): marks the ids read through a client core of the target's own;
// "Account changed" when another profile is signed in.
std::expected<void, std::string> send_receipts(const account_guard::AccountTarget &target,
                                               const std::vector<std::string> &ids);

// The ids of the next attempt: the first `ids_per_attempt` of pending, in its order.
std::vector<std::string> next_batch(const std::set<std::string> &pending);

} // namespace screens::read_receipts
