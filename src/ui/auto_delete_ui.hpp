// The message auto-delete settings: the names of the retention periods, and the state of the
// background runs that apply them. A period is a number of seconds; none stands for "follow the
// global setting" (a chat's own setting only).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "client_core/models.hpp"
#include "common/channel.hpp"

namespace auto_delete_ui {

// "Off", "1 minute", ..., "30 days" (or the Russian names); any other number is "N sec"
// ("N сек."), negative ones too.
std::string retention_label(std::optional<std::int64_t> seconds, bool english);

} // namespace auto_delete_ui

// ---- the auto-delete runs' state (the application's; the settings page shows it) --------------

namespace auto_delete_ui {

// What one run ends with: the policy it acted on and how many messages it deleted, or an error.
struct Swept {
  client_core::models::AutoDeletePolicy policy;
  std::uint64_t deleted = 0;
};
using SweepResult = std::expected<Swept, std::string>;

inline constexpr double active_sweep_seconds = 15; // while any rule is on
inline constexpr double idle_sweep_seconds = 300;  // while every rule is off
inline constexpr double policy_refresh_seconds = 300;

// The time between runs under `policy`.
inline double sweep_interval(const client_core::models::AutoDeletePolicy &policy) {
  if (policy.global_seconds >= 1) return active_sweep_seconds;
  for (const auto &[chat, seconds] : policy.chats)
    if (seconds >= 1) return active_sweep_seconds;
  return idle_sweep_seconds;
}

// Times are seconds of the toolkit's clock. A new run replaces `job`: the earlier run's result
// is lost, though its thread finishes.
struct AutoDeleteUi {
  std::optional<std::int64_t> owner;
  std::optional<common::channel::Receiver<SweepResult>> job;
  std::optional<std::string> error;
  client_core::models::AutoDeletePolicy policy;
  double next_sweep = 0;
  double next_policy_refresh = 0;
};

} // namespace auto_delete_ui
