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

namespace common::json_cursor {
class Cursor;
}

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

  bool operator==(const PollRules &) const = default;

  // Compact, keys in field order; "correct" only when not empty, "closes_at" always (or null).
  void append_json(std::string &out) const;
  // The rule checks the server applies too, against `now` in Unix seconds; the first failure's
  // message.
  std::expected<void, std::string> validate(int64_t now) const;
};

struct PollDefinition {
  std::string question;
  std::string description; // empty when the poll has none
  std::vector<std::string> options;
  PollRules rules;

  bool operator==(const PollDefinition &) const = default;

  // The body text: the tag, then the compact definition with its keys in field order.
  std::string encode() const;
  static std::optional<PollDefinition> decode(std::string_view body);
  // The text and count checks; the first failure's message.
  std::expected<void, std::string> validate_text() const;
  // The body the members receive: a quiz's correct answers left out.
  std::string participant_body() const;
};

// One voter of a public poll.
struct PollVoter {
  int64_t public_user_id = 0;
  std::string username;
  std::vector<uint64_t> selected;

  bool operator==(const PollVoter &) const = default;
};

// The server's state of one poll, in its object or array form; all seven keys are required,
// unknown keys are skipped.
struct PollSnapshot {
  PollRules rules;
  std::vector<uint64_t> counts; // votes per option, in option order
  uint64_t total_voters = 0;
  std::vector<uint64_t> selected; // the current user's choice
  std::vector<PollVoter> voters;
  bool closed = false;
  bool can_close = false;

  bool operator==(const PollSnapshot &) const = default;
  // A whole answer body (one record, then only white space).
  static std::expected<PollSnapshot, std::string> from_json(std::string_view text);
  static std::expected<PollSnapshot, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

} // namespace shared::polls
