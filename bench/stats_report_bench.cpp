// A 200-entry statistics report read into typed entries, beside parsing the same text with the
// strict JSON helper alone: the typed reading should stay within about twice the parse.
#include <benchmark/benchmark.h>

#include <string>

#include "common/strict_json.hpp"
#include "rtc/stats.hpp"

namespace {

// Builds a JSON array of 200 stats entries and times two readers over it. Both benchmarks call the
// same generator, whose output depends on nothing but the loop index, so they read identical
// bytes. The text is made before the timed loop, which keeps string building out of the figures,
// and the byte count set afterwards turns each time into a throughput.
std::string report_text() {
  std::string text = "[";
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    // The comma goes in front of every entry but the first, so the array has no trailing comma,
    // which JSON forbids.
    if (i) text += ",";
    // The four kinds take turns, 50 of each: i = 5 gives 5 % 4 = 1, an inbound-rtp entry with the
    // id "i5".
    switch (i % 4) {
    case 0:
      text += R"({"type":"outbound-rtp","id":"o)" + n + R"(","timestamp":1700000000000000,"ssrc":)" +
              n + R"(,"kind":"video","transportId":"T1","codecId":"C1","packetsSent":1234,)"
              R"("bytesSent":987654,"frameWidth":1280,"frameHeight":720,"framesPerSecond":30.0,)"
              R"("framesEncoded":900,"totalEncodeTime":4.5,"qualityLimitationReason":"none",)"
              R"("encoderImplementation":"VP8"})";
      break;
    case 1:
      text += R"({"type":"inbound-rtp","id":"i)" + n + R"(","timestamp":1700000000000000,"ssrc":)" +
              n + R"(,"kind":"video","packetsReceived":1200,"packetsLost":3,"jitter":0.004,)"
              R"("bytesReceived":900000,"framesDecoded":880,"framesDropped":2,"frameWidth":1280,)"
              R"("frameHeight":720,"framesPerSecond":29.97,"nackCount":1,"pliCount":0})";
      break;
    case 2:
      text += R"({"type":"candidate-pair","id":"p)" + n + R"(","timestamp":1700000000000000,)"
              R"("transportId":"T1","localCandidateId":"L1","remoteCandidateId":"R1",)"
              R"("state":"succeeded","nominated":true,"currentRoundTripTime":0.012})";
      break;
    default:
      // localId is the same in all of these entries and names the outbound entry made at i = 0, so
      // the reference has a target in the report.
      text += R"({"type":"remote-inbound-rtp","id":"r)" + n + R"(","timestamp":1700000000000000,)"
              R"("ssrc":)" + n + R"(,"kind":"video","jitter":0.003,"packetsLost":1,)"
              R"("roundTripTime":0.011,"fractionLost":0.01,"localId":"o0"})";
      break;
    }
  }
  return text + "]";
}

void BM_reference_strict_parse(benchmark::State &state) {
  const std::string text = report_text();
  // The temporary result dies within the iteration, so freeing the parsed tree is timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(common::strict_json::parse_ordered(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_read_stats_report(benchmark::State &state) {
  const std::string text = report_text();
  for (auto _ : state) benchmark::DoNotOptimize(rtc::stats::read_stats_report(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_reference_strict_parse);
BENCHMARK(BM_read_stats_report);

} // namespace
