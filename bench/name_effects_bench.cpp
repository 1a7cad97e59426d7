// A frame of 20 names with particle effects (fire, density 80, a gradient and the fixed shadow)
// beside a frame of the same 20 names painted plainly, both through a whole headless pass with
// tessellation. The particles of a pass are capped at 600 for all names together, so the effect
// frame stays bounded however many names carry particles.
#include "ui/name_effect_ui.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/headless.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ui::toolkit;

constexpr int kNames = 20;
const FontId kFont{15.0f, FontFamily::proportional()};

// Seconds per pass, filled by Collect while the benchmarks run and read by main afterwards. Zero
// means no figure was recorded, as when a filter leaves a benchmark out.
struct Figures {
  double effects = 0;
  double plain = 0;
};
Figures g_figures;

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (int i = 0; i < kNames; ++i)
    out.push_back("Member number " + std::to_string(i + 1));
  return out;
}

// The seed differs per name (0, 977, 1954 and so on), but is the same in every pass.
name_effect_ui::UsernamePaint effect_paint(int i) {
  name_effect_ui::UsernamePaint p;
  p.start = Color32::from_rgb(255, 0, 0);
  p.end = Color32::from_rgb(0, 0, 255);
  p.effect.style = shared::name_effects::NameStyle::fire;
  p.effect.particles = true;
  p.effect.density = 80;
  p.effect.seed = static_cast<std::uint32_t>(i * 977);
  return p;
}

// Both benchmarks go through here, so they differ only in what the content paints. The two passes
// before the loop are untimed, which keeps first-pass work out of the figure.
void run_passes(benchmark::State &state, const Headless::Content &content) {
  Headless h({900, 900});
  h.run(content);
  h.run(content);
  for (auto _ : state)
    h.run(content);
  // Counts names, not passes, so the reported rate is names per second.
  state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_names_with_particle_effects(benchmark::State &state) {
  const auto list = names();
  run_passes(state, [&](Context &ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    // Rows are 40 apart from y = 20, so the last of the 20 starts at 780, inside the 900 high
    // surface. The plain benchmark uses the same positions.
    for (int i = 0; i < kNames; ++i)
      name_effect_ui::paint_name_on_surface(p, list[static_cast<std::size_t>(i)], kFont,
                                            effect_paint(i), std::nullopt, 20,
                                            20.0f + 40.0f * static_cast<float>(i));
  });
}

void BM_plain_names(benchmark::State &state) {
  const auto list = names();
  name_effect_ui::UsernamePaint plain;
  plain.start = Color32::from_rgb(16, 22, 31);
  run_passes(state, [&](Context &ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    for (int i = 0; i < kNames; ++i)
      paint_gradient_text(p, list[static_cast<std::size_t>(i)], kFont, plain, 20,
                          20.0f + 40.0f * static_cast<float>(i));
  });
}

// Collect divides by 1e6 on the strength of this unit; changing it here or below needs the same
// change there.
BENCHMARK(BM_names_with_particle_effects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_names)->Unit(benchmark::kMicrosecond);

class Collect : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      // 2500 microseconds become 0.0025 here, and main prints them as 2.500 ms.
      const double seconds = run.GetAdjustedRealTime() / 1e6; // microseconds per pass
      // The match is on the full name, so giving a benchmark an argument adds a suffix and leaves
      // its figure at zero.
      if (run.benchmark_name() == "BM_names_with_particle_effects") g_figures.effects = seconds;
      if (run.benchmark_name() == "BM_plain_names") g_figures.plain = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double load[1] = {0};
  // getloadavg returns the number of samples it got, so anything but 1 prints as unknown.
  const bool have_load = getloadavg(load, 1) == 1;
  const Figures &f = g_figures;
  // Also keeps the ratio from dividing by zero.
  if (f.effects > 0 && f.plain > 0)
    std::printf("a pass of %d names: with particle effects (fire, density 80) %.3f ms, plain "
                "%.3f ms, ratio %.1f; load average %.2f%s\n",
                kNames, f.effects * 1e3, f.plain * 1e3, f.effects / f.plain,
                have_load ? load[0] : 0.0, have_load ? "" : " (unknown)");
  return 0;
}
