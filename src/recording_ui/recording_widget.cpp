/*
 * Turns key presses into recording shortcuts, converts shortcuts and widget content to and from
 * JSON, and paints the recording pill. A press found by `pressed_recording_key` gets its text from
 * `key_name` and becomes a `Shortcut` in `from_key`, which fixes one spelling per key so that
 * records can be compared directly. The JSON writers emit every key that the readers require, so
 * what they write can be read back. `paint_recording_controls` keeps no state of its own: it draws
 * the state it is given and returns the clicked shortcut index for the caller to act on.
 */
#include "recording_ui/recording_widget.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/json.hpp"

#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "ui/effects.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace screen_recording {

namespace {
// Indexed by the numeric value of `State`, so the names must stand in the order of its
// enumerators. They are also the texts in the widget's JSON; renaming one makes records with the
// old name unreadable.
constexpr std::array<std::string_view, 4> state_names = {"Starting", "Recording", "Paused",
                                                         "Saving"};
}

std::string_view to_text(State state) { return state_names[static_cast<std::size_t>(state)]; }

// The match is exact, including case: "recording" gives none.
std::optional<State> state_from_text(std::string_view text) {
  for (std::size_t i = 0; i < state_names.size(); ++i)
    if (state_names[i] == text) return static_cast<State>(i);
  return std::nullopt;
}

} // namespace screen_recording

namespace recording_ui {
namespace {

namespace jw = common::json_writer;
namespace sj = common::strict_json;
namespace tk = ui::toolkit;
using json = nlohmann::json;
using screen_recording::State;

// Accepts F1 to F24 in either case of the letter. At most two digits get through the length check,
// so `number` cannot overflow.
bool is_function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || (key[0] != 'F' && key[0] != 'f')) return false;
  int number = 0;
  for (const char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  // The first digit may not be 0, so "F05" is refused and each key has one number spelling; "F25"
  // fails the range.
  return key[1] != '0' && number >= 1 && number <= 24;
}

} // namespace

void Shortcut::append_json(std::string &out) const {
  jw::ObjectWriter w(out);
  w.string("key", key);
  w.boolean("ctrl", ctrl);
  w.boolean("shift", shift);
  w.boolean("alt", alt);
  w.boolean("super_key", super_key);
  w.close();
}

// Checks the shape and the types only; the key text is taken as it stands, without the normalising
// that `from_key` does.
std::expected<Shortcut, std::string> Shortcut::from_json(const json &value) {
  // The array form lists the five fields in their order.
  if (value.is_array()) {
    // The size is checked first, so the indexing below stays within the array.
    if (value.size() != 5 || !value[0].is_string())
      return std::unexpected(std::string("a shortcut array needs a key and four flags"));
    Shortcut s{value[0].get<std::string>()};
    // This order is the array's order: `["F9", true, true, false, false]` reads as Ctrl+Shift+F9.
    bool *flags[] = {&s.ctrl, &s.shift, &s.alt, &s.super_key};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!value[i + 1].is_boolean())
        return std::unexpected(std::string("a shortcut flag is not a bool"));
      *flags[i] = value[i + 1].get<bool>();
    }
    return s;
  }
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(reader.error());
  Shortcut s;
  auto key = reader->required<std::string>("key");
  if (!key) return std::unexpected(key.error());
  s.key = std::move(*key);
  for (auto [name, flag] : {std::pair{"ctrl", &s.ctrl}, std::pair{"shift", &s.shift},
                            std::pair{"alt", &s.alt}, std::pair{"super_key", &s.super_key}}) {
    auto v = reader->required<bool>(name);
    if (!v) return std::unexpected(v.error());
    *flag = *v;
  }
  return s;
}

