#include "records/reaction_types.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using reactions_ui::reaction_types::valid_emoji;

// "👍" followed by `marks` combining acute accents: one grapheme cluster of 4 + 2 * marks bytes.
std::string thumbs_with_marks(int marks) {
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
  };
  for (const Case &c : cases)
    EXPECT_EQ(valid_emoji(c.text), c.valid) << c.text << " (" << c.text.size() << " bytes)";
}

} // namespace
