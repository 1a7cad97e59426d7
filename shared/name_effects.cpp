/*
 * Converts name effects between the record, its JSON and the suffix that follows a plain value.
 * Reading runs from split through from_json to read_field, which fills one member by its position
 * in a key table; the object form looks that position up by key, the array form uses it directly.
 * Parsing checks types and element counts but not ranges, so split and attach both call valid()
 * themselves. Writing runs from attach through append_json, which adds to the caller's string.
 * Nothing is kept between calls.
 */
#include "shared/name_effects.hpp"

#include <cmath>

#include "common/json.hpp"

#include "common/json_writer.hpp"
#include "common/strict_json.hpp"

namespace shared::name_effects {
namespace {

namespace sj = common::strict_json;
namespace jw = common::json_writer;
using Json = nlohmann::json;

// Indexed by the numeric value of NameStyle when writing and cast back to it when reading, so the
// order must match the enumerators: "fire" sits at 4, as does NameStyle::fire.
constexpr std::array<std::string_view, 10> style_names = {
    "classic",       "holographic", "glitch",        "frost",          "fire",
    "constellation", "neon_glow",   "gradient_flow", "metallic_shine", "star_dust"};

// A key's position is both its case number in read_field and its slot in the array form. Moving or
// inserting a key without the matching case sends values to the wrong member.
constexpr std::array<std::string_view, 11> keys = {
    "style",          "intensity",         "seed",   "particles", "particle_color", "density",
    "particle_speed", "animated_gradient", "colors", "count",     "rotation_speed"};

// Both bounds are included; NaN and the infinities fail whatever the bounds are.
bool within(float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; }

std::expected<Rgb, std::string> read_rgb(const Json &value, std::string_view key) {
  if (!value.is_array() || value.size() != 3)
    return std::unexpected("`" + std::string(key) + "` holds three numbers");
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto byte = sj::as<uint8_t>(value[i], key);
    if (!byte) return std::unexpected(std::move(byte.error()));
    out[i] = *byte;
  }
  return out;
}

// Assigns `out` only after a successful read, so a refused value leaves the member as it was. The
// member's own type picks the conversion.
template <class T>
std::expected<void, std::string> read_into(T &out, const Json &value, std::string_view key) {
  auto read = sj::as<T>(value, key);
  if (!read) return std::unexpected(std::move(read.error()));
  out = *read;
  return {};
}

// Field number `index` of the table from `value`.
std::expected<void, std::string> read_field(NameEffect &e, std::size_t index, const Json &value) {
  const std::string_view key = keys[index];
  switch (index) {
  case 0: {
    auto name = sj::as<std::string>(value, key);
    if (!name) return std::unexpected(std::move(name.error()));
    // The match is exact, so "Fire" is an unknown variant while "fire" gives index 4.
    for (std::size_t i = 0; i < style_names.size(); ++i) {
      if (*name == style_names[i]) {
        e.style = static_cast<NameStyle>(i);
        return {};
      }
    }
    return std::unexpected("unknown variant `" + *name + "`");
  }
  case 1:
    return read_into(e.intensity, value, key);
  case 2:
    return read_into(e.seed, value, key);
  case 3:
    return read_into(e.particles, value, key);
  case 4: {
    auto rgb = read_rgb(value, key);
    if (!rgb) return std::unexpected(std::move(rgb.error()));
    e.particle_color = *rgb;
    return {};
  }
  case 5:
    return read_into(e.density, value, key);
  case 6:
    return read_into(e.particle_speed, value, key);
  case 7:
    return read_into(e.animated_gradient, value, key);
  case 8: {
    // All six entries are required even when `count` is lower; valid() keeps `count` between 2 and
    // 6, so it cannot exceed this array.
    if (!value.is_array() || value.size() != 6)
      return std::unexpected(std::string("`colors` holds six colours"));
    for (std::size_t i = 0; i < 6; ++i) {
      // Colours are stored as they are read, so a bad third one leaves the first two replaced.
      // from_json then returns the error in place of the record, and the half-filled one is
      // dropped.
      auto rgb = read_rgb(value[i], key);
      if (!rgb) return std::unexpected(std::move(rgb.error()));
      e.colors[i] = *rgb;
    }
    return {};
  }
  case 9:
    return read_into(e.count, value, key);
  // This is index 10. Both callers keep `index` below keys.size(), which the lookup at the top of
  // the function depends on too.
  default:
    return read_into(e.rotation_speed, value, key);
  }
}

void append_rgb(std::string &out, const Rgb &rgb) {
  jw::append_array(out, rgb, [](std::string &o, uint8_t c) { jw::append_int(o, c); });
}

} // namespace

