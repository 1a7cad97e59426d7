// A chat panel's glass per pass: three chrome bars over a wallpaper, 20 bubbles and four buttons,
// painted and tessellated headless. The CPU glass (the renderer not ready: nine lens meshes per
// bar) beside the same scene with live glass shapes, and the heap allocations of an unchanged
// pass of the CPU chrome alone.
#include "allocation_count.hpp"

#include "ui/glass.hpp"
#include "ui/glass_shader.hpp"
#include "ui/materials.hpp"
#include "ui/toolkit/headless.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using namespace ui::toolkit;
namespace glass = ui::glass;
namespace materials = ui::materials;

constexpr Rect kPanel{{0, 0}, {800, 760}};
const glass::Wallpaper kWallpaper{5, {1920, 1080}};

struct Figures {
  double cpu = 0;
  double live = 0;
  std::uint64_t chrome_allocations = 0;
};
Figures g_figures;

void chrome(Painter &p) {
  const double t = p.ctx().input().time;
  glass::paint_glass_backdrop_blur(p, {{12, 12}, {788, 64}}, kPanel,
                                   CornerRadius::same(std::uint8_t{18}), kWallpaper, t);
  materials::GlassAppearance clear;
  clear.variant = materials::GlassVariant::Clear;
  glass::paint_chat_panel_with_appearance(p, {{12, 640}, {788, 690}}, kPanel,
                                          CornerRadius::same(std::uint8_t{14}), kWallpaper, clear,
                                          t);
  glass::paint_legacy_glass_backdrop_blur(p, {{12, 700}, {788, 748}}, kPanel,
                                          CornerRadius::same(std::uint8_t{20}), kWallpaper, t);
}

void scene(Context &ctx) {
  Painter p = ctx.layer_painter(LayerId::background());
  chrome(p);
  for (int i = 0; i < 20; ++i) {
    const float y = 76 + 27.0f * i;
    const bool outgoing = i % 3 == 0;
    const Rect r = Rect::from_min_size({outgoing ? 420.0f : 24.0f, y}, {340, 24});
    p.add(materials::message_material_shape(p, r, CornerRadius::same(std::uint8_t{12}), outgoing,
                                            0.0f, 1.0f, 0.3f, 1.0f, 8.0f, 0.0f));
  }
  for (int i = 0; i < 4; ++i)
    materials::paint_button_material_with_appearance(
        p, Rect::from_min_size({24.0f + 100.0f * i, 600}, {90, 30}),
        CornerRadius::same(std::uint8_t{10}), i == 0, materials::GlassAppearance::plain(), 0.0f);
}

// Seconds per pass of the whole scene, with live glass shapes or the CPU glass.
double time_scene(benchmark::State &state, bool live) {
  ui::glass_shader::set_renderer_ready_for_testing(live);
  Headless h({kPanel.width(), kPanel.height()});
  const Headless::Content content = scene;
  h.run(content);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    h.run(content);
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  ui::glass_shader::set_renderer_ready_for_testing(false);
  return spent.count() /
         static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_cpu_glass_scene(benchmark::State &state) { g_figures.cpu = time_scene(state, false); }
void BM_live_glass_scene(benchmark::State &state) { g_figures.live = time_scene(state, true); }

void BM_cpu_chrome_allocations(benchmark::State &state) {
  ui::glass_shader::set_renderer_ready_for_testing(false);
  Headless h({kPanel.width(), kPanel.height()});
  const Headless::Content content = [](Context &ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    chrome(p);
  };
  h.run(content);
  h.run(content);
  std::uint64_t per_pass = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load();
    h.run(content);
    per_pass = g_allocations.load() - before;
  }
  g_figures.chrome_allocations = per_pass;
  state.counters["allocations"] = static_cast<double>(per_pass);
}

BENCHMARK(BM_cpu_glass_scene)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_live_glass_scene)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cpu_chrome_allocations)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures &f = g_figures;
  // The CPU glass is a fallback: what matters is that it fits well inside a 60 Hz frame.
  if (f.cpu > 0 && f.live > 0)
    std::printf("chat panel glass per pass: CPU glass %.3f ms, live glass shapes %.3f ms; the CPU "
                "glass adds %.3f ms (aim under 1 ms of a 16.7 ms frame)\n",
                f.cpu * 1e3, f.live * 1e3, (f.cpu - f.live) * 1e3);
  std::printf("allocations of an unchanged pass of the CPU chrome: %llu (aim 0)\n",
              static_cast<unsigned long long>(f.chrome_allocations));
  return 0;
}
