// Premultiplied colours and 64-bit ids: pure logic, no window.
#include "ui/toolkit/color.hpp"
#include "ui/toolkit/id.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <unordered_set>

namespace {

using ui::toolkit::Color32;
using ui::toolkit::Id;

// The inputs carry straight alpha; the expected colour is premultiplied.
struct UnmultipliedCase {
  std::uint8_t r, g, b, a;
  Color32 expected;
};

TEST(Color32, UnmultipliedComponentsArePremultipliedWithRounding) {
  // The first case by hand: 222 * 132 / 255 = 114.9 gives 115, 234 gives 121.1 and so 121, and 250
  // gives 129.4 and so 129.
  const UnmultipliedCase cases[] = {
      {0xDE, 0xEA, 0xFA, 132, {115, 121, 129, 132}},
      {255, 255, 255, 72, {72, 72, 72, 72}},
      {1, 0, 0, 128, {1, 0, 0, 128}}, // 0.502 rounds up
      {1, 0, 0, 127, {0, 0, 0, 127}}, // 0.498 rounds down
      {200, 10, 90, 0, {0, 0, 0, 0}}, // alpha 0 is the transparent colour
      {200, 10, 90, 255, {200, 10, 90, 255}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Color32::from_rgba_unmultiplied(c.r, c.g, c.b, c.a), c.expected)
        << int(c.r) << "," << int(c.g) << "," << int(c.b) << " at " << int(c.a);
}

// Covers all 65,536 pairs. Since 255 is odd, c * a / 255 never lands exactly on a half, so the
// nearest byte is always unambiguous.
TEST(Color32, PremultiplyIsRoundToNearestForEveryByte) {
  for (unsigned c = 0; c < 256; ++c)
    for (unsigned a = 0; a < 256; ++a)
      ASSERT_EQ(Color32::premultiply(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a)),
                std::lround(c * a / 255.0))
          << c << " at " << a;
}

TEST(Color32, NamedConstructorsAndFading) {
  EXPECT_EQ(Color32::from_white_alpha(90), (Color32{90, 90, 90, 90}));
  EXPECT_EQ(Color32::from_black_alpha(90), (Color32{0, 0, 0, 90}));
  EXPECT_EQ(Color32::from_rgba_premultiplied(12, 39, 63, 72), (Color32{12, 39, 63, 72}));
  // All four bytes are scaled, alpha included, which keeps the colour premultiplied. A factor
  // above 1 leaves the colour as it is.
  EXPECT_EQ((Color32{200, 100, 50, 200}).gamma_multiply(0.5f), (Color32{100, 50, 25, 100}));
  EXPECT_EQ((Color32{200, 100, 50, 200}).gamma_multiply(2.0f), (Color32{200, 100, 50, 200}));
  EXPECT_EQ(ui::toolkit::kWhite.gamma_multiply(0), ui::toolkit::kTransparent);
}

TEST(Color32, PackedIsTheToolkitsVertexColour) {
  // Comparing with ImGui's own macro ties the byte order to the one ImGui is built with.
  EXPECT_EQ((Color32{1, 2, 3, 4}).packed(), IM_COL32(1, 2, 3, 4));
  EXPECT_EQ(ui::toolkit::kWhite.packed(), IM_COL32_WHITE);
}

TEST(Id, IsStableNonZeroAndOrderSensitive) {
  EXPECT_EQ(Id::from_text("text-button-hover"), Id::from_text("text-button-hover"));
  EXPECT_NE(Id::from_text("a").with("b"), Id::from_text("b").with("a"));
  // Chaining must differ from joining the texts, or different paths could end in the same id.
  EXPECT_NE(Id::from_text("ab"), Id::from_text("a").with("b"));
  EXPECT_NE(Id::from_text(""), Id::from_value(0));
  EXPECT_NE(Id::from_value(0).value(), 0u);
  constexpr Id at_compile_time = Id::from_text("menu-action-selected");
  EXPECT_EQ(at_compile_time, Id::from_text("menu-action-selected"));
}

TEST(Id, SequencesOfChildIdsDoNotCollide) {
  std::unordered_set<std::uint64_t> seen;
  const Id parent = Id::from_text("list");
  // insert() reports false for a value seen before. Ids squeezed into 32 bits would be expected to
  // collide about 4.7 times among 200,000.
  for (std::uint64_t i = 0; i < 200000; ++i)
    ASSERT_TRUE(seen.insert(parent.with(i).value()).second);
}

} // namespace
