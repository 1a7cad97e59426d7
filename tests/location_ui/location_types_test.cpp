/*
 * Checks that coordinates and places survive the trip through their text forms, and that bad input
 * is refused. Coordinates go to and from a bare JSON object, while a Location puts that object
 * inside a message made of a fixed prefix followed by JSON. Building and comparing values is
 * separate from judging them, so an out-of-range record can exist until validate, encode or decode
 * turns it down. Failures come back in the result, as a missing value or an error string.
 */
#include "location_ui/location_types.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace location_ui::location_types;

TEST(Coordinates, JsonFormAndReader) {
  const Coordinates point{52.5, -13.25, std::nullopt, 1700000000};
  EXPECT_EQ(point.to_json(),
            R"({"latitude":52.5,"longitude":-13.25,"accuracy":null,"timestamp":1700000000})");
  const auto read = Coordinates::from_json(point.to_json());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, point);
  // Whole numbers are accepted for the floating-point fields, an unknown key such as x is skipped,
  // and a left-out accuracy reads as absent, just as null does.
  const auto whole =
      Coordinates::from_json(R"({"latitude":1,"longitude":2,"timestamp":3,"x":[1]})");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->latitude, 1.0);
  EXPECT_FALSE(whole->accuracy.has_value());
  EXPECT_EQ(Coordinates({1, 2, 0.5, 3}).to_json(),
            R"({"latitude":1.0,"longitude":2.0,"accuracy":0.5,"timestamp":3})");

  // The timestamp is required and must be whole. A repeated key is refused even when both values
  // agree, and neither an array in field order nor a number in quotes is accepted.
  EXPECT_FALSE(Coordinates::from_json(R"({"latitude":1,"longitude":2})").has_value());
  EXPECT_FALSE(Coordinates::from_json(R"({"latitude":1,"latitude":1,"longitude":2,"timestamp":3})")
                   .has_value());
  EXPECT_FALSE(
      Coordinates::from_json(R"({"latitude":1,"longitude":2,"timestamp":3.5})").has_value());
  EXPECT_FALSE(Coordinates::from_json(R"([1,2,null,3])").has_value());
  EXPECT_FALSE(
      Coordinates::from_json(R"({"latitude":"1","longitude":2,"timestamp":3})").has_value());
}

TEST(Coordinates, EqualityIsFieldwiseAndNaNNeverEquals) {
  Coordinates a{1, 2, 3, 4};
  EXPECT_EQ(a, a);
  Coordinates b = a;
  b.timestamp = 5;
  EXPECT_NE(a, b);
  // NaN differs from itself, so one NaN field makes the record unequal even to itself. Code that
  // spots changes with == would see a change each time.
  a.accuracy = std::nan("");
  EXPECT_NE(a, a);
}

TEST(Coordinates, OptionalFormsTreatNonFiniteAsAbsent) {
  std::string out;
  append_optional_json(out, std::nullopt);
  EXPECT_EQ(out, "null");
  out.clear();
  // An infinite latitude turns the whole record into null, while a NaN accuracy further down
  // blanks just that field, because accuracy may be absent on its own.
  append_optional_json(out, Coordinates{std::numeric_limits<double>::infinity(), 0, {}, 0});
  EXPECT_EQ(out, "null");
  out.clear();
  append_optional_json(out, Coordinates{1, 2, std::nan(""), 0});
  EXPECT_EQ(out, R"({"latitude":1.0,"longitude":2.0,"accuracy":null,"timestamp":0})");
}

TEST(Coordinates, Validate) {
  // The bounds are inclusive, so 90 and -180 pass. An accuracy of -0.0 passes too, since it does
  // not compare below zero.
  EXPECT_TRUE(Coordinates({90, -180, -0.0, 0}).validate().has_value());
  for (const Coordinates bad :
       {Coordinates{90.000001, 0, {}, 0}, Coordinates{std::nan(""), 0, {}, 0},
        Coordinates{0, std::numeric_limits<double>::infinity(), {}, 0}, Coordinates{0, 0, -0.5, 0},
        Coordinates{0, 0, {}, -1}}) {
    const auto result = bad.validate();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Invalid geographic coordinates");
  }
}

Location place(std::optional<std::string> name, std::optional<std::string> address = {}) {
  Location location;
  location.coordinates = {10, 20, std::nullopt, 30};
  location.name = std::move(name);
  location.address = std::move(address);
  return location;
}

TEST(Location, EncodeForm) {
  EXPECT_EQ(
      *place(std::nullopt).encode(),
      R"([qiv-location:v1]{"type":"location_static","coordinates":{"latitude":10.0,"longitude":20.0,)"
      R"("accuracy":null,"timestamp":30},"expires_at":null,"stopped":false})");
  EXPECT_TRUE(place("x").encode()->ends_with(R"("stopped":false,"name":"x"})"));
  std::string name_160;
  // Each ж takes two bytes in UTF-8, so 160 of them fill 320 bytes. That they pass shows the name
  // limit counts characters; the 161st is refused.
  for (int i = 0; i < 160; ++i)
    name_160 += "ж";
  EXPECT_TRUE(place(name_160).encode().has_value());
  EXPECT_EQ(place(name_160 + "ж").encode().error(), "Place description is too long");
  EXPECT_EQ(place("", std::string(501, 'a')).encode().error(), "Place description is too long");
  Location wrong = place("x");
  wrong.type = "location";
  EXPECT_EQ(wrong.encode().error(), "Invalid location type");
}

TEST(Location, DecodeAndPreview) {
  const auto round = Location::decode(*place(" Home ").encode());
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(Location::preview(*round), " Home ");
  EXPECT_EQ(Location::preview(place("  ")), "Геопозиция");
  EXPECT_EQ(Location::preview(place("")), "Геопозиция");
  EXPECT_EQ(Location::preview(place(std::nullopt)), "Геопозиция");

  const std::string json =
      R"({"type":"location_live","coordinates":{"latitude":1,"longitude":2,"timestamp":3},"extra":1})";
  // Whitespace is tolerated around the JSON, but not before the prefix, as the refused list below
  // shows.
  const auto spaced = Location::decode("[qiv-location:v1] " + json + " ");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_FALSE(spaced->stopped);
  EXPECT_EQ(spaced->type, "location_live");
  for (
      const std::string &bad : std::vector<std::string>{
          std::string("[qiv-location:v1]"), "[qiv-location:v1]x", "[qiv-location:v1]" + json + "x",
          " [qiv-location:v1]" + json,
          std::string(
              R"([qiv-location:v1]{"coordinates":{"latitude":1,"longitude":2,"timestamp":3}})"),
          std::string(R"([qiv-location:v1]{"type":"location_static"})"),
          std::string(
              R"([qiv-location:v1]{"type":"other","coordinates":{"latitude":1,"longitude":2,"timestamp":3}})"),
          std::string(
              R"([qiv-location:v1]{"type":"location_static","coordinates":{"latitude":91,"longitude":2,"timestamp":3}})"),
          "[qiv-location:v1]" + place(std::string(161, 'n')).encode().value_or("")}) {
    EXPECT_FALSE(Location::decode(bad).has_value()) << bad;
  }
  // encode refuses a name of 161 characters, so the long name is spliced into text that was
  // already encoded. This proves decode applies the limit itself. The 10 is the length of
  // "name":"n".
  std::string text = *place("n").encode();
  text.replace(text.find(R"("name":"n")"), 10, "\"name\":\"" + std::string(161, 'n') + "\"");
  EXPECT_FALSE(Location::decode(text).has_value());
}

} // namespace
