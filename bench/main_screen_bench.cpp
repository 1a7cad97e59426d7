// Scrolling the main screen's lists, headless: a chat list of 1,000 chats beside one of 10 (in
// Chats, in the Channels tab and in a folder of 50 chats beside one of 10), and a
// timeline of 10,000 loaded messages beside one of 100 (plain texts, and mixed bubbles with
// replies, forwards, links and contact cards), each scrolled by a fixed step per frame
// (back and forth between the ends). The lists lay out only the rows in view, so a frame should
// cost about the same whatever the length: the ratios printed at the end aim at 1.2 or less. The
// first frame after a list arrives (its load) is printed too, with the machine's load average,
// since a shared machine moves every figure. Beside them, the window layer with every surface
// closed drawn over a still main screen, and the same screen without it: the layer's 41 steps
// should cost about their flag tests (aim at a ratio of 1.02 or less). And the pinned bar's pins of
// a long chat without one, beside the scan of its loaded messages, and typing into the search
// field over 1,000 chats beside 10 (aim 1.2). The mixed bubbles again with day and unread
// dividers, queued read receipts, pins and the effects on (aim 1.2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "offline_app.hpp"
#include "ratio_reporter.hpp"
#include "screens/chat_overlays.hpp"
#include "screens/message_pins.hpp"
#include "screens/read_receipts.hpp"
#include "screens/sidebar.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using client_core::models::Chat;
using client_core::models::Message;
using ui::toolkit::Rect;

using velmora::bench::fresh_home;

struct Scene {
  std::filesystem::path home = fresh_home();
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<app::MessengerApp> app;
  float step = -40.0f;

  Scene() {
    host.headless().input().screen_rect = {{0, 0}, {1180, 760}};
    auto store = client_core::storage::SqliteStore::open(home / "messenger.sqlite3");
    if (!store) std::abort();
    const std::vector<std::string> args{"Velmora"};
    app = app::MessengerApp::new_with_core(
        host, args, std::nullopt, std::nullopt,
        client_core::service::ClientCore(
            std::move(*store),
            client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
  }
  ~Scene() { std::filesystem::remove_all(home); }

  void chats(int count) {
    app->chats.clear();
    for (int i = 0; i < count; ++i) {
      Chat c;
      c.id = i + 1;
      c.title = "Chat number " + std::to_string(i);
      c.subtitle = "The last message of chat " + std::to_string(i) + ", long enough to be cut";
      c.unread_count = static_cast<uint32_t>(i % 120);
      c.updated_at = 1'700'000'000 - i * 600;
      app->chats.push_back(std::move(c));
    }
    ++app->chats_revision;
  }
  void messages(int count) {
    app->current_chat_id = 1;
    app->messages.clear();
    for (int i = 0; i < count; ++i) {
      Message m;
      m.id = i + 1;
      m.chat_id = 1;
      m.server_message_id = "s" + std::to_string(i);
      m.outgoing = i % 3 == 0;
      m.author_name = "bo";
      m.body = std::string("Message ") + std::to_string(i) +
               (i % 4 == 0 ? " with a longer body that wraps over more than one line of the "
                             "bubble, so rows are of different heights"
                           : "");
      m.sent_at = 1'700'000'000 + i;
      m.status = client_core::models::MessageStatus::read;
      app->messages.push_back(std::move(m));
    }
    app->older_history_available = false;
    app->keep_messages_at_newest = true;
    ++app->messages_revision;
  }
  // The same with mixed bubbles: replies, forwards, links, contact cards and plain texts.
  void mixed_messages(int count) {
    messages(count);
    for (int i = 0; i < count; ++i) {
      Message &m = app->messages[static_cast<std::size_t>(i)];
      switch (i % 5) {
      case 0:
        if (i > 0) {
          m.reply_to_message_id = m.id - 1;
          m.reply_to_body = app->messages[static_cast<std::size_t>(i - 1)].body;
        }
        break;
      case 1: {
        client_core::models::ForwardOrigin origin;
        origin.message_id = "o" + std::to_string(i);
        origin.user_public_id = 77;
        origin.username = "cara";
        m.forwarded_from = origin;
        break;
      }
      case 2:
        m.body += " see velmora.app/notes and https://example.org/" + std::to_string(i);
        break;
      case 3:
        m.body = R"(QIVCONTACT/1:{"public_user_id":)" + std::to_string(100 + i) +
                 R"(,"username":"user)" + std::to_string(i) + R"(","display_name":"User )" +
                 std::to_string(i) + R"("})";
        break;
      default:
        break;
      }
    }
  }
  // One frame of the sidebar and the chat area, the wheel turned over `over`; the window layer
  // over them when asked.
  void frame(ui::toolkit::Vec2 over, bool window_layer = false) {
    host.headless().move_pointer(over);
    host.headless().scroll({0, step});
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
      if (window_layer) {
        ui::toolkit::Ui root(ctx, ui::toolkit::LayerId::background(),
                             ui::toolkit::Id::from_text("root"), screen, screen);
        app->app_windows(root, screen, false, h.now());
      }
    });
  }
};

