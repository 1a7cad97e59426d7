// The tray icon: a StatusNotifierItem with a three-item menu (open the window, switch desktop
// notifications, quit), published by the application-indicator library on a thread of its own,
// "linux-system-tray", which runs its own GTK main loop. The indicator library is loaded at run
// time, so the program runs without a tray where it is missing. The interface thread never touches
// GTK: it sees two channels, the quit flag and the repaint requests of the waker.
//
// The tray thread follows the StatusNotifierWatcher's name on the bus and sets the host flag.
//
// Tray thread states: starting (GTK, menu, icon; the interface does not wait for it) -> running
// (GTK main loop, asleep until a menu choice or the interface's bell) -> ended. Only
// `Command::quit` or the loss of the command sender ends a running thread; the menu's quit only
// sets the quit flag and tells the interface, which then ends the program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/channel.hpp"
#include "ui/frame_host.hpp"

namespace system_tray {

enum class TrayAction : std::uint8_t { open = 0, toggle_notifications = 1, quit = 2 };

enum class Command : std::uint8_t {
  set_notifications_off = 0,
  set_notifications_on = 1,
  quit = 2,
};

inline constexpr std::string_view open_item_id = "velmora-tray-open";
inline constexpr std::string_view notifications_item_id = "velmora-tray-notifications";
inline constexpr std::string_view quit_item_id = "velmora-tray-quit";
inline constexpr std::string_view open_label = "Открыть Velmora";
inline constexpr std::string_view notifications_off_label = "Включить уведомления";
inline constexpr std::string_view notifications_on_label = "Отключить уведомления";
inline constexpr std::string_view quit_label = "Закрыть Velmora";
inline constexpr std::string_view tooltip = "Velmora";
inline constexpr std::string_view icon_file_name = "velmora-tray.png";
inline constexpr int icon_size = 64;
inline constexpr std::chrono::milliseconds startup_timeout{5000};

// How often the indicator library asked for an old-style status icon (no tray host on the bus)
// and was refused one.
int refused_status_icon_fallbacks();

// The label of the notifications item.
std::string_view notifications_label(bool enabled);
// The action of a menu item id; none for an unknown one.
std::optional<TrayAction> action_for_item(std::string_view id);

struct TrayOptions {
  // The indicator library names tried in order.
  std::vector<std::string> library_names = {"libayatana-appindicator3.so.1",
                                            "libappindicator3.so.1", "libayatana-appindicator3.so",
                                            "libappindicator3.so"};
  // The folder the icon file is written to; the private runtime folder when empty.
  std::filesystem::path icon_folder;
};

class TrayThread;

// The handle the application state keeps. Dropping the last copy of `thread` sends
// `Command::quit`, drops the command channel and waits for a running tray thread to end (one that
// never reported its start is let go: it ends by itself).
struct SystemTray {
  common::channel::Receiver<TrayAction> actions;
  std::shared_ptr<std::atomic<bool>> quit_requested = std::make_shared<std::atomic<bool>>(false);
  // Whether a tray host (the StatusNotifierWatcher on the session bus) is there to show the icon:
  // without one, a window hidden to the tray could never be brought back.
  std::shared_ptr<std::atomic<bool>> host_present = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TrayThread> thread;

  // Starts the tray thread and returns at once: the icon is made there, and the start's answer
  // wakes the window through `waker` (`started` reads it). Only a thread that cannot be made is
  // an error here. Without a waker, menu choices wait in `actions` for the next frame.
  static std::expected<SystemTray, std::string>
  create(bool notifications_enabled, std::optional<app::Waker> waker, TrayOptions options = {});

  // The start's answer: none while the thread still makes the icon; the error of a start that
  // failed, also "Linux tray startup: timed out waiting on channel" once `startup_timeout` passed
  // without an answer. A handle without a thread counts as started.
  std::optional<std::expected<void, std::string>> started() const;
  // Relabels the notifications item.
  void set_notifications(bool enabled) const;
};

// Wakes the tray thread's main loop for the commands sent (internal): an event descriptor, so
// the thread needs no timer.
class CommandBell {
public:
  CommandBell();
  CommandBell(const CommandBell &) = delete;
  CommandBell &operator=(const CommandBell &) = delete;
  ~CommandBell();
  int fd() const { return fd_; }
  void ring() const;

private:
  int fd_;
};

// The owner of the tray thread (internal; shared by the handle's copies).
class TrayThread {
public:
  using StartupResult = std::expected<void, std::string>;
  TrayThread(common::channel::Sender<Command> commands, std::shared_ptr<const CommandBell> bell,
             common::channel::Receiver<StartupResult> startup, std::thread thread)
      : commands_(std::move(commands)), bell_(std::move(bell)), startup_(std::move(startup)),
        begun_(std::chrono::steady_clock::now()), thread_(std::move(thread)) {}
  TrayThread(const TrayThread &) = delete;
  TrayThread &operator=(const TrayThread &) = delete;
  ~TrayThread();
  void send(Command command) const;
  std::optional<StartupResult> started();

private:
  std::optional<common::channel::Sender<Command>> commands_;
  std::shared_ptr<const CommandBell> bell_;
  common::channel::Receiver<StartupResult> startup_;
  std::optional<StartupResult> answer_;
  std::chrono::steady_clock::time_point begun_;
  std::thread thread_;
};

// The icon as a 64 x 64 PNG (written to the folder as `icon_file_name`, 0600, replacing an older
// one without following links); the error text of the decoder or the file system.
std::expected<std::filesystem::path, std::string>
write_tray_icon(const std::filesystem::path &folder);

} // namespace system_tray
