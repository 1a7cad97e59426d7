// The shared pictures and links, headless: a frame of 20 round avatars from the texture cache
// beside a frame of 20 initials discs (aim at a CPU ratio of 1.1 or less), and the linkified
// layout of a 4,000-character body with 40 links beside its plain layout (aim at 1.5 or less).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "ui/avatars.hpp"
#include "ui/icons.hpp"
#include "ui/link_text.hpp"
#include "ui/links.hpp"
#include "ui/toolkit/headless.hpp"

namespace {

using namespace ui::toolkit;
namespace av = screens::avatars;

// A 4 x 4 PNG; each avatar gets a value (and a texture) of its own by trailing line breaks.
constexpr std::string_view kPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAEklE"
    "QVR42mM4UaHxHxkzkC4AABjHJnHNtMymAAAAAElFTkSuQmCC";

void avatar_frame(benchmark::State &state, bool pictures) {
  Headless headless;
  std::uint64_t next = 1;
  ui::icons::set_texture_upload(headless.ctx(),
                                [&](std::string_view, int, int, std::span<const std::uint8_t>) {
                                  return std::optional<TextureId>(next++);
                                });
  av::TextureCache cache;
  std::vector<std::optional<std::string>> values;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    // Padding after the data changes the value's bytes but not the picture.
    values.push_back(pictures ? std::optional<std::string>(std::string(kPng) + std::string(i, '\n'))
                              : std::nullopt);
    names.push_back("Person Number" + std::to_string(i));
  }
  const auto frame = [&] {
    headless.run([&](Context &ctx) {
      Painter painter = ctx.layer_painter(LayerId::background());
      for (int i = 0; i < 20; ++i) {
        const auto texture = av::avatar_texture_from_cache(cache, ctx, values[i]);
        av::paint_avatar_with_texture(painter, names[i], texture, i % 3 == 0,
                                      {40.0f, 40.0f + 72.0f * static_cast<float>(i)}, 22.0f);
      }
    });
  };
  frame(); // decodes every picture once
  if (pictures && cache.size() != 20) state.SkipWithError("the pictures did not decode");
  for (auto _ : state)
    frame();
}
void BM_TwentyAvatarsFromTheCache(benchmark::State &state) { avatar_frame(state, true); }
void BM_TwentyInitials(benchmark::State &state) { avatar_frame(state, false); }
BENCHMARK(BM_TwentyAvatarsFromTheCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwentyInitials)->Unit(benchmark::kMicrosecond);

// 40 links of the three kinds among ordinary words, 4,000 characters in all.
std::string linked_body() {
  const std::vector<std::string> links = {"velmora.app", "https://velmora.app/docs?page=2",
                                          "dev.example.org:8443/status", "(пример.рф)"};
  std::string body;
  for (int i = 0; body.size() < 4000; ++i) {
    if (i % 9 == 4 && i / 9 < 40)
      body += links[static_cast<std::size_t>(i / 9) % links.size()];
    else
      body += "word" + std::to_string(i % 13);
    body += i % 17 == 16 ? "\n" : " ";
  }
  body.resize(4000);
  return body;
}

void body_layout(benchmark::State &state, bool linkified) {
  const std::string body = linked_body();
  const FontId font{14.0f, FontFamily::proportional()};
  const Color32 colour = Color32::from_rgb(16, 22, 31);
  Fonts fonts;
  fonts.begin_frame(1.0f);
  for (auto _ : state) {
    // Two frame starts without use evict every galley: each round lays the text out anew.
    fonts.begin_frame(1.0f);
    fonts.begin_frame(1.0f);
    if (linkified)
      benchmark::DoNotOptimize(
          fonts.layout_job(ui::link_text::linkified_text_job(body, font, colour, 360.0f)));
    else
      benchmark::DoNotOptimize(fonts.layout(body, font, colour, 360.0f));
  }
}
void BM_LinkifiedBodyLayout(benchmark::State &state) { body_layout(state, true); }
// The scan alone, for the reader of the figures above.
void BM_UrlSpansOfTheBody(benchmark::State &state) {
  const std::string body = linked_body();
  for (auto _ : state)
    benchmark::DoNotOptimize(ui::links::url_spans(body));
}
BENCHMARK(BM_UrlSpansOfTheBody)->Unit(benchmark::kMicrosecond);
void BM_PlainBodyLayout(benchmark::State &state) { body_layout(state, false); }
BENCHMARK(BM_LinkifiedBodyLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainBodyLayout)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_TwentyAvatarsFromTheCache", "BM_TwentyInitials", "1.10");
  reporter.print_ratio("BM_LinkifiedBodyLayout", "BM_PlainBodyLayout", "1.50");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
