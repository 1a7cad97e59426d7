/*
 * Drives one update run from Updater::main: wait, check the package, run it, bring the program
 * back, tidy up. The methods share only the arguments and the seams, both set at construction, so
 * each looks up the options and folders it needs when called. The waits take a start time from
 * seams_.now and pause through seams_.sleep, so their limits work only if that clock moves. Once
 * the parent has gone, every way out of main passes through launch_updated_app_if_needed, so a
 * failed update still tries to start the program. Only an installer that exits with 0 leads on to
 * the cache cleanup and the notification.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "common/clock.hpp"
#include "common/log_file.hpp"
#include "common/private_runtime.hpp"
#include "common/services.hpp"
#include "common/utf8.hpp"
#include "updater/package_check.hpp"
#include "updater/process.hpp"

// POSIX leaves the declaration of this variable to the program; child_environment copies from it.
extern char **environ;

namespace updater {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> variable(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Follows links, so a link to a regular file counts. A missing or unreadable path gives false
// instead of an exception.
bool regular_file(const fs::path &path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Changes only the bytes A to Z, so the result does not depend on the locale and UTF-8 sequences
// pass through whole.
std::string lower_ascii(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void set_variable(std::vector<std::string> &environment, std::string_view name,
                  const std::string &value) {
  // An inherited environment may hold the name already, even twice, and which duplicate a child
  // reads is up to the child, so all of them go first. The whole text before "=" is compared:
  // setting A leaves "AB=1" alone.
  std::erase_if(environment, [&](const std::string &entry) {
    return std::string_view(entry).substr(0, entry.find('=')) == name;
  });
  environment.push_back(std::string(name) + "=" + value);
}

std::string optional_pid_text(const std::optional<uint32_t> &pid) {
  return pid ? "Some(" + std::to_string(*pid) + ")" : "None";
}

} // namespace

Seams system_seams(std::string key) {
  Seams seams;
  seams.now = [] { return Clock::now(); };
  seams.sleep = [](milliseconds pause) { std::this_thread::sleep_for(pause); };
  std::error_code error;
  fs::path own = fs::read_symlink("/proc/self/exe", error);
  // On an error own_executable stays empty, and resolve_updated_app_path then has no folder to
  // fall back on.
  if (!error) seams.own_executable = std::move(own);
  seams.update_key = std::move(key);
  return seams;
}

Updater::Updater(std::vector<std::string> args, Seams seams)
    : args_(std::move(args)), seams_(std::move(seams)) {}

std::optional<std::string> Updater::option(std::string_view name) const {
  // Stops one short of the end so that args_[i + 1] exists; size() - 1 would wrap round on an
  // empty list. The first match wins: "--pid 7 --pid 9" gives 7.
  for (std::size_t i = 0; i + 1 < args_.size(); ++i)
    if (args_[i] == name) return args_[i + 1];
  return std::nullopt;
}

std::optional<uint32_t> Updater::parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes no plus sign, hence the strip above, which removes just one: "+42" gives 42,
  // while "++42" ends here.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "4294967296" is all digits but sets the range error, while "12x" parses
  // as 12 and leaves `end` before the x.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The main program's own rule: the package it hands over lies in its update cache, so a rule of
// our own (an empty XDG_DATA_HOME taken as the working folder, say) would refuse every package
// and the program would update again at every start.
std::optional<fs::path> Updater::app_data_root() {
  auto root = services::try_app_data_directory();
  if (!root) return std::nullopt;
  return std::move(*root);
}

std::vector<fs::path> Updater::log_candidates() const {
  std::vector<fs::path> candidates;
  if (auto log = option("--log")) candidates.emplace_back(*log);
  if (auto root = app_data_root()) candidates.push_back(*root / log_name);
  // A bare file name, such as the default installer, has no parent folder and adds no candidate.
  if (auto installer = option("--installer"); installer && fs::path(*installer).has_parent_path())
    candidates.push_back(fs::path(*installer).parent_path() / log_name);
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (!error) candidates.push_back(temp / temp_log_name);
  return candidates;
}

void Updater::log_line(std::string_view message) const {
  const std::string line =
      "[" + std::to_string(common::clock::now_unix()) + "] " + std::string(message) + "\n";
  // A place that cannot take the whole line, a full disk say, hands it to the next.
  for (const fs::path &candidate : log_candidates())
    if (common::log_file::append(candidate, line) == common::log_file::Appended::written) return;
}

std::size_t Updater::app_process_count(const std::optional<fs::path> &app) const {
  if (!app) return 0;
  std::error_code error;
  // Made canonical so that links in the given path cannot hide a match. Without such a file the
  // count is 0, which the callers read as no copy running.
  const fs::path target = fs::canonical(*app, error);
  if (error) return 0;
  fs::directory_iterator entries(seams_.proc_root, error);
  if (error) return 0;
  std::size_t count = 0;
  for (auto entry = fs::begin(entries); entry != fs::end(entries); entry.increment(error)) {
    if (error) break;
    const std::string name = entry->path().filename().string();
    // Processes have folders named by number. The rest are passed over, among them "self", which
    // stands for one of the numbered folders and would count it twice.
    if (name.empty() || !common::utf8::valid(name) ||
        !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::error_code link_error;
    const fs::path exe = fs::read_symlink(entry->path() / "exe", link_error);
    // A process may end between the listing and this read, and the links of other users' processes
    // may be unreadable; neither ends the count.
    if (link_error) continue;
    fs::path resolved = fs::canonical(exe, link_error);
    // Linux adds " (deleted)" to the link's text once the running file has been removed or
    // replaced. Such a path normally does not resolve, and its raw text differs from the target,
    // so a copy still running the old file is not counted.
    if (link_error) resolved = exe;
    if (resolved == target) ++count;
  }
  return count;
}

std::optional<fs::path>
Updater::resolve_updated_app_path(const std::optional<fs::path> &app) const {
  if (app && regular_file(*app)) return app;
  if (!seams_.own_executable || !seams_.own_executable->has_parent_path()) return std::nullopt;
  const fs::path folder = seams_.own_executable->parent_path();
  // With the updater at /opt/v/updater this tries /opt/v/Velmora, then /opt/v/app/Velmora.
  for (const fs::path &candidate : {folder / app_name, folder / "app" / app_name})
    if (regular_file(candidate)) return candidate;
  return std::nullopt;
}

std::vector<std::string> Updater::child_environment(bool for_installer) const {
  std::vector<std::string> environment;
  // The list ends with a null pointer, and `environ` may itself be null once the environment has
  // been cleared.
  for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (!common::private_runtime::is_private(*entry)) environment.emplace_back(*entry);
  if (!for_installer) return environment;
  set_variable(environment, "VELMORA_AUTO_UPDATE", "1");
  set_variable(environment, "VELMORA_LAUNCH_AFTER_UPDATE", "0");
  if (auto app = option("--app"); app && fs::path(*app).has_parent_path())
    set_variable(environment, "VELMORA_INSTALL_DIR", fs::path(*app).parent_path().string());
  return environment;
}

int64_t Updater::elapsed_seconds(Clock::time_point since) const {
  // Cut to whole seconds: 2.9 s gives 2.
  return std::chrono::duration_cast<seconds>(seams_.now() - since).count();
}

// Reads the state letter in the process's stat file. A zombie (Z) has ended and only waits to be
// reaped by its own parent, so it counts as gone; polling it could use up the whole limit. A stat
// file that cannot be opened or read counts as gone too.
bool Updater::parent_running(uint32_t pid) const {
  const fs::path stat = seams_.proc_root / std::to_string(pid) / "stat";
  const process::Fd fd(::open(stat.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_stat_bytes) return false;
  }
  // The command name may itself hold ") ": its field ends at the last one.
  const std::size_t end = text.rfind(") ");
  if (end == std::string::npos || end + 2 >= text.size()) return false;
  // In "7 (a) b) S 1" the last ") " is the one after b, and two bytes on stands the state, S.
  return text[end + 2] != 'Z';
}

bool Updater::wait_for_parent(uint32_t pid) const {
  log_line("Waiting for parent process " + std::to_string(pid) + " to exit.");
  const Clock::time_point start = seams_.now();
  for (;;) {
    // The limit is tested before the process, so a parent found gone only after 120 s still
    // cancels the run. main then returns 1 at once and starts nothing.
    if (elapsed_seconds(start) >= parent_limit.count()) {
      log_line("Parent process did not exit; update was cancelled without changing files.");
      return false;
    }
    if (!parent_running(pid)) return true;
    seams_.sleep(parent_poll);
  }
}

void Updater::wait_for_other_copies(const std::optional<fs::path> &app) const {
  const Clock::time_point start = seams_.now();
  for (;;) {
    // Unlike the parent's limit, this one lets the update go on; copies still running are then
    // part of the baseline main counts next.
    if (elapsed_seconds(start) >= copies_limit.count()) {
      log_line("Timed out waiting for auxiliary Velmora processes; continuing with atomic "
               "replacement.");
      return;
    }
    if (app_process_count(app) == 0) return;
    seams_.sleep(copies_poll);
  }
}

void Updater::wait_for_settled_app(const std::optional<fs::path> &app) const {
  const Clock::time_point start = seams_.now();
  std::optional<Clock::time_point> first_seen;
  for (;;) {
    if (elapsed_seconds(start) >= settle_limit.count()) {
      log_line("Installer settle wait timed out.");
      return;
    }
    if (resolve_updated_app_path(app)) {
      if (!first_seen) first_seen = seams_.now();
      // The whole seconds must exceed 2, so 3 s have to pass: with the file there from the start
      // and exact pauses, the polls at 0, 0.75, 1.5 and 2.25 s go on and the one at 3 s returns.
      if (elapsed_seconds(*first_seen) > settle_presence.count()) return;
    } else {
      // A gap starts the count again; otherwise an installer that removes and rewrites the file
      // would pass on the strength of its earlier presence.
      first_seen.reset();
    }
    seams_.sleep(settle_poll);
  }
}

void Updater::launch_updated_app_if_needed(const std::optional<fs::path> &app,
                                           std::size_t baseline) const {
  const Clock::time_point start = seams_.now();
  for (;;) {
    // More than the baseline means that a copy has appeared since main counted, started by the
    // installer say, and no second one is needed.
    if (app_process_count(app) > baseline) return;
    if (const auto executable = resolve_updated_app_path(app)) {
      const fs::path folder = executable->has_parent_path() ? executable->parent_path() : ".";
      const fs::path launcher = folder / launcher_name;
      process::Command command;
      command.program = regular_file(launcher) ? launcher : *executable;
      command.environment = child_environment(false);
      command.working_folder = folder;
      command.detached = true;
      const auto started = process::start(command);
      if (started) {
        log_line("Started updated app '" + command.program.string() + "' with PID " +
                 std::to_string(*started) + ".");
        return;
      }
      log_line("Could not start updated app '" + command.program.string() +
               "': " + started.error());
    }
    seams_.sleep(launch_poll);
    // Tested after the attempt and the pause, so at least one attempt is made. When attempts take
    // no time, pauses of 0.75 s allow 40 of them before 30 s are up.
    if (elapsed_seconds(start) >= launch_limit.count()) {
      log_line("Updated app launch timed out.");
      return;
    }
  }
}

void Updater::clean_update_cache(const fs::path &installer) const {
  const auto root = app_data_root();
  std::error_code error;
  fs::path folder;
  fs::path cache;
  if (installer.has_parent_path() && root) {
    // Both folders are made canonical before they are compared, so a link or ".." cannot pass
    // another folder off as the cache. Deletion starts only when the two are equal.
    folder = fs::canonical(installer.parent_path(), error);
    if (!error) cache = fs::canonical(*root / cache_folder, error);
  }
  if (!installer.has_parent_path() || !root || error || folder != cache) {
    log_line("Installer cache cleanup was skipped because the path is outside the update cache.");
    return;
  }
  fs::remove(installer, error);
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (auto entry = fs::begin(entries); entry != fs::end(entries); entry.increment(error)) {
    if (error) return;
    std::error_code entry_error;
    if (!entry->is_regular_file(entry_error)) continue; // follows links
    const std::string name = entry->path().filename().string();
    const std::string extension = lower_ascii(entry->path().extension().string());
    // The lowered extension lets "a.TMP" match. A file named just ".tmp" has no extension under
    // std::filesystem's rules and stays.
    const bool ours = (common::utf8::valid(name) && name.starts_with("VelmoraSetup-")) ||
                      extension == ".tmp" || extension == ".download";
    if (ours) fs::remove(entry->path(), entry_error);
  }
}

void Updater::notify() const {
  const auto path = variable("PATH");
  const auto program = process::find_on_path(seams_.notify_program, path.value_or(""));
  if (!program) return;
  process::Command command;
  command.program = *program;
  command.args = {"--app-name=Velmora", "--icon=velmora", std::string(app_name),
                  std::string(notification_text)};
  command.environment = child_environment(false);
  // The wait reaps the child. Its result is dropped, so a failed notification does not change the
  // exit status.
  if (const auto started = process::start(command)) (void)process::wait(*started);
}

int Updater::main() {
  const fs::path installer(option("--installer").value_or(std::string(default_installer)));
  const std::optional<std::string> pid_option = option("--pid");
  const std::optional<uint32_t> pid = pid_option ? parse_pid(*pid_option) : std::nullopt;
  const std::optional<fs::path> app =
      option("--app") ? std::optional<fs::path>(*option("--app")) : std::nullopt;

  log_line("Updater started. installer='" + installer.string() + "', app='" +
           (app ? app->string() : std::string("<none>")) +
           "', parent_pid=" + optional_pid_text(pid));

  if (pid) {
    if (!wait_for_parent(*pid)) return 1;
  } else {
    seams_.sleep(no_parent_pause);
  }
  if (app) wait_for_other_copies(app);
  // Counted after the waits and before the installer starts, so that copies which outlasted the
  // wait are not taken for a relaunch.
  const std::size_t baseline = app_process_count(app);

  const auto root = app_data_root();
  auto image = package_check::load_verified(installer, root ? *root / cache_folder : fs::path(),
                                            seams_.update_key);
  // A missing package ends the run with 0, as does an installer that cannot be started; a package
  // that is there but fails the check ends it with 1.
  if (!image && image.error().missing) {
    log_line("Starting installer.");
    log_line("Could not start installer '" + installer.string() + "': " + image.error().text);
    launch_updated_app_if_needed(app, baseline);
    return 0;
  }
  if (!image) {
    log_line(image.error().text);
    log_line("Update package failed verification; nothing was run.");
    launch_updated_app_if_needed(app, baseline);
    return 1;
  }

  process::Command command;
  command.program = installer;
  // The child runs from this descriptor, so `image` must stay open until start returns; `program`
  // then only supplies argv[0].
  command.image = image->get();
  command.environment = child_environment(true);
  log_line("Starting installer.");
  const auto child = process::start(command);
  *image = process::Fd();
  if (!child) {
    log_line("Could not start installer '" + installer.string() + "': " + child.error());
    launch_updated_app_if_needed(app, baseline);
    return 0;
  }
  const auto status = process::wait(*child);
  if (!status) {
    log_line("Could not wait for installer: " + status.error());
    log_line("Update installation failed; the downloaded package was kept for diagnostics.");
    launch_updated_app_if_needed(app, baseline);
    return 1;
  }
  log_line("Installer process exited with status " + process::describe_wait_status(*status) + ".");
  // WEXITSTATUS has a meaning only when WIFEXITED holds, so the order matters. An installer ended
  // by a signal counts as failed.
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    log_line("Update installation failed; the downloaded package was kept for diagnostics.");
    launch_updated_app_if_needed(app, baseline);
    return 1;
  }

  // The wait comes first so that the launch does not pick up a file the installer's work is still
  // replacing.
  wait_for_settled_app(app);
  launch_updated_app_if_needed(app, baseline);
  clean_update_cache(installer);
  notify();
  log_line("Updater finished.");
  return 0;
}

} // namespace updater
