// The live glass on the GL renderer (llvmpipe under Xvfb: tests/support/run-with-xvfb.sh
// build/…/velmora_bench_live_glass). A 1180x760 chat screen over a wallpaper (two chrome bars, a
// composer, twelve bubbles, four buttons) with live glass beside the same frame with the ready
// flag clear (the CPU glass), the quality level the adaptive step settles at, and the heap
// allocations of an unchanged live frame. Then one Panel glass beside eight tiling its area:
// the mask, copy and blur chain run once per glass layer and frame. Last the same chat screen
// scrolled a little every frame, beside it with plain glass (no glass at all), with the share of
// layer captures that kept the blur of the frame before.
#include "allocation_count.hpp"

#include "ui/glass.hpp"
#include "ui/glass_renderer.hpp"
#include "ui/glass_shader.hpp"
#include "ui/materials.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/window.hpp"
#include "ui/toolkit/window_pass.hpp"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using namespace ui::toolkit;
namespace glass = ui::glass;
namespace glass_shader = ui::glass_shader;
namespace materials = ui::materials;

// The positions in chat_screen are written for this size (its bars end at 1168, 12 short of the
// right edge), and the wallpaper texture has the same dimensions.
constexpr int kWidth = 1180;
constexpr int kHeight = 760;

// One window and context shared by all the benchmarks. The loop is declared before the window made
// from it, so the window is destroyed first.
struct Bench {
  // The clock the event loop reads. Only frame() moves it, so the time that painting sees does not
  // depend on how long a frame really took.
  double time = 1.0;
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<Window> window;
  Context ctx;
  glass::Wallpaper wallpaper;
  bool ready = false;
};

// Each benchmark writes its own fields and main prints them at the end. When a benchmark is run
// again with more iterations its figures are overwritten, so the last run counts. A time still at
// 0 means that the benchmark did not run.
struct Figures {
  double live = 0;
  double cpu = 0;
  int level = -1;
  float quality = 0;
  std::uint64_t allocations = 0;
  std::uint64_t cpu_allocations = 0;
  double one_panel = 0;
  double eight_panels = 0;
  double scrolled_live = 0;
  double scrolled_plain = 0;
  double scrolled_cpu = 0;
  double scrolled_cpu_kept = 0;   // of its wallpaper copy groups, drawn from the frame before's
  double reused = 0;              // of the scrolled live frames' layer captures
  double scrolled_draws_kept = 0; // of the scrolled live frames' glass draws, put in as kept
  double unchanged_reused = 0;    // of the unchanged ones'
  double scrolled_uncached = 0;
  double uncached = 0;
} g_figures;

// How far the bubbles are scrolled, points.
float g_scroll = 0.0f;

// Builds everything on the first call and returns the same object afterwards. The benchmarks call
// it before they start timing, so the setup is in no figure. A failed setup ends the process,
// since nothing here can be measured without the window.
Bench &bench() {
  static Bench b;
  if (b.ready) return b;
  // Set before the setup, not after it: the clock below calls bench() again, and a call made while
  // the loop is being created must get this object back instead of starting a second setup.
  b.ready = true;
  EventLoopOptions loop_options;
  loop_options.clock = [] { return bench().time; };
  auto loop = EventLoop::create(std::move(loop_options));
  if (!loop) {
    std::fprintf(stderr, "%s\n", loop.error().c_str());
    std::exit(1);
  }
  b.loop = std::move(*loop);
  WindowOptions options;
  options.width = kWidth;
  options.height = kHeight;
  // A fixed size keeps the frames comparable and the painted positions inside the window.
  options.resizable = false;
  auto window = Window::create(*b.loop, options);
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().c_str());
    std::exit(1);
  }
  b.window = std::move(*window);
  // A wallpaper with sharp detail: bands and rings.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Four bytes per pixel, row by row: x 1, y 1 starts at byte (1180 + 1) * 4 = 4724.
      std::uint8_t *p = &px[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      const bool band = ((x + y) / 24) % 2 == 0;
      const bool ring = static_cast<int>(std::hypot(x - 600.0, y - 380.0) / 30) % 2 == 0;
      // All values fit a byte: red reaches at most 70 + 759 / 6 = 196 and blue falls no lower than
      // 200 - 1179 / 8 = 53. At x 600, y 380 the band is on (980 / 24 = 40, even) and so is the
      // ring (distance 0), which gives 133, 160, 125.
      p[0] = static_cast<std::uint8_t>(band ? 70 + y / 6 : 40);
      p[1] = static_cast<std::uint8_t>(ring ? 160 : 90);
      p[2] = static_cast<std::uint8_t>(200 - x / 8);
      p[3] = 255;
    }
  auto texture = b.window->renderer().upload_texture(kWidth, kHeight, px);
  if (!texture) std::exit(1);
  // The size given here is that of the uploaded texture, and wallpaper() paints the same texture
  // behind the glass.
  b.wallpaper =
      glass::Wallpaper{*texture, {static_cast<float>(kWidth), static_cast<float>(kHeight)}};
  // The hook goes in once, after the window has its renderer. Where it can't be installed the run
  // stops, because the live figures would then not be of live glass.
  auto state = glass_shader::gpu_render_state(b.window->renderer());
  if (!state || !glass_shader::install_renderer_hook(*state)) {
    std::fprintf(stderr, "live glass needs the OpenGL 3.3 renderer\n");
    std::exit(1);
  }
  return b;
}

