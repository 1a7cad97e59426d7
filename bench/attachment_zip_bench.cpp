// Packing 100 MB of random bytes into a ZIP attachment beside libzip writing the same bytes with
// the same settings directly (Deflate at its default level, the fixed date, mode 0600): what the
// packing adds to the library is its checks and names.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "ratio_reporter.hpp"
#include "screens/attachment_zip.hpp"

namespace {

namespace fs = std::filesystem;

// A multiple of 8, so the eight-byte fill in payload() covers the buffer exactly: 12,500,000
// words, the last at offset 99,999,992. Another size could leave up to seven zero bytes at the
// end.
constexpr std::size_t payload_bytes = 100'000'000;

const fs::path &folder() {
  static const fs::path made = [] {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "velmora-zip-bench-XXXXXX").string();
    const char *dir = ::mkdtemp(pattern.data());
    return dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
  }();
  return made;
}

// The first call writes the file and later calls return its path. The constant seed gives the same
// bytes on each run, and random bytes barely shrink, so Deflate has to work through the full size.
const fs::path &payload() {
  static const fs::path written = [] {
    const fs::path path = folder() / "random.bin";
    std::vector<char> bytes(payload_bytes);
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const auto v = random();
      std::memcpy(&bytes[i], &v, 8);
    }
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // benchmark can open the path.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    return path;
  }();
  return written;
}

void BM_PackOneHundredMegabytes(benchmark::State &state) {
  const fs::path archive = folder() / "packed.zip";
  (void)payload(); // written before the clock runs
  for (auto _ : state) {
    const auto packed = screens::attachment_zip::pack_zip({payload()}, archive);
    if (!packed) state.SkipWithError(packed.error().c_str());
  }
  // The total over the run, 3 x 100,000,000 bytes here, which the library divides by the time to
  // show a rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload_bytes));
}
BENCHMARK(BM_PackOneHundredMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LibzipDirectly(benchmark::State &state) {
  const fs::path archive = folder() / "direct.zip";
  (void)payload();
  for (auto _ : state) {
    int code = 0;
    // ZIP_TRUNCATE drops the previous iteration's archive, so each round starts empty.
    zip_t *za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    zip_source_t *source = zip_source_file(za, payload().c_str(), 0, -1);
    const zip_int64_t i = zip_file_add(za, "random.bin", source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0);
    zip_file_set_dostime(za, static_cast<zip_uint64_t>(i), 0, 0x21, 0);
    // The Unix mode belongs in the upper 16 bits of the attributes, hence the shift.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     (S_IFREG | 0600) << 16);
    // libzip reads, compresses and writes in zip_close; the calls above mostly record what to do,
    // so nearly all the measured time is here.
    if (zip_close(za) != 0) state.SkipWithError(zip_strerror(za));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload_bytes));
}
BENCHMARK(BM_LibzipDirectly)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same from a file the caller opened, as the packing hands it over.
void BM_LibzipFromAnOpenFile(benchmark::State &state) {
  const fs::path archive = folder() / "open.zip";
  (void)payload();
  for (auto _ : state) {
    int code = 0;
    zip_t *za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    // The source takes over the FILE and closes it when freed, so each iteration opens its own.
    zip_source_t *source = zip_source_filep(za, std::fopen(payload().c_str(), "rb"), 0, -1);
    const zip_int64_t i = zip_file_add(za, "random.bin", source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0);
    if (zip_close(za) != 0) state.SkipWithError(zip_strerror(za));
  }
}
BENCHMARK(BM_LibzipFromAnOpenFile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Iterations(3) adds "/iterations:3" to the registered names, so these strings must change
  // together with the registrations.
  reporter.print_ratio("BM_PackOneHundredMegabytes/iterations:3", "BM_LibzipDirectly/iterations:3",
                       "1.10");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(folder(), ignored);
  return 0;
}
