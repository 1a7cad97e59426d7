// 1280×720 screen frames through a Unix socket pair into the newest-frame store, as the call
// engine writes them and the driver's reader takes them, beside a plain copy of the same bytes
// through a socket pair (the floor: no framing, parsing, allocation or store).
#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client_core/media_protocol.hpp"

namespace {

namespace mp = media_protocol;
namespace me = media_protocol::media_event;

constexpr uint32_t width = 1280;
constexpr uint32_t height = 720;

me::StreamPixels sample_frame() {
  me::StreamPixels frame{42, "screen-1", width, height, {}};
  frame.pixels.resize(std::size_t{width} * height);
  for (std::size_t i = 0; i < frame.pixels.size(); ++i)
    frame.pixels[i] = static_cast<uint32_t>(i * 2654435761U) | 0xff000000U;
  return frame;
}

std::size_t record_size(const me::StreamPixels &frame) {
  std::string header;
  mp::MediaEvent{frame}.append_json(header);
  return header.size() + 1 + frame.pixels.size() * mp::bytes_per_pixel;
}

// A connected pair whose writing end is fed by `run(fd)` on a thread of its own, which returns
// once a write fails because the reading end went away.
class Feed {
public:
  template <class Run> explicit Feed(Run run) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    read_fd_ = ends[0];
    write_fd_ = ends[1];
    writer_ = std::thread([this, run] { run(write_fd_); });
  }
  ~Feed() {
    ::shutdown(read_fd_, SHUT_RDWR); // the writer's next write fails
    writer_.join();
    ::close(read_fd_);
    ::close(write_fd_);
  }
  int read_fd() const { return read_fd_; }

private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread writer_;
};

void BM_PixelFramesIntoStore(benchmark::State &state) {
  const mp::MediaEvent event{sample_frame()};
  const std::size_t bytes = record_size(std::get<me::StreamPixels>(event.value));
  Feed feed([&event](int fd) {
    mp::BufferedWriter writer(fd);
    while (mp::write_media_event(writer, event) && writer.flush()) {
    }
  });
  mp::BufferedReader reader(feed.read_fd());
  mp::MediaFrames frames;
  for (auto _ : state) {
    auto read = mp::read_media_event(reader);
    if (!read || !read->has_value()) {
      state.SkipWithError("the stream broke");
      break;
    }
    if (frames.push(std::move(**read))) state.SkipWithError("a frame was not kept");
    benchmark::DoNotOptimize(frames.take());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PixelFramesIntoStore)->UseRealTime()->MinTime(2.0);

void BM_RawSocketPairCopy(benchmark::State &state) {
  const auto frame = sample_frame();
  const std::size_t bytes = record_size(frame);
  const std::vector<char> block(bytes, 'x');
  Feed feed([&block](int fd) {
    while (true) {
      std::size_t done = 0;
      while (done < block.size()) {
        const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    }
  });
  std::vector<char> into(bytes);
  for (auto _ : state) {
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t n = ::read(feed.read_fd(), into.data() + done, bytes - done);
      if (n <= 0) {
        state.SkipWithError("the stream broke");
        return;
      }
      done += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(into.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RawSocketPairCopy)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv) {
  // The writers end on a failed write when the reader goes; that must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
