// The message style's JSON: both forms the reader takes, what refuses the whole value, and the
// compact writer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/message_style_types.hpp"

namespace {

using message_style_types::MessageStyle;
using message_style_types::Rgb;

// An argument left empty keeps the default colour, so an expected style names only what its JSON
// sets. The arguments follow the order of the array form: border, fill, username background.
MessageStyle with(std::optional<Rgb> border, std::optional<Rgb> fill, std::optional<Rgb> chip) {
  MessageStyle s;
  if (border) s.selection_border = *border;
  if (fill) s.selection_fill = *fill;
  if (chip) s.username_background = *chip;
  return s;
}

TEST(MessageStyleJson, ReadsBothFormsAndRefusesTheWholeValueOnAnyFault) {
  struct Case {
    const char *text;
    std::optional<MessageStyle> style; // none: refused
    // An empty text is found at position 0 of any string, so a case without a part checks only
    // that the value is refused.
    const char *error_part = "";
  };
  // The array form goes by position and may stop early: one colour sets the border and the other
  // two keep their defaults. A fourth colour is refused, and so is an unknown key. A colour needs
  // exactly three integers from 0 to 255, so 256, -1 and 1.5 are refused, not wrapped or rounded.
  const Case cases[] = {
      {R"({"selection_fill":[1,2,3]})", with({}, Rgb{1, 2, 3}, {})},
      {R"({"username_background":[9,8,7],"selection_border":[0,0,255]})",
       with(Rgb{0, 0, 255}, {}, Rgb{9, 8, 7})},
      {"{}", MessageStyle{}},
      {"[[1,2,3]]", with(Rgb{1, 2, 3}, {}, {})},
      {"[[1,2,3],[4,5,6],[7,8,9]]", with(Rgb{1, 2, 3}, Rgb{4, 5, 6}, Rgb{7, 8, 9})},
      {"[]", MessageStyle{}},
      {"[[1,2,3],[4,5,6],[7,8,9],[0,0,0]]", std::nullopt, "struct MessageStyle"},
      {R"({"selection_fill":[1,2,3],"extra":[1,2,3]})", std::nullopt},
      {R"({"selection_fill":[1,2,3,4]})", std::nullopt},
      {R"({"selection_fill":[1,2]})", std::nullopt},
      {R"({"selection_fill":[256,0,0]})", std::nullopt},
      {R"({"selection_fill":[-1,0,0]})", std::nullopt},
      {R"({"selection_fill":[1.5,0,0]})", std::nullopt},
      {R"({"selection_fill":"x"})", std::nullopt},
      {R"({"selection_fill":[1,2,3],"selection_fill":[1,2,3]})", std::nullopt},
      {R"("x")", std::nullopt, "struct MessageStyle"},
      {"256", std::nullopt, "struct MessageStyle"},
      {"null", std::nullopt, "struct MessageStyle"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = MessageStyle::from_json(c.text);
    if (c.style) {
      // ASSERT leaves the test here, before the next line could dereference a failed read.
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *c.style);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
    }
  }
}

TEST(MessageStyleJson, WritesCompactInFieldOrderAndReadsItBack) {
  // All nine channel values differ, so a swap of fields or of channels would show.
  const MessageStyle s = with(Rgb{1, 2, 3}, Rgb{40, 50, 60}, Rgb{255, 0, 128});
  EXPECT_EQ(s.to_json(), R"({"selection_border":[1,2,3],"selection_fill":[40,50,60],)"
                         R"("username_background":[255,0,128]})");
  EXPECT_EQ(MessageStyle::from_json(s.to_json()), s);
  // A default style still writes all three colours. The table above compares defaults with
  // defaults, so only this expectation pins their numbers and has to change along with them.
  EXPECT_EQ(MessageStyle{}.to_json(), R"({"selection_border":[42,139,224],)"
                                      R"("selection_fill":[211,232,250],)"
                                      R"("username_background":[32,41,52]})");
}

} // namespace
