// The chat info panel of a group of 1,000 members beside one of 10, docked and scrolled by a
// fixed step per frame (back and forth), headless. Only the member rows in view are laid out, so
// a frame should cost about the same whatever the group's size: the ratio printed at the end
// aims at 1.2 or less.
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

using client_core::models::Chat;
using client_core::models::ChatMember;
using ui::toolkit::Rect;

using velmora::bench::fresh_home;

struct Scene {
  std::filesystem::path home = fresh_home();
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<app::MessengerApp> app;
  float step = -40.0f;

  explicit Scene(int members) {
    host.headless().input().screen_rect = {{0, 0}, {1360, 760}};
    app = velmora::bench::offline_app(host, home);
    Chat chat;
    chat.id = 1;
    chat.title = "A large group";
    chat.kind = client_core::models::ChatKind::group;
    chat.description = "Everyone, with notes at velmora.app/notes.";
    chat.public_link_slug = "large";
    chat.created_by_public_user_id = 1;
    app->chats.push_back(chat);
    ++app->chats_revision;
    std::vector<ChatMember> list;
    for (int i = 0; i < members; ++i) {
      ChatMember m;
      m.chat_id = 1;
      m.public_user_id = i + 1;
      m.username = "member" + std::to_string(i);
      m.first_name = "Member";
      m.last_name = std::to_string(i);
      m.show_first_name = m.show_last_name = true;
      m.role = i % 50 == 0 ? "moderator" : "member";
      m.status = i % 7 == 0 ? "online" : "offline";
      m.last_seen_label = "last seen recently";
      list.push_back(std::move(m));
    }
    app->members_by_chat[1] = std::move(list);
    app->current_chat_id = 1;
    app->surfaces.chat_info = true;
    app->chat_info.docked = true;
  }
  ~Scene() { std::filesystem::remove_all(home); }

  void frame() {
    host.headless().move_pointer({1180, 500});
    host.headless().scroll({0, step});
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      const Rect panel{{1000, 0}, {1360, 760}};
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("info"), panel, panel);
      app->chat_info_side_panel(ui, panel, h.now());
    });
  }
};

void BM_ChatInfoMembersScroll(benchmark::State &state) {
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
BENCHMARK(BM_ChatInfoMembersScroll)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_ChatInfoMembersScroll/1000", "BM_ChatInfoMembersScroll/10");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