// Settles the key's spelling first, then decides from the modifiers whether the press counts as a
// shortcut and whether it holds Super.
std::optional<Shortcut> Shortcut::from_key(std::string_view key, ShortcutModifiers m) {
  std::string name;
  if (key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z') ||
                          (key[0] >= '0' && key[0] <= '9'))) {
    const char c = key[0];
    // Letters are stored in upper case, so "a" and "A" make equal shortcuts; Shift is carried by
    // its flag alone.
    name.assign(1, c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  } else if (is_function_key(key)) {
    name = "F" + std::string(key.substr(1));
  } else {
    return std::nullopt;
  }
  // The Mac command key is tested first because it sets Super whatever the other flags say.
  if (m.mac_cmd) return Shortcut{std::move(name), m.ctrl, m.shift, m.alt, true};
  // When `command` comes together with `ctrl` it is the same Ctrl key, so Super stays off;
  // `command` without `ctrl` is stored as Super.
  if (m.command) return Shortcut{std::move(name), m.ctrl, m.shift, m.alt, !m.ctrl};
  if (!m.ctrl && !m.alt) return std::nullopt;
  return Shortcut{std::move(name), m.ctrl, m.shift, m.alt, false};
}

// The press goes through `from_key`, so it is spelled like a captured shortcut. All flags must
// agree: Ctrl+Shift+F9 does not match a stored Ctrl+F9.
bool Shortcut::matches(std::string_view pressed, ShortcutModifiers modifiers) const {
  const auto made = from_key(pressed, modifiers);
  return made && *made == *this;
}

std::string Shortcut::label() const {
  std::string out;
  // The display order puts Alt before Shift, unlike the stored field order. Ctrl, Shift and F9
  // give "Ctrl + Shift + F9".
  for (auto [held, name] : {std::pair{ctrl, "Ctrl"}, std::pair{alt, "Alt"},
                            std::pair{shift, "Shift"}, std::pair{super_key, "Super"}})
    if (held) (out += name) += " + ";
  return out += key;
}

void RecordingWidget::append_json(std::string &out) const {
  jw::ObjectWriter w(out);
  w.boolean("russian", russian);
  // Idle is written as null, not left out, because `from_json` refuses a record without the key.
  w.value("state", [&](std::string &o) {
    if (state)
      jw::append_string(o, screen_recording::to_text(*state));
    else
      o += "null";
  });
  w.value("elapsed", [&](std::string &o) { jw::append_uint(o, elapsed); });
  w.close();
}

std::expected<RecordingWidget, std::string> RecordingWidget::from_json(const json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(reader.error());
  RecordingWidget w;
  auto russian = reader->required<bool>("russian");
  if (!russian) return std::unexpected(russian.error());
  w.russian = *russian;
  // Presence is checked separately, so that a record lacking the key is refused and not taken for
  // an idle recorder.
  if (!reader->has("state")) return std::unexpected(std::string("missing field `state`"));
  auto state = reader->optional<std::string>("state");
  if (!state) return std::unexpected(state.error());
  if (*state) {
    // An unknown name is an error; leaving `state` empty here would show a running recorder as
    // idle.
    w.state = screen_recording::state_from_text(**state);
    if (!w.state) return std::unexpected("unknown recorder state `" + **state + "`");
  }
  auto elapsed = reader->required<std::uint64_t>("elapsed");
  if (!elapsed) return std::unexpected(elapsed.error());
  w.elapsed = *elapsed;
  return w;
}

