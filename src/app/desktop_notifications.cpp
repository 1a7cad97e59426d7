#include "app/desktop_notifications.hpp"

namespace notifications {

// The desktop side is not built yet: the notice is dropped.
void dispatch_message_notification(MessageNotification) {}
void dispatch_standalone_message_notification(MessageNotification) {}

} // namespace notifications