// Must be painted before the rest of a scene, as it covers the whole screen.
void wallpaper(Painter &p, const Bench &b) {
  RectShape backdrop = RectShape::filled(p.ctx().screen_rect(), {}, kWhite);
  backdrop.fill_texture = b.wallpaper.texture;
  p.add(backdrop);
}

// Makes the same calls for live, CPU and plain glass; which of them is drawn depends on the flags
// in glass_shader that the benchmark sets beforehand.
void chat_screen(Context &ctx) {
  const Bench &b = bench();
  Painter p = ctx.layer_painter(LayerId::background());
  wallpaper(p, b);
  const double t = ctx.input().time;
  const Rect area = ctx.screen_rect();
  glass::paint_glass_backdrop_blur(p, {{12, 12}, {1168, 64}}, area,
                                   CornerRadius::same(std::uint8_t{18}), b.wallpaper, t);
  // Bubbles 0, 3, 6 and 9 are outgoing, on the right. Unscrolled, the last one spans 590 to 626
  // and ends above the bar at 640; with g_scroll at 42 it spans 632 to 668 and lies partly under
  // that bar.
  for (int i = 0; i < 12; ++i) {
    const bool outgoing = i % 3 == 0;
    const Rect r =
        Rect::from_min_size({outgoing ? 640.0f : 40.0f, 84.0f + 46.0f * i + g_scroll}, {500, 36});
    p.add(materials::message_material_shape(p, r, CornerRadius::same(std::uint8_t{14}), outgoing,
                                            0.0f, 1.0f, 0.3f, 1.0f, 8.0f, 0.0f));
  }
  // Painted after the bubbles, so that it lies over those scrolled beneath it.
  glass::paint_legacy_glass_backdrop_blur(p, {{12, 640}, {1168, 690}}, area,
                                          CornerRadius::same(std::uint8_t{20}), b.wallpaper, t);
  // The row spans 704 to 740, below the bar and clear of the scrolled bubbles. Only the first
  // button gets the true flag.
  for (int i = 0; i < 4; ++i)
    materials::paint_button_material_with_appearance(
        p, Rect::from_min_size({24.0f + 110.0f * i, 704}, {100, 36}),
        CornerRadius::same(std::uint8_t{10}), i == 0, materials::GlassAppearance::plain(), 0.0f);
}

// One whole frame, waited for: painting, rendering and the GPU work.
void frame(const std::function<void(Context &)> &content) {
  // The clock moves by a sixtieth of a second per frame before the pass starts, so each frame sees
  // a later time than the one before, even when its content is unchanged.
  Bench &b = bench();
  b.time += 1.0 / 60.0;
  run_pass(*b.window, b.ctx, content);
  // Blocks until the GL work of this frame is done. Without it the timing would cover little more
  // than handing the commands over, and unfinished work would be charged to a later frame.
  glFinish();
}

