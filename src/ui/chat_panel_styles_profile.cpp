/*
 * Writes the chat panel styles as JSON, reads them back and brings older records up to the current
 * version. Writing nests from the styles through the two profiles to their surfaces and colours,
 * appending to one string. Reading follows the same nesting through field tables, with one cursor
 * passed down and the first error returned upwards. What is read lands in a plain saved record
 * first, and migration turns that into the public type. The key names appear separately in the
 * writers and in the field tables, so both must change together.
 */
#include "ui/chat_panel_styles_profile.hpp"

#include <algorithm>
#include <cmath>

#include "common/json_writer.hpp"
#include "common/record_reader.hpp"

namespace chat_panel_styles {
namespace {

namespace rr = common::record_reader;
namespace jw = common::json_writer;
using common::json_cursor::Cursor;

// ---- writing ------------------------------------------------------------------------------------

template <std::size_t N>
void append_colour(std::string &out, const std::array<std::uint8_t, N> &c) {
  jw::append_array(out, c,
                   [](std::string &o, std::uint8_t channel) { jw::append_uint(o, channel); });
}

// An unset colour is written as null, which stream_surface_colour turns back into an unset one.
void append_optional_colour(std::string &out, const std::optional<Rgb> &colour) {
  if (colour)
    append_colour(out, *colour);
  else
    out += "null";
}

// The five surfaces of a profile, with the transparency a default profile gives each.
struct SurfaceMember {
  std::string_view key;
  Surface Profile::*member;
  float default_transparency;
};
// Drives the writing of a profile, the clean-up of early versions and the range check, so a
// surface missing here is skipped by all three. Reading does not use it: profile_fields needs its
// own entry. The order here is the order in the output.
constexpr std::array<SurfaceMember, 5> surface_members = {{
    {"top", &Profile::top, panel_transparency},
    {"bottom", &Profile::bottom, panel_transparency},
    {"top_buttons", &Profile::top_buttons, button_transparency},
    {"bottom_buttons", &Profile::bottom_buttons, button_transparency},
    {"input", &Profile::input, input_transparency},
}};

void append_surface(std::string &out, const Surface &s) {
  jw::ObjectWriter w(out);
  w.string("variant", ui::materials::to_text(s.variant));
  w.value("lens", [&](std::string &o) { jw::append_f32(o, s.lens); });
  w.value("blur", [&](std::string &o) { jw::append_f32(o, s.blur); });
  w.value("transparency", [&](std::string &o) { jw::append_f32(o, s.transparency); });
  w.value("background", [&](std::string &o) { append_optional_colour(o, s.background); });
  w.value("foreground", [&](std::string &o) { append_optional_colour(o, s.foreground); });
  w.close();
}

void append_profile(std::string &out, const Profile &p) {
  jw::ObjectWriter w(out);
  w.value("voice_widgets", [&](std::string &o) { append_voice_widget_style(o, p.voice_widgets); });
  w.value("system_voice_widgets",
          [&](std::string &o) { append_voice_widget_style(o, p.system_voice_widgets); });
  for (const SurfaceMember &m : surface_members)
    w.value(m.key, [&](std::string &o) { append_surface(o, p.*m.member); });
  w.close();
}

// ---- reading ------------------------------------------------------------------------------------

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, std::string> read_colour(Cursor &cursor) {
  // The text differs by N because the same function reads the three-channel surface colours and
  // the four-channel voice colours.
  constexpr std::string_view expected =
      N == 3 ? "an array of 3 integers 0-255" : "an array of 4 integers 0-255";
  if (cursor.peek() != '[') return cursor.invalid_type(expected);
  if (auto r = cursor.enter(); !r) return std::unexpected(std::move(r.error()));
  std::array<std::uint8_t, N> colour{};
  std::size_t count = 0;
  bool first = true;
  while (true) {
    auto more = cursor.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // Checked before the element is read, so colour is never indexed past its end. For N = 3 a
    // fourth element fails with "invalid length 4", however many follow.
    if (count == N)
      return cursor.fail("invalid length " + std::to_string(count + 1) + ", expected " +
                         std::string(expected));
    auto channel = rr::read_scalar<std::uint8_t>(cursor);
    if (!channel) return std::unexpected(std::move(channel.error()));
    colour[count++] = *channel;
  }
  cursor.leave();
  // Catches arrays that are too short, including an empty one, which fails with "invalid length
  // 0". A colour is therefore returned only when every channel came from the input.
  if (count != N)
    return cursor.fail("invalid length " + std::to_string(count) + ", expected " +
                       std::string(expected));
  if (auto r = cursor.end_array(); !r) return std::unexpected(std::move(r.error()));
  return colour;
}

std::expected<void, std::string> stream_variant(Surface &s, Cursor &cursor, std::string_view) {
  auto variant = rr::via_document<GlassVariant>(cursor, &ui::materials::glass_variant_from_json);
  if (!variant) return std::unexpected(std::move(variant.error()));
  s.variant = *variant;
  return {};
}

// The member pointer is a template argument, so background and foreground share this code while
// each instance still fits the plain function pointer in the field table.
template <auto Member>
std::expected<void, std::string> stream_surface_colour(Surface &s, Cursor &cursor,
                                                       std::string_view) {
  // The first character only picks the branch; read_literal then has to match the whole word. An
  // explicit null clears the colour instead of leaving what the surface held.
  if (cursor.peek() == 'n') {
    if (auto r = cursor.read_literal("null"); !r) return r;
    s.*Member = std::nullopt;
    return {};
  }
  auto colour = read_colour<3>(cursor);
  if (!colour) return std::unexpected(std::move(colour.error()));
  s.*Member = *colour;
  return {};
}

// Voice colours carry four channels and cannot be unset: a null fails in read_colour, which
// accepts nothing but an array.
template <auto Member>
std::expected<void, std::string> stream_voice_colour(VoiceWidgetStyle &v, Cursor &cursor,
                                                     std::string_view) {
  auto colour = read_colour<4>(cursor);
  if (!colour) return std::unexpected(std::move(colour.error()));
  v.*Member = *colour;
  return {};
}

using S = Surface;
const std::array<rr::Field<S>, 6> surface_fields = {
    rr::Field<S>{"variant", rr::not_required, nullptr, false, &stream_variant},
    rr::field<S, &S::lens>("lens", rr::not_required),
    rr::field<S, &S::blur>("blur", rr::not_required),
    rr::field<S, &S::transparency>("transparency", rr::not_required),
    rr::Field<S>{"background", rr::not_required, nullptr, false,
                 &stream_surface_colour<&S::background>},
    rr::Field<S>{"foreground", rr::not_required, nullptr, false,
                 &stream_surface_colour<&S::foreground>},
};

std::expected<Surface, std::string> read_surface(Cursor &cursor) {
  return rr::read_object(cursor, "Surface", surface_fields);
}

using V = VoiceWidgetStyle;
const std::array<rr::Field<V>, 2> voice_fields = {
    rr::Field<V>{"border", rr::not_required, nullptr, false, &stream_voice_colour<&V::border>},
    rr::Field<V>{"background", rr::not_required, nullptr, false,
                 &stream_voice_colour<&V::background>},
};

using P = Profile;
// No key is required here or in the tables below it, so partial records can be read. Each nested
// entry names the reader that continues with the same cursor.
const std::array<rr::Field<P>, 7> profile_fields = {
    rr::nested<P, &P::voice_widgets, &read_voice_widget_style>("voice_widgets", rr::not_required),
    rr::nested<P, &P::system_voice_widgets, &read_voice_widget_style>("system_voice_widgets",
                                                                      rr::not_required),
    rr::nested<P, &P::top, &read_surface>("top", rr::not_required),
    rr::nested<P, &P::bottom, &read_surface>("bottom", rr::not_required),
    rr::nested<P, &P::top_buttons, &read_surface>("top_buttons", rr::not_required),
    rr::nested<P, &P::bottom_buttons, &read_surface>("bottom_buttons", rr::not_required),
    rr::nested<P, &P::input, &read_surface>("input", rr::not_required),
};

std::expected<Profile, std::string> read_profile(Cursor &cursor) {
  return rr::read_object(cursor, "Profile", profile_fields);
}

// The stored shape before migration: a missing version is 0.
struct Saved {
  std::uint32_t version = 0;
  Profile dark;
  Profile light;
};

const std::array<rr::Field<Saved>, 3> saved_fields = {
    rr::field<Saved, &Saved::version>("version", rr::not_required),
    rr::nested<Saved, &Saved::dark, &read_profile>("dark", rr::not_required),
    rr::nested<Saved, &Saved::light, &read_profile>("light", rr::not_required),
};

// ---- migration ----------------------------------------------------------------------------------

// Versions 0 and 1 wrote these as fixed values; they stand for "the default" now.
constexpr float old_fixed_transparency = 0.88F;
// Allows for rounding in the stored number. Neighbouring floats near 0.88 are about 6e-8 apart, so
// this accepts two steps either way and nothing a user could tell apart.
constexpr float one_float_unit = 1.1920929e-7F;
constexpr Rgb old_dark_background{28, 36, 54};
constexpr Rgb old_light_background{242, 247, 255};
constexpr Rgb old_dark_foreground{225, 237, 255};
constexpr Rgb old_light_foreground{28, 57, 92};

// Resets each value only where it still equals the old fixed one, and each independently of the
// others. A top surface with transparency 0.88 and a custom background gets panel_transparency and
// keeps its background.
void clean_early_profile(Profile &p, const Rgb &old_background, const Rgb &old_foreground) {
  for (const SurfaceMember &m : surface_members) {
    Surface &s = p.*m.member;
    if (std::fabs(s.transparency - old_fixed_transparency) <= one_float_unit)
      s.transparency = m.default_transparency;
    // An empty optional never equals a colour, so one that is already unset stays as it is.
    if (s.background == old_background) s.background.reset();
    if (s.foreground == old_foreground) s.foreground.reset();
  }
}

// The steps build up: a version 0 or 1 record goes through the clean-up and, being below
// current_version, the voice copy too. Whatever version was read, the result carries
// current_version, so saving it again does not repeat the steps.
ChatPanelStyles migrate(Saved saved) {
  if (saved.version <= 1) {
    // Each theme is compared with its own old colours; the dark background found in a light
    // profile counts as the user's choice and stays.
    clean_early_profile(saved.dark, old_dark_background, old_dark_foreground);
    clean_early_profile(saved.light, old_light_background, old_light_foreground);
  }
  if (saved.version < current_version) {
    // In older records the one voice style applied to both kinds, so the copy keeps their look. It
    // overwrites anything read under system_voice_widgets.
    saved.dark.system_voice_widgets = saved.dark.voice_widgets;
    saved.light.system_voice_widgets = saved.light.voice_widgets;
  }
  return ChatPanelStyles{current_version, saved.dark, saved.light};
}

// Both ends are allowed, so 0 and high itself pass; NaN and the infinities do not.
bool in_range(float value, float high) {
  return std::isfinite(value) && value >= 0.0F && value <= high;
}

bool valid_surface(const Surface &s) {
  return in_range(s.lens, 2.0F) && in_range(s.blur, 2.0F) && in_range(s.transparency, 1.0F);
}

} // namespace

// Checks the numbers of the five surfaces; colours need no check, as every byte is a legal
// channel. Reading does not call this, so a caller that relies on the ranges has to check dark and
// light itself.
bool Profile::valid(const Profile &p) {
  return std::ranges::all_of(surface_members,
                             [&](const SurfaceMember &m) { return valid_surface(p.*m.member); });
}

// Appends without clearing, so the styles can be written as a value inside a larger document. The
// version written is the object's own field.
void ChatPanelStyles::append_json(std::string &out) const {
  jw::ObjectWriter w(out);
  w.integer("version", version);
  w.value("dark", [&](std::string &o) { append_profile(o, dark); });
  w.value("light", [&](std::string &o) { append_profile(o, light); });
  w.close();
}

std::string ChatPanelStyles::to_json() const {
  std::string out;
  append_json(out);
  return out;
}

void append_voice_widget_style(std::string &out, const VoiceWidgetStyle &style) {
  jw::ObjectWriter w(out);
  w.value("border", [&](std::string &o) { append_colour(o, style.border); });
  w.value("background", [&](std::string &o) { append_colour(o, style.background); });
  w.close();
}

std::expected<VoiceWidgetStyle, std::string> read_voice_widget_style(Cursor &cursor) {
  return rr::read_object(cursor, "VoiceWidgetStyle", voice_fields);
}

// Reads from a cursor that may stand inside a larger document. Migration waits until the whole
// object is read, because the version key may come after the profiles it governs.
std::expected<ChatPanelStyles, std::string> read_styles(Cursor &cursor) {
  auto saved = rr::read_object(cursor, "ChatPanelStyles", saved_fields);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return migrate(std::move(*saved));
}

// The entry for a text that holds nothing but the styles; it runs the same reading and migration
// as read_styles.
std::expected<ChatPanelStyles, std::string> ChatPanelStyles::from_json(std::string_view text) {
  return common::json_cursor::read_document(text, [](Cursor &c) { return read_styles(c); });
}

} // namespace chat_panel_styles