// A key outside the table gives an empty view, which `from_key` refuses, so `PressedKey::shortcut`
// then gives none. The views point at string literals and stay valid after the call.
std::string_view key_name(tk::Key key) {
  using K = tk::Key;
  // Letters, digits and function keys: the only keys a shortcut stores.
  static constexpr std::pair<K, std::string_view> names[] = {
      {K::a, "A"},     {K::b, "B"},     {K::c, "C"},     {K::d, "D"},     {K::e, "E"},
      {K::f, "F"},     {K::g, "G"},     {K::h, "H"},     {K::i, "I"},     {K::j, "J"},
      {K::k, "K"},     {K::l, "L"},     {K::m, "M"},     {K::n, "N"},     {K::o, "O"},
      {K::p, "P"},     {K::q, "Q"},     {K::r, "R"},     {K::s, "S"},     {K::t, "T"},
      {K::u, "U"},     {K::v, "V"},     {K::w, "W"},     {K::x, "X"},     {K::y, "Y"},
      {K::z, "Z"},     {K::num0, "0"},  {K::num1, "1"},  {K::num2, "2"},  {K::num3, "3"},
      {K::num4, "4"},  {K::num5, "5"},  {K::num6, "6"},  {K::num7, "7"},  {K::num8, "8"},
      {K::num9, "9"},  {K::f1, "F1"},   {K::f2, "F2"},   {K::f3, "F3"},   {K::f4, "F4"},
      {K::f5, "F5"},   {K::f6, "F6"},   {K::f7, "F7"},   {K::f8, "F8"},   {K::f9, "F9"},
      {K::f10, "F10"}, {K::f11, "F11"}, {K::f12, "F12"}, {K::f13, "F13"}, {K::f14, "F14"},
      {K::f15, "F15"}, {K::f16, "F16"}, {K::f17, "F17"}, {K::f18, "F18"}, {K::f19, "F19"},
      {K::f20, "F20"}, {K::f21, "F21"}, {K::f22, "F22"}, {K::f23, "F23"}, {K::f24, "F24"},
  };
  for (const auto &[k, name] : names)
    if (k == key) return name;
  return {};
}

std::optional<PressedKey> pressed_recording_key(const tk::Context &ctx) {
  const auto &events = ctx.input().events();
  // Walks from the newest event back, so the last of several presses wins. Releases and
  // auto-repeats are skipped, which keeps a held key from counting again.
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    if (event->kind != tk::EventKind::key || !event->key.pressed || event->key.repeat) continue;
    const auto m = event->key.modifiers;
    // `mac_cmd` and `command` are left false, so a shortcut made from this press needs Ctrl or Alt
    // and has no Super.
    return PressedKey{event->key.key, {m.ctrl, m.shift, m.alt, false, false}};
  }
  return std::nullopt;
}

std::optional<Shortcut> PressedKey::shortcut() const {
  return Shortcut::from_key(key_name(key), modifiers);
}

bool consume_recording_key(tk::Context &ctx, const PressedKey &pressed) {
  auto &input = ctx.input_mut();
  auto &events = input.events_mut();
  const auto before = events.size();
  // Neither `pressed` nor `repeat` is looked at, so releases and auto-repeats of the combination
  // go too. Only the three modifiers that `pressed_recording_key` fills in are compared.
  std::erase_if(events, [&](const tk::Event &e) {
    if (e.kind != tk::EventKind::key || e.key.key != pressed.key) return false;
    const auto m = e.key.modifiers;
    return m.ctrl == pressed.modifiers.ctrl && m.shift == pressed.modifiers.shift &&
           m.alt == pressed.modifiers.alt;
  });
  const bool found = events.size() != before;
  // Called only after a match, so a combination that was not in the events does not consume the
  // key.
  if (found) (void)input.consume_key(pressed.key);
  return found;
}

