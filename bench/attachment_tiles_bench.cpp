// The timeline of 200 messages with 40 picture tiles and two videos playing inline (real
// GStreamer players over small VP8 files, their frames uploaded as textures), scrolled by a fixed
// step per frame back and forth near the newest rows (the videos stay in view), beside the same
// 200 messages without attachments: the tiles
// should cost little over the text (aim at a frame-time ratio of 1.3 or less). The first frame of
// each (the load, with the pictures' decoding) is printed too, with the machine's load average.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "app/messenger_app.hpp"
#include "client_core/child_process.hpp"
#include "offline_app.hpp"
#include "ratio_reporter.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/ui.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

namespace fs = std::filesystem;
using client_core::models::Attachment;
using client_core::models::Message;
using ui::toolkit::Rect;

std::map<std::string, double> first_frames; // microseconds

void write_picture(const fs::path &path, int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t *p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = 160;
    }
  if (!stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3)) std::abort();
}

void write_clip(const fs::path &path) {
  const auto made = client_core::child_process::run_captured(
      {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=60", "!",
       "video/x-raw,width=320,height=180,framerate=30/1", "!", "vp8enc", "deadline=1", "!",
       "webmmux", "!", "filesink", "location=" + path.string()},
      {}, 0, 4096);
  if (!made || !made->exit.success()) std::abort();
}

struct Scene {
  fs::path home = velmora::bench::fresh_home();
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<app::MessengerApp> app;
  std::uint64_t textures = 0;
  float step = 40.0f;

  Scene() {
    host.headless().input().screen_rect = {{0, 0}, {1180, 760}};
    app = velmora::bench::offline_app(host, home);
    // Headless: textures are numbers, as the renderer's would be.
    ui::icons::set_texture_upload(
        host.ctx(),
        [this](std::string_view, int, int, std::span<const std::uint8_t>) {
          return std::optional<ui::icons::TextureId>(++textures);
        },
        [](ui::icons::TextureId) {});
  }
  ~Scene() {
    app.reset();
    fs::remove_all(home);
  }

  void messages(bool attachments) {
    client_core::models::Chat chat;
    chat.id = 1;
    chat.title = "Velmora developers";
    app->chats = {chat};
    ++app->chats_revision;
    app->current_chat_id = 1;
    app->messages.clear();
    const fs::path media = home / "media";
    fs::create_directories(media);
    if (attachments) {
      write_clip(media / "clip-a.webm");
      write_clip(media / "clip-b.webm");
    }
    for (int i = 0; i < 200; ++i) {
      Message m;
      m.id = i + 1;
      m.chat_id = 1;
      m.server_message_id = "s" + std::to_string(i);
      m.outgoing = i % 3 == 0;
      m.author_name = "bo";
      m.body = "Message " + std::to_string(i);
      m.sent_at = 1'700'000'000 + i;
      m.status = client_core::models::MessageStatus::read;
      if (attachments && i % 5 == 0) {
        Attachment a;
        a.id = 1000 + i;
        a.message_id = m.id;
        a.file_name = "picture-" + std::to_string(i) + ".png";
        a.mime_type = "image/png";
        const fs::path file = media / a.file_name;
        write_picture(file, 480 - i, 270);
        a.local_path = file.string();
        a.size_bytes = static_cast<int64_t>(fs::file_size(file));
        a.upload_status = "complete";
        a.upload_progress = 100;
        m.attachments.push_back(std::move(a));
      }
      // The two videos sit among the newest rows, in view at the bottom.
      if (attachments && (i == 197 || i == 199)) {
        Attachment v;
        v.id = 5000 + i;
        v.message_id = m.id;
        v.file_name = i == 197 ? "clip-a.webm" : "clip-b.webm";
        v.mime_type = "video/webm";
        v.local_path = (media / v.file_name).string();
        v.size_bytes = static_cast<int64_t>(fs::file_size(v.local_path));
        v.upload_status = "complete";
        v.upload_progress = 100;
        m.attachments.push_back(std::move(v));
      }
      app->messages.push_back(std::move(m));
    }
    app->older_history_available = false;
    app->keep_messages_at_newest = true;
    ++app->messages_revision;
  }

  void frame() {
    host.headless().move_pointer({800, 400});
    host.headless().scroll({0, step});
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      const Rect screen = ctx.screen_rect();
      ui::toolkit::Ui area(ctx, ui::toolkit::LayerId::background(),
                           ui::toolkit::Id::from_text("area"), {{390, 0}, screen.max}, screen);
      app->chat_template(area, h.now(), 0);
    });
  }
};

void scroll(benchmark::State &state, bool attachments, const char *name) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  Scene scene;
  scene.messages(attachments);
  // The first frames stand still, so the timeline opens at the newest message.
  scene.step = 0.0f;
  const auto t0 = std::chrono::steady_clock::now();
  scene.frame();
  first_frames[name] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  if (attachments) {
    // Both players open and their frames arrive before the count starts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (scene.app->media_jobs.inline_video_textures.size() < 2 &&
           std::chrono::steady_clock::now() < until)
      scene.frame();
    if (scene.app->media_jobs.inline_video_textures.size() < 2) {
      state.SkipWithError("the inline videos did not play");
      return;
    }
  }
  scene.step = 12.0f;
  const std::uint64_t textures_before = scene.textures;
  int frames = 0;
  for (auto _ : state) {
    // Back and forth, 20 frames each way: the two videos stay in view and keep playing.
    if (++frames % 20 == 0) scene.step = -scene.step;
    scene.frame();
  }
  // Video frames that reached a texture while the count ran (a few hundred a second).
  state.counters["video_frames"] = static_cast<double>(scene.textures - textures_before);
  state.counters["playing"] =
      static_cast<double>(scene.app->media_jobs.inline_video_previews.size());
}

void BM_TimelineWithAttachments(benchmark::State &state) {
  scroll(state, true, "BM_TimelineWithAttachments");
}
void BM_TimelineWithoutAttachments(benchmark::State &state) {
  scroll(state, false, "BM_TimelineWithoutAttachments");
}
BENCHMARK(BM_TimelineWithAttachments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimelineWithoutAttachments)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_TimelineWithAttachments", "BM_TimelineWithoutAttachments", "1.30");
  for (const auto &[name, us] : first_frames)
    std::printf("first frame (load) %-30s %10.1f us\n", name.c_str(), us);
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