// Takes the mean from its own clock, because main needs the number after the benchmark library has
// finished. Three frames are drawn first, untimed, so that first-use work stays out of it.
double seconds_per_frame(benchmark::State &state, const std::function<void(Context &)> &content) {
  for (int i = 0; i < 3; ++i)
    frame(content);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    frame(content);
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  // Total time over frames: 0.6 s for 60 iterations is 0.010, printed by main as 10.00 ms. The
  // lower bound of 1 rules out a division by zero.
  return spent.count() /
         static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// Returns a reference to the renderer's live record, whose counters go on changing. For a figure
// from before a run, copy them, as the benchmarks do with `before`.
const glass_shader::LiquidGlassRenderer &glass_record() {
  return *bench().window->renderer().callback_resources().get<glass_shader::LiquidGlassRenderer>();
}

// The share of captures since `before` that were reused: 57 reuses and 3 copies give 0.95. It is 0
// when there were no captures. Callers copy the counters ahead of seconds_per_frame, so its three
// untimed frames are included.
double reused_since(const glass_shader::GlassCounters &before) {
  const glass_shader::GlassCounters &after = glass_record().counters;
  const double reuses = static_cast<double>(after.backdrop_reuses - before.backdrop_reuses);
  const double copies = static_cast<double>(after.backdrop_copies - before.backdrop_copies);
  return reuses + copies > 0 ? reuses / (reuses + copies) : 0;
}

void BM_live_glass_chat_screen(benchmark::State &state) {
  bench();
  glass_shader::set_renderer_ready_for_testing(true);
  const glass_shader::GlassCounters before = glass_record().counters;
  g_figures.live = seconds_per_frame(state, chat_screen);
  g_figures.unchanged_reused = reused_since(before);
  state.counters["reused"] = g_figures.unchanged_reused;
  // Read after the frames, so it shows the level the adaptive step had reached by then.
  g_figures.level = glass_record().adaptive.quality_level;
  g_figures.quality = glass_record().adaptive.quality;
}

void BM_cpu_glass_chat_screen(benchmark::State &state) {
  bench();
  glass_shader::set_renderer_ready_for_testing(false);
  g_figures.cpu = seconds_per_frame(state, chat_screen);
  // The flag is global and outlives this function, so it is set again for whatever runs next.
  glass_shader::set_renderer_ready_for_testing(true);
}

// The scene stays the same while the clock still advances. The result goes to `figure` for main
// and to a counter for the library's own table.
void unchanged_frame_allocations(benchmark::State &state, bool live, std::uint64_t &figure) {
  bench();
  glass_shader::set_renderer_ready_for_testing(live);
  // These frames take the allocations of first use, such as buffers growing to their size, before
  // the counting starts.
  for (int i = 0; i < 3; ++i)
    frame(chat_screen);
  std::uint64_t per_frame = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load();
    frame(chat_screen);
    // Each frame replaces the count, so the reported one is the last frame's and not a sum or a
    // mean.
    per_frame = g_allocations.load() - before;
  }
  figure = per_frame;
  state.counters["allocations"] = static_cast<double>(per_frame);
  glass_shader::set_renderer_ready_for_testing(true);
}

void BM_live_glass_unchanged_frame_allocations(benchmark::State &state) {
  unchanged_frame_allocations(state, true, g_figures.allocations);
}
void BM_cpu_glass_unchanged_frame_allocations(benchmark::State &state) {
  unchanged_frame_allocations(state, false, g_figures.cpu_allocations);
}

// 800 by 400 points, covered completely by both panel benchmarks, so they differ in the number of
// panels and not in the area of glass.
constexpr Rect kPanelArea{{200, 150}, {1000, 550}};

void panels(Context &ctx, int columns, int rows) {
  const Bench &b = bench();
  Painter p = ctx.layer_painter(LayerId::background());
  wallpaper(p, b);
  // A single panel is 800 by 400, while 4 columns by 2 rows give tiles of 200 by 200. The tile at
  // column 3, row 1 starts at 800, 350 and ends at 1000, 550, the corner of the area. Square
  // corners leave no gaps between tiles.
  const Vec2 size{kPanelArea.width() / columns, kPanelArea.height() / rows};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      materials::paint_glass_material_with_appearance(
          p, Rect::from_min_size(kPanelArea.min + Vec2{size.x * c, size.y * r}, size),
          CornerRadius::same(std::uint8_t{0}), materials::GlassLayer::Panel,
          materials::GlassAppearance::plain(), ctx.input().time, 0.0f);
}

void BM_one_panel_glass(benchmark::State &state) {
  bench();
  glass_shader::set_renderer_ready_for_testing(true);
  const glass_shader::GlassCounters before = glass_record().counters;
  g_figures.one_panel = seconds_per_frame(state, [](Context &ctx) { panels(ctx, 1, 1); });
  const glass_shader::GlassCounters &after = glass_record().counters;
  // Kept draws as a share of all glass draws since `before`, the untimed frames included. The
  // divisor is at least 1, so a run without glass draws gives 0.
  state.counters["draws_kept"] =
      static_cast<double>(after.glass_reuses - before.glass_reuses) /
      static_cast<double>(std::max<std::uint64_t>(after.glass_draws - before.glass_draws, 1));
  state.counters["captures_kept"] = reused_since(before);
}

