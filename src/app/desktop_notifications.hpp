// Showing a notification on the desktop, and the new-message sound. Both dispatch functions return
// at once: the work runs on short-lived detached threads, so the interface never waits for the
// session bus or the sound.
#pragma once

#include <optional>
#include <string>

namespace notifications {

// One notification ready to show; also the popup process's payload, as JSON.
struct MessageNotification {
  std::string title;
  std::string body;
  bool sound = false;
  std::optional<std::string> avatar_path;
  std::optional<std::string> chat_link_slug;
};

// Plays the sound (when `sound`); the caller shows the notice inside the window.
void dispatch_message_notification(MessageNotification notification);
// Plays the sound and shows the notification on the desktop: natively, else the popup process.
void dispatch_standalone_message_notification(MessageNotification notification);

} // namespace notifications
