// The call's capture processing over 60 s of 48 kHz stereo (echo cancellation with the played
// audio as its far end, moderate noise suppression, adaptive digital gain) beside the same audio
// and settings through GStreamer's webrtcdsp, which is built on the same library. No desktop
// sound is shared in this call, so the loopback module is idle and does not take the far end. Aim: at most 1.2 times its process CPU time; the figures
// are for one 60 s run.
#include <benchmark/benchmark.h>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "native/audio_processing.hpp"
#include "native/peer_connection.hpp"
#include "ratio_reporter.hpp"

namespace {

constexpr std::size_t chunk = 960;   // 10 ms of 48 kHz stereo
constexpr std::size_t chunks = 6000; // 60 s

struct Audio {
  std::vector<int16_t> played;
  std::vector<int16_t> captured;
};

// Speech-like noise played out, and a microphone that hears it 40 ms later under its own voice.
const Audio &audio() {
  static const Audio made = [] {
    Audio out;
    out.played.resize(chunk * chunks);
    out.captured.resize(chunk * chunks);
    std::mt19937 random(3);
    std::normal_distribution<double> white(0.0, 1.0);
    double far = 0;
    double near = 0;
    constexpr std::size_t delay = 48000 * 2 * 40 / 1000;
    for (std::size_t i = 0; i < out.played.size(); ++i) {
      far = 0.95 * far + 0.05 * white(random) * 8000;
      near = 0.9 * near + 0.1 * white(random) * 2000;
      out.played[i] = static_cast<int16_t>(std::clamp(far, -32000.0, 32000.0));
      const double echo = i >= delay ? out.played[i - delay] * 0.5 : 0.0;
      out.captured[i] = static_cast<int16_t>(std::clamp(echo + near, -32000.0, 32000.0));
    }
    return out;
  }();
  return made;
}

void BM_CallCaptureProcessing(benchmark::State &state) {
  const Audio &input = audio();
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  factory->configure_capture(true, 2, true, 1.0);
  std::vector<int16_t> capture(chunk);
  for (auto _ : state) {
    for (std::size_t i = 0; i < chunks; ++i) {
      factory->call_processing()->ProcessReverseStream(input.played.data() + i * chunk, chunk / 2,
                                                       48000, 2);
      std::memcpy(capture.data(), input.captured.data() + i * chunk, chunk * sizeof(int16_t));
      factory->call_processing()->ProcessStream(capture.data(), chunk / 2, 48000, 2);
    }
    benchmark::DoNotOptimize(capture.data());
  }
}

GstBuffer *buffer_of(const int16_t *samples, std::size_t index) {
  GstBuffer *buffer = gst_buffer_new_memdup(samples, chunk * sizeof(int16_t));
  GST_BUFFER_PTS(buffer) = index * 10 * GST_MSECOND;
  GST_BUFFER_DURATION(buffer) = 10 * GST_MSECOND;
  return buffer;
}

void BM_WebrtcdspReference(benchmark::State &state) {
  gst_init(nullptr, nullptr);
  const Audio &input = audio();
  const char *caps = "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved";
  const std::string description =
      std::string("appsrc name=far format=time caps=") + caps +
      " ! webrtcechoprobe name=probe ! fakesink sync=false appsrc name=near format=time caps=" +
      caps +
      " ! webrtcdsp probe=probe echo-cancel=true extended-filter=true delay-agnostic=true "
      "noise-suppression=true noise-suppression-level=moderate gain-control=true "
      "gain-control-mode=adaptive-digital target-level-dbfs=6 compression-gain-db=18 "
      "limiter=true high-pass-filter=false experimental-agc=false voice-detection=false "
      "! fakesink sync=false";
  for (auto _ : state) {
    state.PauseTiming();
    GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (pipeline == nullptr) {
      state.SkipWithError("webrtcdsp is not available");
      return;
    }
    GstElement *far = gst_bin_get_by_name(GST_BIN(pipeline), "far");
    GstElement *near = gst_bin_get_by_name(GST_BIN(pipeline), "near");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    state.ResumeTiming();
    for (std::size_t i = 0; i < chunks; ++i) {
      gst_app_src_push_buffer(GST_APP_SRC(far), buffer_of(input.played.data() + i * chunk, i));
      gst_app_src_push_buffer(GST_APP_SRC(near), buffer_of(input.captured.data() + i * chunk, i));
    }
    gst_app_src_end_of_stream(GST_APP_SRC(far));
    gst_app_src_end_of_stream(GST_APP_SRC(near));
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *end = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    state.PauseTiming();
    if (end != nullptr) {
      gst_message_unref(end);
    }
    gst_object_unref(bus);
    gst_object_unref(far);
    gst_object_unref(near);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    state.ResumeTiming();
  }
}

// Process CPU time: webrtcdsp works on its streaming threads.
BENCHMARK(BM_CallCaptureProcessing)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_WebrtcdspReference)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_CallCaptureProcessing/iterations:3/process_time",
                       "BM_WebrtcdspReference/iterations:3/process_time", "1.20");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
