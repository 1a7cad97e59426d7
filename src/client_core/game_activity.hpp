// Contacts' game activity as profile answers carry it.
//
// For now only the record a profile answer lists: which realtime connection reported it, the
// activity itself (kept as its compact JSON text, passed on unread) and how long it stays valid.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace client_core::game_activity {

struct ActiveGame {
  std::string connection_id;
  std::string activity; // the activity object as compact JSON
  uint64_t ttl_secs = 0;

  bool operator==(const ActiveGame &) const = default;

  // An object with "connection_id", "activity" and "ttl_secs" (unknown keys skipped), or an
  // array of the three values in that order.
  static std::expected<ActiveGame, std::string> from_value(const nlohmann::json &value);
};

} // namespace client_core::game_activity
