// The media actions that wait for the in-app microphone or camera permission, the permission's
// periods and the card's texts, and the microphone test that either runs its own pipeline or,
// during a call, shows the call's level.
//
// A permission is an expiry in Unix seconds: valid while the current second is below it, so an
// expiry equal to now has run out. Interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "calls_ui/calls_ui.hpp"
#include "client_core/voice.hpp"

namespace calls_ui::media_actions {

// The numbers are what the permission question stores.
enum class MicrophoneAction : std::uint8_t {
  VoiceCall = 0,
  CallCamera = 1,
  VoiceMessage = 2,
  MicrophoneTest = 3,
  VideoMessageCameraStep = 4,
  CameraTestCameraStep = 5,
  CameraTest = 6,
  VideoMessage = 7,
};

inline constexpr int64_t seconds_per_day = 86'400;
inline constexpr int short_grant_days = 7;
inline constexpr int long_grant_days = 30;

// Actions 1, 4 and 5 ask for the camera, the others for the microphone.
bool asks_camera(MicrophoneAction action);
// now + days × 86,400, saturated at the 64-bit limits; a clock before 1970 counts as 0.
int64_t permission_expiry(int64_t now_unix, int days);
// Whether a permission with this expiry holds at `now_unix` (a clock before 1970 counts as 0).
bool permission_valid(int64_t expires_at, int64_t now_unix);

struct TextPair {
  std::string_view ru;
  std::string_view en;
};
TextPair permission_title(MicrophoneAction action);
TextPair permission_reason(MicrophoneAction action);
inline constexpr TextPair permission_note{
    "Разрешение хранится только на этом устройстве. После выбранного срока приложение остановит "
    "запись и снова запросит доступ.",
    "Permission is stored only on this device. When the selected period expires, the app stops "
    "recording and asks again."};
inline constexpr TextPair grant_short_label{"7 дней", "7 days"};
inline constexpr TextPair grant_long_label{"30 дней", "30 days"};
inline constexpr TextPair deny_label{"Не разрешать", "Don't allow"};
inline constexpr TextPair discussion_refusal{"Этот тип сообщений запрещён в обсуждении",
                                             "This message type is disabled in this discussion"};
inline constexpr TextPair video_refusal{"Видеосообщения запрещены в обсуждении",
                                        "Video messages are disabled in this discussion"};

// The card's size and its inner margins, in points.
inline constexpr float card_width = 430.0f;
inline constexpr float card_height = 252.0f;
inline constexpr float card_margin_x = 24.0f;
inline constexpr float card_margin_y = 20.0f;

// The microphone level test of the sound settings: a pipeline of its own, or, in a call, the
// call's level cell (the engine already holds the microphone). Dropping it stops its pipeline.
struct MicrophoneTest {
  std::optional<client_core::voice::MicrophoneLevelMonitor> monitor;
  std::optional<LevelCell> call_level;

  float level() const;
};

} // namespace calls_ui::media_actions
