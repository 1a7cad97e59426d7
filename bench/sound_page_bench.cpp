// The "Sound and camera" page headless with the bench's own sound server: the frame that shows it
// the first time, with its blocking device scan, beside a later frame of the same page (the
// reference, in the same run). The first showing aims at less than 100 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "app/messenger_app.hpp"
#include "offline_app.hpp"
#include "ratio_reporter.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/pulse_server.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using ui::toolkit::Rect;

struct Scene {
  std::filesystem::path home = velmora::bench::fresh_home();
  velmora::testing::PulseServer pulse{home / "pulse"};
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<app::MessengerApp> app;
  double time = 10.0;

  Scene() {
    host.headless().input().screen_rect = {{0, 0}, {1180, 760}};
    app = velmora::bench::offline_app(host, home);
    app->surfaces.settings_window = true;
    app->window_layer.settings_page = screens::SettingsPage::sound_and_camera;
  }
  ~Scene() { std::filesystem::remove_all(home); }

  void frame() {
    time += 1.0 / 60.0;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      const Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), screen, screen);
      app->app_windows(ui, screen, false, h.now());
    });
  }
};

void BM_SoundPageFirstShowing(benchmark::State &state) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  Scene scene;
  if (!scene.pulse.ready()) {
    state.SkipWithError("the bench's sound server did not start");
    return;
  }
  for (int i = 0; i < 5; ++i)
    scene.frame();
  for (auto _ : state) {
    // As if the page were shown for the first time: the scan runs in this frame.
    scene.app->window_layer.audio_devices_scanned = false;
    scene.frame();
  }
  state.counters["devices"] = static_cast<double>(scene.app->window_layer.audio_devices.size());
}
BENCHMARK(BM_SoundPageFirstShowing)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SoundPageLaterFrame(benchmark::State &state) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  Scene scene;
  if (!scene.pulse.ready()) {
    state.SkipWithError("the bench's sound server did not start");
    return;
  }
  for (int i = 0; i < 5; ++i)
    scene.frame();
  for (auto _ : state)
    scene.frame();
}
BENCHMARK(BM_SoundPageLaterFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_SoundPageFirstShowing/min_time:2.000", "BM_SoundPageLaterFrame",
                       "none: the first showing aims under 100000 us wall");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
