// Voice notes: the waveform bars of a five-minute note beside ffmpeg decoding the same file to
// 16 kHz mono floats (aim: at most twice its time), and the caller's wait in `finish` for a 30 s
// note beside a 1 s one (aim: at most 1.5 times). The notes are recorded from a private
// PulseAudio server whose default microphone is the monitor of a null sink that a live 440 Hz
// tone plays into (the server's own sine source hands out its tone in blocks of up to two
// seconds, which the wait would measure instead); only the `finish` call is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "client_core/child_process.hpp"
#include "client_core/voice.hpp"
#include "support/pulse_server.hpp"

namespace {

using namespace client_core::voice;

const std::filesystem::path &bench_folder() {
  static const std::filesystem::path folder = [] {
    std::string name = (std::filesystem::temp_directory_path() / "velmora-voice-bench-XXXXXX");
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return std::filesystem::path(name);
  }();
  return folder;
}

// A five-minute Opus note, made once.
const std::filesystem::path &five_minute_note() {
  static const std::filesystem::path note = [] {
    const auto file = bench_folder() / "note.ogg";
    const std::string command = "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=300 "
                                "-c:a libopus -ac 1 -ar 48000 -y '" +
                                file.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    return file;
  }();
  return note;
}

void BM_WaveformBarsFiveMinutes(benchmark::State &state) {
  const auto &note = five_minute_note();
  for (auto _ : state) {
    auto bars = VoicePipeline::waveform_file(note, 64);
    if (!bars) {
      state.SkipWithError(bars.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(bars->data());
  }
}
BENCHMARK(BM_WaveformBarsFiveMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: ffmpeg decoding the same note to the same samples.
void BM_FfmpegDecodeFiveMinutesReference(benchmark::State &state) {
  const std::string command = "ffmpeg -v error -i '" + five_minute_note().string() +
                              "' -f f32le -ac 1 -ar 16000 -y /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
}
BENCHMARK(BM_FfmpegDecodeFiveMinutesReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// The wait in `finish` for a note of state.range(0) seconds.
void BM_FinishWait(benchmark::State &state) {
  static velmora::testing::PulseServer pulse(
      bench_folder() / "pulse", {"module-null-sink sink_name=vmic"});
  namespace cp = client_core::child_process;
  static std::optional<cp::Child> tone = [] {
    std::optional<cp::Child> child;
    if (!pulse.ready()) return child;
    auto started = cp::spawn_from_path({"gst-launch-1.0", "-q", "audiotestsrc", "is-live=true",
                                        "wave=sine", "freq=440", "volume=0.5", "!", "pulsesink",
                                        "device=vmic"},
                                       {});
    auto chosen = cp::run_captured({"pactl", "set-default-source", "vmic.monitor"}, {}, 0, 4096);
    if (started && chosen && chosen->exit.success()) child.emplace(std::move(*started));
    return child;
  }();
  if (!pulse.ready() || !tone) {
    state.SkipWithError("no sound server");
    return;
  }
  const auto length = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    auto recorder = VoiceRecorder::start(VoiceAudioConfig{});
    if (!recorder) {
      state.SkipWithError(recorder.error().c_str());
      break;
    }
    // The server's stream starts a moment after the pipeline: count from the first sound.
    while ((*recorder)->level() == 0.0F)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto from = (*recorder)->elapsed();
    while ((*recorder)->elapsed() - from < length)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto begin = std::chrono::steady_clock::now();
    auto done = (*recorder)->finish();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
    std::filesystem::remove(done->path);
  }
}
BENCHMARK(BM_FinishWait)
    ->Arg(1)
    ->Arg(30)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_folder());
  return 0;
}
