// The reactions of one message as the server aggregates them, and the rule for one reaction. The
// client only reads these records: one snapshot, or an array of them, from a whole answer body,
// each in its object or array form. Every key is required, a repeated key or a wrong type fails
// the whole value, unknown keys are skipped. Pure values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace common::json_cursor {
class Cursor;
}

namespace reactions_ui::reaction_types {

struct Reaction {
  std::string emoji;
  int64_t count = 0;
  bool mine = false;

  bool operator==(const Reaction &) const = default;
  static std::expected<Reaction, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

struct ReactionSnapshot {
  std::string message_id;
  int64_t version = 0; // never decreases for one message
  std::vector<Reaction> reactions;

  bool operator==(const ReactionSnapshot &) const = default;
  // The own reaction with `emoji` set or cleared before the server answers: the first entry of
  // that emoji counts the change, a new one is appended, entries at 0 or below go; the version
  // stays.
  void set_own(std::string_view emoji, bool mine);
  static std::expected<ReactionSnapshot, std::string>
  from_cursor(common::json_cursor::Cursor &cursor);
  // A whole body: one snapshot.
  static std::expected<ReactionSnapshot, std::string> from_json(std::string_view text);
};

// A whole body: an array of snapshots, in the server's order.
struct ReactionSnapshots {
  std::vector<ReactionSnapshot> snapshots;
  static std::expected<ReactionSnapshots, std::string> from_json(std::string_view text);
  static std::expected<ReactionSnapshots, std::string>
  from_cursor(common::json_cursor::Cursor &cursor);
};

// What a reaction may be: 1 to 64 bytes of UTF-8 that form exactly one grapheme cluster, hold at
// least one emoji code point and no space, ASCII letter, control or white-space character.
bool valid_emoji(std::string_view text);

} // namespace reactions_ui::reaction_types
