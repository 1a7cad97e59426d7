// The window layer with every surface closed, drawn over the main screen, beside the main screen
// without it: the 41 steps should cost little more than their flag tests (aim at a ratio of 1.02
// or less). Both run the same scene of 200 chats beside an open chat of 200 messages, headless.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using ui::toolkit::Rect;

// Makes a private home and points the environment at it, so whatever looks up HOME or
// XDG_DATA_HOME afterwards lands in the temporary folder. mkdtemp replaces the X's in place, which
// is why it gets the string's own buffer.
std::filesystem::path fresh_home() {
  std::string name = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) std::abort();
  ::setenv("HOME", name.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (name + "/data").c_str(), 1);
  return name;
}

// A complete app with fixed contents and no window. Members are built in the order written, so
// home comes first: the environment must be changed before the host and the app exist.
struct Scene {
  std::filesystem::path home = fresh_home();
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<app::MessengerApp> app;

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
    // Each chat is 600 s older than the one before it, so the list is already in newest-first
    // order.
    for (int i = 0; i < 200; ++i) {
      client_core::models::Chat c;
      c.id = i + 1;
      c.title = "Chat number " + std::to_string(i);
      c.subtitle = "The last message of chat " + std::to_string(i);
      c.updated_at = 1'700'000'000 - i * 600;
      app->chats.push_back(std::move(c));
    }
    // The list was filled directly, so its revision is advanced by hand; the messages get the same
    // treatment below.
    ++app->chats_revision;
    // Opens the chat that all the messages below belong to through their chat_id.
    app->current_chat_id = 1;
    for (int i = 0; i < 200; ++i) {
      client_core::models::Message m;
      m.id = i + 1;
      m.chat_id = 1;
      m.server_message_id = "s" + std::to_string(i);
      m.outgoing = i % 3 == 0;
      m.author_name = "bo";
      m.body = "Message " + std::to_string(i);
      m.sent_at = 1'700'000'000 + i;
      m.status = client_core::models::MessageStatus::read;
      app->messages.push_back(std::move(m));
    }
    ++app->messages_revision;
    // Every surface closed; the permissions valid, so nothing is stopped or written.
    app->camera_permission_expires_at = app->now_unix() + 86400;
    app->microphone_permission_expires_at = app->now_unix() + 86400;
  }
  ~Scene() { std::filesystem::remove_all(home); }

  // Paints one frame: side list, chat and, if asked, the window layer last and so over both. That
  // last call is the only difference between the two benchmarks.
  void frame(bool layer) {
    // The same pointer position in every frame keeps hover effects equal in both benchmarks.
    host.headless().move_pointer({600, 400});
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      const Rect screen = ctx.screen_rect();
      // 31 % of the width, held between 310 and 390. At 1180 that is 365.8, which leaves 814.2 for
      // the chat.
      const float s = std::clamp(0.31f * screen.width(), 310.0f, 390.0f);
      ui::toolkit::Ui side(ctx, ui::toolkit::LayerId::background(),
                           ui::toolkit::Id::from_text("side"), {screen.min, {s, screen.max.y}},
                           screen);
      app->sidebar(side, h.now(), 0);
      ui::toolkit::Ui area(ctx, ui::toolkit::LayerId::background(),
                           ui::toolkit::Id::from_text("area"), {{s, 0}, screen.max}, screen);
      app->chat_template(area, h.now(), 0);
      if (layer) {
        ui::toolkit::Ui root(ctx, ui::toolkit::LayerId::background(),
                             ui::toolkit::Id::from_text("root"), screen, screen);
        app->app_windows(root, screen, false, h.now());
      }
    });
  }
};

// The library may call this more than once, and each call builds a new scene outside the timed
// loop. The keyring is installed before the app is created and outlives it.
void run(benchmark::State &state, bool layer) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  Scene scene;
  for (int i = 0; i < 30; ++i)
    scene.frame(layer); // the entrance animations end
  for (auto _ : state)
    scene.frame(layer);
}

void BM_MainScreen(benchmark::State &state) { run(state, false); }
void BM_MainScreenWithWindowLayer(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_MainScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainScreenWithWindowLayer)->Unit(benchmark::kMicrosecond);

// Prints the usual console table and also remembers each benchmark's times, so that the ratio can
// be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // Aggregate rows such as mean and median are skipped, since they are not single measurements.
  // When a benchmark is repeated, the last repetition replaces the earlier ones.
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Iteration)
        times_[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    const auto with = times_.find("BM_MainScreenWithWindowLayer");
    const auto without = times_.find("BM_MainScreen");
    // Either name is missing when a filter left that benchmark out; the last test avoids dividing
    // by a zero CPU time.
    if (with == times_.end() || without == times_.end() || without->second.second <= 0) return;
    // The adjusted times come in the unit set at registration, so the us printed here relies on
    // kMicrosecond above. 510 us beside 500 us gives 1.020.
    std::printf("main screen with the closed window layer %8.1f us a frame beside %8.1f us "
                "without (wall ratio %.3f); CPU %8.1f us beside %8.1f us, ratio %.3f "
                "(aim <= 1.02)\n",
                with->second.first, without->second.first,
                with->second.first / without->second.first, with->second.second,
                without->second.second, with->second.second / without->second.second);
    double load[3] = {0, 0, 0};
    // getloadavg returns the number of samples it filled in, or -1 on failure, in which case
    // nothing is printed.
    if (getloadavg(load, 3) > 0)
      std::printf("machine load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  }

private:
  // Benchmark name to wall time and CPU time per iteration, in that order.
  std::map<std::string, std::pair<double, double>> times_;
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the run, because the reporter collects its times while the benchmarks report.
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
