// What crosses the realtime channel between its worker thread and the interface.
//
// `RealtimeCommand` goes from the application to the open session, `RealtimeSignal` from the
// session and its worker to the application. Every signal carries the worker generation it came
// from, so signals of a replaced worker can be told from those of the current one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "records/game_activity.hpp"

// The variants live in namespaces of their own and are named inside the record, so that each is
// a complete type (default member initializers included) where the variant is declared.
namespace client_core::realtime {

// A chat's pinned message as a sync request asks to leave it, clear it or set it.
struct PinnedMessageChange {
  enum class Kind { unchanged, clear, set };
  Kind kind = Kind::unchanged;
  std::string id; // for `set`

  static PinnedMessageChange unchanged() { return {}; }
  static PinnedMessageChange clear() { return {Kind::clear, {}}; }
  static PinnedMessageChange set(std::string id) { return {Kind::set, std::move(id)}; }

  bool operator==(const PinnedMessageChange &) const = default;
};

namespace realtime_command {

struct Typing {
  std::string chat_id;
  bool is_typing = false;
  bool operator==(const Typing &) const = default;
};

struct GameActivity {
  std::optional<game_activity::GameActivity> activity;
  uint64_t session_number = 0;
  bool operator==(const GameActivity &) const = default;
};

} // namespace realtime_command

struct RealtimeCommand {
  using Typing = realtime_command::Typing;
  using GameActivity = realtime_command::GameActivity;
  std::variant<Typing, GameActivity> value;
  bool operator==(const RealtimeCommand &) const = default;
};

namespace realtime_signal {

struct GameActivityReady {
  uint64_t session_number = 0;
  bool operator==(const GameActivityReady &) const = default;
};

struct GameActivity {
  std::string connection_id;
  std::optional<game_activity::GameActivity> activity;
  int64_t public_user_id = 0;
  bool operator==(const GameActivity &) const = default;
};

struct ReactionUpdated {
  std::string chat_id;
  std::string server_message_id;
  int64_t version = 0;
  bool operator==(const ReactionUpdated &) const = default;
};

struct CallChanged {
  bool operator==(const CallChanged &) const = default;
};

struct Connected {
  bool operator==(const Connected &) const = default;
};

struct SyncRequired {
  bool operator==(const SyncRequired &) const = default;
};

struct ChatSyncRequired {
  std::string chat_id;
  PinnedMessageChange pinned_message_id;
  bool operator==(const ChatSyncRequired &) const = default;
};

struct ChatHistorySyncRequired {
  std::string chat_id;
  bool operator==(const ChatHistorySyncRequired &) const = default;
};

struct MessageDeleted {
  std::string chat_id;
  std::string server_message_id;
  bool operator==(const MessageDeleted &) const = default;
};

struct Message {
  std::string chat_id;
  std::string server_message_id;
  int64_t from_public_user_id = 0;
  std::string from_username;
  int32_t attachment_count = 0;
  std::optional<std::string> avatar_path;
  std::optional<std::string> client_message_id;
  std::optional<bool> updated;
  bool operator==(const Message &) const = default;
};

struct Typing {
  std::string chat_id;
  int64_t from_public_user_id = 0;
  std::string from_username;
  bool is_typing = true;
  bool operator==(const Typing &) const = default;
};

struct Presence {
  int64_t public_user_id = 0;
  std::string status;
  bool operator==(const Presence &) const = default;
};

struct SecurityNotification {
  std::string kind;
  std::string message;
  bool operator==(const SecurityNotification &) const = default;
};

struct Disconnected {
  std::string error;
  bool operator==(const Disconnected &) const = default;
};

struct ServerError {
  std::string message;
  bool operator==(const ServerError &) const = default;
};

} // namespace realtime_signal

struct RealtimeSignal {
  using GameActivityReady = realtime_signal::GameActivityReady;
  using GameActivity = realtime_signal::GameActivity;
  using ReactionUpdated = realtime_signal::ReactionUpdated;
  using CallChanged = realtime_signal::CallChanged;
  using Connected = realtime_signal::Connected;
  using SyncRequired = realtime_signal::SyncRequired;
  using ChatSyncRequired = realtime_signal::ChatSyncRequired;
  using ChatHistorySyncRequired = realtime_signal::ChatHistorySyncRequired;
  using MessageDeleted = realtime_signal::MessageDeleted;
  using Message = realtime_signal::Message;
  using Typing = realtime_signal::Typing;
  using Presence = realtime_signal::Presence;
  using SecurityNotification = realtime_signal::SecurityNotification;
  using Disconnected = realtime_signal::Disconnected;
  using ServerError = realtime_signal::ServerError;
  // In declaration order; `value.index()` is the variant's number.
  using Value =
      std::variant<GameActivityReady, GameActivity, ReactionUpdated, CallChanged, Connected,
                   SyncRequired, ChatSyncRequired, ChatHistorySyncRequired, MessageDeleted, Message,
                   Typing, Presence, SecurityNotification, Disconnected, ServerError>;

  uint64_t generation = 0;
  Value value;

  bool operator==(const RealtimeSignal &) const = default;
};

} // namespace client_core::realtime
