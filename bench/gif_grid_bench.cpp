// A pass of the GIF picker's body scrolling a grid of 240 results, beside the same pass over 24.
// Every result has a thumbnail texture, so each laid-out cell paints its picture; the scroll moves
// every pass. Only the rows in view are laid out, so the two should cost about the same: aim at
// most 1.2 times. Runs on an X server for the fonts:
// tests/support/run-with-xvfb.sh build/…/velmora_bench_gif_grid
#include "item_rates.hpp"
#include "screens/gifs/gif_picker.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace ui::toolkit;

void run_passes(benchmark::State &state, std::size_t count) {
  Headless h({1000, 800});
  ui::emoji_fonts::install(h.ctx());
  std::uint64_t next = 1;
  ui::icons::set_texture_upload(h.ctx(),
                                [&](std::string_view, int, int, std::span<const std::uint8_t>) {
                                  return std::optional<TextureId>(next++);
                                });
  gifs::GifPicker picker;
  picker.services.start = [](std::function<void()>) { return true; }; // no job ever runs
  picker.owner = 1;
  picker.locale = "en_US";
  picker.query = "cat";
  picker.searched_query = "cat";
  for (std::size_t i = 0; i < count; ++i) {
    gif_types::Gif gif;
    gif.id = std::to_string(i);
    gif.provider = "internal";
    gif.title = "cat " + gif.id;
    gif.preview_url = "https://bench.invalid/p/" + gif.id;
    gif.media_url = "https://bench.invalid/m/" + gif.id;
    gif.width = gif.height = 100;
    picker.results.push_back(gif);
    picker.thumbnails.emplace(gif.preview_url, gifs::GifTexture(next++, 250, 250, {}));
  }
  const auto content = [&](Context &ctx) {
    const Rect column = Rect::from_min_size({320, 100}, {352, 600});
    Ui ui(ctx, LayerId::background(), Id::from_text("root"), column, column);
    (void)picker.contents_mode(ui, Id::from_text("bench-gif-popup"), 1, true, false, false, false);
  };
  h.move_pointer({500, 400});
  for (int i = 0; i < 3; ++i)
    h.run(content);
  float direction = -40.0f;
  int step = 0;
  for (auto _ : state) {
    // Down and back up the whole list, a wheel notch each pass.
    if (++step % 200 == 0) direction = -direction;
    h.scroll({0.0f, direction});
    h.run(content);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_grid_240(benchmark::State &state) { run_passes(state, 240); }
void BM_grid_24(benchmark::State &state) { run_passes(state, 24); }

BENCHMARK(BM_grid_240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_grid_24)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::ItemRates reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double large = reporter.rate("BM_grid_240");
  const double small = reporter.rate("BM_grid_24");
  double load[1] = {0};
  const bool have_load = getloadavg(load, 1) == 1;
  if (large > 0 && small > 0)
    std::printf("a scrolled pass of the GIF grid with 240 results %.3f ms, with 24 %.3f ms, "
                "%.2f times (aim at most 1.2); load average %.2f%s\n",
                1e3 / large, 1e3 / small, small / large, have_load ? load[0] : 0.0,
                have_load ? "" : " (unknown)");
  return 0;
}
