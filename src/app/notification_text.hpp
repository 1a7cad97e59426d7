// The few words that announce a message: the one-line preview shown in desktop notifications,
// the popup, the in-app notice and each chat-list row, its compaction, and the avatar that
// travels with a notification. Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client_core/models.hpp"

namespace notifications {

// Longest compacted text, in Unicode scalar values.
inline constexpr std::size_t max_preview_chars = 160;

// White space runs (Unicode White_Space) and control characters become one space, the ends are
// trimmed and ill-formed bytes become U+FFFD; above 160 scalar values the text is cut to 157
// followed by "...".
std::string compact_notification_text(std::string_view text);

struct PreviewInput {
  std::string_view body;
  std::span<const client_core::models::Attachment> attachments;
  client_core::models::MessageKind kind = client_core::models::MessageKind::message;
  // Attachments the caller knows of even without their records.
  uint64_t announced_count = 0;
  bool english = false;
  // Only the system chat's messages may be account security events; anywhere else a body that
  // looks like one is a member's text.
  bool system_chat = false;
};

// The preview line of a message.
std::string notification_preview(const PreviewInput &input);

// The chat's own avatar when the chat is known and has one set (a blank one gives none), else
// the sender's; trimmed, none when nothing is left.
std::optional<std::string>
notification_avatar_path(const client_core::models::Chat *chat,
                         const std::optional<std::string> &sender_avatar);

} // namespace notifications
