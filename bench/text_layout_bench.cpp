// Text layout of 100 KiB of chat text (Latin, Cyrillic, emoji): the first frame with empty glyph
// caches, a layout with warm glyphs, and an unchanged cached frame, beside HarfBuzz shaping of
// the same messages with the same primary font alone (the floor: no wrapping, no atlas).
#include "ui/toolkit/color_emoji.hpp"
#include "ui/toolkit/embedded_fonts.hpp"
#include "ui/toolkit/fonts.hpp"

#include <benchmark/benchmark.h>
#include <hb.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace ui::toolkit;

// Times the same set of generated messages through the text layout in three cache states and
// through bare HarfBuzz shaping. The messages are made once and shared, so the throughputs rest on
// equal bytes. What separates the three layout cases is where the Fonts object is created and how
// many frames are started between two passes. The emoji font is installed before any layout in
// each of them.
constexpr std::size_t kTextBytes = 100 * 1024;
constexpr float kWrapWidth = 360.0f;

// The list is built on the first call and kept for the whole process. The fixed seed gives the
// same word choices on every run, so figures from separate runs can be compared.
const std::vector<std::string> &messages() {
  static const std::vector<std::string> out = [] {
    const std::vector<std::string> words = {
        "hello",   "meeting", "tomorrow", "sounds",   "great",
        "see",     "you",     "at",       "the",      "station",
        "Привет",  "как",     "дела",     "увидимся", "завтра",
        "отлично", "спасибо", "вечером",  "Lorem",    "ipsum",
        "dolor",   "😀",       "👍🏽", "❤️",   "👨‍👩‍👧‍👦",
        "🇷🇺",      "🚀",       "1️⃣",  "ok",       "🙂",
        "да",      "нет"};
    std::mt19937 random(43);
    std::vector<std::string> list;
    std::size_t total = 0;
    // The size is checked between messages, so the last one may carry the total a little past the
    // limit.
    while (total < kTextBytes) {
      std::string message;
      // 4 to 33 words: a draw of 61 gives 4 + 61 % 30 = 5.
      const int count = 4 + static_cast<int>(random() % 30);
      for (int i = 0; i < count; ++i) {
        // About one separator in twelve is a line break, so the layout meets forced breaks as well
        // as wrapping.
        if (i > 0) message += (random() % 12 == 0) ? "\n" : " ";
        message += words[random() % words.size()];
      }
      total += message.size();
      list.push_back(std::move(message));
    }
    return list;
  }();
  return out;
}

void lay_out_all(Fonts &fonts) {
  for (const std::string &m : messages())
    benchmark::DoNotOptimize(fonts.layout(m, {14, FontFamily::proportional()}, kBlack, kWrapWidth));
}

// Sums the real sizes, in UTF-8 bytes rather than characters, since the text overshoots the
// nominal size.
std::int64_t total_bytes() {
  std::int64_t n = 0;
  for (const auto &m : messages())
    n += static_cast<std::int64_t>(m.size());
  return n;
}

void BM_TextLayoutFirstFrame(benchmark::State &state) {
  color_emoji::install(embedded_fonts::noto_color_emoji());
  for (auto _ : state) {
    // A new object for each pass is what keeps the caches empty; its construction and destruction
    // are part of the time.
    Fonts fonts;
    fonts.begin_frame(1.0f);
    lay_out_all(fonts);
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_TextLayoutFirstFrame)->Unit(benchmark::kMillisecond);

void BM_TextLayoutWarmGlyphs(benchmark::State &state) {
  color_emoji::install(embedded_fonts::noto_color_emoji());
  Fonts fonts;
  fonts.begin_frame(1.0f);
  // This untimed pass fills the atlas, so the loop does not pay for the first use of the glyphs.
  lay_out_all(fonts);
  for (auto _ : state) {
    // Two frame starts without use evict every galley; glyphs stay in the atlas.
    fonts.begin_frame(1.0f);
    // With a single frame start the galleys would survive, as the cached-frame benchmark checks,
    // and no layout would be measured.
    fonts.begin_frame(1.0f);
    lay_out_all(fonts);
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_TextLayoutWarmGlyphs)->Unit(benchmark::kMillisecond);

void BM_TextLayoutCachedFrame(benchmark::State &state) {
  color_emoji::install(embedded_fonts::noto_color_emoji());
  Fonts fonts;
  fonts.begin_frame(1.0f);
  lay_out_all(fonts);
  // Taken after the first pass, which does lay out text; from here on the count must stand still.
  const auto layouts = fonts.stats().layouts;
  for (auto _ : state) {
    fonts.begin_frame(1.0f);
    lay_out_all(fonts);
  }
  // Compared once after the loop, so the check costs no measured time. A changed count reports an
  // error instead of passing off real layouts as cache hits.
  if (fonts.stats().layouts != layouts) state.SkipWithError("a cached frame laid out text");
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_TextLayoutCachedFrame)->Unit(benchmark::kMillisecond);

void BM_HarfBuzzShapingAlone(benchmark::State &state) {
  const auto bytes = embedded_fonts::noto_sans_regular();
  // Read-only mode without a destroy callback makes the blob point at the embedded bytes without
  // copying or owning them, so they must outlive it.
  hb_blob_t *blob = hb_blob_create(reinterpret_cast<const char *>(bytes.data()),
                                   static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t *face = hb_face_create(blob, 0);
  hb_font_t *font = hb_font_create(face);
  // The em is scaled to 14 * 64 = 896 units, so positions come out in 1/64 steps of the size 14
  // used for the layouts.
  hb_font_set_scale(font, 14 * 64, 14 * 64);
  hb_buffer_t *buffer = hb_buffer_create();
  for (auto _ : state) {
    for (const std::string &m : messages()) {
      // The reset also clears the script and direction guessed for the previous message; otherwise
      // they would carry over to the next one.
      hb_buffer_reset(buffer);
      hb_buffer_add_utf8(buffer, m.data(), static_cast<int>(m.size()), 0,
                         static_cast<int>(m.size()));
      // Must follow the added text, which it inspects. One script and direction then cover the
      // whole message, even where it mixes Latin and Cyrillic.
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(font, buffer, nullptr, 0);
      benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buffer, nullptr));
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HarfBuzzShapingAlone)->Unit(benchmark::kMillisecond);

} // namespace
