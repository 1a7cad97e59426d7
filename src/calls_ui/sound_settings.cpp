/*
 * Turns a stored device choice and a fresh device scan into the name or id the settings page uses,
 * and turns sound levels into a meter length, a colour and short labels. No function here keeps
 * state or changes its inputs. The normalising functions turn a class-and-name text or a camera
 * alias into a listed id; chosen_camera matches by id alone, so it needs a normalised choice.
 */
#include "calls_ui/sound_settings.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace calls_ui::sound_settings {

using client_core::video::CameraDevice;
using client_core::voice::AudioDeviceInfo;

std::string selected_audio_device_name(std::span<const AudioDeviceInfo> devices,
                                       const std::optional<std::string> &chosen,
                                       std::string_view default_label) {
  if (chosen && !devices.empty()) {
    const std::string_view value = *chosen;
    // Split at the first colon, so the name itself may hold colons: "Audio/Sink:Dock: left" gives
    // "Dock: left". A choice without a colon can match by id only.
    const std::size_t colon = value.find(':');
    for (const AudioDeviceInfo &device : devices) {
      if (device.id == value) return device.display_name;
      if (colon == std::string_view::npos) continue;
      // The call window's picker stores "Audio/Source" or "Audio/Sink" and the name, whatever
      // longer class the scan gives the device.
      if (value.substr(0, colon).starts_with("Audio/") &&
          value.substr(colon + 1) == device.display_name)
        return device.display_name;
    }
  }
  return std::string(default_label);
}

std::optional<std::string> normalised_audio_choice(std::span<const AudioDeviceInfo> devices,
                                                   const std::optional<std::string> &chosen,
                                                   bool output) {
  if (!chosen) return chosen;
  const std::string_view prefix = output ? "Audio/Sink:" : "Audio/Source:";
  if (!std::string_view(*chosen).starts_with(prefix)) return chosen;
  const std::string_view name = std::string_view(*chosen).substr(prefix.size());
  for (const AudioDeviceInfo &device : devices)
    if (device.is_output == output && device.display_name == name) return device.id;
  // With no match the stored text is kept, so the choice of an unplugged device survives the scan.
  return chosen;
}

std::optional<std::string> normalised_camera_choice(std::span<const CameraDevice> cameras,
                                                    const std::optional<std::string> &chosen) {
  if (!chosen) return std::nullopt;
  for (const CameraDevice &camera : cameras)
    if (std::ranges::find(camera.aliases, *chosen) != camera.aliases.end() || camera.id == *chosen)
      return camera.id;
  // Unlike a sound device, a camera missing from the scan loses its choice here.
  return std::nullopt;
}

// The pointer leads into the caller's list and is good only while that list lives unchanged.
const CameraDevice *chosen_camera(std::span<const CameraDevice> cameras,
                                  const std::optional<std::string> &chosen) {
  if (!chosen) return nullptr;
  for (const CameraDevice &camera : cameras)
    if (camera.id == *chosen) return &camera;
  return nullptr;
}

float meter_fraction(float level) {
  // std::clamp would let a NaN through, so it is caught first. The root widens quiet levels: 0.04
  // fills a fifth of the track.
  const float clamped = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
  return std::min(1.0f, std::sqrt(clamped));
}

ui::toolkit::Color32 meter_colour(float level, float threshold_db) {
  const float clamped = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
  // Tested before the threshold, so red wins whatever the threshold is. A fraction above 0.88
  // means a level above 0.7744, about -2.2 dB.
  if (meter_fraction(clamped) > 0.88f) return meter_red;
  // The floor keeps log10 away from zero: silence becomes -120 dB, below the lowest threshold of
  // -90, and so stays blue.
  const float db = 20.0f * std::log10(std::max(clamped, 0.000001f));
  const float threshold =
      std::isnan(threshold_db) ? 0.0f : std::min(0.0f, std::max(-90.0f, threshold_db));
  return db >= threshold ? meter_green : meter_blue;
}

std::string volume_label(std::string_view label, double volume) {
  const double percent = std::isfinite(volume) ? std::round(volume * 100.0) : 0.0;
  // Clamped before the cast, because converting a double outside the integer's range is undefined.
  // A volume of 0.756 gives 76%; an infinite one gives 0%.
  const long long whole = static_cast<long long>(
      std::clamp(percent, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
  return std::string(label) + ": " + std::to_string(whole) + "%";
}

std::string threshold_label(std::string_view label, float threshold_db) {
  char number[32];
  std::snprintf(number, sizeof number, "%.0f", static_cast<double>(threshold_db));
  return std::string(label) + ": " + number + " dBFS";
}

std::string recorded_label(std::chrono::nanoseconds recorded) {
  char text[48];
  // The 10 is fixed text, so it has to be changed together with camera_test_length.
  std::snprintf(text, sizeof text, "%.1f / 10 s", std::chrono::duration<double>(recorded).count());
  return text;
}

} // namespace calls_ui::sound_settings
