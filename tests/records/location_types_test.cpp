/*
 * Pins the exact JSON, the range checks and the distance figures of the location records, mostly
 * by comparing whole strings and values on either side of a limit. Coordinates go through to_json
 * and from_json; a Location wraps them and goes through encode and decode, which put a fixed tag
 * in front of the JSON. The helper place builds locations with fixed coordinates, so that a
 * Location test varies just the fields it is about. The live records are covered at the end, with
 * a writer for actions and readers for states and participant lists. The tests share no state and
 * can run in any order.
 */
#include "records/location_types.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/comma_locale.hpp"

namespace {

using namespace location_ui::location_types;

TEST(Coordinates, JsonFormAndReader) {
  // The missing accuracy has to come out as an explicit null, and the timestamp as an integer
  // without a decimal point.
  const Coordinates point{52.5, -13.25, std::nullopt, 1700000000};
  EXPECT_EQ(point.to_json(),
            R"({"latitude":52.5,"longitude":-13.25,"accuracy":null,"timestamp":1700000000})");
  const auto read = Coordinates::from_json(point.to_json());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, point);
  // Integer literals are taken for the double fields, an unknown key is skipped even when it holds
  // an array, and a missing accuracy reads as absent.
  const auto whole =
      Coordinates::from_json(R"({"latitude":1,"longitude":2,"timestamp":3,"x":[1]})");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->latitude, 1.0);
  EXPECT_FALSE(whole->accuracy.has_value());
  // A whole double keeps its fraction on output, so latitude 1 becomes 1.0, while the integer
  // timestamp 3 stays 3.
  EXPECT_EQ(Coordinates({1, 2, 0.5, 3}).to_json(),
            R"({"latitude":1.0,"longitude":2.0,"accuracy":0.5,"timestamp":3})");

  // Unlike accuracy, the timestamp is required.
  EXPECT_FALSE(Coordinates::from_json(R"({"latitude":1,"longitude":2})").has_value());
  // A repeated key refuses the object even when both values agree.
  EXPECT_FALSE(Coordinates::from_json(R"({"latitude":1,"latitude":1,"longitude":2,"timestamp":3})")
                   .has_value());
  // 3.5 is refused, not cut down to 3.
  EXPECT_FALSE(
      Coordinates::from_json(R"({"latitude":1,"longitude":2,"timestamp":3.5})").has_value());
  // The array form holds the four values in field order.
  EXPECT_EQ(Coordinates::from_json(R"([1,2,null,3])"), (Coordinates{1, 2, std::nullopt, 3}));
  // Position gives a value its meaning here, so accuracy may be null but not left out, as it may
  // be in an object. Column 10 is the closing bracket: the text is ten characters long.
  EXPECT_EQ(Coordinates::from_json(R"([1,2,null])").error(),
            "invalid length 3, expected struct Coordinates with 4 elements at line 1 column 10");
  EXPECT_FALSE(
      Coordinates::from_json(R"({"latitude":"1","longitude":2,"timestamp":3})").has_value());
}

