// The strict reader against nlohmann's own parser on the same text: the reference figure is
// json::parse, ours should stay close to it.
#include <benchmark/benchmark.h>

#include "common/json.hpp"

#include "common/strict_json.hpp"

namespace {

// Times two parsers on one generated document, an object with a single array of 2,000 small
// messages, built before each timed loop so that only parsing and freeing the result count.
std::string sample_text() {
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < 2000; ++i) {
    // The values vary with i: i = 3 gives chat_id 1003, edited true and score 1.5. A whole score
    // stays a double and is written as 1.0 for i = 2.
    messages.push_back({{"id", i},
                        {"chat_id", 1000 + i % 7},
                        {"body", "message number " + std::to_string(i) + " with some text"},
                        {"sent_at", 1'700'000'000 + i},
                        {"edited", i % 3 == 0},
                        {"score", i * 0.5}});
  }
  // The inner pair starts with a string, so the braces make an object, not a nested array.
  return nlohmann::json{{"messages", messages}}.dump();
}

void BM_reference_nlohmann_parse(benchmark::State& state) {
  const std::string text = sample_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_strict_parse(benchmark::State& state) {
  const std::string text = sample_text();
  for (auto _ : state) benchmark::DoNotOptimize(common::strict_json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_reference_nlohmann_parse);
BENCHMARK(BM_strict_parse);

} // namespace
