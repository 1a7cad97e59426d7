// The Contacts window with 1,000 contacts beside one with 10, scrolled by a fixed step per frame
// (back and forth), headless. Only the rows in view are laid out, so a frame should cost about
// the same whatever the list's length: the ratio printed at the end aims at 1.2 or less.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "offline_app.hpp"
#include "ratio_reporter.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using client_core::models::ChatMember;
using ui::toolkit::Rect;

using velmora::bench::fresh_home;

struct Scene {
  std::filesystem::path home = fresh_home();
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<app::MessengerApp> app;
  float step = -40.0f;

  explicit Scene(int contacts) {
    host.headless().input().screen_rect = {{0, 0}, {1360, 760}};
    app = velmora::bench::offline_app(host, home);
    for (int i = 0; i < contacts; ++i) {
      ChatMember m;
      m.public_user_id = i + 1;
      m.username = "contact" + std::to_string(i);
      m.first_name = "Contact";
      m.last_name = std::to_string(i);
      m.show_first_name = m.show_last_name = true;
      m.status = i % 7 == 0 ? "online" : "offline";
      m.last_seen_label = "last seen recently";
      app->contacts.push_back(std::move(m));
    }
    app->window_layer.contacts_open = true;
  }
  ~Scene() { std::filesystem::remove_all(home); }

  void frame() {
    host.headless().move_pointer({680, 380});
    host.headless().scroll({0, step});
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      const Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), screen, screen);
      app->contacts_picker_window(ui, 0, h.now());
    });
  }
};

void BM_ContactsWindowScroll(benchmark::State &state) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  Scene scene(static_cast<int>(state.range(0)));
  // Both lengths scroll the same distance (the short list's end clamps it), back and forth.
  int frames = 0;
  for (int i = 0; i < 10; ++i)
    scene.frame();
  for (auto _ : state) {
    if (++frames % 20 == 0) scene.step = -scene.step;
    scene.frame();
  }
}
BENCHMARK(BM_ContactsWindowScroll)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_ContactsWindowScroll/1000", "BM_ContactsWindowScroll/10");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