std::string elapsed_text(std::uint64_t seconds) {
  // Hours are not wrapped at a day.
  char text[40];
  // 3661 seconds give "01:01:01" and 90000 give "25:00:00". Even the largest 64-bit value needs
  // only 16 hour digits, which fits the buffer.
  std::snprintf(text, sizeof text, "%02llu:%02u:%02u",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

// An idle pill at scale 1 holds a single button, so 44 is enough. Above 1 the idle pill also
// carries a label and takes the full width: scale 1.25 gives 200.
float controls_width(std::optional<State> state, float scale) {
  return (state || scale > 1.0f) ? 160.0f * scale : 44.0f * scale;
}

namespace {

constexpr tk::Color32 record_red = tk::Color32::from_rgb(0xF8, 0x57, 0x61);

// Holds views only, so the texts must outlive the `round_button` call. The ids are repeated in the
// focus check of `paint_recording_controls`; change them in both places.
struct RoundButton {
  std::string_view id;
  std::optional<ui::icons::AppIcon> icon; // none: the stop square
  tk::Color32 tint;
  std::string_view tooltip;
};

// The clickable square is 28 wide, larger than the 17 icon or the 11 stop square, and the hover
// fill covers all of it. The fill is painted first so that it lies beneath the symbol. Returns
// true in the frame of the click.
bool round_button(tk::Ui &ui, tk::Vec2 centre, const RoundButton &button, float scale) {
  const tk::Rect place = tk::Rect::from_center_size(centre, tk::Vec2::splat(28.0f * scale));
  tk::Response response = ui.interact(place, ui.make_id(button.id), tk::Sense::click_only());
  tk::Painter &painter = ui.painter();
  if (response.hovered)
    painter.rect_filled(place, tk::CornerRadius::same(std::uint8_t{8}),
                        tk::Color32::from_rgba_premultiplied(28, 28, 28, 28));
  if (button.icon) {
    ui::icons::paint_app_icon(painter,
                              tk::Rect::from_center_size(centre, tk::Vec2::splat(17.0f * scale)),
                              *button.icon, button.tint);
  } else {
    painter.rect_filled(tk::Rect::from_center_size(centre, tk::Vec2::splat(11.0f * scale)),
                        tk::CornerRadius::same(std::uint8_t{2}), record_red);
  }
  response.on_hover_text(button.tooltip);
  return response.clicked;
}

} // namespace

// Works in order: reserve the row, settle the pill's size and opacity, paint the background, then
// the buttons and text for the state. The result is empty when no button was clicked.
std::optional<std::size_t> paint_recording_controls(tk::Ui &ui, bool english,
                                                    std::optional<State> state,
                                                    std::uint64_t elapsed, float scale) {
  const auto text = [english](std::string_view ru, std::string_view en) {
    return english ? en : ru;
  };
  tk::Painter &painter = ui.painter();
  // Kept for the end, because the fade below changes the painter's opacity for whatever is painted
  // after it.
  const float opacity = painter.opacity();

  const float row_height = 34.0f * scale;
  const tk::Rect row = ui.allocate_space({ui.available_size().x, row_height});
  // In a narrow area the pill shrinks to the row, while the button places below still follow from
  // `scale` alone.
  const float width = std::min(controls_width(state, scale), row.width());
  const tk::Rect pill =
      tk::Rect::from_center_size(row.center(), {width, std::min(32.0f * scale, row_height)});

  tk::Color32 fill = tk::Color32::from_rgba_unmultiplied(0, 0, 0, 142);
  // A scale above 1 stands for the desktop widget. There the fill is opaque and the whole pill
  // dims through the painter until it is pointed at or has keyboard focus.
  if (scale > 1.0f) {
    tk::Context &ctx = ui.ctx();
    const auto pointer = ctx.input().pointer;
    bool active = pointer && pill.contains(*pointer);
    // Focus counts only while the window itself has it. The ids are made by the same `ui` as in
    // `round_button`, so they compare equal.
    if (!active && ctx.input().focused)
      if (const auto focus = ctx.focused())
        for (std::string_view id :
             {"screen-rec-start", "screen-rec-resume", "screen-rec-pause", "screen-rec-stop"})
          if (*focus == ui.make_id(id)) active = true;
    // With animations off, or the window minimised, the fade jumps.
    const float fade = effects::animations_enabled(ctx) ? 0.16f : 0.0f;
    const float shown =
        ctx.animate_bool_with_time(ui.make_id("system-recording-opacity"), active, fade);
    // `shown` runs from 0 to 1: at rest the opacity factor is 0.55, halfway 0.775, and fully
    // active 1.
    painter.multiply_opacity(0.55f + 0.45f * shown);
    fill = tk::Color32::from_rgb(0, 0, 0);
  }

  // Clamped before the cast, since converting a float outside the range of the integer type is
  // undefined. Scale 1.25 gives 15.
  const auto radius =
      static_cast<std::uint8_t>(std::clamp(std::round(12.0f * scale), 0.0f, 255.0f));
  painter.rect_filled(pill, tk::CornerRadius::same(radius), fill);
  painter.rect_stroke(pill, tk::CornerRadius::same(radius),
                      tk::Stroke{1.0f, tk::Color32::from_rgba_premultiplied(24, 24, 24, 24)},
                      tk::StrokeKind::inside);

  const float cy = pill.center().y;
  // 22 is the middle of the idle pill of 44 and leaves 8 beside a button of 28. The second centre
  // lies 34 further on, so 6 remain between the two buttons.
  const tk::Vec2 first{pill.min.x + 22.0f * scale, cy};
  const tk::Vec2 second{first.x + 34.0f * scale, cy};
  const tk::FontId mono{12.0f * scale, tk::FontFamily::monospace()};
  const tk::FontId proportional{12.0f * scale, tk::FontFamily::proportional()};
  const RoundButton stop{"screen-rec-stop", std::nullopt, record_red,
                         text("Завершить запись", "Stop recording")};
  // Anchored at its right end, and monospaced so that the digits do not shift as the time changes.
  const auto status = [&](const std::string &shown) {
    painter.text({pill.max.x - 10.0f * scale, cy}, {1.0f, 0.5f}, shown, mono, tk::kWhite);
  };

  std::optional<std::size_t> clicked;
  if (!state) {
    if (round_button(ui, first,
                     {"screen-rec-start", ui::icons::AppIcon::live, record_red,
                      text("Начать запись экрана", "Start screen recording")},
                     scale))
      clicked = 0;
    // The label is left out at scale 1, where the idle pill has room for the button only.
    if (scale > 1.0f)
      painter.text({first.x + 19.0f * scale, cy}, {0.0f, 0.5f},
                   text("Запись экрана", "Screen recording"), proportional, tk::kWhite);
  } else {
    switch (*state) {
    case State::Starting:
      // Stop keeps the second place here as in the recording and paused states, so it does not
      // move under the pointer when recording begins.
      if (round_button(ui, second, stop, scale)) clicked = 2;
      status(std::string(text("Запуск…", "Starting…")));
      break;
    case State::Recording:
      if (round_button(ui, first,
                       {"screen-rec-pause", ui::icons::AppIcon::pause, tk::kWhite,
                        text("Пауза записи", "Pause recording")},
                       scale))
        clicked = 1;
      if (round_button(ui, second, stop, scale)) clicked = 2;
      status(elapsed_text(elapsed));
      // The time advances in a window that gets no input.
      ui.ctx().request_repaint_after(0.25);
      break;
    case State::Paused:
      // Resume returns 0 like start, so one shortcut index serves both and the caller tells them
      // apart by the state.
      if (round_button(ui, first,
                       {"screen-rec-resume", ui::icons::AppIcon::play, tk::kWhite,
                        text("Возобновить запись", "Resume recording")},
                       scale))
        clicked = 0;
      if (round_button(ui, second, stop, scale)) clicked = 2;
      status(elapsed_text(elapsed));
      break;
    // No button is offered while saving, so this state returns no index.
    case State::Saving:
      painter.text(pill.center(), {0.5f, 0.5f}, text("Сохранение…", "Saving…"), proportional,
                   tk::kWhite);
      break;
    }
  }
  // Without this, later painting with the same painter would stay dimmed, and repeated calls would
  // multiply the fade.
  painter.set_opacity(opacity);
  return clicked;
}

} // namespace recording_ui
