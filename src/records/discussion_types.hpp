// The records that tie a discussion chat to its channel post, exchanged as compact JSON with
// the server and kept per chat in the local discussion cache. Each is read in its object or
// array form; unknown keys are skipped, a repeated key fails.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace common::json_cursor {
class Cursor;
}

namespace discussions_ui::discussion_types {

// Switches set by a channel's staff for all its discussions; a missing key takes its default.
struct DiscussionRules {
  bool files = false;
  bool voice = false;
  bool video = false;
  bool show_participants = true;

  bool operator==(const DiscussionRules &) const = default;

  std::string to_json() const;
  void append_json(std::string &out) const;
  static std::expected<DiscussionRules, std::string> from_json(std::string_view text);
  static std::expected<DiscussionRules, std::string>
  from_cursor(common::json_cursor::Cursor &cursor);
};

// The channel post a discussion chat belongs to; all four keys are required.
struct DiscussionInfo {
  std::string channel_id;
  std::string channel_name;
  std::string message_id;
  DiscussionRules rules;

  bool operator==(const DiscussionInfo &) const = default;

  std::string to_json() const;
  static std::expected<DiscussionInfo, std::string> from_json(std::string_view text);
  static std::expected<DiscussionInfo, std::string>
  from_cursor(common::json_cursor::Cursor &cursor);
};

// One discussion thread of a channel: the post and its discussion chat; all keys required.
struct DiscussionSummary {
  std::string message_id;
  std::string chat_id;
  int64_t count = 0;

  bool operator==(const DiscussionSummary &) const = default;
  static std::expected<DiscussionSummary, std::string>
  from_cursor(common::json_cursor::Cursor &cursor);
};

// A channel's discussion rules and threads; both keys required.
struct DiscussionOverview {
  DiscussionRules rules;
  std::vector<DiscussionSummary> threads;

  bool operator==(const DiscussionOverview &) const = default;
  static std::expected<DiscussionOverview, std::string> from_json(std::string_view text);
  static std::expected<DiscussionOverview, std::string>
  from_cursor(common::json_cursor::Cursor &cursor);
};

} // namespace discussions_ui::discussion_types
