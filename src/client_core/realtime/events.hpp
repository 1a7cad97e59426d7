// The realtime wire: server events read into signals, and the frames the client sends.
//
// Event reading is lenient by design: text that is not JSON, an unknown "type" or a missing
// required member makes no signal, and an optional member of the wrong kind takes its default.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/realtime/realtime_types.hpp"

namespace client_core::realtime::events {

// The largest message (and frame) the session accepts.
inline constexpr size_t max_message_bytes = 2 * 1024 * 1024;
// The longest pause a refused upgrade's "retry-after" can ask for.
inline constexpr std::chrono::seconds max_retry_after{300};

inline constexpr std::string_view presence_frame = R"({"type":"presence","status":"online"})";
inline constexpr std::string_view ping_frame = R"({"type":"ping"})";

// The signal an event text gives (stamped with `session_number` where the signal carries it),
// or none when the event is ignored. Texts over `max_message_bytes` are ignored.
std::optional<RealtimeSignal::Value> read_event(std::string_view text, uint64_t session_number);

// {"chat_id":…,"is_typing":…,"type":"typing"}
std::string typing_frame(const RealtimeCommand::Typing &command);
// {"activity":…,"public":…,"type":"game_activity"}; the activity object never holds "public".
std::string game_activity_frame(const std::optional<game_activity::GameActivity> &activity);

// "Bearer " + the trimmed token; fails when a byte below 32 other than tab, or 127, is in it.
std::expected<std::string, std::string> authorization_value(std::string_view token);

// A refused upgrade's "retry-after": visible ASCII, an optional "+" and digits only, capped at
// `max_retry_after`. Anything else (a date, a space, a sign) gives none.
std::optional<std::chrono::seconds> retry_after_from_header(std::string_view value);

} // namespace client_core::realtime::events