// C functions such as strtod and printf take the decimal separator from the locale. Code built on
// them would stop reading at 55 here, or write 55,7539, which is not a JSON number.
TEST(Coordinates, ReadTheSameUnderALocaleWithADecimalComma) {
  // Kept in a named variable so that it lives to the end of the test; a temporary would be gone
  // before the read.
  const velmora::testing::CommaDecimalPoint comma;
  // Without this check the test could pass under an ordinary locale and prove nothing.
  ASSERT_TRUE(comma.active()) << "the test locale could not be built";
  // The exponent form is covered as well: -37.5e-1 is -3.75, and it is written back without an
  // exponent.
  const auto read =
      Coordinates::from_json(R"({"latitude":55.7539,"longitude":-37.5e-1,"accuracy":12.25,)"
                             R"("timestamp":3})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Coordinates{55.7539, -3.75, 12.25, 3}));
  EXPECT_EQ(read->to_json(),
            R"({"latitude":55.7539,"longitude":-3.75,"accuracy":12.25,"timestamp":3})");
}

TEST(Coordinates, EqualityIsFieldwiseAndNaNNeverEquals) {
  Coordinates a{1, 2, 3, 4};
  EXPECT_EQ(a, a);
  Coordinates b = a;
  b.timestamp = 5;
  EXPECT_NE(a, b);
  // NaN compares unequal to itself, so one NaN field makes the whole value differ even from
  // itself. Code that detects changes by comparison would see one every time.
  a.accuracy = std::nan("");
  EXPECT_NE(a, a);
}

TEST(Coordinates, OptionalFormsTreatNonFiniteAsAbsent) {
  std::string out;
  append_optional_json(out, std::nullopt);
  EXPECT_EQ(out, "null");
  out.clear();
  // JSON has no literal for infinity or NaN. A latitude that is not finite therefore turns the
  // whole value into null.
  append_optional_json(out, Coordinates{std::numeric_limits<double>::infinity(), 0, {}, 0});
  EXPECT_EQ(out, "null");
  out.clear();
  // A NaN accuracy costs only its own field, because accuracy is optional and the position is
  // still usable.
  append_optional_json(out, Coordinates{1, 2, std::nan(""), 0});
  EXPECT_EQ(out, R"({"latitude":1.0,"longitude":2.0,"accuracy":null,"timestamp":0})");
}

TEST(Coordinates, Validate) {
  // The limits are inclusive, and an accuracy of -0.0 passes because it compares equal to zero.
  EXPECT_TRUE(Coordinates({90, -180, -0.0, 0}).validate().has_value());
  // Each entry breaks one rule: latitude just above 90, NaN latitude, infinite longitude, negative
  // accuracy, negative timestamp. NaN needs care because ordered comparisons with it are false, so
  // a check of the form "below -90 or above 90" would let it through.
  for (const Coordinates bad :
       {Coordinates{90.000001, 0, {}, 0}, Coordinates{std::nan(""), 0, {}, 0},
        Coordinates{0, std::numeric_limits<double>::infinity(), {}, 0}, Coordinates{0, 0, -0.5, 0},
        Coordinates{0, 0, {}, -1}}) {
    const auto result = bad.validate();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Invalid geographic coordinates");
  }
}

// The type, the expiry and the stopped flag keep the defaults of Location, which the first
// expectation of EncodeForm spells out.
Location place(std::optional<std::string> name, std::optional<std::string> address = {}) {
  Location location;
  location.coordinates = {10, 20, std::nullopt, 30};
  location.name = std::move(name);
  location.address = std::move(address);
  return location;
}

// An absent expiry is written as null, but an absent name or address leaves out its key
// altogether.
TEST(Location, EncodeForm) {
  EXPECT_EQ(
      *place(std::nullopt).encode(),
      R"([qiv-location:v1]{"type":"location_static","coordinates":{"latitude":10.0,"longitude":20.0,)"
      R"("accuracy":null,"timestamp":30},"expires_at":null,"stopped":false})");
  EXPECT_TRUE(place("x").encode()->ends_with(R"("stopped":false,"name":"x"})"));
  // The name limit counts characters, not bytes. Each letter here takes two bytes in UTF-8, so 160
  // of them are 320 bytes and still pass, while one more is refused.
  std::string name_160;
  for (int i = 0; i < 160; ++i)
    name_160 += "ж";
  EXPECT_TRUE(place(name_160).encode().has_value());
  EXPECT_EQ(place(name_160 + "ж").encode().error(), "Place description is too long");
  // The address has a limit of its own, 500, but shares the error text with the name.
  EXPECT_EQ(place("", std::string(501, 'a')).encode().error(), "Place description is too long");
  Location wrong = place("x");
  wrong.type = "location";
  EXPECT_EQ(wrong.encode().error(), "Invalid location type");
}

TEST(Location, EdgesOfTheWriterAndTheReader) {
  for (const Coordinates edge : {Coordinates{90, 180, {}, 0}, Coordinates{-90, -180, {}, 0}})
    EXPECT_TRUE(edge.validate().has_value());
  // 500 is the last accepted length; EncodeForm shows that 501 is refused.
  EXPECT_TRUE(place("", std::string(500, 'a')).encode().has_value());
  // A present but empty name keeps its key, and previews as the generic text.
  EXPECT_TRUE(
      place("", "street").encode()->ends_with(R"("stopped":false,"name":"","address":"street"})"));
  Location point = place(std::nullopt);
  // Negative zero passes validation and keeps its sign in the text.
  point.coordinates.accuracy = -0.0;
  EXPECT_NE(point.encode()->find(R"("accuracy":-0.0,)"), std::string::npos);
  // Nothing ties the type to the expiry or the stopped flag.
  Location shared_with_expiry = place("p");
  shared_with_expiry.expires_at = 99;
  Location stopped_live = place("q");
  stopped_live.type = "location_live";
  stopped_live.stopped = true;
  for (const Location &odd : {shared_with_expiry, stopped_live}) {
    const auto body = odd.encode();
    ASSERT_TRUE(body.has_value());
    // The odd combinations come back unchanged, so neither the writer nor the reader corrects
    // them.
    EXPECT_EQ(Location::decode(*body), odd);
  }
  // These coordinates are valid, so the refusals below can only come from the repeated name and
  // the null flag.
  const std::string coordinates = R"("coordinates":{"latitude":1,"longitude":2,"timestamp":3})";
  EXPECT_FALSE(Location::decode(R"([qiv-location:v1]{"type":"location_static",)" + coordinates +
                                R"(,"name":"a","name":"b"})"));
  // The flag may be left out, as DecodeAndPreview shows, but null does not stand for false.
  EXPECT_FALSE(Location::decode(R"([qiv-location:v1]{"type":"location_static",)" + coordinates +
                                R"(,"stopped":null})"));
}

TEST(Location, DecodeAndPreview) {
  // The spaces around the name survive encoding, decoding and the preview. A name is checked for
  // being blank but is not trimmed.
  const auto round = Location::decode(*place(" Home ").encode());
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(Location::preview(*round), " Home ");
  EXPECT_EQ(Location::preview(place("  ")), "Геопозиция");
  EXPECT_EQ(Location::preview(place("")), "Геопозиция");
  EXPECT_EQ(Location::preview(place(std::nullopt)), "Геопозиция");

  const std::string json =
      R"({"type":"location_live","coordinates":{"latitude":1,"longitude":2,"timestamp":3},"extra":1})";
  // Whitespace is accepted between the tag and the JSON and after it, though not before the tag.
  // The missing expiry and stopped flag take their defaults, and the unknown key is skipped.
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
  // The writer refuses a name of 161 characters, so an overlong one has to be put into text that
  // was already encoded.
  std::string text = *place("n").encode();
  // The field "name":"n" is 10 characters long. Replacing all of it leaves valid JSON whose only
  // fault is the length, which shows that decode applies the limit itself and does not rely on the
  // sender.
  text.replace(text.find(R"("name":"n")"), 10, "\"name\":\"" + std::string(161, 'n') + "\"");
  EXPECT_FALSE(Location::decode(text).has_value());
}

} // namespace

