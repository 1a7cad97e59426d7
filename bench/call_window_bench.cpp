// One frame of the call window with 16 participants, headless: each sending its camera 12 times
// a second (a 320×180 JPEG event, handed to the decoder thread, and the decoded pictures
// uploaded into their textures, as the call tick does) beside the same 16 without cameras, in
// the same run. The frames are 60 a second, so about 3 pictures arrive in each; the aim is at
// most 1.5 times the frame without them. The pictures' part alone (hand-over and upload), on the
// same schedule, shows what of the difference is theirs.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/messenger_app.hpp"
#include "calls_ui/calls_ui.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/encoding.hpp"
#include "ratio_reporter.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"

namespace {

constexpr int participants = 16;
constexpr int frames_per_second = 60;
constexpr int camera_rate = 12;
constexpr int own_id = 11;

// A camera-like picture at the size and quality of the engine's camera events, as Base64.
std::string camera_event(int seed) {
  constexpr int width = 320;
  constexpr int height = 180;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t *p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = static_cast<std::uint8_t>((x + seed * 13) * 255 / (width + seed * 13));
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8 + seed) % 2) * 60 + 100);
    }
  tjhandle encoder = tjInitCompress();
  unsigned char *jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(encoder, rgb.data(), width, width * 3, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 70,
              0);
  const std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(encoder);
  return common::encoding::base64(bytes);
}

std::filesystem::path fresh_home() {
  std::string name = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) std::abort();
  ::setenv("HOME", name.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (name + "/data").c_str(), 1);
  return name;
}

// Ann signed in, against a server that is never asked.
std::unique_ptr<app::MessengerApp> signed_in_app(velmora::testing::HeadlessFrameHost &host,
                                                 const std::filesystem::path &home) {
  auto store = client_core::storage::SqliteStore::open(home / "messenger.sqlite3");
  if (!store ||
      !store->connection().execute_batch(
          "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
          "public_user_id) VALUES (1, 'ann', 'ann', 1, 110, 11);") ||
      !store->set_auth_session({110, "token-ann", "refresh-ann", 4'000'000'000, std::nullopt}))
    std::abort();
  const std::vector<std::string> args{"Velmora"};
  auto app = app::MessengerApp::new_with_core(
      host, args, std::nullopt, std::nullopt,
      client_core::service::ClientCore(
          std::move(*store),
          client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
  if (!app->signed_in()) std::abort();
  app->first_run_setup.reset();
  app->language = client_core::localization::AppLanguage::English;
  return app;
}

// The frames here follow each other far faster than 60 a second, so the decoder thread is given
// the time between them that real frames leave it (untimed): every picture handed over is
// decoded and uploaded by the next frame, as at the real rate, rather than replaced unseen.
void decoded_between_frames(benchmark::State &state, calls_ui::CallsUi &c) {
  if (!c.video_decoder || c.video_decoder->idle()) return;
  state.PauseTiming();
  while (!c.video_decoder->idle())
    std::this_thread::yield();
  state.ResumeTiming();
}

void call_window_frames(benchmark::State &state, bool cameras) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  const auto home = fresh_home();
  velmora::testing::HeadlessFrameHost host;
  auto app = signed_in_app(host, home);
  calls_ui::CallsUi &c = app->calls.ui;
  client_core::call_types::Call call;
  call.id = "call-bench";
  call.connected_once = true;
  for (int i = 0; i < participants; ++i) {
    client_core::call_types::CallMember m;
    m.user_id = own_id + i;
    m.username = "member" + std::to_string(i);
    m.joined = true;
    m.session_id = "session-" + std::to_string(i);
    call.members.push_back(m);
  }
  c.account_user_id = own_id;
  c.snapshot.available = true;
  c.snapshot.calls = {call};
  c.media_connected = true;
  c.window_open = true;
  c.speaking = {own_id + 1, own_id + 5};
  // A few pictures per participant, so a frame is not the same JPEG over and over.
  std::vector<std::string> events;
  for (int i = 0; i < 4; ++i)
    events.push_back(camera_event(i));

  std::uint64_t frame = 0;
  const auto one_frame = [&] {
    host.run_frame([&](app::FrameHost &h) {
      if (cameras)
        // Each participant's picture every fifth frame, the participants staggered.
        for (int i = 0; i < participants; ++i)
          if ((frame + static_cast<std::uint64_t>(i)) % (frames_per_second / camera_rate) == 0)
            c.set_video_frame(h, own_id + i, events[(frame / 5 + i) % events.size()]);
      c.upload_video_frames(h);
      app->recording_and_call_windows(h, h.now());
    });
    ++frame;
  };
  // The cards' layouts and every texture exist before the timing starts.
  for (int i = 0; i < 10 || (cameras && c.video_textures.size() < participants && i < 100'000); ++i)
    one_frame();
  if (cameras && c.video_textures.size() != participants) std::abort();
  if (!cameras && !c.video_textures.empty()) std::abort();
  for (auto _ : state) {
    one_frame();
    decoded_between_frames(state, c);
  }
  state.counters["pictures"] = benchmark::Counter(static_cast<double>(host.textures().updates),
                                                  benchmark::Counter::kAvgIterations);
  std::filesystem::remove_all(home);
}

void BM_CallWindowCameras(benchmark::State &state) { call_window_frames(state, true); }
BENCHMARK(BM_CallWindowCameras)->Unit(benchmark::kMicrosecond);

void BM_CallWindowAvatars(benchmark::State &state) { call_window_frames(state, false); }
BENCHMARK(BM_CallWindowAvatars)->Unit(benchmark::kMicrosecond);

// The pictures alone: the same schedule of decodes into the same textures, no window drawn.
void BM_CameraPicturesAlone(benchmark::State &state) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  const auto home = fresh_home();
  velmora::testing::HeadlessFrameHost host;
  auto app = signed_in_app(host, home);
  calls_ui::CallsUi &c = app->calls.ui;
  std::vector<std::string> events;
  for (int i = 0; i < 4; ++i)
    events.push_back(camera_event(i));
  std::uint64_t frame = 0;
  for (auto _ : state) {
    host.run_frame([&](app::FrameHost &h) {
      for (int i = 0; i < participants; ++i)
        if ((frame + static_cast<std::uint64_t>(i)) % (frames_per_second / camera_rate) == 0)
          c.set_video_frame(h, own_id + i, events[(frame / 5 + i) % events.size()]);
      c.upload_video_frames(h);
    });
    ++frame;
    decoded_between_frames(state, c);
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_CameraPicturesAlone)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_CallWindowCameras", "BM_CallWindowAvatars", "1.50");
  reporter.print_ratio("BM_CameraPicturesAlone", "BM_CallWindowAvatars", "-");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
