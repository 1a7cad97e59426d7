// The text road end to end: 1,000 texts parsed as the composer does, queued and delivered one at a
// time against the loopback fake server (key envelopes for two devices, the message log), beside a
// bare HTTP round trip on the same server. Prints messages per second and the median time from
// queue to synced; the round trip is the floor, and the last line is the ratio of the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "client_core/formatting.hpp"
#include "client_core/protocol/http_client.hpp"
#include "signed_in_chat.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
using client_core::service::ClientCore;
using velmora::bench::now_ns;
using velmora::bench::SignedInChat;

constexpr size_t text_count = 1'000;

// The medians of the run, for the ratio printed after it.
double delivery_median_ms = 0;
double round_trip_median_ms = 0;

void report(benchmark::State &state, std::vector<int64_t> &latencies, int64_t elapsed_ns,
            double &median_ms) {
  std::sort(latencies.begin(), latencies.end());
  state.counters["messages_per_s"] = static_cast<double>(latencies.size()) * 1e9 /
                                     static_cast<double>(std::max<int64_t>(elapsed_ns, 1));
  median_ms = static_cast<double>(latencies[latencies.size() / 2]) / 1e6;
  state.counters["median_ms"] = median_ms;
}

void BM_QueueAndDeliver(benchmark::State &state) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<SignedInChat> account(std::in_place, "direct");
    ClientCore &core = *account->core;
    std::vector<int64_t> latencies;
    latencies.reserve(text_count);
    state.ResumeTiming();

    const int64_t started = now_ns();
    for (size_t i = 0; i < text_count; ++i) {
      const int64_t queued_at = now_ns();
      const std::string text = "message **" + std::to_string(i) + "** with a [link](https://a.b)";
      auto parsed =
          client_core::formatting::Document::parse(text, client_core::formatting::Mode::message);
      benchmark::DoNotOptimize(parsed);
      auto queued = core.queue_text_message(1, text, std::nullopt, std::nullopt);
      if (!queued || !core.deliver_text_message(queued->id)) {
        state.SkipWithError("delivery failed");
        return;
      }
      latencies.push_back(now_ns() - queued_at);
    }
    const int64_t elapsed = now_ns() - started;

    state.PauseTiming();
    report(state, latencies, elapsed, delivery_median_ms);
    account.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_QueueAndDeliver)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareHttpRoundTrip(benchmark::State &state) {
  namespace http = client_core::protocol::http_client;
  fake::FakeApi api;
  api.route("POST", "/floor", fake::Reply::json(200, R"({"ok":true})"));
  auto client = http::Client::build({{std::chrono::seconds(10), std::chrono::seconds(5)}, {}, {}});
  if (!client) {
    state.SkipWithError("no client");
    return;
  }
  const http::Request request{http::Method::post,
                              api.base_url() + "/floor",
                              std::string(R"({"body":""})"),
                              "application/json",
                              {}};
  for (auto _ : state) {
    std::vector<int64_t> latencies;
    latencies.reserve(text_count);
    const int64_t started = now_ns();
    for (size_t i = 0; i < text_count; ++i) {
      const int64_t sent_at = now_ns();
      auto answer = client->send(request, 1 << 16);
      if (!answer || answer->status != 200) {
        state.SkipWithError("round trip failed");
        return;
      }
      latencies.push_back(now_ns() - sent_at);
    }
    report(state, latencies, now_ns() - started, round_trip_median_ms);
  }
}
BENCHMARK(BM_BareHttpRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (delivery_median_ms > 0 && round_trip_median_ms > 0)
    std::printf("queue to synced %.3f ms, bare round trip %.3f ms, ratio %.1f (aim at most 10)\n",
                delivery_median_ms, round_trip_median_ms, delivery_median_ms / round_trip_median_ms);
  return 0;
}