std::string_view style_name(NameStyle style) {
  // A number outside the table, which a cast can produce, is written as "classic" instead of
  // reading past the array.
  const auto i = static_cast<std::size_t>(style);
  return i < style_names.size() ? style_names[i] : style_names[0];
}

// Needed after parsing because a density of 0 or 200 fits its uint8_t and is still out of range.
// The seed, the colours and the two flags have no limits here.
bool NameEffect::valid() const {
  return within(intensity, 0.0f, 1.0f) && density >= 1 && density <= 80 && count >= 2 &&
         count <= 6 && within(particle_speed, 0.1f, 4.0f) && within(rotation_speed, 0.02f, 2.0f);
}

// A changed seed, colour or speed alone does not count, so attach writes no suffix for such a
// record.
bool NameEffect::active() const {
  return particles || animated_gradient || style != NameStyle::classic;
}

std::string float_json(float value) {
  std::string out;
  jw::append_f32(out, value);
  return out;
}

void NameEffect::append_json(std::string &out) const {
  jw::ObjectWriter object(out);
  object.string("style", style_name(style))
      .value("intensity", [&](std::string &o) { o += float_json(intensity); })
      .integer("seed", seed)
      .boolean("particles", particles)
      .value("particle_color", [&](std::string &o) { append_rgb(o, particle_color); })
      .integer("density", density)
      .value("particle_speed", [&](std::string &o) { o += float_json(particle_speed); })
      .boolean("animated_gradient", animated_gradient)
      .value("colors",
             [&](std::string &o) {
               jw::append_array(o, colors,
                                [](std::string &oo, const Rgb &c) { append_rgb(oo, c); });
             })
      .integer("count", count)
      .value("rotation_speed", [&](std::string &o) { o += float_json(rotation_speed); })
      .close();
}

std::string NameEffect::to_json() const {
  std::string out;
  append_json(out);
  return out;
}

std::expected<NameEffect, std::string> NameEffect::from_json(std::string_view text) {
  auto value = sj::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  // Starts from the defaults, so what the text leaves out keeps them: ["fire", 0.5] sets style and
  // intensity and leaves the other nine fields alone.
  NameEffect effect;
  if (value->is_array()) {
    // Checked before the loop because read_field uses the position as an index into the key table.
    if (value->size() > keys.size())
      return std::unexpected("invalid length " + std::to_string(value->size()) +
                             ", expected at most 11 elements");
    for (std::size_t i = 0; i < value->size(); ++i)
      if (auto read = read_field(effect, i, (*value)[i]); !read)
        return std::unexpected(std::move(read.error()));
    return effect;
  }
  if (!value->is_object()) return std::unexpected(sj::detail::type_error(*value, "a map", ""));
  for (const auto &[key, member] : value->items()) {
    std::size_t i = 0;
    while (i < keys.size() && keys[i] != key)
      ++i;
    if (i == keys.size()) return std::unexpected("unknown field `" + key + "`");
    if (auto read = read_field(effect, i, member); !read)
      return std::unexpected(std::move(read.error()));
  }
  return effect;
}

// Cuts at the first marker. The base is a view into `value`, so the input's storage must outlive
// the result.
Split split(std::string_view value) {
  const std::size_t at = value.find(marker);
  if (at == std::string_view::npos) return {value, NameEffect{}};
  const std::string_view base = value.substr(0, at);
  const std::string_view json = value.substr(at + marker.size());
  // Tested before parsing, so the work on a long suffix stays bounded; exactly 768 bytes are still
  // parsed.
  if (json.size() > max_json_bytes) return {base, NameEffect{}};
  auto effect = NameEffect::from_json(json);
  if (!effect || !effect->valid()) return {base, NameEffect{}};
  return {base, *effect};
}

std::string attach(std::string_view value, const NameEffect &effect) {
  // Without a marker find gives npos and substr copies the whole value. With one the old suffix is
  // cut off, so repeated calls replace the effect instead of stacking suffixes.
  std::string out(value.substr(0, value.find(marker)));
  if (effect.valid() && effect.active()) {
    out += marker;
    effect.append_json(out);
  }
  return out;
}

} // namespace shared::name_effects
