// A 64 MiB update package from the loopback fake download host: our download (HEAD probe, four
// range workers writing into a preallocated file) and its SHA-256 in 64 KiB blocks, beside one
// plain libcurl GET of the same file into a file, the floor. Prints both and the ratio.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>

#include "app/update_download.hpp"
#include "app/update_package.hpp"
#include "support/fake_api/static_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
namespace http = client_core::protocol::http_client;
using Clock = std::chrono::steady_clock;

// 67,108,864 bytes. The plain GET is also checked against this size.
constexpr std::size_t package_bytes = 64 * 1024 * 1024;

// Serves the package and owns the folder both benchmarks write to. The process id in the folder
// name keeps simultaneous runs apart, and the destructor removes the folder with the downloads in
// it.
struct Host {
  fake::FakeApi api;
  fake::StaticFile file;
  fs::path folder =
      fs::temp_directory_path() / ("velmora-update-bench-" + std::to_string(getpid()));

  Host() : file(content(), {"\"bench\"", std::nullopt, true}) {
    file.mount(api, "/pkg.AppImage");
    fs::create_directories(folder);
  }
  ~Host() { fs::remove_all(folder); }
  std::string url() const { return api.base_url() + "/pkg.AppImage"; }

  // Static because it runs in the constructor's initialiser list, before the object is complete.
  // The seed is fixed, so every run serves the same bytes; each byte is the low one of a 64-bit
  // draw.
  static std::string content() {
    std::string bytes(package_bytes, '\0');
    std::mt19937_64 generator(7);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(generator());
    return bytes;
  }
};

// Built on first use. Both benchmarks call it before their loops, so generating 64 MiB is never
// timed.
Host &host() {
  static Host instance;
  return instance;
}

// The largest double marks a benchmark with no finished iteration; main tests for it before
// dividing.
double best_ours = std::numeric_limits<double>::max();
double best_floor = std::numeric_limits<double>::max();

// Keeps the minimum for main's ratio, while the counter is overwritten by each iteration and ends
// up with the last one's speed. 67.1 MB in 0.1 s shows as about 671.
void report(benchmark::State &state, double seconds, double &best) {
  best = std::min(best, seconds);
  state.counters["MB_per_s"] = static_cast<double>(package_bytes) / 1e6 / seconds;
}

void BM_UpdateDownloadAndHash(benchmark::State &state) {
  auto client = http::Client::build({{std::chrono::minutes(5), std::chrono::seconds(10)}, {}, {}});
  const fs::path target = host().folder / "ours.download";
  for (auto _ : state) {
    const auto start = Clock::now();
    auto moved = update_download::download(*client, host().url(), target, 1u << 30);
    auto digest = app::update_package::sha256_of_file(target);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Checked after the clock has stopped and before anything is recorded, so a failed download
    // cannot become the best time.
    if (!moved || !digest) {
      state.SkipWithError("download failed");
      return;
    }
    benchmark::DoNotOptimize(digest);
    state.SetIterationTime(seconds);
    report(state, seconds, best_ours);
  }
}
// UseManualTime makes the library report the values given to SetIterationTime instead of its own
// clock.
BENCHMARK(BM_UpdateDownloadAndHash)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

// libcurl passes a size of 1, so the element count fwrite returns equals the bytes written. A
// short write returns less than was offered, and the transfer then fails.
size_t write_to_file(char *data, size_t size, size_t count, void *file) {
  return std::fwrite(data, size, count, static_cast<FILE *>(file));
}

void BM_PlainCurlGetFloor(benchmark::State &state) {
  const fs::path target = host().folder / "floor.bin";
  const std::string url = host().url();
  for (auto _ : state) {
    const auto start = Clock::now();
    // Mode wb empties the file from the previous iteration. A new handle each time also means a
    // new connection each time, and its cost is part of the floor.
    FILE *file = std::fopen(target.c_str(), "wb");
    CURL *easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_to_file);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    // Flushes stdio's buffer, which belongs in the timing and must happen before file_size is read
    // below.
    std::fclose(file);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // An HTTP error status still yields CURLE_OK here because CURLOPT_FAILONERROR is not set; the
    // size comparison catches an error page saved in place of the package.
    if (rc != CURLE_OK || fs::file_size(target) != package_bytes) {
      state.SkipWithError("plain GET failed");
      return;
    }
    state.SetIterationTime(seconds);
    report(state, seconds, best_floor);
  }
}
BENCHMARK(BM_PlainCurlGetFloor)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (best_ours < std::numeric_limits<double>::max() &&
      best_floor < std::numeric_limits<double>::max())
    std::printf("64 MiB package, best of 5: ours (4 ranges + SHA-256) %.1f ms, plain libcurl GET "
                "%.1f ms, ratio %.2fx (aim <= 1.2x)\n",
                best_ours * 1e3, best_floor * 1e3, best_ours / best_floor);
  return 0;
}
