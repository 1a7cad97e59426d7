// Name effects: an animated decoration of a name, and the text form in which one travels
// appended to a username colour or a chat background value (";fx1=" and compact JSON).
//
// The record, its JSON names, the ranges and the suffix rules are the same on the server.
// `split` and `attach` never fail: any problem with a suffix gives the default effect, and the
// base text is always kept. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shared::name_effects {

inline constexpr std::string_view marker = ";fx1=";
// A suffix's JSON longer than this is ignored.
inline constexpr std::size_t max_json_bytes = 768;

enum class NameStyle : uint8_t {
  classic,
  holographic,
  glitch,
  frost,
  fire,
  constellation,
  neon_glow,
  gradient_flow,
  metallic_shine,
  star_dust,
};

std::string_view style_name(NameStyle style);

using Rgb = std::array<uint8_t, 3>;

struct NameEffect {
  NameStyle style = NameStyle::classic;
  float intensity = 0.65f;
  uint32_t seed = 12345;
  bool particles = false;
  Rgb particle_color = {60, 160, 255};
  uint8_t density = 24;
  float particle_speed = 1.0f;
  bool animated_gradient = false;
  std::array<Rgb, 6> colors = {{{42, 139, 224},
                                {218, 88, 96},
                                {255, 180, 60},
                                {62, 180, 198},
                                {150, 90, 220},
                                {42, 139, 224}}};
  uint8_t count = 3;
  float rotation_speed = 0.25f;

  bool operator==(const NameEffect &) const = default;

  // Every field within its accepted range; out-of-range values are never clamped.
  bool valid() const;
  // It changes how the name looks: particles, the rotating gradient or a style other than
  // "classic". Only an active effect is written into a value.
  bool active() const;

  // Compact, all eleven keys in field order, not validated.
  std::string to_json() const;
  void append_json(std::string &out) const;
  // The object form or the array form of the fields in order; a missing key or trailing value
  // takes its default; unknown or repeated keys and values that do not fit are refused.
  static std::expected<NameEffect, std::string> from_json(std::string_view text);
};

struct Split {
  std::string_view base; // the value before the first marker, a slice of the input
  NameEffect effect;
};

Split split(std::string_view value);
// The base of `value` (any old suffix dropped), with ";fx1=" and the effect appended when it is
// valid and active.
std::string attach(std::string_view value, const NameEffect &effect);

// The shortest decimal that reads back as the same single-precision value, whole numbers with
// ".0" ("1.0", "0.65", "1e-7").
std::string float_json(float value);

} // namespace shared::name_effects
