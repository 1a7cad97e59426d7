// A pass with the emoji popup open and a two-word query searched over the whole catalogue, with
// 1,000 emojis carrying the user's tags, beside the same pass with the popup closed (its anchor
// button only). Both run through a headless context with the program's colour emoji font, so
// the grid's glyphs are laid out and tessellated as on screen. The gap between the two is what
// the open picker costs a frame; it should stay under a quarter of a 60 Hz frame (4.2 ms).
#include "item_rates.hpp"
#include "screens/emoji_picker.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/toolkit/headless.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace ui::toolkit;
namespace ep = emoji_picker;

client_preferences_ui::EmojiSearch tagged_settings() {
  client_preferences_ui::EmojiSearch settings;
  for (std::size_t i = 0; i < 1000; ++i)
    settings.tags[std::string(client_core::emoji::CATALOGUE[i].glyph)] = {
        "work", "tag" + std::to_string(i), "favourite"};
  return settings;
}

void run_passes(benchmark::State &state, bool open) {
  Headless h({1000, 800});
  ui::emoji_fonts::install(h.ctx());
  auto picker = ep::EmojiPicker::make_default();
  const auto settings = tagged_settings();
  const Id anchor_id = Id::from_text("bench-anchor");
  const auto content = [&](Context &ctx) {
    const Rect screen = ctx.screen_rect();
    Ui ui(ctx, LayerId::background(), Id::from_text("root"), screen, screen);
    ui.add_space(600);
    Response anchor = ui.interact(ui.allocate_space({120, 36}), anchor_id, Sense::click_only());
    if (open && !ctx.is_popup_open(ep::popup_id(anchor_id))) {
      ctx.open_popup(ep::popup_id(anchor_id));
      picker.search = "work fav";
    }
    (void)picker.show(ui, anchor, true, settings);
  };
  h.run(content);
  h.run(content);
  h.run(content);
  for (auto _ : state)
    h.run(content);
  state.SetItemsProcessed(state.iterations());
}

void BM_popup_open_two_word_query(benchmark::State &state) { run_passes(state, true); }
void BM_popup_closed(benchmark::State &state) { run_passes(state, false); }

BENCHMARK(BM_popup_open_two_word_query)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_popup_closed)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::ItemRates reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Items are passes, so a rate is passes per second.
  const double open = reporter.rate("BM_popup_open_two_word_query");
  const double closed = reporter.rate("BM_popup_closed");
  double load[1] = {0};
  const bool have_load = getloadavg(load, 1) == 1;
  if (open > 0 && closed > 0)
    std::printf("a pass with the emoji popup open (query \"work fav\", 1000 tagged emojis) "
                "%.3f ms, closed %.3f ms, apart %.3f ms (aim under 4.167 ms); load average "
                "%.2f%s\n",
                1e3 / open, 1e3 / closed, 1e3 / open - 1e3 / closed, have_load ? load[0] : 0.0,
                have_load ? "" : " (unknown)");
  return 0;
}
