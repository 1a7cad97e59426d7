// What the running-game scan reads of the system: the user's processes from /proc, the process
// that owns the active X11 window, and a Java process's command line.
//
// Only processes whose /proc folder belongs to the user of "/proc/self" are read. Command lines
// are read only to derive a Windows executable's path or a Java game and are never kept, logged or
// sent. Every file goes through the 1 MiB reader of the launcher module, so a listing is linear in
// the number of processes. The /proc root is a parameter so tests can give a folder shaped like it.
// The active window is read over xcb (Xlib's error handler would end the process) on a connection
// opened and closed by each call; this runs on the scan thread, never the interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace game_activity::platform {

struct Process {
  uint32_t pid = 0;
  // The target of "exe", or for a program run through Wine the Windows executable of its
  // command line.
  std::filesystem::path exe;
  std::optional<std::chrono::nanoseconds> running_for;

  bool operator==(const Process &) const = default;
};

inline const std::filesystem::path default_proc_root = "/proc";

// How long processes have run: the system's uptime and clock tick rate, read once.
class Ages {
public:
  static Ages read(const std::filesystem::path &proc_root = default_proc_root);
  // From the process's stat line; none without an uptime or a readable start time.
  std::optional<std::chrono::nanoseconds> of(uint32_t pid) const;
  std::optional<std::chrono::nanoseconds> of_stat(std::optional<std::string> stat) const;

private:
  std::filesystem::path root_;
  std::optional<double> uptime_;
  long ticks_per_second_ = 0;
};

// Without ages the listing skips every stat line; the scan asks `Ages` for its games alone.
enum class Listing { with_ages, without_ages };

// The user's processes in directory order; fails when the owner of "self" or the folder itself
// cannot be read.
std::expected<std::vector<Process>, std::string>
processes(const std::filesystem::path &proc_root = default_proc_root,
          Listing listing = Listing::with_ages);
// The process id on the active window of the X server of `DISPLAY`; none on Wayland
// (`WAYLAND_DISPLAY` set, even empty) and on any X11 error.
std::optional<uint32_t> foreground();
// The command line with its NUL separators as spaces, invalid UTF-8 replaced; empty when it
// cannot be read.
std::string java_command(uint32_t pid, const std::filesystem::path &proc_root = default_proc_root);

} // namespace game_activity::platform
