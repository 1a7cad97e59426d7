// A timeline frame of 20 location cards (their maps' tiles cached on disk and loaded as textures
// before timing) beside 20 text bubbles of a line each, laid out once and painted every frame,
// headless (aim at a CPU ratio of 1.5 or less).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "ratio_reporter.hpp"
#include "screens/location_card.hpp"
#include "screens/map_tiles.hpp"
#include "screens/message_bubble.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace ui::toolkit;
namespace fs = std::filesystem;
namespace mb = screens::message_bubble;
using client_core::models::Message;

// The tiles on disk and the cards are both built from this point; if they differed, the cards
// would look for tiles that prepare_tiles() did not write.
constexpr double kLatitude = 55.7539, kLongitude = 37.6208;

// Callback for stb_image_write: it appends to the string behind context, so the PNG comes out
// whole whether it arrives in one call or several.
void append(void *context, void *data, int size) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                              static_cast<std::size_t>(size));
}

// A data folder of its own whose tile cache holds the cards' neighbourhood at zoom 14, and a tile
// server nobody answers: nothing leaves the machine.
void prepare_tiles() {
  // The process id keeps two runs at once apart. main() builds the same path again to remove the
  // folder, so the two expressions must stay alike.
  const fs::path root =
      fs::temp_directory_path() / ("velmora-bench-tiles-" + std::to_string(::getpid()));
  fs::create_directories(root);
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  ::setenv("QIV_TILE_URL", "http://127.0.0.1:9", 1);
  std::vector<unsigned char> pixels(256 * 256 * 3, 235);
  std::string png;
  stbi_write_png_to_func(append, &png, 256, 256, 3, pixels.data(), 256 * 3);
  // At zoom 14 the world is 2^14 = 16,384 tiles of 256 pixels across, or 4,194,304 pixels. A pixel
  // position divided by 256 and cut to an integer is a tile number: pixel 1,000 lies in tile 3.
  const double world = 256.0 * (1 << 14);
  const int cx = static_cast<int>(location_ui::project_x(kLongitude, world) / 256);
  const int cy = static_cast<int>(location_ui::project_y(kLatitude, world) / 256);
  const fs::path folder = location_ui::tile_cache_folder();
  fs::create_directories(folder);
  // Three tiles to each side of the centre make 7 by 7, so 49 files with the same grey picture.
  for (int x = cx - 3; x <= cx + 3; ++x)
    for (int y = cy - 3; y <= cy + 3; ++y)
      std::ofstream(*location_ui::tile_cache_path(folder, {14, x, y}), std::ios::binary) << png;
}

void cards_frame(benchmark::State &state, bool cards) {
  Headless headless({800, 4000});
  std::uint64_t next = 1;
  // Nothing is uploaded: the callback ignores the pixels and hands out 1, 2, 3 and so on, so each
  // texture gets an id of its own.
  ui::icons::set_texture_upload(
      headless.ctx(),
      [&](std::string_view, int, int, std::span<const std::uint8_t>) -> std::optional<TextureId> {
        return next++;
      });
  std::vector<Message> messages;
  for (int i = 0; i < 20; ++i) {
    Message m;
    m.id = i + 1;
    m.chat_id = 1;
    m.author_name = "bob";
    m.sent_at = 1'700'000'000 + i;
    m.outgoing = i % 2 == 0;
    if (cards) {
      location_ui::Location place;
      place.type = "location_static";
      place.coordinates = {kLatitude, kLongitude, 25.0, 1'700'000'000};
      place.name = "Cafe Pushkin";
      place.address = "Tverskoy Boulevard 26A, Moscow";
      m.body = *place.encode();
    } else {
      m.body = "See you at the station at eight " + std::to_string(i);
    }
    messages.push_back(std::move(m));
  }
  std::vector<mb::BubbleLayout> layouts;
  // Layout needs a Context, so it runs in a headless frame of its own before the timing.
  // layouts[i] belongs to messages[i], which the painting relies on.
  headless.run([&](Context &ctx) {
    for (const Message &m : messages)
      layouts.push_back(mb::layout_bubble(ctx, m, std::nullopt, {}));
  });
  const Rect screen{{0, 0}, {800, 20000}};
  const auto frame = [&] {
    headless.run([&](Context &ctx) {
      Ui ui(ctx, LayerId::background(), Id::from_text("bench"), screen, screen);
      const mb::BubbleFrame bf;
      float y = 0;
      for (std::size_t i = 0; i < messages.size(); ++i) {
        const float h = layouts[i].height;
        benchmark::DoNotOptimize(
            mb::message_bubble(ui, messages[i], layouts[i], {{0, y}, {560, y + h}}, bf));
        y += h;
      }
    });
  };
  // Every card's tiles from the disk cache into textures before timing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Painting comes before the check, so at least one frame has run. Cards also need 4 tiles per
  // map, since a map that has not begun to load has nothing pending either. After 60 seconds the
  // timing starts regardless.
  for (;;) {
    frame();
    bool loading = !location_ui::running_tile_jobs().empty();
    if (cards)
      for (const auto &[id, held] : location_ui::card_maps(headless.ctx())->maps)
        loading =
            loading || !held.second->map.pending_tiles.empty() || held.second->map.tiles.size() < 4;
    if (!loading || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto _ : state)
    frame();
}
void BM_TwentyLocationCards(benchmark::State &state) { cards_frame(state, true); }
void BM_TwentyTextBubbles(benchmark::State &state) { cards_frame(state, false); }
BENCHMARK(BM_TwentyLocationCards)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwentyTextBubbles)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  prepare_tiles();
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These must match the names of the registered functions above.
  reporter.print_ratio("BM_TwentyLocationCards", "BM_TwentyTextBubbles", "1.50");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  // With an error_code remove_all() does not throw on a file system error, so a folder left behind
  // does not change the exit status.
  std::error_code error;
  fs::remove_all(fs::temp_directory_path() / ("velmora-bench-tiles-" + std::to_string(::getpid())),
                 error);
  return 0;
}
