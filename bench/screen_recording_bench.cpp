// The CPU a screen recording costs: three seconds of a live 1280 × 800 picture with sound through
// the recorder (VP8 and Opus into a WebM file), beside the same sources and conversions into fake
// sinks without encoding. CPU time is the whole process's, over the wall time: the cores used.
#include "ratio_reporter.hpp"
#include "screen_recording/screen_recording.hpp"

#include <gst/gst.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto length = 3s;
// A live source produces frames at the pace of the clock, so three seconds yield about 90 frames
// however fast the machine is. The text has no sink, so that more elements can be appended.
constexpr const char *video =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=1280,height=800,framerate=30/1";
constexpr const char *audio = "audiotestsrc is-live=true";

// CPU seconds of the whole process per wall second, the last run of each.
double recording_cores = 0;
double reference_cores = 0;

// This clock adds up all threads of the process, so it can advance faster than the wall clock.
double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Measures one iteration's cores and puts them in the counter and in `cores`.
class CoreMeter {
public:
  CoreMeter() : cpu_(process_cpu_seconds()), wall_(std::chrono::steady_clock::now()) {}
  // Measures from construction up to the call, so a later call covers more work. Six CPU seconds
  // over three wall seconds give 2.0 cores.
  double cores() const {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    return wall > 0 ? (process_cpu_seconds() - cpu_) / wall : 0;
  }

private:
  double cpu_;
  std::chrono::steady_clock::time_point wall_;
};

void BM_Recording(benchmark::State &state) {
  const auto folder = std::filesystem::temp_directory_path() / "velmora-recording-bench";
  for (auto _ : state) {
    // Started before the recorder, so starting up and finishing the file count as well as the
    // three seconds of recording.
    const CoreMeter meter;
    auto recorder = screen_recording::Recorder::spawn(
        folder, {}, [](auto &) -> screen_recording::SourcesResult {
          return std::optional<screen_recording::Sources>(
              screen_recording::Sources{std::nullopt, video, audio});
        });
    if (!recorder) {
      state.SkipWithError(recorder.error().c_str());
      return;
    }
    std::this_thread::sleep_for(length);
    (void)recorder->send(screen_recording::Command::Stop);
    // Other updates are read and dropped until the finished one comes. A disconnected channel also
    // ends the wait, as nothing can follow it.
    for (;;) {
      auto update = recorder->try_update();
      if (update && std::holds_alternative<screen_recording::Update::Finished>(*update)) {
        const auto &outcome = std::get<screen_recording::Update::Finished>(*update).outcome;
        // Both a failed outcome and one that holds no value count as nothing saved.
        if (!outcome || !*outcome) state.SkipWithError("nothing was saved");
        break;
      }
      if (!update && update.error() == common::channel::TryRecvError::disconnected) break;
      // The pause matters for the figure too: a busy loop here would add its own CPU time to the
      // process's.
      std::this_thread::sleep_for(5ms);
    }
    recording_cores = meter.cores();
  }
  state.counters["cores"] = recording_cores;
  std::filesystem::remove_all(folder);
}

void BM_WithoutEncoding(benchmark::State &state) {
  gst_init(nullptr, nullptr);
  // The leaky queue holds three frames and drops the oldest when conversion falls behind. With
  // sync=false the sinks take buffers as they arrive, leaving the pace to the live sources.
  const std::string text =
      std::string(video) +
      " ! queue max-size-buffers=3 max-size-time=0 max-size-bytes=0 leaky=downstream ! videorate "
      "! videoconvert ! videoscale ! video/x-raw,format=I420,framerate=24/1,width=[2,1920],"
      "height=[2,1080],pixel-aspect-ratio=1/1 ! fakesink sync=false " +
      audio +
      " ! queue ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=2 ! "
      "fakesink sync=false";
  for (auto _ : state) {
    const CoreMeter meter;
    GstElement *pipeline = gst_parse_launch(text.c_str(), nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(length);
    // GStreamer requires the NULL state before the last reference goes; it also stops the
    // streaming threads. The meter is read afterwards, so teardown is counted here as well.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    reference_cores = meter.cores();
  }
  state.counters["cores"] = reference_cores;
}

// Process CPU time is measured because the media work runs on threads other than the benchmark's
// own.
BENCHMARK(BM_Recording)
    ->Iterations(2)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WithoutEncoding)
    ->Iterations(2)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The figures come from the two globals, each holding its last iteration. The names the reporter
  // stores carry suffixes for options such as the iteration count. The ratio is 0 when the
  // reference did not run.
  std::printf("recording 1280x800: %.2f cores beside %.2f without encoding (ratio %.2f; aim: the "
              "recording keeps real time on 2 cores)\n",
              recording_cores, reference_cores,
              reference_cores > 0 ? recording_cores / reference_cores : 0.0);
  velmora::bench::RatioReporter::print_load();
  return 0;
}
