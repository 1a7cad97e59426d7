// One running-game scan over a /proc look-alike of 1,000 processes beside one of 10, three of
// them games each time (two native, one through Wine): the scan should grow with the process
// count, not with the games or the caches. Steady state: the detector comes back from the last
// scan, as it does every few seconds in the program. Aim: at most 50 times the small scan, and
// under 50 ms for the large one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "game_activity/detector.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;
using game_activity::Detector;
using game_activity::ScanSources;
using namespace std::string_literals;

void write_file(const fs::path &path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string stat_line(uint32_t pid, uint64_t start) {
  std::string line = std::to_string(pid) + " (proc) S";
  for (int field = 4; field <= 21; ++field)
    line += " 0";
  return line + " " + std::to_string(start) + " 0 0 0\n";
}

void add(const fs::path &root, uint32_t pid, const std::string &exe, std::string_view cmdline) {
  const fs::path folder = root / std::to_string(pid);
  fs::create_directories(folder);
  fs::create_symlink(exe, folder / "exe");
  write_file(folder / "cmdline", cmdline);
  write_file(folder / "stat", stat_line(pid, 1000 + pid));
}

// A /proc of `count` processes: three games, the rest programs in folders of their own.
fs::path make_proc(const fs::path &base, int count) {
  const fs::path root = base / ("proc-" + std::to_string(count));
  if (fs::exists(root)) return root; // the benchmark runs more than once
  fs::create_directories(root / "self");
  write_file(root / "uptime", "86400.00 100000.00\n");
  add(root, 100, "/s/Counter-Strike Global Offensive/game/bin/linuxsteamrt64/cs2", "cs2");
  add(root, 101, "/s/ELDEN RING/Game/eldenring.exe", "eldenring.exe");
  add(root, 102, "/usr/lib/wine/wine64-preloader",
      "Z:\\g\\Cyberpunk 2077\\bin\\x64\\Cyberpunk2077.exe\0"s);
  for (int i = 3; i < count; ++i) {
    const std::string exe = "/usr/lib/app-" + std::to_string(i) + "/bin/app" + std::to_string(i);
    add(root, static_cast<uint32_t>(100 + i), exe, exe);
  }
  return root;
}

fs::path bench_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "velmora-game-scan.XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

void scan(benchmark::State &state, int count) {
  const fs::path root = make_proc(bench_folder(), count);
  ScanSources sources;
  sources.proc_root = root;
  const auto start = std::chrono::steady_clock::now();
  sources.now = [start] { return start; };
  sources.registry = [] { return game_activity::registry::Registry{}; };
  Detector detector;
  std::size_t games = 0;
  for (auto _ : state) {
    auto result = Detector::scan(std::move(detector), std::nullopt, {}, sources);
    games = result.games ? result.games->size() : 0;
    detector = std::move(result.detector);
    benchmark::DoNotOptimize(result.candidates.data());
  }
  if (games != 3) state.SkipWithError("expected three games");
  state.counters["processes"] = count;
}

void BM_ScanOf1000Processes(benchmark::State &state) { scan(state, 1000); }
void BM_ScanOf10Processes(benchmark::State &state) { scan(state, 10); }
BENCHMARK(BM_ScanOf1000Processes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanOf10Processes)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_ScanOf1000Processes", "BM_ScanOf10Processes", "50");
  velmora::bench::RatioReporter::print_load();
  std::error_code error;
  fs::remove_all(bench_folder(), error);
  benchmark::Shutdown();
}