namespace {

using location_ui::location_types::Coordinates;

TEST(CoordinatesDistance, KnownPairs) {
  // Reference figures: haversine on a sphere of radius 6,371 km, worked out by hand.
  struct Case {
    const char *name;
    Coordinates a, b;
    double metres;
    // Absolute, in metres: 1e-9 for identical points, a centimetre where the figure follows from a
    // formula, 10 m for the two cities.
    double tolerance;
  };
  // Pi times the radius, which is half of a great circle. Pole to pole uses the whole value, pole
  // to equator half of it.
  const double quarter = 3.14159265358979323846 / 2 * 12'742'000.0; // 20,015,086.8 m
  // One degree is 6,371,000 * pi / 180 = 111,194.93 m. The first pair differs only in the
  // timestamp, which must not count. From 179.5 to -179.5 is one degree, not 359. At antipodes the
  // haversine term reaches 1, and rounding beyond that would make asin return NaN, which no
  // tolerance accepts.
  const Case cases[] = {
      {"same point", {51.5, -0.12, std::nullopt, 0}, {51.5, -0.12, std::nullopt, 9}, 0, 1e-9},
      {"one degree along the equator", {0, 0, {}, 0}, {0, 1, {}, 0}, 111'194.93, 0.01},
      {"one degree of latitude", {10, 20, {}, 0}, {11, 20, {}, 0}, 111'194.93, 0.01},
      {"pole to pole", {90, 0, {}, 0}, {-90, 0, {}, 0}, quarter, 0.01},
      {"antipodes on the equator", {0, 0, {}, 0}, {0, 180, {}, 0}, quarter, 0.01},
      {"pole to equator", {90, 0, {}, 0}, {0, 123, {}, 0}, quarter / 2, 0.01},
      {"across the antimeridian", {0, 179.5, {}, 0}, {0, -179.5, {}, 0}, 111'194.93, 0.01},
      {"London to Paris", {51.5074, -0.1278, {}, 0}, {48.8566, 2.3522, {}, 0}, 343'556.0, 10.0},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(Coordinates::distance(c.a, c.b), c.metres, c.tolerance) << c.name;
    // The distance must not depend on the order of the two points.
    EXPECT_NEAR(Coordinates::distance(c.b, c.a), c.metres, c.tolerance) << c.name;
  }
}

TEST(LiveRecords, ActionWriterAndReaders) {
  namespace lt = location_ui::location_types;
  // The extra parentheses are needed because braces do not stop the preprocessor from splitting
  // macro arguments at commas.
  EXPECT_EQ(
      (lt::LiveAction{"start", 900u, "src-1", "enc"}.to_json()),
      R"({"action":"start","duration_seconds":900,"source":"src-1","encrypted_payload":"enc"})");
  // Absent values are written as null here, whereas a Location leaves out an absent name.
  EXPECT_EQ((lt::LiveAction{"stop", std::nullopt, std::nullopt, std::nullopt}.to_json()),
            R"({"action":"stop","duration_seconds":null,"source":null,"encrypted_payload":null})");
  // The largest 32-bit unsigned value; passed through a signed 32-bit integer it would come out as
  // -1.
  EXPECT_EQ((lt::LiveAction{"update", 4294967295u, "s", std::nullopt}.to_json()),
            R"({"action":"update","duration_seconds":4294967295,"source":"s",)"
            R"("encrypted_payload":null})");

  const auto state = lt::LiveState::from_json(R"({"updated_at":5,"stopped":true,"x":[1]})");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, (lt::LiveState{std::nullopt, true, 5, std::nullopt, std::nullopt}));
  const auto full = lt::LiveState::from_json(
      R"({"expires_at":9,"stopped":false,"updated_at":5,"encrypted_payload":"p"})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->expires_at, 9);
  EXPECT_EQ(full->encrypted_payload, "p");
  // Both stopped and updated_at are required here, while Location::decode lets stopped be left
  // out. The other texts hold a fraction, a repeated key, a null flag and an array without the
  // required values.
  for (const char *bad :
       {R"({"updated_at":5})", R"({"stopped":true})", R"({"stopped":true,"updated_at":5.5})",
        R"({"stopped":true,"updated_at":5,"stopped":false})", R"({"stopped":null,"updated_at":5})",
        R"([])"})
    EXPECT_FALSE(lt::LiveState::from_json(bad)) << bad;

  // The second entry has its keys in another order, an explicit null expiry and an unknown key
  // holding an object; none of these may matter. User ids are signed.
  const auto list = lt::ParticipantLocations::from_json(
      R"([{"chat_id":"c","public_user_id":-7,"username":"ann","encrypted_payload":"p",)"
      R"("updated_at":3},{"updated_at":4,"expires_at":null,"encrypted_payload":"q",)"
      R"("username":"bob","public_user_id":8,"chat_id":"c","more":{}}])");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->locations.size(), 2u);
  EXPECT_EQ(list->locations[0], (lt::ParticipantLocation{"c", -7, "ann", "p", std::nullopt, 3}));
  EXPECT_EQ(list->locations[1].username, "bob");
  EXPECT_FALSE(lt::ParticipantLocations::from_json(R"({})"));
  // The payload is required in a participant's entry, though a LiveState may go without one.
  EXPECT_FALSE(lt::ParticipantLocations::from_json(
      R"([{"chat_id":"c","public_user_id":1,"username":"a","updated_at":3}])"));
  // An empty array is a valid answer with nobody in it; the empty object above is refused.
  EXPECT_TRUE(lt::ParticipantLocations::from_json("[]")->locations.empty());
}

} // namespace
