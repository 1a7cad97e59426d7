// Speech-to-text through the worker child beside the same recognition in this process, both with
// the stand-in whisper.cpp library (no real model exists here): what the child costs is its start,
// the two exchange files and the result's reading. This executable is the child, as the
// program's own is. Aim: the child's round trip under 100 ms more than the call in process.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client_core/voice.hpp"
#include "ratio_reporter.hpp"

namespace {

// The console report, keeping each benchmark's wall time for the difference printed after it.
class DifferenceReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Iteration)
        wall_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_difference(const std::string &slow, const std::string &fast, double aim_ms) const {
    const auto s = wall_.find(slow), f = wall_.find(fast);
    if (s == wall_.end() || f == wall_.end()) return;
    std::printf("%s %.1f ms beside %.1f ms in process: %.1f ms more (aim < %.0f ms)\n",
                slow.c_str(), s->second, f->second, s->second - f->second, aim_ms);
  }

private:
  std::map<std::string, double> wall_; // in the benchmarks' unit, milliseconds
};

namespace fs = std::filesystem;
using client_core::voice::VoicePipeline;

fs::path folder() {
  static const fs::path made = [] {
    const fs::path path =
        fs::temp_directory_path() / ("velmora-transcription-bench-" + std::to_string(::getpid()));
    fs::create_directories(path);
    return path;
  }();
  return made;
}

fs::path model() {
  static const fs::path path = [] {
    const fs::path file = folder() / "ggml-base.bin";
    std::ofstream(file) << R"({"segments":[" See you at eight."],"language":"en"})";
    return file;
  }();
  return path;
}

// Five seconds of a tone, as a short voice note.
const std::vector<float> &note() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(5 * 16000);
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.12));
    return s;
  }();
  return samples;
}

void BM_TranscribeInAChild(benchmark::State &state) {
  for (auto _ : state) {
    auto got = VoicePipeline::transcribe_pcm_isolated(note(), model(), std::nullopt);
    if (!got) state.SkipWithError(got.error().c_str());
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_TranscribeInAChild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_TranscribeInProcess(benchmark::State &state) {
  for (auto _ : state) {
    auto got = VoicePipeline::transcribe_pcm(note(), model(), std::nullopt);
    if (!got) state.SkipWithError(got.error().c_str());
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_TranscribeInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (VoicePipeline::run_transcription_worker_from_args(args)) return 0;
  // The children find the library on their path; this process loads it by its file first.
  ::setenv("LD_LIBRARY_PATH", FAKE_WHISPER_DIR, 1);
  if (::dlopen(FAKE_WHISPER_DIR "/libwhisper.so.1", RTLD_NOW) == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  DifferenceReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_difference("BM_TranscribeInAChild/min_time:2.000/real_time",
                            "BM_TranscribeInProcess/min_time:2.000/real_time", 100.0);
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(folder(), ignored);
  return 0;
}
