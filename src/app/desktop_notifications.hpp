// Showing a notification on the desktop, and the new-message sound. Both dispatch functions return
// at once: the work runs on short-lived detached threads, so the interface never waits for the
// session bus or the sound.
//
// A native notification goes to org.freedesktop.Notifications over a private connection to the
// session bus, each call bounded in time; when that fails the program's own popup process shows it
// (notification_popup.hpp). Avatar values come from the network, so only files inside the
// program's own caches are ever handed on as icon paths.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notifications {

// One notification ready to show; also the popup process's payload, as JSON.
struct MessageNotification {
  std::string title;
  std::string body;
  bool sound = false;
  std::optional<std::string> avatar_path;
  std::optional<std::string> chat_link_slug;

  bool operator==(const MessageNotification &) const = default;
};

inline constexpr std::string_view application_name = "Velmora";
inline constexpr std::string_view default_icon_name = "velmora";
inline constexpr int expiry_ms = 7000;
// Longest wait for one call to the notification service.
inline constexpr std::chrono::milliseconds bus_call_timeout{5000};
inline constexpr double sound_volume = 0.68;
inline constexpr std::string_view sound_file = "assets/sounds/new_message.mp3";

// Plays the sound (when `sound`); the caller shows the notice inside the window.
void dispatch_message_notification(MessageNotification notification);
// Plays the sound and shows the notification on the desktop: natively, else the popup process.
void dispatch_standalone_message_notification(MessageNotification notification);

// The body as sent: white space collapsed, cut at 160 characters, and with `markup` the three
// markup characters escaped.
std::string notification_body(std::string_view body, bool markup);
// "&" "<" ">" as entities.
std::string escape_markup(std::string_view text);

// Shows the notification through the desktop's notification service; "Linux notification
// service: {}" on failure.
std::expected<void, std::string> show_os_notification(const MessageNotification &notification);

// The avatar value as an existing image file of our own: an absolute path, or one relative to the
// application data folder, whose real location lies inside an account's media cache ("files"
// beside its database) or avatar cache ("avatars"), under the data folder's "data". Anything else
// (inline images, web addresses, paths elsewhere) gives none.
std::optional<std::filesystem::path> resolve_notification_avatar_path(std::string_view value);

// Where the sound is looked for, in order: beside the executable, in "../Resources" and in
// "../share/velmora" next to its folder. The working folder is never searched.
std::vector<std::filesystem::path> notification_sound_candidates();
// Plays the first candidate that exists through GStreamer; waits for its end (at most about 6 s).
// Silent on every failure.
void play_notification_sound();
// Plays the file at `path` the same way; false when nothing could be started.
bool play_sound_file(const std::filesystem::path &path);

} // namespace notifications
