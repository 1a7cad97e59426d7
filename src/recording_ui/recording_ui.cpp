#include "recording_ui/recording_ui.hpp"

#include <algorithm>

#include "common/json.hpp"

#include "app/install_options.hpp"

namespace recording_ui {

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
  if (const auto *bound = std::get_if<linux_hotkeys::Bound>(&*event))
    bindings_ = bound->bindings;
  else if (std::holds_alternative<linux_hotkeys::Failed>(*event))
    bindings_.clear();
  return std::move(*event);
}

RecordingShortcuts default_recording_shortcuts() {
  return {Shortcut{"F9", true, true, false, false}, Shortcut{"F10", true, true, false, false},
          Shortcut{"F11", true, true, false, false}};
}

Preferences Preferences::from_json(const nlohmann::json &value) {
  Preferences p;
  if (!value.is_object()) return p;
  if (const auto found = value.find("show_system_widget");
      found != value.end() && found->is_boolean())
    p.show_system_widget = found->get<bool>();
  if (const auto found = value.find("shortcuts");
      found != value.end() && found->is_array() && found->size() == recording_shortcut_count) {
    RecordingShortcuts read;
    bool whole = true;
    for (std::size_t i = 0; i < read.size() && whole; ++i) {
      auto one = Shortcut::from_json((*found)[i]);
      if (one)
        read[i] = std::move(*one);
      else
        whole = false;
    }
    if (whole) p.shortcuts = std::move(read);
  }
  if (const auto found = value.find("audio_shortcuts");
      found != value.end() && found->is_array() && found->size() == 2) {
    for (std::size_t i = 0; i < 2; ++i) {
      if ((*found)[i].is_null()) continue;
      if (auto one = Shortcut::from_json((*found)[i])) p.audio_shortcuts[i] = std::move(*one);
    }
  }
  return p;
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
  const bool show = preferences.show_system_widget;
  (void)app::install_options::update_install_options(
      [show](app::install_options::Options &options) {
        nlohmann::json &stored = options[std::string(app::install_options::key::screen_recording)];
        if (!stored.is_object()) stored = nlohmann::json::object();
        stored["show_system_widget"] = show;
      });
  listener.reset();
}

std::array<float, 2> recording_widget_position(std::optional<float> monitor_width) {
  const float width = monitor_width.value_or(fallback_monitor_width);
  return {std::max((width - widget_width) / 2, 0.0f), widget_top};
}

} // namespace recording_ui