void BM_eight_panels_tiling_it(benchmark::State &state) {
  bench();
  glass_shader::set_renderer_ready_for_testing(true);
  const glass_shader::GlassCounters before = glass_record().counters;
  // The same measurement as for the single panel, so that the ratio main prints compares like with
  // like.
  g_figures.eight_panels = seconds_per_frame(state, [](Context &ctx) { panels(ctx, 4, 2); });
  const glass_shader::GlassCounters &after = glass_record().counters;
  state.counters["draws_kept"] =
      static_cast<double>(after.glass_reuses - before.glass_reuses) /
      static_cast<double>(std::max<std::uint64_t>(after.glass_draws - before.glass_draws, 1));
  state.counters["captures_kept"] = reused_since(before);
}

// Scrolling: the bubbles move every frame over the still wallpaper, so the glass behind them is
// the same blur as the frame before; beside the same frames with plain glass (no glass at all,
// as safe graphics and reduced transparency draw).
void scrolled_chat_screen(Context &ctx) {
  // The step is 7 points and the offset wraps at 46, the distance between two bubbles: 7, 14 and
  // so on to 42, then 3. The bubbles therefore stay in the same part of the screen however many
  // frames run, and an offset comes back only after 46 frames.
  g_scroll = std::fmod(g_scroll + 7.0f, 46.0f);
  chat_screen(ctx);
}

void BM_live_glass_scrolled_chat_screen(benchmark::State &state) {
  bench();
  glass_shader::set_renderer_ready_for_testing(true);
  const glass_shader::GlassCounters before = glass_record().counters;
  g_figures.scrolled_live = seconds_per_frame(state, scrolled_chat_screen);
  g_figures.reused = reused_since(before);
  state.counters["reused"] = g_figures.reused;
  const glass_shader::GlassCounters &after = glass_record().counters;
  g_figures.scrolled_draws_kept =
      static_cast<double>(after.glass_reuses - before.glass_reuses) /
      static_cast<double>(std::max<std::uint64_t>(after.glass_draws - before.glass_draws, 1));
  state.counters["draws_kept"] = g_figures.scrolled_draws_kept;
  // chat_screen reads the offset in the unscrolled benchmarks too, so it goes back to 0 here.
  g_scroll = 0.0f;
}

// Makes the renderer forget the blurs it kept, so the next frame has to produce them again.
void invalidate_backdrops() {
  bench()
      .window->renderer()
      .callback_resources()
      .get<glass_shader::LiquidGlassRenderer>()
      ->invalidate_backdrops();
}

// An unchanged frame with every backdrop blurred again, as before blurs were kept.
void BM_live_glass_chat_screen_blurring_every_frame(benchmark::State &state) {
  bench();
  glass_shader::set_renderer_ready_for_testing(true);
  // The call is inside the content, ahead of the painting, so it applies to each frame, the
  // untimed ones included.
  g_figures.uncached = seconds_per_frame(state, [](Context &ctx) {
    invalidate_backdrops();
    chat_screen(ctx);
  });
}

// The same with every backdrop blurred again each frame, as before blurs were kept.
void BM_live_glass_scrolled_blurring_every_frame(benchmark::State &state) {
  bench();
  glass_shader::set_renderer_ready_for_testing(true);
  // Differs from the scrolled live benchmark only in this call; the gap between the two times is
  // what keeping the blurs saves.
  g_figures.scrolled_uncached = seconds_per_frame(state, [](Context &ctx) {
    bench()
        .window->renderer()
        .callback_resources()
        .get<glass_shader::LiquidGlassRenderer>()
        ->invalidate_backdrops();
    scrolled_chat_screen(ctx);
  });
  g_scroll = 0.0f;
}

// What the program draws on a software rasteriser, where live glass is off: the CPU glass.
void BM_cpu_glass_scrolled_chat_screen(benchmark::State &state) {
  bench();
  glass_shader::set_renderer_ready_for_testing(false);
  // A copy, while `after` below refers to the running counters; as a reference it would make both
  // differences 0.
  const RenderCounters before = bench().window->renderer().counters();
  g_figures.scrolled_cpu = seconds_per_frame(state, scrolled_chat_screen);
  const RenderCounters &after = bench().window->renderer().counters();
  const double kept = static_cast<double>(after.composite_reuses - before.composite_reuses);
  const double drawn = static_cast<double>(after.composite_renders - before.composite_renders);
  // 45 reuses and 15 renders give 0.75; with neither the share is 0.
  g_figures.scrolled_cpu_kept = kept + drawn > 0 ? kept / (kept + drawn) : 0;
  state.counters["kept"] = g_figures.scrolled_cpu_kept;
  glass_shader::set_renderer_ready_for_testing(true);
  g_scroll = 0.0f;
}

