// Code colours and document layout. The highlighter's time per byte on a 128 KiB C block beside
// a 1.3 KiB one shows the scan stays linear (aim <= 1.2); the layout of the large block tagged
// "cpp" beside the same block tagged "text", each laid out into a galley, shows what the colours
// add to a document (aim <= 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "client_core/formatting.hpp"
#include "code_highlight/code_highlight.hpp"
#include "screens/article_text.hpp"
#include "ui/toolkit/fonts.hpp"

namespace {

// C as people paste it: keywords, numbers, strings, both comment forms and plain identifiers.
std::string c_code(std::size_t at_least) {
  static constexpr std::string_view kChunk =
      "/* Sums the values of a buffer. */\n"
      "static int sum_values(const int *values, size_t count) {\n"
      "  int total = 0; // running sum\n"
      "  for (size_t i = 0; i < count; ++i) {\n"
      "    if (values[i] > 0x7f) continue;\n"
      "    total += values[i] * 2.5e3;\n"
      "  }\n"
      "  printf(\"total: %d\\n\", total);\n"
      "  return total;\n"
      "}\n\n";
  std::string out;
  while (out.size() < at_least)
    out += kChunk;
  return out;
}

const std::string &big_code() {
  static const std::string code = c_code(128 * 1024);
  return code;
}
const std::string &small_code() {
  static const std::string code = c_code(1300);
  return code;
}

void highlight(benchmark::State &state, const std::string &code) {
  for (auto _ : state)
    benchmark::DoNotOptimize(code_highlight::spans(code, "c"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code.size()));
  state.counters["bytes"] = static_cast<double>(code.size());
}
void BM_HighlightLargeC(benchmark::State &state) { highlight(state, big_code()); }
void BM_HighlightSmallC(benchmark::State &state) { highlight(state, small_code()); }
BENCHMARK(BM_HighlightLargeC)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HighlightSmallC)->Unit(benchmark::kMicrosecond);

void layout(benchmark::State &state, const char *language) {
  namespace fmt = client_core::formatting;
  fmt::Document doc;
  fmt::Node block;
  block.kind = fmt::Kind::code_block;
  block.text = language;
  fmt::Node code;
  code.kind = fmt::Kind::text;
  code.text = big_code();
  block.children.push_back(std::move(code));
  doc.nodes.push_back(std::move(block));
  const ui::toolkit::FontId font{14.0f, ui::toolkit::FontFamily::proportional()};
  const std::vector<bool> none;
  // Glyphs warm in the atlas; two frame starts without use evict the laid-out text.
  ui::toolkit::Fonts fonts;
  fonts.begin_frame(1.0f);
  const auto lay_out = [&] {
    auto out = article_ui::document_job_interactive(doc, font, ui::toolkit::kBlack, false, {},
                                                    600.0f, none, none, nullptr);
    return fonts.layout_job(std::move(out.job));
  };
  benchmark::DoNotOptimize(lay_out());
  for (auto _ : state) {
    fonts.begin_frame(1.0f);
    fonts.begin_frame(1.0f);
    benchmark::DoNotOptimize(lay_out());
  }
}
void BM_LayoutCodeCpp(benchmark::State &state) { layout(state, "cpp"); }
void BM_LayoutCodeText(benchmark::State &state) { layout(state, "text"); }
BENCHMARK(BM_LayoutCodeCpp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutCodeText)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double big = reporter.cpu_time("BM_HighlightLargeC");
  const double small = reporter.cpu_time("BM_HighlightSmallC");
  if (big > 0 && small > 0) {
    const double big_per_byte = big * 1e3 / static_cast<double>(big_code().size());
    const double small_per_byte = small * 1e3 / static_cast<double>(small_code().size());
    std::printf("code_highlight::spans per byte: %zu-byte C block %.3f ns beside %zu-byte block "
                "%.3f ns, ratio %.3f (aim <= 1.2)\n",
                big_code().size(), big_per_byte, small_code().size(), small_per_byte,
                big_per_byte / small_per_byte);
  }
  reporter.print_ratio("BM_LayoutCodeCpp", "BM_LayoutCodeText", "2.00");
  velmora::bench::RatioReporter::print_load();
  return 0;
}
