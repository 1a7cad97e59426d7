// The tray as the frame sees it: the actions its menu reports and the flag its thread sets before
// it reports Quit. The icon and its menu thread join with the tray itself.
#pragma once

#include <atomic>
#include <memory>

#include "common/channel.hpp"

namespace system_tray {

enum class TrayAction { open = 0, toggle_notifications = 1, quit = 2 };

struct SystemTray {
  common::channel::Receiver<TrayAction> actions;
  std::shared_ptr<std::atomic<bool>> quit_requested = std::make_shared<std::atomic<bool>>(false);
};

} // namespace system_tray