void BM_plain_scrolled_chat_screen(benchmark::State &state) {
  bench();
  glass_shader::set_renderer_ready_for_testing(true);
  // Plain glass takes effect with the ready flag still set. It must be cleared afterwards, or
  // later benchmarks would draw no glass and still report it as live or CPU glass.
  glass_shader::set_plain_glass(true);
  g_figures.scrolled_plain = seconds_per_frame(state, scrolled_chat_screen);
  glass_shader::set_plain_glass(false);
  g_scroll = 0.0f;
}

// Benchmarks run in the order registered here. MinTime lets the library choose enough frames for
// about a second of measuring.
BENCHMARK(BM_live_glass_chat_screen)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_live_glass_chat_screen_blurring_every_frame)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_cpu_glass_chat_screen)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Five frames are enough, since the figure is a count taken from the last frame and not a time.
BENCHMARK(BM_live_glass_unchanged_frame_allocations)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_cpu_glass_unchanged_frame_allocations)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_one_panel_glass)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_eight_panels_tiling_it)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_live_glass_scrolled_chat_screen)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_live_glass_scrolled_blurring_every_frame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_cpu_glass_scrolled_chat_screen)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_plain_scrolled_chat_screen)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures &f = g_figures;
  // Both times are needed for the ratio, so the line is left out when a filter on the command line
  // skipped either benchmark. The others that print a ratio do the same.
  if (f.live > 0 && f.cpu > 0)
    std::printf("chat screen 1180x760 on llvmpipe: live glass %.2f ms (%.0f %% of layer captures "
                "kept), CPU glass %.2f ms, ratio %.2f (aim at most 1.5); adaptive quality level "
                "%d, quality %.2f\n",
                f.live * 1e3, f.unchanged_reused * 100, f.cpu * 1e3, f.live / f.cpu, f.level,
                f.quality);
  if (f.uncached > 0 && f.cpu > 0)
    std::printf("the same with every backdrop blurred again each frame: %.2f ms, ratio %.2f to the "
                "CPU glass\n",
                f.uncached * 1e3, f.uncached / f.cpu);
  // Has no check for a value above 0, because 0 is the result aimed at and has to be printed.
  std::printf("allocations of an unchanged frame: live glass %llu (aim 0), the same frame with "
              "the CPU glass %llu\n",
              static_cast<unsigned long long>(f.allocations),
              static_cast<unsigned long long>(f.cpu_allocations));
  // The ratio is the cost of splitting the area: 4.0 ms for one panel and 4.2 ms for eight give
  // 1.05, within the aim.
  if (f.one_panel > 0 && f.eight_panels > 0)
    std::printf("one Panel glass %.2f ms, eight tiling its area %.2f ms, ratio %.2f (aim at most "
                "1.1)\n",
                f.one_panel * 1e3, f.eight_panels * 1e3, f.eight_panels / f.one_panel);
  if (f.scrolled_live > 0 && f.scrolled_plain > 0)
    std::printf("scrolled chat screen: live glass %.2f ms (%.0f %% of layer captures and %.0f %% "
                "of glass draws kept from the frame before), plain glass %.2f ms, ratio %.2f (aim "
                "at most 1.5)\n",
                f.scrolled_live * 1e3, f.reused * 100, f.scrolled_draws_kept * 100,
                f.scrolled_plain * 1e3, f.scrolled_live / f.scrolled_plain);
  // Divided by the same plain-glass time as the live figure above, so the two ratios can be
  // compared directly.
  if (f.scrolled_cpu > 0 && f.scrolled_plain > 0)
    std::printf(
        "scrolled chat screen with the CPU glass (the program's on a software rasteriser): "
        "%.2f ms (%.0f %% of its wallpaper copies kept as drawn the frame before), ratio %.2f to "
        "plain glass (aim at most 1.5)\n",
        f.scrolled_cpu * 1e3, f.scrolled_cpu_kept * 100, f.scrolled_cpu / f.scrolled_plain);
  if (f.scrolled_uncached > 0 && f.scrolled_plain > 0)
    std::printf("scrolled chat screen blurring every backdrop every frame: %.2f ms, ratio %.2f to "
                "plain glass\n",
                f.scrolled_uncached * 1e3, f.scrolled_uncached / f.scrolled_plain);
  // The GL objects go before the context.
  bench().window.reset();
  return 0;
}
