// The device sessions the server holds for the signed-in account: list them, end one, end all.
//
// Three `ServerEndpoint` members declared in server_endpoint.hpp and defined in
// device_sessions.cpp: `active_sessions`, `revoke_device_session` and
// `revoke_all_device_sessions`. The times of a session are kept as the server's texts; nothing
// here parses them. Which session is this device's, and the order shown, are the caller's.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace common::json_cursor {
class Cursor;
}

namespace client_core::protocol::device_sessions {

inline constexpr std::string_view sessions_path = "/users/me/sessions";
inline constexpr std::string_view revoke_all_path = "/users/me/sessions/revoke-all";

// One signed-in session; an object or the array of its 8 values in this order.
struct ActiveSession {
  std::string id; // what `revoke_device_session` takes
  std::optional<std::string> device_id;
  std::string device_name;
  std::string device_os;
  std::string created_at;
  std::string last_active_at;
  std::string expires_at;
  bool current = false;

  bool operator==(const ActiveSession &) const = default;

  static std::expected<ActiveSession, std::string> from_json(const nlohmann::json &value);
  static std::expected<ActiveSession, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

struct ActiveSessionsResponse {
  std::vector<ActiveSession> sessions; // in the server's order

  bool operator==(const ActiveSessionsResponse &) const = default;

  static std::expected<ActiveSessionsResponse, std::string> from_json(const nlohmann::json &value);
  static std::expected<ActiveSessionsResponse, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

} // namespace client_core::protocol::device_sessions
