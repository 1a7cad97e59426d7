// The document view in a scrolling frame: a frame painting a 128 KiB article (headings, lists, a
// 200-row table, code) beside one painting a 20-line article of the same blocks, each view built once as the
// timeline keeps it (aim <= 1.2: a frame pays for what is visible); and the large article's
// first build beside parsing its source.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "client_core/formatting.hpp"
#include "screens/document_view.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fmt = client_core::formatting;
using ui::toolkit::Id;

std::string section(int n) {
  std::string out = "## Part " + std::to_string(n) +
                    "\n\nSome **bold** words, some *italic* ones and a ||spoiler|| in a line "
                    "long enough to wrap once in the bubble.\n\n- first point\n- second point\n"
                    "- third point\n\n```c\nint main(void) { return 0; }\n```\n\n";
  return out;
}

std::string big_article() {
  std::string out = "# A long article\n\n| Name | Value | Note |\n|---|---|---|\n";
  for (int row = 0; row < 200; ++row)
    out += "| row " + std::to_string(row) + " | " + std::to_string(row * 7) + " | fine |\n";
  out += "\n";
  for (int n = 0; out.size() < 127 * 1024; ++n)
    out += section(n);
  return out;
}

// The same kinds of blocks as the large one (a table, headings, spoilers, lists, code) in about
// 20 lines, so the two frames differ in the document's length only.
std::string small_article() {
  std::string out = "# A short article\n\n| Name | Value | Note |\n|---|---|---|\n"
                    "| row 0 | 0 | fine |\n| row 1 | 7 | fine |\n\n";
  out += section(0);
  out += section(1);
  return out;
}

const std::string &big_source() {
  static const std::string s = big_article();
  return s;
}
const std::string &small_source() {
  static const std::string s = small_article();
  return s;
}

// The timeline's visible height, less than either article, so both frames fill it.
constexpr float kVisible = 400.0f;

void frame(benchmark::State &state, const std::string &source) {
  const auto doc = fmt::Document::parse(source, fmt::Mode::article).value();
  ui::toolkit::Headless headless({700, kVisible});
  std::optional<document_view::DocumentView> view;
  headless.run([&](ui::toolkit::Context &ctx) {
    view = document_view::DocumentView::with_media(ctx, doc, ui::toolkit::kBlack, false, {}, 600.0f,
                                                   Id::from_text("bench"), {});
  });
  float scroll = 0.0f;
  for (auto _ : state) {
    headless.run([&](ui::toolkit::Context &ctx) {
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), Id::from_text("page"),
                         ctx.screen_rect(), ctx.screen_rect());
      benchmark::DoNotOptimize(view->show(ui, true, true, {20.0f, -scroll}));
    });
    // Scrolls through the article and starts again at the top.
    scroll += 37.0f;
    if (scroll > std::max(view->height - kVisible, 0.0f)) scroll = 0.0f;
  }
  state.counters["height"] = view->height;
}
void BM_DocumentFrameLarge(benchmark::State &state) { frame(state, big_source()); }
void BM_DocumentFrameSmall(benchmark::State &state) { frame(state, small_source()); }
BENCHMARK(BM_DocumentFrameLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DocumentFrameSmall)->Unit(benchmark::kMicrosecond);

void BM_DocumentFirstBuild(benchmark::State &state) {
  const auto doc = fmt::Document::parse(big_source(), fmt::Mode::article).value();
  for (auto _ : state) {
    // A new context each time: nothing laid out is reused.
    state.PauseTiming();
    auto headless = std::make_unique<ui::toolkit::Headless>(ui::toolkit::Vec2{700, 800});
    state.ResumeTiming();
    headless->run([&](ui::toolkit::Context &ctx) {
      benchmark::DoNotOptimize(document_view::DocumentView::with_media(
          ctx, doc, ui::toolkit::kBlack, false, {}, 600.0f, Id::from_text("bench"), {}));
    });
    state.PauseTiming();
    headless.reset();
    state.ResumeTiming();
  }
}
void BM_DocumentParse(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(fmt::Document::parse(big_source(), fmt::Mode::article));
}
BENCHMARK(BM_DocumentFirstBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratio("BM_DocumentFrameLarge", "BM_DocumentFrameSmall", "1.20");
  const double build = reporter.cpu_time("BM_DocumentFirstBuild");
  const double parse = reporter.cpu_time("BM_DocumentParse");
  if (build > 0 && parse > 0)
    std::printf("first with_media of a %zu-byte article %.2f ms beside Document::parse %.2f ms, "
                "ratio %.2f\n",
                big_source().size(), build, parse, build / parse);
  velmora::bench::RatioReporter::print_load();
  return 0;
}
