/*
 * Checks that a name effect survives the trip between its fields and the JSON text kept behind a
 * marker after a base such as #ff0000. Hand-written cases take split, attach and float_json to
 * their limits, and two further tests replay answers from a JSON document linked into the binary,
 * which vectors() parses again for each of them.
 */
#include "shared/name_effects.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/strict_json.hpp"

// These are arrays, so each name is itself an address in the linked data; pointer declarations
// would load the data's first bytes as an address.
extern "C" const char velmora_embed_name_effect_vectors_begin[],
    velmora_embed_name_effect_vectors_end[];

namespace {

namespace ne = shared::name_effects;

std::string suffix(std::string_view json) {
  return "#ff0000" + std::string(ne::marker) + std::string(json);
}

TEST(NameEffects, SplitKeepsTheBaseAndFallsBackToTheDefault) {
  const ne::NameEffect plain;
  struct Case {
    std::string value;
    std::string_view base;
  };
  // One bad field refuses the whole object: with count 1, the good "particles":true is dropped
  // too. A repeated key is refused even when both values agree. In the last row the base ends at
  // the first marker, which leaves the second inside the JSON text.
  const Case cases[] = {
      {"#ff0000", "#ff0000"},
      {"#ff0000;fx1=", "#ff0000"},
      {suffix("{}"), "#ff0000"},
      {suffix("not json"), "#ff0000"},
      {suffix(R"({"density":0})"), "#ff0000"},
      {suffix(R"({"density":81})"), "#ff0000"},
      {suffix(R"({"count":1,"particles":true})"), "#ff0000"},
      {suffix(R"({"count":7})"), "#ff0000"},
      {suffix(R"({"intensity":1.5})"), "#ff0000"},
      {suffix(R"({"particle_speed":0.05})"), "#ff0000"},
      {suffix(R"({"rotation_speed":2.5})"), "#ff0000"},
      {suffix(R"({"style":"fire","extra":1})"), "#ff0000"},
      {suffix(R"({"style":"fire","style":"fire"})"), "#ff0000"},
      {suffix(R"({"style":"Fire"})"), "#ff0000"},
      {suffix(R"({"density":256})"), "#ff0000"},
      {suffix(R"({"seed":-1})"), "#ff0000"},
      {suffix(R"({"seed":1.5})"), "#ff0000"},
      {suffix(R"({"particle_color":[1,2]})"), "#ff0000"},
      {suffix(R"({"colors":[[1,2,3]]})"), "#ff0000"},
      {suffix(R"({"style":"fire"} x)"), "#ff0000"},
      {suffix(R"({"style":"fire"};fx1={"style":"fire"})"), "#ff0000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const ne::Split s = ne::split(c.value);
    EXPECT_EQ(s.base, c.base);
    EXPECT_EQ(s.effect, plain);
  }
}

TEST(NameEffects, ReadsBoundsTrailingSpaceAndTheArrayForm) {
  const auto fire =
      ne::split(suffix(R"({"style":"fire","rotation_speed":0.02,"particle_speed":4.0,)"
                       R"("intensity":0.0} )"));
  EXPECT_EQ(fire.effect.style, ne::NameStyle::fire);
  EXPECT_EQ(fire.effect.rotation_speed, 0.02f);
  EXPECT_EQ(fire.effect.particle_speed, 4.0f);
  EXPECT_EQ(fire.effect.intensity, 0.0f);
  // particle_speed 0.1 is covered without being compared: refusing it would refuse the whole
  // object, and rotation_speed would read as the default 0.25. The integer 1 is accepted for a
  // float field.
  const auto upper =
      ne::split(suffix(R"({"rotation_speed":2.0,"particle_speed":0.1,"intensity":1})"));
  EXPECT_EQ(upper.effect.rotation_speed, 2.0f);
  EXPECT_EQ(upper.effect.intensity, 1.0f);

  // The array gives the fields by position, in the order attach writes the keys: style, intensity,
  // seed, particles.
  const auto array = ne::split(suffix(R"(["star_dust",0.5,7,true])"));
  EXPECT_EQ(array.effect.style, ne::NameStyle::star_dust);
  EXPECT_EQ(array.effect.seed, 7u);
  EXPECT_TRUE(array.effect.particles);
  EXPECT_EQ(array.effect.density, 24); // trailing values take their defaults
}

TEST(NameEffects, TheSizeLimitIsOnTheJsonText) {
  const std::string object = R"({"style":"glitch"})";
  // The object takes 18 bytes and spaces fill the rest; the base and the marker do not count
  // towards the limit.
  const std::string at_limit = object + std::string(ne::max_json_bytes - object.size(), ' ');
  EXPECT_EQ(ne::split(suffix(at_limit)).effect.style, ne::NameStyle::glitch);
  EXPECT_EQ(ne::split(suffix(at_limit + " ")).effect, ne::NameEffect{});
}

TEST(NameEffects, AHugeSuffixIsRefusedUnread) {
  const std::string value = "#abc" + std::string(ne::marker) + std::string(100'000, '[');
  const ne::Split s = ne::split(value);
  EXPECT_EQ(s.base, "#abc");
  EXPECT_EQ(s.effect, ne::NameEffect{});
}

TEST(NameEffects, AttachWritesOnlyAnActiveValidEffect) {
  ne::NameEffect effect;
  // A default effect is inactive, yet attach still strips the suffix that was there.
  EXPECT_EQ(ne::attach("#abc;fx1={\"style\":\"fire\"}", effect), "#abc");
  EXPECT_EQ(ne::attach("#abc", effect), "#abc");
  effect.style = ne::NameStyle::neon_glow;
  effect.density = 0; // invalid: dropped although active
  EXPECT_EQ(ne::attach("#abc", effect), "#abc");
  effect.density = 24;
  // The old suffix is replaced, not followed by a second one, which split would refuse.
  const std::string written = ne::attach("#abc;fx1=old", effect);
  EXPECT_EQ(written,
            R"(#abc;fx1={"style":"neon_glow","intensity":0.65,"seed":12345,"particles":false,)"
            R"("particle_color":[60,160,255],"density":24,"particle_speed":1.0,)"
            R"("animated_gradient":false,"colors":[[42,139,224],[218,88,96],[255,180,60],)"
            R"([62,180,198],[150,90,220],[42,139,224]],"count":3,"rotation_speed":0.25})");
  const ne::Split back = ne::split(written);
  EXPECT_EQ(back.base, "#abc");
  EXPECT_EQ(back.effect, effect);
  EXPECT_EQ(ne::attach(back.base, back.effect), written);
}

TEST(NameEffects, FloatsAsTheShortestSinglePrecisionText) {
  // The fewest digits that read back as the same float: 0.65f is really about 0.64999998, but
  // "0.65" is enough. Whole numbers keep their ".0".
  EXPECT_EQ(ne::float_json(1.0f), "1.0");
  EXPECT_EQ(ne::float_json(0.65f), "0.65");
  EXPECT_EQ(ne::float_json(0.02f), "0.02");
  EXPECT_EQ(ne::float_json(0.0001f), "0.0001");
  EXPECT_EQ(ne::float_json(1e-7f), "1e-7");
  EXPECT_EQ(ne::float_json(2.5f), "2.5");
}

nlohmann::json vectors() {
  auto parsed = common::strict_json::parse(
      std::string_view(velmora_embed_name_effect_vectors_begin,
                       static_cast<std::size_t>(velmora_embed_name_effect_vectors_end -
                                                velmora_embed_name_effect_vectors_begin)));
  // ASSERT_TRUE would not compile in a function that returns a value. After a failure the callers
  // get a null value, and their at() throws, which fails the test.
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : nlohmann::json{};
}

// The writer's exact text of effects given by their exact field values (random ones, and floats
// at the edges of the decimal form).
TEST(NameEffects, WritesTheKnownAnswers) {
  const nlohmann::json all = vectors();
  // Without a minimum, an empty list would pass with nothing checked.
  ASSERT_GE(all.at("written").size(), 80u);
  for (const auto &v : all.at("written")) {
    const std::string input = v.at("input").get<std::string>();
    SCOPED_TRACE(input);
    const auto effect = ne::NameEffect::from_json(input);
    ASSERT_TRUE(effect) << effect.error();
    EXPECT_EQ(effect->to_json(), v.at("written").get<std::string>());
    // The list may hold inactive or invalid effects; attach drops those, so only the others can
    // make the round trip.
    if (effect->valid() && effect->active()) {
      const std::string value = ne::attach("#010203", *effect);
      const ne::Split back = ne::split(value);
      EXPECT_EQ(back.base, "#010203");
      EXPECT_EQ(back.effect, *effect);
    }
  }
}

// What the reader makes of values with suffixes good and bad: the base, and the effect read (as
// written back) or the default.
TEST(NameEffects, SplitsTheKnownAnswers) {
  const nlohmann::json all = vectors();
  ASSERT_GE(all.at("split").size(), 60u);
  for (const auto &v : all.at("split")) {
    const std::string value = v.at("value").get<std::string>();
    SCOPED_TRACE(value);
    const ne::Split s = ne::split(value);
    EXPECT_EQ(s.base, v.at("base").get<std::string>());
    // A null here means that the suffix was refused or absent.
    if (v.at("effect").is_null())
      EXPECT_EQ(s.effect, ne::NameEffect{});
    else
      EXPECT_EQ(s.effect.to_json(), v.at("effect").get<std::string>());
  }
}

} // namespace
