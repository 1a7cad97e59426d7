// A still main screen with the video note's overlay over a live 1280x720, 30 fps test camera (the
// recorder's square preview loaded into the overlay's texture whenever a new picture came),
// beside the same screen without a note: the overlay should cost little beside the window (aim at
// a CPU ratio of 1.3 or less). Headless, the camera being the test plugin's, the clock held so
// that the countdown stays in its first second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/media_player.hpp"
#include "client_core/video/video.hpp"
#include "offline_app.hpp"
#include "ratio_reporter.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using client_core::models::Chat;
using client_core::models::Message;
using ui::toolkit::Rect;

// The camera, counting the pictures it hands over.
struct CountingCamera final : client_core::voice::VideoRecorder {
  std::unique_ptr<client_core::voice::VideoRecorder> camera;
  int *pictures;
  CountingCamera(std::unique_ptr<client_core::voice::VideoRecorder> c, int *p)
      : camera(std::move(c)), pictures(p) {}
  std::optional<std::string> poll() override { return camera->poll(); }
  std::optional<client_core::voice::CameraFrame> take_frame() override {
    auto frame = camera->take_frame();
    if (frame) ++*pictures;
    return frame;
  }
};

struct Scene {
  std::filesystem::path home = velmora::bench::fresh_home();
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<app::MessengerApp> app;
  int pictures = 0;                // frames that brought a new camera picture
  std::optional<double> held_time; // each pass's time once the screen stands still

  Scene() {
    host.headless().input().screen_rect = {{0, 0}, {1180, 760}};
    app = velmora::bench::offline_app(host, home);
    app->camera_permission_expires_at = app->now_unix() + 86400;
    app->microphone_permission_expires_at = app->now_unix() + 86400;
    for (int i = 0; i < 50; ++i) {
      Chat c;
      c.id = i + 1;
      c.title = "Chat number " + std::to_string(i);
      c.subtitle = "The last message of chat " + std::to_string(i);
      c.updated_at = 1'700'000'000 - i * 600;
      app->chats.push_back(std::move(c));
    }
    ++app->chats_revision;
    app->current_chat_id = 1;
    for (int i = 0; i < 100; ++i) {
      Message m;
      m.id = i + 1;
      m.chat_id = 1;
      m.server_message_id = "s" + std::to_string(i);
      m.outgoing = i % 3 == 0;
      m.author_name = "bo";
      m.body = "Message " + std::to_string(i);
      m.sent_at = 1'700'000'000 + i;
      app->messages.push_back(std::move(m));
    }
    app->older_history_available = false;
    app->keep_messages_at_newest = true;
    ++app->messages_revision;
  }
  ~Scene() {
    app->cancel_video_recording();
    while (app->live_threads.running() > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    app.reset();
    std::filesystem::remove_all(home);
  }

  // The window: sidebar, chat area and the window layer, which draws the note's overlay.
  void frame() {
    if (held_time) host.headless().input().time = *held_time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      const Rect screen = ctx.screen_rect();
      const float s = std::clamp(0.31f * screen.width(), 310.0f, 390.0f);
      ui::toolkit::Ui side(ctx, ui::toolkit::LayerId::background(),
                           ui::toolkit::Id::from_text("side"), {screen.min, {s, screen.max.y}},
                           screen);
      app->sidebar(side, h.now(), 0);
      ui::toolkit::Ui area(ctx, ui::toolkit::LayerId::background(),
                           ui::toolkit::Id::from_text("area"), {{s, 0}, screen.max}, screen);
      app->chat_template(area, h.now(), 0);
      ui::toolkit::Ui root(ctx, ui::toolkit::LayerId::background(),
                           ui::toolkit::Id::from_text("root"), screen, screen);
      app->app_windows(root, screen, false, h.now());
    });
  }

  // A note previewing the test camera in chat 1, its first picture shown.
  void start_note() {
    auto camera = client_core::video::open_camera("Video/Source:Test Camera:", {}, false);
    if (!camera) {
      std::fprintf(stderr, "no test camera: %s\n", camera.error().c_str());
      std::abort();
    }
    auto &note = app->window_layer.video_note;
    note.active = true;
    note.chat_id = 1;
    note.recorder = std::make_unique<CountingCamera>(std::move(*camera), &pictures);
    note.started_at = app->window_layer.steady_now();
    for (int i = 0; i < 2000 && !note.first_frame_at; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      frame();
    }
    if (!note.first_frame_at) std::abort();
  }
};

void still_window(benchmark::State &state, bool note) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  Scene scene;
  for (int i = 0; i < 30; ++i)
    scene.frame(); // the entrance animations end
  scene.held_time = scene.host.now();
  if (note) scene.start_note();
  const int pictures_before = scene.pictures;
  for (auto _ : state)
    scene.frame();
  if (note && !scene.app->window_layer.video_note.active) {
    const std::string why =
        "the note ended during the run: " +
        scene.app->window_layer.video_note_error.value_or(
            scene.app->toast ? scene.app->toast->text : std::string("no error"));
    state.SkipWithError(why.c_str());
  }
  state.counters["pictures"] = scene.pictures - pictures_before;
}

void BM_WindowWithCameraOverlay(benchmark::State &state) { still_window(state, true); }
void BM_WindowWithoutOverlay(benchmark::State &state) { still_window(state, false); }
BENCHMARK(BM_WindowWithCameraOverlay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowWithoutOverlay)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  // The test camera's plugin, found like any other before GStreamer starts.
  ::setenv("GST_PLUGIN_PATH", TEST_CAMERA_PLUGIN_DIR, 1);
  if (!media_player::initialize_gstreamer()) return 1;
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_WindowWithCameraOverlay", "BM_WindowWithoutOverlay", "1.30");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
