#include "recording_ui/recording_widget.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include "common/json.hpp"

#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace screen_recording {

namespace {
constexpr std::array<std::string_view, 4> state_names = {"Starting", "Recording", "Paused",
                                                         "Saving"};
}

std::string_view to_text(State state) { return state_names[static_cast<std::size_t>(state)]; }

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

bool is_function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || (key[0] != 'F' && key[0] != 'f')) return false;
  int number = 0;
  for (const char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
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

std::expected<Shortcut, std::string> Shortcut::from_json(const json &value) {
  // The array form lists the five fields in their order.
  if (value.is_array()) {
    if (value.size() != 5 || !value[0].is_string())
      return std::unexpected(std::string("a shortcut array needs a key and four flags"));
    Shortcut s{value[0].get<std::string>()};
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

std::optional<Shortcut> Shortcut::from_key(std::string_view key, ShortcutModifiers m) {
  std::string name;
  if (key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z') ||
                          (key[0] >= '0' && key[0] <= '9'))) {
    const char c = key[0];
    name.assign(1, c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  } else if (is_function_key(key)) {
    name = "F" + std::string(key.substr(1));
  } else {
    return std::nullopt;
  }
  if (m.mac_cmd) return Shortcut{std::move(name), m.ctrl, m.shift, m.alt, true};
  if (m.command) return Shortcut{std::move(name), m.ctrl, m.shift, m.alt, !m.ctrl};
  if (!m.ctrl && !m.alt) return std::nullopt;
  return Shortcut{std::move(name), m.ctrl, m.shift, m.alt, false};
}

bool Shortcut::matches(std::string_view pressed, ShortcutModifiers modifiers) const {
  const auto made = from_key(pressed, modifiers);
  return made && *made == *this;
}

std::string Shortcut::label() const {
  std::string out;
  for (auto [held, name] : {std::pair{ctrl, "Ctrl"}, std::pair{alt, "Alt"},
                            std::pair{shift, "Shift"}, std::pair{super_key, "Super"}})
    if (held) (out += name) += " + ";
  return out += key;
}

void RecordingWidget::append_json(std::string &out) const {
  jw::ObjectWriter w(out);
  w.boolean("russian", russian);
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
  if (!reader->has("state")) return std::unexpected(std::string("missing field `state`"));
  auto state = reader->optional<std::string>("state");
  if (!state) return std::unexpected(state.error());
  if (*state) {
    w.state = screen_recording::state_from_text(**state);
    if (!w.state) return std::unexpected("unknown recorder state `" + **state + "`");
  }
  auto elapsed = reader->required<std::uint64_t>("elapsed");
  if (!elapsed) return std::unexpected(elapsed.error());
  w.elapsed = *elapsed;
  return w;
}

std::string_view key_name(tk::Key key) {
  switch (key) {
  case tk::Key::a:
    return "A";
  case tk::Key::c:
    return "C";
  case tk::Key::v:
    return "V";
  case tk::Key::x:
    return "X";
  case tk::Key::y:
    return "Y";
  case tk::Key::z:
    return "Z";
  default:
    return {};
  }
}

std::optional<Shortcut> pressed_recording_key(tk::Context &ctx) {
  const auto &events = ctx.input().events();
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    if (event->kind != tk::EventKind::key || !event->key.pressed) continue;
    const auto m = event->key.modifiers;
    return Shortcut::from_key(key_name(event->key.key), {m.ctrl, m.shift, m.alt, false, false});
  }
  return std::nullopt;
}

std::string elapsed_text(std::uint64_t seconds) {
  char text[40];
  std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

std::optional<std::size_t> paint_recording_controls(tk::Ui &ui, const tk::Rect &area, bool english,
                                                    std::optional<State> state,
                                                    std::uint64_t elapsed, float scale) {
  struct Control {
    std::size_t index;
    std::string_view label;
    tk::Color32 fill;
  };
  const tk::Color32 red = tk::Color32::from_rgb(214, 52, 64);
  const tk::Color32 blue = tk::Color32::from_rgb(42, 139, 224);
  const tk::Color32 grey = tk::Color32::from_rgb(96, 106, 120);
  std::vector<Control> controls;
  std::string_view status;
  if (!state) {
    controls.push_back({0, english ? "Start" : "Начать", red});
  } else if (*state == State::Recording) {
    controls.push_back({1, english ? "Pause" : "Пауза", blue});
    controls.push_back({2, english ? "Stop" : "Стоп", grey});
  } else if (*state == State::Paused) {
    controls.push_back({0, english ? "Resume" : "Продолжить", red});
    controls.push_back({2, english ? "Stop" : "Стоп", grey});
  } else {
    status = *state == State::Starting ? (english ? "Starting…" : "Запуск…")
                                       : (english ? "Saving…" : "Сохранение…");
  }

  tk::Painter &painter = ui.painter();
  const auto round = tk::CornerRadius::same(12.0f * scale);
  painter.rect_filled(area, round, tk::Color32::from_rgba_unmultiplied(16, 22, 32, 226));
  painter.rect_stroke(area, round,
                      tk::Stroke{1.0f, tk::Color32::from_rgba_unmultiplied(255, 255, 255, 70)});
  const float pad = 6.0f * scale;
  const tk::Vec2 dot{area.min.x + pad + 4.0f * scale, area.center().y};
  const bool live = state == State::Recording;
  painter.circle_filled(dot, 4.0f * scale, live ? red : grey);
  const tk::FontId time_font{11.0f * scale, tk::FontFamily::monospace()};
  const tk::Rect time = painter.text({dot.x + 8.0f * scale, area.center().y}, {0.0f, 0.5f},
                                     elapsed_text(elapsed), time_font, tk::kWhite);
  const tk::FontId label_font{7.5f * scale, tk::FontFamily::proportional()};
  if (!status.empty())
    painter.text({area.max.x - pad, area.center().y}, {1.0f, 0.5f}, status, label_font,
                 tk::Color32::from_rgb(220, 230, 240));

  std::optional<std::size_t> clicked;
  float right = area.max.x - pad;
  const float height = area.height() - 2.0f * pad;
  for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
    const float width = std::max(
        ui.ctx().fonts().layout_text(it->label, label_font, tk::kWhite)->size().x + 12.0f * scale,
        height);
    const float left = std::max(right - width, time.max.x + pad);
    const tk::Rect place{{left, area.min.y + pad}, {right, area.max.y - pad}};
    right = left - pad * 0.75f;
    const tk::Response response = ui.interact(
        place, ui.make_id("recording-control").with(static_cast<std::uint64_t>(it->index)),
        tk::Sense::click_only());
    const tk::Color32 fill = response.hovered ? it->fill.gamma_multiply(1.15f) : it->fill;
    painter.rect_filled(place, tk::CornerRadius::same(8.0f * scale), fill);
    painter.text(place.center(), {0.5f, 0.5f}, it->label, label_font, tk::kWhite);
    if (response.clicked) clicked = it->index;
  }
  return clicked;
}

} // namespace recording_ui
