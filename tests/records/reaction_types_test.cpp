/*
 * Checks which texts count as a reaction emoji and how a snapshot's list changes when the user's
 * own reaction is set or cleared. Both tests run through a table of cases. The first passes raw
 * UTF-8 bytes to valid_emoji; the second lets set_own change a snapshot in place and compares the
 * whole list, so order and flags count as well as numbers.
 */
#include "records/reaction_types.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using reactions_ui::reaction_types::valid_emoji;

// "👍" followed by `marks` combining acute accents: one grapheme cluster of 4 + 2 * marks bytes.
std::string thumbs_with_marks(int marks) {
  // A combining mark does not start a new grapheme cluster, so the byte length can grow to either
  // side of the limit while the text stays one cluster.
  std::string text = "\xF0\x9F\x91\x8D";
  for (int i = 0; i < marks; ++i)
    text += "\xCC\x81";
  return text;
}

TEST(ValidEmoji, OneClusterWithAnEmojiWithinSixtyFourBytes) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Bytes and clusters are separate conditions. The family takes 18 bytes, three emoji and two
  // joiners, and is one cluster; two thumbs take only 8 bytes but are two clusters. Unicode gives
  // digits and # the Emoji property, so testing that property alone would accept a bare 1, which
  // counts here only in its keycap form.
  const Case cases[] = {
      {"\xF0\x9F\x91\x8D", true},                                 // thumbs up
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", true},                 // with a skin tone
      {"\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA", true},                 // a flag of two indicators
      {"\xE2\x9D\xA4\xEF\xB8\x8F", true},                         // heart with variation selector
      {"1\xEF\xB8\x8F\xE2\x83\xA3", true},                        // keycap one
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D" // family, joined
       "\xF0\x9F\x91\xA7",
       true},
      {thumbs_with_marks(30), true},  // 64 bytes
      {thumbs_with_marks(31), false}, // 66 bytes
      {"", false},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x91\x8D", false}, // two emoji
      {"\xF0\x9F\x91\x8D ", false},                // emoji and a space
      {"a", false},
      {"\xC3\xA9", false},     // a letter, one cluster
      {"\xF0\x9F\x91", false}, // cut UTF-8
      {"ab", false},
      {"1", false}, // a digit alone is no emoji
      {"#", false},
      {std::string("\xF0\x9F\x91\x8D") + "\xF0\x9F\x91\x8D", false},
      {"\xC2\xA9", true},                      // the copyright sign
      {"\xE2\x9D\xA4\xEF\xB8\x8F\x0A", false}, // a heart with a line feed
      {std::string(65, 'x'), false},
  };
  // The byte count is printed because some of these texts are not readable in a log.
  for (const Case &c : cases)
    EXPECT_EQ(valid_emoji(c.text), c.valid) << c.text << " (" << c.text.size() << " bytes)";
}

TEST(SetOwn, CountsTheOwnReactionAndDropsEntriesAtZero) {
  using reactions_ui::reaction_types::Reaction;
  using reactions_ui::reaction_types::ReactionSnapshot;
  const std::string thumbs = "\xF0\x9F\x91\x8D", heart = "\xE2\x9D\xA4\xEF\xB8\x8F";
  struct Case {
    const char *name;
    std::vector<Reaction> before;
    std::string emoji;
    bool mine;
    std::vector<Reaction> after;
  };
  // Setting raises the count only if the entry is not yet the user's own, so a repeated call
  // leaves 4 at 4. Clearing lowers only an own entry and drops it when nothing is left. INT64_MAX
  // + 1 and INT64_MIN - 1 would be signed overflow, which is undefined: the first keeps its count
  // and only gains the flag, the second is removed. The last case drops a thumbs entry of 0
  // although the call is about the heart.
  const std::vector<Case> cases = {
      {"on an empty list", {}, thumbs, true, {{thumbs, 1, true}}},
      {"clearing the last", {{thumbs, 1, true}}, thumbs, false, {}},
      {"3 becomes 4", {{thumbs, 3, false}}, thumbs, true, {{thumbs, 4, true}}},
      {"again stays 4", {{thumbs, 4, true}}, thumbs, true, {{thumbs, 4, true}}},
      {"clearing what is not mine", {{thumbs, 2, false}}, thumbs, false, {{thumbs, 2, false}}},
      {"clearing an absent one", {{thumbs, 2, false}}, heart, false, {{thumbs, 2, false}}},
      {"appended at the end",
       {{thumbs, 2, false}},
       heart,
       true,
       {{thumbs, 2, false}, {heart, 1, true}}},
      {"the largest count stays",
       {{thumbs, INT64_MAX, false}},
       thumbs,
       true,
       {{thumbs, INT64_MAX, true}}},
      {"the smallest count goes", {{thumbs, INT64_MIN, true}}, thumbs, false, {}},
      {"a count of 0 goes",
       {{thumbs, 0, false}, {heart, 2, false}},
       heart,
       true,
       {{heart, 3, true}}},
  };
  for (const Case &c : cases) {
    ReactionSnapshot snapshot{"m1", 7, c.before};
    snapshot.set_own(c.emoji, c.mine);
    EXPECT_EQ(snapshot.reactions, c.after) << c.name;
    // Setting the own reaction must leave the snapshot's version alone.
    EXPECT_EQ(snapshot.version, 7) << c.name;
  }
}

} // namespace
