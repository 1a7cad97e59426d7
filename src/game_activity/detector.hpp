// The running-game scan: which of the user's processes are games, and which running programs look
// like games the user could add.
//
// A `Detector` is the scan's memory from one run to the next. It moves into a short-lived scan
// thread and comes back inside the `ScanResult`, so nothing is shared or locked; whoever starts a
// scan holds a fresh detector meanwhile, and a lost result only means the caches start over.
//
// Cache lifetimes:
// - `launchers` and `registry` are renewed on the first scan 60 s after the last renewal, so new
//   installs and a new registry are seen within a minute;
// - a Java process's identification is reused for less than 40 s while the same pid runs the same
//   program; at most two Java command lines are read per scan;
// - a `path_cache` entry lives while some process runs that program.
//
// Hidden games are not applied here: the state that picks the game to show filters them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "game_activity/launchers.hpp"
#include "game_activity/preferences.hpp"
#include "game_activity/registry.hpp"
#include "records/game_activity.hpp"

namespace game_activity {

inline constexpr std::chrono::seconds java_check_lifetime{40};
inline constexpr std::chrono::seconds launcher_refresh{60};
inline constexpr int java_checks_per_scan = 2;

struct DetectedGame {
  client_core::game_activity::catalog::Game game;
  std::vector<uint32_t> pids;                          // in scan order
  std::filesystem::path exe;                           // of the first process
  std::optional<std::chrono::nanoseconds> running_for; // the longest
  client_core::game_activity::GameState state = client_core::game_activity::GameState::running;

  bool operator==(const DetectedGame &) const = default;
};

struct JavaCheck {
  std::filesystem::path exe;
  Instant checked_at;
  std::optional<client_core::game_activity::catalog::Game> game;
};

// Where a scan reads from; tests give their own /proc folder, clock, registry and process id.
struct ScanSources {
  std::filesystem::path proc_root = "/proc";
  std::function<Instant()> now;                 // the monotonic clock when empty
  std::function<registry::Registry()> registry; // `Registry::cached` when empty
  std::optional<uint32_t> own_pid;              // this process when empty
};

struct ScanResult;

class Detector {
public:
  // One scan; the catalog is the user's own, copied for the scan.
  static ScanResult scan(Detector detector, std::optional<uint32_t> foreground,
                         std::vector<CustomGame> catalog);
  static ScanResult scan(Detector detector, std::optional<uint32_t> foreground,
                         std::vector<CustomGame> catalog, const ScanSources &sources);

  registry::Registry registry;
  std::optional<Instant> refreshed_at;
  std::map<uint32_t, JavaCheck> java_cache;
  launchers::Launchers launchers;
  // Games the launcher files named, by executable (`path_key`).
  std::map<std::string, client_core::game_activity::catalog::Game> path_cache;
};

struct ScanResult {
  Detector detector;
  std::vector<Candidate> candidates; // in scan order, repeats possible
  // By ascending game id; none when the process list could not be read.
  std::optional<std::vector<DetectedGame>> games;
};

// The scan thread: reads the foreground process, scans, sends the result into `results` (dropped
// with its detector when the receiver is gone) and calls `repaint`. False when no thread could
// be started.
bool start_scan(common::channel::Sender<ScanResult> results, Detector detector,
                std::vector<CustomGame> catalog, std::function<void()> repaint);

// What the window last took from a scan, for a scan cycle to compare its results with.
struct ScanSeen {
  std::optional<std::vector<DetectedGame>> games;
  std::vector<Candidate> candidates;

  // Whether `result` draws nothing new: the same games with the same processes and states (the
  // time they have run aside) and the same proposals.
  bool same_as(const ScanResult &result) const;
};

// The scan cycle: without `seen`, one scan at once; with it, a scan every `interval` (the first
// after one) for as long as each result is the same as `seen`. The first result that differs is
// sent into `results`, `repaint` is called and the cycle ends, so an unchanged scan costs the
// window no frame. A cycle whose receiver is gone ends at its next look, sending nothing. False
// when no thread could be started.
bool start_scan_cycle(common::channel::Sender<ScanResult> results, Detector detector,
                      std::vector<CustomGame> catalog, std::optional<ScanSeen> seen,
                      std::chrono::nanoseconds interval, std::function<void()> repaint);

} // namespace game_activity