std::map<std::string, double> first_frames; // microseconds

template <class Fill>
void scroll(benchmark::State &state, ui::toolkit::Vec2 over, float step, Fill fill,
            const char *name) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  Scene scene;
  scene.step = step;
  fill(scene, static_cast<int>(state.range(0)));
  const auto t0 = std::chrono::steady_clock::now();
  scene.frame(over);
  first_frames[std::string(name) + "/" + std::to_string(state.range(0))] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  int frames = 0;
  for (auto _ : state) {
    // Back and forth: 150 frames each way, so both lengths scroll the same distance.
    if (++frames % 150 == 0) scene.step = -scene.step;
    scene.frame(over);
  }
}

void BM_ChatListScroll(benchmark::State &state) {
  scroll(
      state, {150, 400}, -40.0f,
      [](Scene &s, int n) {
        s.chats(n);
        s.messages(20);
      },
      "BM_ChatListScroll");
}
BENCHMARK(BM_ChatListScroll)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The Channels tab: 10 channels alone beside 1,000 chats of which every other is a channel, so
// both fill the view.
void BM_ChannelsTabScroll(benchmark::State &state) {
  scroll(
      state, {150, 400}, -40.0f,
      [](Scene &s, int n) {
        s.chats(n);
        for (Chat &c : s.app->chats)
          if (n <= 10 || c.id % 2 == 0) c.kind = client_core::models::ChatKind::channel;
        s.app->chat_filter = screens::sidebar::ChatFilter::Channels;
        s.messages(20);
      },
      "BM_ChannelsTabScroll");
}
BENCHMARK(BM_ChannelsTabScroll)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One folder's page: 50 of 1,000 chats beside all 10 of 10, the folder's links in the store.
void BM_FolderScroll(benchmark::State &state) {
  scroll(
      state, {150, 400}, -40.0f,
      [](Scene &s, int n) {
        auto &store = s.app->core->store();
        auto folder = store.create_chat_folder("Bench", "");
        if (!folder) std::abort();
        const int every = n > 50 ? n / 50 : 1;
        for (int i = 0; i < n; ++i) {
          client_core::models::NewChat c;
          c.remote_id = "r-" + std::to_string(i);
          c.title = "Chat number " + std::to_string(i);
          auto stored = store.upsert_remote_chat(c);
          if (!stored) std::abort();
          if (i % every == 0 && !store.set_chat_folder_chat(folder->id, stored->id, true))
            std::abort();
        }
        s.chats(n); // the same ids, 1..n, as the store gave them
        s.app->reload_chat_folders();
        s.app->sidebar_section = screens::sidebar::SidebarSection::folder(folder->id);
        s.messages(20);
      },
      "BM_FolderScroll");
}
BENCHMARK(BM_FolderScroll)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Typing into the sidebar's search field, one character a frame (a word typed, then erased
// again), with 1,000 chats loaded beside 10: the filter follows each keystroke. The server search
// the text starts never answers, so only the local half is measured.
void BM_SearchTyping(benchmark::State &state) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  Scene scene;
  scene.step = 0.0f;
  scene.chats(static_cast<int>(state.range(0)));
  scene.messages(20);
  using Result = screens::sidebar::SidebarSearchResult;
  std::vector<common::channel::Sender<Result>> unanswered;
  scene.app->sidebar_search.starter = [&](const std::string &) {
    auto [sender, receiver] = common::channel::Channel<Result>::unbounded();
    unanswered.push_back(std::move(sender));
    return std::move(receiver);
  };
  const std::string word = "chat number 7";
  std::size_t typed = 0;
  bool erasing = false;
  for (auto _ : state) {
    if (!erasing && ++typed == word.size()) erasing = true;
    if (erasing && --typed == 1) erasing = false;
    scene.app->sidebar_search_text = word.substr(0, typed);
    scene.frame({600, 400});
  }
}
BENCHMARK(BM_SearchTyping)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_TimelineScroll(benchmark::State &state) {
  scroll(
      state, {800, 400}, 40.0f,
      [](Scene &s, int n) {
        s.chats(10);
        s.messages(n);
      },
      "BM_TimelineScroll");
}
BENCHMARK(BM_TimelineScroll)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_MixedBubblesScroll(benchmark::State &state) {
  scroll(
      state, {800, 400}, 40.0f,
      [](Scene &s, int n) {
        s.chats(10);
        s.mixed_messages(n);
      },
      "BM_MixedBubblesScroll");
}
BENCHMARK(BM_MixedBubblesScroll)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The mixed bubbles around which the timeline does the most: a day divider every 64 messages, the
// unread divider above the last third (incoming ones unread, their receipts queued while in
// view), a pin every 50, and the read and deletion effects watching every bubble in view.
void BM_DividedBubblesScroll(benchmark::State &state) {
  scroll(
      state, {800, 400}, 40.0f,
      [](Scene &s, int n) {
        s.chats(10);
        s.mixed_messages(n);
        for (int i = 0; i < n; ++i) {
          Message &m = s.app->messages[static_cast<std::size_t>(i)];
          m.sent_at = 1'700'000'000 + int64_t{i / 64} * 86400 + i % 64;
          if (!m.outgoing && i >= n - n / 3) m.status = client_core::models::MessageStatus::delivered;
          m.is_pinned = i % 50 == 7;
        }
        screens::read_receipts::state(s.host.ctx()).bound = true;
      },
      "BM_DividedBubblesScroll");
}
BENCHMARK(BM_DividedBubblesScroll)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A still screen of 200 chats beside 200 messages; the permissions valid, so the layer stops and
// writes nothing.
void still_screen(benchmark::State &state, bool window_layer) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  Scene scene;
  scene.step = 0.0f;
  scene.chats(200);
  scene.messages(200);
  scene.app->camera_permission_expires_at = scene.app->now_unix() + 86400;
  scene.app->microphone_permission_expires_at = scene.app->now_unix() + 86400;
  for (int i = 0; i < 30; ++i)
    scene.frame({600, 400}, window_layer); // the entrance animations end
  for (auto _ : state)
    scene.frame({600, 400}, window_layer);
}

