#include "client_core/protocol/device_sessions.hpp"

#include "common/record_reader.hpp"
#include "client_core/protocol/request_helpers.hpp"

namespace client_core::protocol::device_sessions {
namespace {

namespace rr = common::record_reader;
using S = ActiveSession;

const std::array<rr::Field<S>, 8> session_fields = {
    rr::field<S, &S::id>("id", rr::required),
    rr::field<S, &S::device_id>("device_id", rr::not_required),
    rr::field<S, &S::device_name>("device_name", rr::required),
    rr::field<S, &S::device_os>("device_os", rr::required),
    rr::field<S, &S::created_at>("created_at", rr::required),
    rr::field<S, &S::last_active_at>("last_active_at", rr::required),
    rr::field<S, &S::expires_at>("expires_at", rr::required),
    rr::field<S, &S::current>("current", rr::required),
};

const std::array<rr::Field<ActiveSessionsResponse>, 1> response_fields = {
    rr::nested<ActiveSessionsResponse, &ActiveSessionsResponse::sessions, &S::from_cursor>(
        "sessions", rr::required),
};

} // namespace

std::expected<ActiveSession, std::string> ActiveSession::from_json(const nlohmann::json &value) {
  return rr::read(value, "ActiveSession", session_fields);
}

std::expected<ActiveSessionsResponse, std::string>
ActiveSessionsResponse::from_json(const nlohmann::json &value) {
  return rr::read(value, "ActiveSessionsResponse", response_fields);
}

std::expected<ActiveSession, std::string> ActiveSession::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "ActiveSession", session_fields);
}

std::expected<ActiveSessionsResponse, std::string>
ActiveSessionsResponse::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "ActiveSessionsResponse", response_fields);
}

} // namespace client_core::protocol::device_sessions

namespace client_core::protocol::server_endpoint {

std::expected<device_sessions::ActiveSessionsResponse, std::string>
ServerEndpoint::active_sessions(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return get_json_with_fallback<device_sessions::ActiveSessionsResponse>(
      *client, device_sessions::sessions_path);
}

std::expected<void, std::string>
ServerEndpoint::revoke_device_session(std::string_view token, std::string_view session_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto segment = path_segment(session_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  return delete_with_fallback(*client,
                              std::string(device_sessions::sessions_path) + "/" + *segment);
}

std::expected<void, std::string>
ServerEndpoint::revoke_all_device_sessions(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return post_empty_with_fallback(*client, device_sessions::revoke_all_path,
                                  request_helpers::EmptyPayload{});
}

} // namespace client_core::protocol::server_endpoint
