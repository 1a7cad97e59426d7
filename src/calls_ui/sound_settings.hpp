// The rules of the "Sound and camera" page that need no window: the label of a device dropdown,
// the choices a fresh device scan normalises, and the level meter's length and colour. The page
// itself is a method of the application state (screens/sound_camera_settings.cpp).
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client_core/video/video.hpp"
#include "client_core/voice.hpp"
#include "ui/toolkit/color.hpp"

namespace calls_ui::sound_settings {

// The camera test records at most this long and gives up on a camera that does not open in time.
inline constexpr std::chrono::seconds camera_test_length{10};
inline constexpr std::chrono::seconds camera_open_limit{20};

// The shown name of the chosen device: the device whose id is the choice, or whose display name
// follows the "Audio/…:" class of the choice; else the default label.
std::string selected_audio_device_name(std::span<const client_core::voice::AudioDeviceInfo> devices,
                                       const std::optional<std::string> &chosen,
                                       std::string_view default_label);

// A stored "Audio/Source:{name}" (inputs) or "Audio/Sink:{name}" (outputs) becomes the id of the
// first listed device of that side with that display name; any other choice stays as it is.
std::optional<std::string>
normalised_audio_choice(std::span<const client_core::voice::AudioDeviceInfo> devices,
                        const std::optional<std::string> &chosen, bool output);

// The first listed camera whose merged ids hold the choice gives its own id; otherwise none.
std::optional<std::string>
normalised_camera_choice(std::span<const client_core::video::CameraDevice> cameras,
                         const std::optional<std::string> &chosen);

// The camera whose id is the choice; none when nothing is chosen or it is not listed.
const client_core::video::CameraDevice *
chosen_camera(std::span<const client_core::video::CameraDevice> cameras,
              const std::optional<std::string> &chosen);

inline constexpr ui::toolkit::Color32 meter_red = ui::toolkit::Color32::from_rgb(224, 76, 76);
inline constexpr ui::toolkit::Color32 meter_green = ui::toolkit::Color32::from_rgb(52, 178, 112);
inline constexpr ui::toolkit::Color32 meter_blue = ui::toolkit::Color32::from_rgb(42, 139, 224);

// The part of the track the bar covers: √level, the level clamped to 0..1 (not a number is 0).
float meter_fraction(float level);
// Red near full scale, green once the level passes the activation threshold, else blue.
ui::toolkit::Color32 meter_colour(float level, float threshold_db);

// "{label}: {volume × 100}%", rounded and kept within the 32-bit integer range.
std::string volume_label(std::string_view label, double volume);
// "{label}: {threshold} dBFS" with no decimals.
std::string threshold_label(std::string_view label, float threshold_db);
// "{seconds:.1} / 10 s".
std::string recorded_label(std::chrono::nanoseconds recorded);

} // namespace calls_ui::sound_settings