void BM_StillMainScreen(benchmark::State &state) { still_screen(state, false); }
void BM_StillMainScreenWithWindowLayer(benchmark::State &state) { still_screen(state, true); }
BENCHMARK(BM_StillMainScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StillMainScreenWithWindowLayer)->Unit(benchmark::kMicrosecond);

// The pinned bar's list of a chat of 10,000 loaded messages without a pin, as a frame asks for it,
// beside the scan of every loaded message that it stands for (the reference).
void pinned_bar_pins(benchmark::State &state, bool scan) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  Scene scene;
  scene.chats(10);
  scene.messages(10'000);
  for (auto _ : state)
    if (scan)
      benchmark::DoNotOptimize(screens::message_pins::active_pinned_messages(*scene.app));
    else
      benchmark::DoNotOptimize(screens::chat_overlays::current_pins(*scene.app).size());
}
void BM_PinnedBarPins(benchmark::State &state) { pinned_bar_pins(state, false); }
void BM_PinnedBarScan(benchmark::State &state) { pinned_bar_pins(state, true); }
BENCHMARK(BM_PinnedBarPins)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PinnedBarScan)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_ChatListScroll/1000", "BM_ChatListScroll/10");
  reporter.print_ratio("BM_ChannelsTabScroll/1000", "BM_ChannelsTabScroll/10");
  reporter.print_ratio("BM_FolderScroll/1000", "BM_FolderScroll/10");
  reporter.print_ratio("BM_TimelineScroll/10000", "BM_TimelineScroll/100");
  reporter.print_ratio("BM_MixedBubblesScroll/10000", "BM_MixedBubblesScroll/100");
  reporter.print_ratio("BM_DividedBubblesScroll/10000", "BM_DividedBubblesScroll/100");
  reporter.print_ratio("BM_SearchTyping/1000", "BM_SearchTyping/10");
  reporter.print_ratio("BM_StillMainScreenWithWindowLayer", "BM_StillMainScreen", "1.02");
  for (const auto &[name, us] : first_frames)
    std::printf("first frame (load) %-24s %10.1f us\n", name.c_str(), us);
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
