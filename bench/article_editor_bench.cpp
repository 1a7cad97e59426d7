// One typed character at the end of a 2,000-line article draft beside a 20-line one, as the
// editing surface spends it in a frame: the edit carried into the source, the visual text rebuilt
// from it, the source editor's layout and the history step. Aim: the 2,000-line keystroke under
// a quarter of a 60 Hz frame (4,167 us).
#include "article_editor/syntax_layout.hpp"
#include "article_editor/visual_text.hpp"
#include "bench/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

namespace ae = article_editor;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;

const FontId kFont{15.0f, FontFamily::proportional()};

std::string draft(int lines) {
  static const char *const kLines[] = {
      "## A section heading\n",
      "Some **bold** words, an *italic* one and `inline code` in a sentence.\n",
      "- a list item with a [link](https://example.org)\n",
      "1. a numbered item with ||a spoiler|| inside\n",
      "> a quoted line mentioning <@42> and ~~struck~~ text\n",
      "\n",
      "| cell | other |\n",
      "|---|---|\n",
      "| 1 | 2 |\n",
      "\n",
  };
  std::string out;
  for (int i = 0; i < lines; ++i)
    out += kLines[i % 10];
  out += "The last paragraph of the draft";
  return out;
}

void keystroke(benchmark::State &state, int lines) {
  const std::string base = draft(lines);
  const ae::VisualText visual = ae::VisualText::named(base, kFont, {});
  ae::History history;
  history.observe(base, std::nullopt);
  const std::string fields[2] = {visual.text + "x", visual.text + "y"};
  std::size_t turn = 0;
  for (auto _ : state) {
    std::string source = base;
    visual.apply_edit(source, fields[turn ^= 1]); // two sources in turn defeat the memos
    const ae::VisualText rebuilt = ae::VisualText::named(source, kFont, {});
    const ui::toolkit::LayoutJob job = ae::editor_job(source, kFont, 600.0f);
    history.observe(source, std::nullopt);
    benchmark::DoNotOptimize(rebuilt.text.data());
    benchmark::DoNotOptimize(job.sections.data());
  }
}
// The parts of the 2,000-line keystroke, to see where its time goes.
void BM_PartApplyEdit(benchmark::State &state) {
  const std::string base = draft(2000);
  const ae::VisualText visual = ae::VisualText::named(base, kFont, {});
  const std::string field = visual.text + "x";
  for (auto _ : state) {
    std::string source = base;
    visual.apply_edit(source, field);
    benchmark::DoNotOptimize(source.data());
  }
}
void BM_PartVisualText(benchmark::State &state) {
  const std::string sources[2] = {draft(2000) + "x", draft(2000) + "y"};
  std::size_t turn = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(ae::VisualText::named(sources[turn ^= 1], kFont, {}).text.data());
}
void BM_PartEditorJob(benchmark::State &state) {
  const std::string sources[2] = {draft(2000) + "x", draft(2000) + "y"};
  std::size_t turn = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(ae::editor_job(sources[turn ^= 1], kFont, 600.0f).sections.data());
}
BENCHMARK(BM_PartApplyEdit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PartVisualText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PartEditorJob)->Unit(benchmark::kMicrosecond);

void BM_Keystroke2000Lines(benchmark::State &state) { keystroke(state, 2000); }
void BM_Keystroke20Lines(benchmark::State &state) { keystroke(state, 20); }
BENCHMARK(BM_Keystroke2000Lines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Keystroke20Lines)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratio("BM_Keystroke2000Lines", "BM_Keystroke20Lines", "100 (linear)");
  const double big = reporter.cpu_time("BM_Keystroke2000Lines");
  if (big > 0)
    std::printf("2,000-line keystroke %.1f us CPU, %.0f%% of a quarter frame (4,167 us)\n", big,
                big / 4166.7 * 100.0);
  velmora::bench::RatioReporter::print_load();
  return 0;
}
