// The updater installs a downloaded release while the main program is not running. The main
// program leaves a copy of it in the update cache and starts it with "--pid", "--app",
// "--installer" and "--log"; it then, in this order: waits for that process to end, waits for
// other running copies of the installed executable, checks the package against the signature
// beside it under the built-in update key and runs exactly the bytes it checked (from a sealed
// in-memory copy) with the update variables set, waits until the installed executable stands
// still, starts it unless it runs already, cleans the update cache and shows one notification.
// Every step is one line appended to the update log.
//
// It has one thread and no state beyond its arguments: every wait is a poll through `Seams`, so
// the limits (120, 20, 180 and 30 s) are tested with a clock that a sleeper moves. Children never
// get a shell, a descriptor of ours or our standard streams, and never the variables that load
// private libraries or plugins; the user's own variables (LD_PRELOAD and the like) pass, as they
// would to any program the user starts. Nothing here raises privileges.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

inline constexpr std::string_view default_installer = "VelmoraSetup.run";
inline constexpr std::string_view cache_folder = "updates";
inline constexpr std::string_view log_name = "updater.log";
inline constexpr std::string_view temp_log_name = "Velmora-updater.log";
inline constexpr std::string_view app_name = "Velmora";
inline constexpr std::string_view launcher_name = "Velmora-launcher.sh";
inline constexpr std::string_view notification_text = "Обновление завершено";

inline constexpr milliseconds parent_poll{350};
inline constexpr seconds parent_limit{120};
inline constexpr milliseconds no_parent_pause{900};
inline constexpr milliseconds copies_poll{250};
inline constexpr seconds copies_limit{20};
inline constexpr milliseconds settle_poll{750};
inline constexpr seconds settle_limit{180};
// Unbroken presence must exceed this many whole seconds.
inline constexpr seconds settle_presence{2};
inline constexpr milliseconds launch_poll{750};
inline constexpr seconds launch_limit{30};

// A package is never larger than a download may be.
inline constexpr uint64_t max_package_bytes = 1'073'741'824;
inline constexpr std::size_t max_stat_bytes = 65'536;

// What the updater asks of the machine.
struct Seams {
  std::filesystem::path proc_root = "/proc";
  std::function<Clock::time_point()> now;
  std::function<void(milliseconds)> sleep;
  // The updater's own executable, for the relaunch fallback; none when it cannot be read.
  std::optional<std::filesystem::path> own_executable;
  // The base64 key that admits packages.
  std::string update_key;
  // Looked up on the PATH.
  std::string notify_program = "notify-send";
};

// The real clock, sleeper and process root, the executable read from /proc/self/exe, and `key`.
Seams system_seams(std::string key);

class Updater {
public:
  // `args` as the program got them, its own name first.
  Updater(std::vector<std::string> args, Seams seams);

  // The whole run; the exit status.
  int main();

  // Appends "[{unix seconds}] {message}" to the first log candidate that takes it.
  void log_line(std::string_view message) const;
  // The program's data folder, by the main program's rule ("orvane/velmora" under the data home).
  static std::optional<std::filesystem::path> app_data_root();
  // Running processes whose executable is `app`.
  std::size_t app_process_count(const std::optional<std::filesystem::path> &app) const;
  // `app` when it is a regular file, else "Velmora" beside the updater or in its "app" folder.
  std::optional<std::filesystem::path>
  resolve_updated_app_path(const std::optional<std::filesystem::path> &app) const;
  // Starts the installed program (its launcher script when there is one) unless more than
  // `baseline` copies already run; tries every 750 ms for 30 s.
  void launch_updated_app_if_needed(const std::optional<std::filesystem::path> &app,
                                    std::size_t baseline) const;

  // The value after the first argument equal to `name`; none when it is the last.
  std::optional<std::string> option(std::string_view name) const;
  // An unsigned 32-bit decimal with an optional leading "+"; anything else is none.
  static std::optional<uint32_t> parse_pid(std::string_view text);
  // Log candidates, in order.
  std::vector<std::filesystem::path> log_candidates() const;
  // Our environment without the private variables; for the installer with the update variables.
  std::vector<std::string> child_environment(bool for_installer) const;

private:
  bool parent_running(uint32_t pid) const;
  // True when the parent ended in time.
  bool wait_for_parent(uint32_t pid) const;
  void wait_for_other_copies(const std::optional<std::filesystem::path> &app) const;
  void wait_for_settled_app(const std::optional<std::filesystem::path> &app) const;
  void clean_update_cache(const std::filesystem::path &installer) const;
  void notify() const;
  int64_t elapsed_seconds(Clock::time_point since) const;

  std::vector<std::string> args_;
  Seams seams_;
};

} // namespace updater
