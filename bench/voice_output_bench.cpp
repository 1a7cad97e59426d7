// 3840×2160 screen frames through the call worker's event output (queue, frame store, writer
// thread, header line, pixels from the event's own array) to a socket pair emptied by a drain
// thread, beside writing the same bytes to the same kind of socket pair by hand. Each frame is
// waited for, so none is coalesced away: the figure is the output's cost per frame. "load" is the
// processor time of the whole process per second of wall time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/output.hpp"

namespace {

namespace mp = media_protocol;
namespace me = media_protocol::media_event;
using engine::output::MediaOutput;
using engine::output::UniqueFd;

// At four bytes a pixel one frame is 33,177,600 bytes.
constexpr uint32_t width = 3840;
constexpr uint32_t height = 2160;

me::StreamPixels sample_frame() {
  me::StreamPixels frame{42, "screen-1", width, height, {}};
  frame.pixels.resize(std::size_t{width} * height);
  // Gives neighbouring pixels different values and sets the top byte of each to 0xff: pixel 0 is
  // 0xff000000, pixel 1 is 0xff3779b1.
  for (std::size_t i = 0; i < frame.pixels.size(); ++i)
    frame.pixels[i] = static_cast<uint32_t>(i * 2654435761U) | 0xff000000U;
  return frame;
}

// The event's JSON and its newline. The drain's record size is computed from this, so it must
// match byte for byte what the output writes ahead of the pixels, or the record count drifts.
std::string header_line(const me::StreamPixels &frame) {
  std::string header;
  mp::MediaEvent{frame}.append_json(header);
  return header + "\n";
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A socket pair whose reading end a thread empties, counting whole records of `record` bytes.
class Drain {
public:
  // The thread starts last, once both descriptors are in place, because run reads from read_end_
  // at once.
  explicit Drain(std::size_t record) : record_(record) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    read_end_ = UniqueFd(ends[0]);
    write_end_ = UniqueFd(ends[1]);
    reader_ = std::thread([this] { run(); });
  }
  // The shutdown makes a blocked read return, which ends run. Without it the join would hang
  // whenever a write end is still open, as it is in the raw benchmark.
  ~Drain() {
    ::shutdown(read_end_.get(), SHUT_RDWR);
    reader_.join();
  }
  // Hands the descriptor over, after which write_fd must not be used on this object. The raw
  // benchmark never calls this and writes through write_fd.
  UniqueFd take_write_end() { return std::move(write_end_); }
  int write_fd() const { return write_end_.get(); }
  // Blocks until at least this many whole records have arrived. The atomic wait sleeps only while
  // the value still equals seen, so a record counted between the load and the wait is not missed.
  void wait_for(uint64_t records) const {
    for (uint64_t seen = records_.load(); seen < records; seen = records_.load())
      records_.wait(seen);
  }

private:
  void run() {
    std::vector<char> buffer(1 << 20);
    uint64_t bytes = 0;
    while (true) {
      const ssize_t n = ::read(read_end_.get(), buffer.data(), buffer.size());
      if (n <= 0) break;
      bytes += static_cast<uint64_t>(n);
      // Wakes the waiter only when a record is completed. With 100-byte records, two reads of 60
      // bytes publish nothing and then 1; the 20 bytes left over count towards the next record.
      if (bytes / record_ != records_.load()) {
        records_.store(bytes / record_);
        records_.notify_all();
      }
    }
    // After end of stream or a read error no more records will come. The largest value satisfies
    // every wait_for, so the benchmark thread is released instead of sleeping for good.
    records_.store(UINT64_MAX);
    records_.notify_all();
  }

  std::size_t record_;
  UniqueFd read_end_;
  UniqueFd write_end_;
  std::atomic<uint64_t> records_ = 0;
  std::thread reader_;
};

// A benchmark's result, kept for main's closing line. A load of 1.5 means one and a half cores
// busy.
struct Figure {
  double seconds_per_frame = 0;
  double load = 0;
};
Figure ours;
Figure raw;

// Called once at the end of each run, and a later run overwrites the figure. 100 frames in 2 s of
// wall time and 3 s of CPU time give 0.02 s a frame, 50 fps and a load of 1.5.
void report(benchmark::State &state, Figure &figure, double cpu, double wall) {
  const auto frames = static_cast<double>(state.iterations());
  figure = {wall / frames, cpu / wall};
  state.counters["fps"] = frames / wall;
  state.counters["load"] = figure.load;
  // Counts pixels without the header. The cast comes first so that the whole product is 64-bit; 65
  // frames already exceed a signed 32-bit value.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
}

void BM_ScreenFramesThroughMediaOutput(benchmark::State &state) {
  const me::StreamPixels sample = sample_frame();
  Drain drain(header_line(sample).size() + sample.pixels.size() * mp::bytes_per_pixel);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Declared after the drain and so destroyed before it: the reader is still emptying the socket
  // while the output shuts down.
  MediaOutput output = MediaOutput::start(stop, drain.take_write_end());
  uint64_t sent = 0;
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    // The producer's own copy of the pixels is not the output's cost.
    state.PauseTiming();
    me::StreamPixels frame = sample;
    const double cpu_start = process_cpu_seconds();
    // The sums for the load are taken by hand, since the library's own timer does not give the CPU
    // time of the whole process per wall second.
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    output.send({std::move(frame)});
    // Returns once the header and all pixels have been read at the other end, so at most one frame
    // is ever under way.
    drain.wait_for(++sent);
    state.PauseTiming();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += process_cpu_seconds() - cpu_start;
    state.ResumeTiming();
  }
  // A broken stream also releases wait_for, so the loop can run to its end after a failure; the
  // stop flag tells the two cases apart.
  if (stop->load()) state.SkipWithError("the output failed");
  report(state, ours, cpu, wall);
}
// Much of the work happens on other threads, so wall time is what counts and what sets the number
// of iterations.
BENCHMARK(BM_ScreenFramesThroughMediaOutput)->UseRealTime()->MinTime(3.0);

void BM_SameBytesWrittenRaw(benchmark::State &state) {
  const me::StreamPixels sample = sample_frame();
  const std::string header = header_line(sample);
  const auto *pixels = reinterpret_cast<const char *>(sample.pixels.data());
  const std::size_t pixel_bytes = sample.pixels.size() * mp::bytes_per_pixel;
  Drain drain(header.size() + pixel_bytes);
  // A stream socket may accept only part of the data, so this advances by what was taken until
  // nothing is left. False means the write failed.
  const auto write_all = [&](const char *data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(drain.write_fd(), data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  uint64_t sent = 0;
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    if (!write_all(header.data(), header.size()) || !write_all(pixels, pixel_bytes)) {
      state.SkipWithError("the stream broke");
      break;
    }
    drain.wait_for(++sent);
    state.PauseTiming();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += process_cpu_seconds() - cpu_start;
    state.ResumeTiming();
  }
  report(state, raw, cpu, wall);
}
BENCHMARK(BM_SameBytesWrittenRaw)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char **argv) {
  // Writing to a socket whose reader is gone would otherwise kill the process; now write returns
  // -1 and the benchmark reports the error.
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both figures stay zero until their benchmarks have run, so a filtered run prints no ratio.
  if (ours.seconds_per_frame > 0 && raw.seconds_per_frame > 0)
    std::printf("MediaOutput time per frame / raw: %.2fx (aim <= 1.2x); load %.2f beside %.2f\n",
                ours.seconds_per_frame / raw.seconds_per_frame, ours.load, raw.load);
  return 0;
}
