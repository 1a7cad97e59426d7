// The poll payload ("[qiv-poll:v1]" + compact JSON) and the text rules that the server applies
// to it as well.
//
// `PollDefinition::decode` reads bodies from peers: any failure is simply no poll, and callers
// then show the body as ordinary text. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shared::polls {

inline constexpr std::string_view poll_prefix = "[qiv-poll:v1]";
inline constexpr std::size_t min_body_bytes = 13;
inline constexpr std::size_t max_body_bytes = 16000;
static_assert(poll_prefix.size() == min_body_bytes);

struct PollRules {
  uint64_t option_count = 0;
  bool public_votes = false;
  bool multiple = false;
  bool allow_change = false;
  bool shuffle = false;
  bool quiz = false;
  std::vector<uint64_t> correct; // zero-based indices of a quiz's correct answers
  std::optional<int64_t> closes_at;
};

struct PollDefinition {
  std::string question;
  std::string description; // empty when the poll has none
  std::vector<std::string> options;
  PollRules rules;

  static std::optional<PollDefinition> decode(std::string_view body);
  // The text and count checks; the first failure's message.
  std::expected<void, std::string> validate_text() const;
};

} // namespace shared::polls
