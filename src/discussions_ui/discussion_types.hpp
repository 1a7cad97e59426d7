// The records that tie a discussion chat to its channel post, exchanged as compact JSON with
// the server and kept per chat in the local discussion cache.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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
  static std::expected<DiscussionRules, std::string> from_value(const nlohmann::json &value);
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
  static std::expected<DiscussionInfo, std::string> from_value(const nlohmann::json &value);
};

} // namespace discussions_ui::discussion_types
