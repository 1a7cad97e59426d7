/*
 * Scans the process list for games and for programs worth proposing, and runs that scan on
 * detached threads. A scan trims the detector's caches, puts the foreground process first,
 * identifies the processes and merges those of one game into one entry. The detector is moved in,
 * changed and moved out with the result, so whoever takes the result must put it back for the
 * caches to count. start_scan does this once; start_scan_cycle can repeat it, with the detector
 * going round in its loop, until a result differs from what was last seen.
 */
#include "game_activity/detector.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <unistd.h>

#include "game_activity/catalog.hpp"
#include "game_activity/platform.hpp"
#include "game_activity/proposal_widget.hpp"

namespace game_activity {
namespace {

using client_core::game_activity::GameState;
using Game = client_core::game_activity::catalog::Game;

bool is_java(const std::filesystem::path &exe) {
  const std::string name = catalog::executable(exe);
  return name == "java" || name == "java.exe" || name == "javaw.exe";
}

Game catalog_game(const CustomGame &entry) {
  return Game{entry.id, entry.name, entry.automatic, entry.platform};
}

// Folds the processes of one game into one entry. The first process decides exe, state and
// platform; later ones add their pid and can only lengthen the running time. Since scan passes the
// foreground process first, pid 50 in front with 10 s and pid 20 behind with 90 s give pids 50 and
// 20, state foreground and 90 s.
void record(std::map<std::string, DetectedGame> &games, const Game &game,
            const platform::Process &process, std::optional<std::chrono::nanoseconds> running_for,
            GameState state) {
  auto it = games.find(game.id);
  if (it == games.end()) {
    games.emplace(game.id, DetectedGame{game, {process.pid}, process.exe, running_for, state});
    return;
  }
  DetectedGame &entry = it->second;
  entry.pids.push_back(process.pid);
  if (running_for && (!entry.running_for || *running_for > *entry.running_for))
    entry.running_for = running_for;
}

} // namespace

ScanResult Detector::scan(Detector detector, std::optional<uint32_t> foreground,
                          std::vector<CustomGame> catalog) {
  return scan(std::move(detector), foreground, std::move(catalog), ScanSources{});
}

ScanResult Detector::scan(Detector detector, std::optional<uint32_t> foreground,
                          std::vector<CustomGame> catalog, const ScanSources &sources) {
  // Only games need their age: stat lines are read for them alone.
  auto listed = platform::processes(sources.proc_root, platform::Listing::without_ages);
  // No list is not the same as an empty list: the receiver can keep the games it knew, and the
  // detector goes back untouched.
  if (!listed) return ScanResult{std::move(detector), {}, std::nullopt};
  std::vector<platform::Process> &processes = *listed;
  const Instant start = sources.now ? sources.now() : std::chrono::steady_clock::now();
  const uint32_t own_pid = sources.own_pid.value_or(static_cast<uint32_t>(::getpid()));

  // Caches only keep what still runs.
  std::unordered_set<std::string> running;
  // These pointers refer to places in processes, so the map may be used only until the sort below
  // moves the elements.
  std::unordered_map<uint32_t, const platform::Process *> by_pid;
  running.reserve(processes.size());
  by_pid.reserve(processes.size());
  for (const platform::Process &process : processes) {
    running.insert(path_key(process.exe.native()));
    by_pid.emplace(process.pid, &process);
  }
  std::erase_if(detector.path_cache,
                [&](const auto &item) { return !running.contains(item.first); });
  // The path is compared as well as the pid, because the system can give the pid of an ended
  // process to a new one.
  std::erase_if(detector.java_cache, [&](const auto &item) {
    const auto process = by_pid.find(item.first);
    return start - item.second.checked_at >= java_check_lifetime || process == by_pid.end() ||
           !same_path(process->second->exe.native(), item.second.exe.native());
  });

  // A detector that was never refreshed reads both sources at once. path_cache is left alone here,
  // so a program already named keeps its game while it runs.
  if (!detector.refreshed_at || std::chrono::duration_cast<std::chrono::seconds>(
                                    start - *detector.refreshed_at) >= launcher_refresh) {
    detector.launchers = launchers::Launchers::read();
    detector.registry = sources.registry ? sources.registry() : registry::Registry::cached();
    detector.refreshed_at = start;
  }

  std::unordered_map<std::string, const CustomGame *> own_games;
  for (const CustomGame &entry : catalog)
    own_games.insert_or_assign(path_key(entry.executable.native()), &entry);

  // A pid compared with an empty optional is unequal, so without a foreground process the order is
  // simply by pid. With foreground 40, the pids 12, 40 and 7 become 40, 7, 12. The Java limit and
  // record rely on this order.
  std::sort(processes.begin(), processes.end(), [&](const auto &a, const auto &b) {
    const bool a_later = a.pid != foreground;
    const bool b_later = b.pid != foreground;
    return a_later != b_later ? b_later : a.pid < b.pid;
  });

  ScanResult result;
  std::map<std::string, DetectedGame> games;
  std::optional<platform::Ages> ages;
  const auto age_of = [&](const platform::Process &process) {
    if (!ages) ages = platform::Ages::read(sources.proc_root);
    return ages->of(process.pid);
  };
  int java_checks = 0;
  for (const platform::Process &process : processes) {
    const std::string key = path_key(process.exe.native());
    const auto own = own_games.find(key);
    const bool in_catalog = own != own_games.end();
    const bool behind = foreground && process.pid != *foreground;
    std::optional<Game> game;
    if (in_catalog) {
      game = catalog_game(*own->second);
    } else if (is_java(process.exe)) {
      // The cached answer may be that this is no game, which spares reading the same command line
      // again.
      if (const auto cached = detector.java_cache.find(process.pid);
          cached != detector.java_cache.end()) {
        game = cached->second.game;
      } else if (java_checks < java_checks_per_scan) {
        // Processes over the limit stay without a game and without a cache entry, so a later scan
        // takes them up: five new ones need three scans while the cached answers last.
        ++java_checks;
        game = catalog::identify_java(platform::java_command(process.pid, sources.proc_root));
        detector.java_cache.insert_or_assign(process.pid, JavaCheck{process.exe, start, game});
      }
    } else {
      game = catalog::identify(process.exe, detector.registry);
      // The cache is asked only if the catalog has no answer. It also keeps naming a game that has
      // gone behind, for which the launcher files are not read.
      const auto known = game ? detector.path_cache.end() : detector.path_cache.find(key);
      if (known != detector.path_cache.end()) {
        game = known->second;
      } else if (!game && !behind) {
        // Launcher files are read only for the process in front (or all without a front one).
        game = detector.launchers.exact_game(process.exe);
        if (game) detector.path_cache.insert_or_assign(key, *game);
      }
    }

    if (behind) {
      if (game) record(games, *game, process, age_of(process), GameState::background);
      continue;
    }
    if (process.pid != own_pid && !in_catalog) {
      if (auto candidate = detector.launchers.candidate(process.exe)) {
        // A recognised game can still be proposed. It then carries the identified name, and the
        // launcher's platform stays if the identification brought none.
        if (game) {
          candidate->name = game->name;
          if (game->platform) candidate->platform = game->platform;
        }
        result.candidates.push_back(std::move(*candidate));
      }
    }
    if (game)
      record(games, *game, process, age_of(process),
             foreground ? GameState::foreground : GameState::running);
  }

  result.games.emplace();
  result.games->reserve(games.size());
  for (auto &item : games)
    result.games->push_back(std::move(item.second));
  result.detector = std::move(detector);
  return result;
}

bool start_scan(common::channel::Sender<ScanResult> results, Detector detector,
                std::vector<CustomGame> catalog, std::function<void()> repaint) {
  // std::thread throws system_error when no thread can be started. The detector has been moved by
  // then and is lost with the failed start.
  try {
    std::thread([results = std::move(results), detector = std::move(detector),
                 catalog = std::move(catalog), repaint = std::move(repaint)]() mutable {
      const auto foreground = platform::foreground();
      // A closed receiver drops the result, detector and all.
      (void)results.send(Detector::scan(std::move(detector), foreground, std::move(catalog)));
      if (repaint) repaint();
    }).detach();
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

bool ScanSeen::same_as(const ScanResult &result) const {
  if (result.candidates != candidates || result.games.has_value() != games.has_value())
    return false;
  if (!games) return true;
  return std::ranges::equal(
      *games, *result.games, [](const DetectedGame &a, const DetectedGame &b) {
        return a.game == b.game && a.pids == b.pids && a.exe == b.exe && a.state == b.state;
      });
}

bool start_scan_cycle(common::channel::Sender<ScanResult> results, Detector detector,
                      std::vector<CustomGame> catalog, std::optional<ScanSeen> seen,
                      std::chrono::nanoseconds interval, std::function<void()> repaint) {
  try {
    std::thread([results = std::move(results), detector = std::move(detector),
                 catalog = std::move(catalog), seen = std::move(seen), interval,
                 repaint = std::move(repaint)]() mutable {
      // Scans start `interval` apart however long each one took.
      auto next = std::chrono::steady_clock::now();
      if (seen) next += interval;
      for (;;) {
        std::this_thread::sleep_until(next);
        if (!results.connected()) return;
        // Counted from the planned time, not from now: with an interval of 5 s and scans of 1 s,
        // the starts fall 5 s apart. After a scan that overran, the next sleep ends at once.
        next += interval;
        // The catalog is copied because the loop needs it again, while the detector is moved out
        // and comes back below.
        ScanResult result = Detector::scan(std::move(detector), platform::foreground(), catalog);
        if (seen && seen->same_as(result)) {
          detector = std::move(result.detector);
          continue;
        }
        // A closed receiver drops the result, detector and all.
        (void)results.send(std::move(result));
        if (repaint) repaint();
        return;
      }
    }).detach();
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

} // namespace game_activity
