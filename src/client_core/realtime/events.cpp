#include "client_core/realtime/events.hpp"

#include <limits>

#include "common/json.hpp"

#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace client_core::realtime::events {
namespace {

using json = nlohmann::json;
using Signal = RealtimeSignal;

// One event object's members, read by the event table's rules: a member of the wrong kind
// counts as missing.
class Members {
public:
  explicit Members(const json &object) : object_(object) {}

  const json *raw(std::string_view key) const {
    const auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
  }
  std::optional<std::string> text(std::string_view key) const {
    const json *value = raw(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  }
  std::optional<int64_t> integer(std::string_view key) const {
    const json *value = raw(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
    if (value->is_number_unsigned()) {
      const auto v = value->get<uint64_t>();
      if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(v);
    }
    return std::nullopt;
  }
  std::optional<bool> boolean(std::string_view key) const {
    const json *value = raw(key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
  }

private:
  const json &object_;
};

// "chat_avatar_path", when present at all, decides over "avatar_path"; only a non-blank string
// gives a path, trimmed.
std::optional<std::string> avatar_path(const Members &m) {
  const json *chosen = m.raw("chat_avatar_path");
  if (chosen == nullptr) chosen = m.raw("avatar_path");
  if (chosen == nullptr || !chosen->is_string()) return std::nullopt;
  const std::string_view trimmed = common::utf8::trim(chosen->get_ref<const std::string &>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<Signal::Value> message_event(const Members &m) {
  auto chat_id = m.text("chat_id");
  if (!chat_id) return std::nullopt;
  auto server_message_id = m.text("server_message_id");
  if (!server_message_id)
    return Signal::ChatSyncRequired{std::move(*chat_id), PinnedMessageChange::unchanged()};
  Signal::Message message;
  message.chat_id = std::move(*chat_id);
  message.server_message_id = std::move(*server_message_id);
  message.from_public_user_id = m.integer("from_public_user_id").value_or(0);
  message.from_username = m.text("from_username").value_or("user");
  const auto count = m.integer("attachment_count");
  if (count && *count >= std::numeric_limits<int32_t>::min() &&
      *count <= std::numeric_limits<int32_t>::max())
    message.attachment_count = static_cast<int32_t>(*count);
  message.avatar_path = avatar_path(m);
  message.client_message_id = m.text("client_message_id");
  message.updated = m.boolean("updated");
  return message;
}

std::optional<Signal::Value> game_activity_event(const Members &m) {
  const auto user = m.integer("public_user_id");
  auto connection_id = m.text("connection_id");
  const json *activity_value = m.raw("activity");
  if (!user || !connection_id || activity_value == nullptr) return std::nullopt;
  if (!game_activity::valid_connection_id(*connection_id)) return std::nullopt;
  auto activity = game_activity::GameActivity::optional_from_value(*activity_value);
  if (!activity) return std::nullopt;
  if (*activity && !game_activity::GameActivity::valid(**activity)) return std::nullopt;
  return Signal::GameActivity{std::move(*connection_id), std::move(*activity), *user};
}

std::optional<Signal::Value> sync_required_event(const Members &m) {
  auto chat_id = m.text("chat_id");
  if (!chat_id) return Signal::SyncRequired{};
  auto pinned = m.text("pinned_message_id");
  return Signal::ChatSyncRequired{std::move(*chat_id),
                                  pinned ? PinnedMessageChange::set(std::move(*pinned))
                                         : PinnedMessageChange::clear()};
}

std::optional<Signal::Value> event_of_type(std::string_view type, const Members &m,
                                           uint64_t session_number) {
  if (type == "error") return Signal::ServerError{m.text("message").value_or("websocket error")};
  if (type == "typing") {
    auto chat_id = m.text("chat_id");
    if (!chat_id) return std::nullopt;
    return Signal::Typing{std::move(*chat_id), m.integer("from_public_user_id").value_or(0),
                          m.text("from_username").value_or("user"),
                          m.boolean("is_typing").value_or(true)};
  }
  if (type == "message") return message_event(m);
  if (type == "presence") {
    const auto user = m.integer("public_user_id");
    if (!user) return std::nullopt;
    return Signal::Presence{*user, m.text("status").value_or("offline")};
  }
  if (type == "call_changed") return Signal::CallChanged{};
  if (type == "game_activity") return game_activity_event(m);
  if (type == "messages_read") {
    auto chat_id = m.text("chat_id");
    if (!chat_id) return std::nullopt;
    return Signal::ChatSyncRequired{std::move(*chat_id), PinnedMessageChange::unchanged()};
  }
  if (type == "sync_required") return sync_required_event(m);
  if (type == "message_deleted") {
    auto chat_id = m.text("chat_id");
    auto server_message_id = m.text("server_message_id");
    if (!chat_id || !server_message_id) return std::nullopt;
    return Signal::MessageDeleted{std::move(*chat_id), std::move(*server_message_id)};
  }
  if (type == "game_activity_ready") return Signal::GameActivityReady{session_number};
  if (type == "security_notification")
    return Signal::SecurityNotification{
        m.text("kind").value_or("security"),
        m.text("message").value_or("Account security notification")};
  if (type == "chat_membership_revoked") return Signal::SyncRequired{};
  if (type == "message.reaction.updated") {
    auto chat_id = m.text("chat_id");
    auto server_message_id = m.text("server_message_id");
    const auto version = m.integer("version");
    if (!chat_id || !server_message_id || !version) return std::nullopt;
    return Signal::ReactionUpdated{std::move(*chat_id), std::move(*server_message_id), *version};
  }
  if (type == "chat_history_sync_required") {
    auto chat_id = m.text("chat_id");
    if (!chat_id) return std::nullopt;
    return Signal::ChatHistorySyncRequired{std::move(*chat_id)};
  }
  return std::nullopt;
}

} // namespace

std::optional<RealtimeSignal::Value> read_event(std::string_view text, uint64_t session_number) {
  if (text.size() > max_message_bytes) return std::nullopt;
  try {
    const auto parsed = common::strict_json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Members members(*parsed);
    const auto type = members.text("type");
    if (!type) return std::nullopt;
    return event_of_type(*type, members, session_number);
  } catch (const std::exception &) {
    return std::nullopt; // allocation failure on a hostile event: drop the event, keep going
  }
}

std::string typing_frame(const RealtimeCommand::Typing &command) {
  std::string out;
  common::json_writer::ObjectWriter(out)
      .string("chat_id", command.chat_id)
      .boolean("is_typing", command.is_typing)
      .string("type", "typing")
      .close();
  return out;
}

std::string game_activity_frame(const std::optional<game_activity::GameActivity> &activity) {
  std::string out;
  common::json_writer::ObjectWriter frame(out);
  const bool is_public = activity && activity->is_public;
  frame.value("activity", [&](std::string &o) {
    if (!activity) return game_activity::append_json(o, std::nullopt);
    game_activity::GameActivity shown = *activity;
    shown.is_public = false; // the flag travels beside the activity, not in it
    game_activity::append_json(o, shown);
  });
  frame.boolean("public", is_public).string("type", "game_activity");
  frame.close();
  return out;
}

std::expected<std::string, std::string> authorization_value(std::string_view token) {
  std::string value = "Bearer " + std::string(common::utf8::trim(token));
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\t') || byte == 127)
      return std::unexpected(std::string("authorization token contains invalid characters"));
  }
  return value;
}

std::optional<std::chrono::seconds> retry_after_from_header(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t seconds = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    if (seconds <= static_cast<uint64_t>(max_retry_after.count()))
      seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
  }
  return std::chrono::seconds(std::min<uint64_t>(seconds, max_retry_after.count()));
}

} // namespace client_core::realtime::events
