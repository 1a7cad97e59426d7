/*
 * Carries the recording preferences between the install options and memory, keeps the shortcut
 * listener's handle in step with its events, and computes where the widget sits. `load` goes
 * through `from_json` and `read`, so a stored value that is refused turns into defaults.
 * `save_preferences` goes the other way through `to_json` and then drops the listener, whose
 * destructor raises the stop flag.
 */
#include "recording_ui/recording_ui.hpp"

#include <algorithm>
#include <array>

#include "common/json.hpp"

#include "app/install_options.hpp"
#include "common/services.hpp"
#include "common/utf8.hpp"

namespace recording_ui {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The handle being replaced raises its own flag before giving it up; otherwise its thread would
// get no signal to end from here. Moving `stop_` leaves `other` with a null flag, so its
// destructor raises nothing.
Listener &Listener::operator=(Listener &&other) noexcept {
  if (this != &other) {
    raise();
    events_ = std::move(other.events_);
    stop_ = std::move(other.stop_);
    bindings_ = std::move(other.bindings_);
  }
  return *this;
}

std::optional<linux_hotkeys::Event> Listener::poll() {
  auto event = events_.try_recv();
  if (!event) return std::nullopt;
  // The map is copied, not moved, because the same event still goes to the caller.
  if (const auto *bound = std::get_if<linux_hotkeys::Bindings>(&*event))
    bindings_ = bound->bindings;
  else if (std::holds_alternative<linux_hotkeys::Unavailable>(*event))
    bindings_.clear();
  return std::move(*event);
}

RecordingShortcuts default_recording_shortcuts() {
  // The flags follow the field order ctrl, shift, alt, super_key. The place in the array is the
  // shortcut index: 0 start or resume, 1 pause, 2 stop.
  return {Shortcut{"F9", true, true, false, false}, Shortcut{"F10", true, true, false, false},
          Shortcut{"F11", true, true, false, false}};
}

fs::path Preferences::directory() const {
  return stored_directory ? *stored_directory : services::app_data_directory() / "Recordings";
}

namespace {

// The fields in their declared order, which is also the order of the array form.
constexpr std::array<const char *, 5> preference_fields = {
    "directory", "show_start", "show_system_widget", "shortcuts", "audio_shortcuts"};

} // namespace

// Both forms are first reduced to one pointer per field, null where absent, so the checks below
// need not know which form came. With `[null, false]` only `show_start` changes; the other fields
// keep their defaults.
std::expected<Preferences, std::string> Preferences::read(const json &value) {
  // The array form lists the fields in their order; the trailing ones may be left out.
  std::array<const json *, preference_fields.size()> fields{};
  if (value.is_array()) {
    if (value.size() > fields.size())
      return std::unexpected(std::string("the preferences array has more than 5 fields"));
    for (std::size_t i = 0; i < value.size(); ++i)
      fields[i] = &value[i];
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (const auto found = value.find(preference_fields[i]); found != value.end())
        fields[i] = &*found;
  } else {
    return std::unexpected(std::string("not an object"));
  }
  Preferences p;
  if (const json *found = fields[0]; found != nullptr && !found->is_null()) {
    if (!found->is_string()) return std::unexpected(std::string("`directory` is not text"));
    p.stored_directory = fs::path(found->get<std::string>());
  }
  for (auto [index, flag] : {std::pair{std::size_t{1}, &p.show_start},
                             std::pair{std::size_t{2}, &p.show_system_widget}}) {
    const json *found = fields[index];
    // Only an absent flag keeps its default; an explicit JSON null is refused.
    if (found == nullptr) continue;
    if (!found->is_boolean())
      return std::unexpected(std::string("`") + preference_fields[index] + "` is not a bool");
    *flag = found->get<bool>();
  }
  if (const json *found = fields[3]; found != nullptr) {
    if (!found->is_array() || found->size() != recording_shortcut_count)
      return std::unexpected(std::string("`shortcuts` is not an array of 3"));
    for (std::size_t i = 0; i < recording_shortcut_count; ++i) {
      auto one = Shortcut::from_json((*found)[i]);
      if (!one) return std::unexpected("`shortcuts`: " + one.error());
      p.shortcuts[i] = std::move(*one);
    }
  }
  if (const json *found = fields[4]; found != nullptr) {
    if (!found->is_array() || found->size() != audio_shortcut_count)
      return std::unexpected(std::string("`audio_shortcuts` is not an array of 2"));
    for (std::size_t i = 0; i < audio_shortcut_count; ++i) {
      // Null means unassigned; the slot after it keeps its index.
      if ((*found)[i].is_null()) continue;
      auto one = Shortcut::from_json((*found)[i]);
      if (!one) return std::unexpected("`audio_shortcuts`: " + one.error());
      p.audio_shortcuts[i] = std::move(*one);
    }
  }
  return p;
}

Preferences Preferences::from_json(const json &value) {
  auto read_value = read(value);
  return read_value ? std::move(*read_value) : Preferences{};
}

std::expected<json, std::string> Preferences::to_json() const {
  const auto shortcut_json = [](const Shortcut &s) {
    return json{{"key", s.key},
                {"ctrl", s.ctrl},
                {"shift", s.shift},
                {"alt", s.alt},
                {"super_key", s.super_key}};
  };
  json out = json::object();
  json audio = json::array();
  // An unassigned slot is written as null instead of being left out, since `read` wants exactly
  // two entries.
  for (const auto &one : audio_shortcuts)
    audio.push_back(one ? shortcut_json(*one) : json());
  out["audio_shortcuts"] = std::move(audio);
  if (stored_directory) {
    std::string text = stored_directory->native();
    // A Linux path may hold arbitrary bytes, and nlohmann::json throws when it dumps text that is
    // not UTF-8, so that case becomes an error here.
    if (!common::utf8::valid(text))
      return std::unexpected(std::string("the recordings folder is not valid UTF-8"));
    out["directory"] = std::move(text);
  } else {
    out["directory"] = nullptr;
  }
  json list = json::array();
  for (const auto &one : shortcuts)
    list.push_back(shortcut_json(one));
  out["shortcuts"] = std::move(list);
  out["show_start"] = show_start;
  out["show_system_widget"] = show_system_widget;
  return out;
}

RecordingUi RecordingUi::load() {
  RecordingUi r;
  const app::install_options::Options options = app::install_options::read_install_options();
  if (const auto found = options.find(app::install_options::key::screen_recording);
      found != options.end())
    r.preferences = Preferences::from_json(found->second);
  return r;
}

void RecordingUi::save_preferences() {
  // When `to_json` refuses, nothing is written and the stored value stays as it was.
  if (auto value = preferences.to_json()) {
    namespace options = app::install_options;
    (void)options::update_install_options([&value](options::Options &stored) {
      stored.insert_or_assign(std::string(options::key::screen_recording), std::move(*value));
    });
  }
  // Outside the condition, so the listener goes even when nothing was written.
  listener.reset();
}

std::array<float, 2> recording_widget_position(std::optional<float> monitor_width) {
  const float width = monitor_width.value_or(fallback_monitor_width);
  // A monitor 1920 wide gives (1920 - 250) / 2 = 835; one 200 wide would give -25, which becomes
  // 0.
  return {std::max((width - widget_width) / 2, 0.0f), widget_top};
}

} // namespace recording_ui
