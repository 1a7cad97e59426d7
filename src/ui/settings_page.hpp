// The page the settings window shows: one small value held by the application state and
// assigned by every settings page that navigates (a navigation row, a header's back button).
// The window draws the page the value names; a value it does not know shows the main page.
#pragma once

#include <cstdint>

namespace screens {

enum class SettingsPage : std::uint8_t {
  main,
  scale,
  language,
  privacy,
  security,
  game_activity,
  auto_delete,
  device_storage,
  personal_data,
  pin_and_passkeys,
  chat_folders,
  sound_and_camera,
  screen_recording,
  emoji,
  client_preferences,
  styles,
};

} // namespace screens
