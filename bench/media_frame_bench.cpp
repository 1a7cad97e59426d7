// Taking a 1920×1080 RGBA frame from a player's frame slot (the sample as GStreamer hands it,
// its caps read, its buffer mapped and copied row by row) beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <gst/gst.h>

#include "client_core/media_player.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace mp = media_player;

// Times a frame's trip through a VideoFrames slot against a memcpy of equal size, then prints the
// ratio of the two. Both benchmarks are registered under explicit names, which main() uses to look
// them up once the run is over.
constexpr int width = 1920;
constexpr int height = 1080;
// 8,294,400 bytes, at four per RGBA pixel.
constexpr std::size_t bytes = std::size_t{width} * height * 4;

// The sample takes its own references to the buffer and caps, so one pair serves every pass and
// the benchmark still releases its own at the end.
GstSample *full_hd_sample(GstBuffer *buffer, GstCaps *caps) {
  return gst_sample_new(buffer, caps, nullptr, nullptr);
}

void BM_TakeLatestFrame(benchmark::State &state) {
  (void)mp::initialize_gstreamer();
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  gst_buffer_memset(buffer, 0, 0x5a, bytes);
  GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width",
                                      G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
  mp::VideoFrames frames;
  for (auto _ : state) {
    mp::store_video_frame(frames, full_hd_sample(buffer, caps));
    auto frame = frames.take();
    benchmark::DoNotOptimize(frame);
  }
  gst_caps_unref(caps);
  gst_buffer_unref(buffer);
}
BENCHMARK(BM_TakeLatestFrame)->Name("take_latest_frame")->Unit(benchmark::kMicrosecond);

void BM_PlainCopy(benchmark::State &state) {
  std::vector<uint8_t> source(bytes, 0x5a);
  for (auto _ : state) {
    // Created inside the loop, so allocating and zero-filling the vector count towards the plain
    // copy.
    std::vector<uint8_t> copy(bytes);
    std::memcpy(copy.data(), source.data(), bytes);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_PlainCopy)->Name("plain_copy")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("take_latest_frame", "plain_copy", "1.30");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
