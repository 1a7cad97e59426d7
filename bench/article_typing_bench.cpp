// Typing latency in the article window of the real main screen: from an XTest key press to the
// end of the presented pass whose editor holds the new character, at the end of a 2,000-line
// draft beside a 20-line one of the same blocks, in source mode and in the final view. Prints
// both, their difference and the processor load over the run, and a repaint of each with no
// input. Aim: the difference under a quarter of a 60 Hz frame (4.167 ms).
// Needs an X server: tests/support/run-with-xvfb.sh build/…/velmora_bench_article_typing
#include "support/gui/gui_harness.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "client_core/text.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace ui::toolkit;
using Clock = std::chrono::steady_clock;

struct Screen {
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<Window> window;
  Context ctx;
  std::unique_ptr<velmora::testing::ContextFrameHost> host;
  std::unique_ptr<app::MessengerApp> app;
  int64_t chat = 0;

  Id editor() const { return Id::from_text("article-body").with(static_cast<std::uint64_t>(chat)); }
  article_ui::Draft &draft() { return app->articles.drafts.at(chat); }
  void draw(Context &c) {
    velmora::testing::draw_main_screen(*app, c, c.input().time);
    const Rect screen = c.screen_rect();
    Ui top(c, LayerId::background(), Id::from_text("windows"), screen, screen);
    app->app_windows(top, screen, false, c.input().time);
  }
  void pass() {
    run_pass(*window, ctx, [this](Context &c) { draw(c); });
  }
  void settle() {
    for (int quiet = 0, round = 0; round < 200 && quiet < 3; ++round) {
      const auto due = loop->wait(std::chrono::milliseconds(20));
      quiet = due.empty() ? quiet + 1 : 0;
      for (auto *w : due)
        run_pass(*w, ctx, [this](Context &c) { draw(c); });
    }
  }
  // The draft as given, in the mode asked, with the editor focused and its caret at the end.
  void set_draft(const std::string &text, bool visual) {
    article_ui::Draft &d = draft();
    d.source = text;
    d.visual = visual;
    d.history = {};
    const std::size_t end = client_core::text::graphemes::char_count(text);
    d.store_range(ctx, editor(), article_ui::Selection::one({end}));
    ctx.request_focus(editor());
    pass();
    settle();
  }
};

Screen &screen() {
  static Screen *s = [] {
    auto *made = new Screen;
    made->keyring = velmora::testing::MemoryKeyring::install();
    made->loop = velmora::testing::gui::make_loop();
    made->window = velmora::testing::gui::make_window(
        *made->loop, velmora::testing::gui::small_window(1100, 760));
    ui::icons::use_renderer(made->ctx, made->window->renderer());
    made->host = std::make_unique<velmora::testing::ContextFrameHost>(made->ctx);
    std::string folder =
        (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    auto store = client_core::storage::SqliteStore::open(std::filesystem::path(folder) /
                                                         "account" / "messenger.sqlite3");
    if (!store) std::abort();
    client_core::models::NewChat c;
    c.remote_id = "r-bench";
    c.title = "Bench";
    c.kind = client_core::models::ChatKind::group;
    made->chat = store->upsert_remote_chat(c)->id;
    const std::vector<std::string> args{"Velmora"};
    made->app = app::MessengerApp::new_with_core(
        *made->host, args, std::nullopt, std::nullopt,
        client_core::service::ClientCore(
            std::move(*store),
            client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
    made->app->select_chat(made->chat);
    made->settle();
    made->app->open_article();
    made->draft().title = "Bench";
    made->draft().live_preview = false; // the editor alone: the preview has its own bench
    made->settle();
    return made;
  }();
  return *s;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Headings, emphasis, lists, quotes, a mention and tables, ending in a plain paragraph.
std::string draft(int lines) {
  static const char *const kLines[] = {
      "## A section heading\n",
      "Some **bold** words, an *italic* one and `inline code` in a sentence.\n",
      "- a list item with a [link](https://example.org)\n",
      "1. a numbered item with ||a spoiler|| inside\n",
      "> a quoted line mentioning <@42> and ~~struck~~ text\n",
      "\n",
      "| cell | other |\n",
      "|---|---|\n",
      "| 1 | 2 |\n",
      "\n",
  };
  std::string out;
  for (int i = 0; i < lines; ++i)
    out += kLines[i % 10];
  out += "The last paragraph of the draft";
  return out;
}

// One pass of the same screen with no input, in ms (mean of `passes`).
double repaint(Screen &s, int passes) {
  const auto t0 = Clock::now();
  for (int i = 0; i < passes; ++i)
    s.pass();
  return 1e3 * std::chrono::duration<double>(Clock::now() - t0).count() / passes;
}

// The interface thread's part of the key presses' passes, in ms (mean), beside the rasteriser's.
double drawing_ms = 0;

// The mean key press to presented frame at the end of the draft, in ms.
double key_to_frame(Screen &s, const std::string &base, bool visual, int presses) {
  s.set_draft(base, visual);
  std::printf("  %zu-byte draft, repaint without input: %.3f ms\n", base.size(), repaint(s, 10));
  double total = 0, drawing = 0;
  for (int i = 0; i < presses; ++i) {
    const std::size_t before = s.draft().source.size();
    const auto t0 = Clock::now();
    velmora::testing::gui::type_character('x');
    while (s.draft().source.size() == before) {
      for (auto *w : s.loop->wait(std::chrono::milliseconds(50)))
        run_pass(*w, s.ctx, [&](Context &c) {
          const auto d0 = Clock::now();
          s.draw(c);
          drawing += std::chrono::duration<double>(Clock::now() - d0).count();
        });
    }
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    s.settle();
    if (s.draft().source.size() > base.size() + 20) s.set_draft(base, visual);
  }
  drawing_ms = 1e3 * drawing / presses;
  return 1e3 * total / presses;
}

void BM_ArticleKeyToPresentedFrame(benchmark::State &state) {
  Screen &s = screen();
  const bool visual = state.range(0) != 0;
  const std::string small = draft(20), large = draft(2000);
  for (auto _ : state) {
    const double cpu_start = cpu_seconds();
    const auto wall_start = Clock::now();
    const double reference = key_to_frame(s, small, visual, 40);
    const double reference_drawing = drawing_ms;
    const double ours = key_to_frame(s, large, visual, 40);
    const double ours_drawing = drawing_ms;
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    const double load = (cpu_seconds() - cpu_start) / wall;
    state.SetIterationTime(ours / 1e3);
    state.counters["lines2000_ms"] = ours;
    state.counters["lines20_ms"] = reference;
    state.counters["difference_ms"] = ours - reference;
    state.counters["cpu_load"] = load;
    std::printf("%s: key to presented frame %.3f ms at the end of 2,000 lines, %.3f ms of 20 "
                "lines, difference %.3f ms (aim under %.3f ms), load %.0f %%\n",
                visual ? "final view" : "source", ours, reference, ours - reference,
                1000.0 / 60.0 / 4.0, 100.0 * load);
    std::printf("  of which drawing the screen on the interface thread: %.3f ms beside %.3f ms, "
                "difference %.3f ms\n",
                ours_drawing, reference_drawing, ours_drawing - reference_drawing);
    state.counters["drawing_difference_ms"] = ours_drawing - reference_drawing;
  }
}
BENCHMARK(BM_ArticleKeyToPresentedFrame)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
