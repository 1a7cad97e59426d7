// Typing latency in the composer of the real main screen: from an XTest key press to the end of
// the presented pass whose field shows the new character, beside a repaint of the same screen with
// no input, in an empty draft and at the end of a 20-line draft. Prints both, the difference and
// the processor load over the run. Aim: the difference under a quarter of a 60 Hz frame. Then the
// same key with the mention list open over the group's 8 members beside it closed, in one run,
// after a short draft and at the end of a 20-line draft with four misspelt words underlined.
// Needs an X server: tests/support/run-with-xvfb.sh build/…/velmora_bench_typing_latency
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
#include "ui/spelling.hpp"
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

  void draw(Context &c) { velmora::testing::draw_main_screen(*app, c, c.input().time); }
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
  // The draft as given with the caret at its end.
  void set_draft(std::string text) {
    app->composer_text = std::move(text);
    const Id id = Id::from_text("composer-input").with(static_cast<std::uint64_t>(chat));
    TextEditState state = TextEditState::load(ctx, id).value_or(TextEditState{});
    const std::size_t end = client_core::text::graphemes::char_count(app->composer_text);
    state.cursor_range = CCursorRange::one({end});
    state.store(ctx, id);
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
        *made->loop, velmora::testing::gui::small_window(1000, 640));
    ui::icons::use_renderer(made->ctx, made->window->renderer());
    made->host = std::make_unique<velmora::testing::ContextFrameHost>(made->ctx);
    std::string folder = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    auto store = client_core::storage::SqliteStore::open(std::filesystem::path(folder) / "account" /
                                                         "messenger.sqlite3");
    if (!store) std::abort();
    client_core::models::NewChat c;
    c.remote_id = "r-bench";
    c.title = "Bench";
    c.kind = client_core::models::ChatKind::group;
    made->chat = store->upsert_remote_chat(c)->id;
    std::vector<client_core::models::ChatMember> members;
    for (int i = 0; i < 8; ++i) {
      client_core::models::ChatMember m;
      m.chat_id = made->chat;
      m.public_user_id = 100 + i;
      m.username = "member" + std::to_string(i);
      members.push_back(std::move(m));
    }
    if (!store->replace_chat_members(made->chat, members)) std::abort();
    const std::vector<std::string> args{"Velmora"};
    made->app = app::MessengerApp::new_with_core(
        *made->host, args, std::nullopt, std::nullopt,
        client_core::service::ClientCore(
            std::move(*store),
            client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
    made->app->select_chat(made->chat);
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

std::string draft(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += (i ? "\n" : "") + std::string("line ") + std::to_string(i) + " of the draft";
  return text;
}

// One key press, timed until the pass that drew the field with it has been presented.
void BM_KeyToPresentedGlyph(benchmark::State &state) {
  Screen &s = screen();
  const std::string base = draft(static_cast<int>(state.range(0)));
  s.set_draft(base);
  double total = 0, reference = 0;
  int counted = 0;
  const double cpu_start = cpu_seconds();
  const auto wall_start = Clock::now();
  for (auto _ : state) {
    const std::size_t before = s.app->composer_text.size();
    const auto t0 = Clock::now();
    velmora::testing::gui::type_character('x');
    while (s.app->composer_text.size() == before) {
      for (auto *w : s.loop->wait(std::chrono::milliseconds(50)))
        run_pass(*w, s.ctx, [&](Context &c) { s.draw(c); });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
    state.PauseTiming();
    s.settle();
    // The reference: the same screen drawn and presented again with no input.
    const auto r0 = Clock::now();
    s.pass();
    reference += std::chrono::duration<double>(Clock::now() - r0).count();
    ++counted;
    if (s.app->composer_text.size() > base.size() + 40) s.set_draft(base);
    state.ResumeTiming();
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  const double key_ms = 1e3 * total / counted, repaint_ms = 1e3 * reference / counted;
  state.counters["key_to_frame_ms"] = key_ms;
  state.counters["repaint_ms"] = repaint_ms;
  state.counters["difference_ms"] = key_ms - repaint_ms;
  state.counters["cpu_load"] = (cpu_seconds() - cpu_start) / wall;
  std::printf("%d-line draft: key to presented frame %.3f ms, repaint without input %.3f ms, "
              "difference %.3f ms (aim under %.3f ms), load %.0f %%\n",
              static_cast<int>(state.range(0)), key_ms, repaint_ms, key_ms - repaint_ms,
              1000.0 / 60.0 / 4.0, 100.0 * (cpu_seconds() - cpu_start) / wall);
}
BENCHMARK(BM_KeyToPresentedGlyph)->Arg(0)->Arg(20)->UseManualTime()->Iterations(100);

// The key "m" after "@" (the list stays open over all 8 members) beside it after "a" (no list),
// the draft put back before each press; with `misspelt` words, once the spelling worker has
// underlined that many in the draft.
double key_to_frame(Screen &s, const std::string &draft_text, int presses,
                    std::size_t misspelt = 0) {
  const Id id = Id::from_text("composer-input").with(static_cast<std::uint64_t>(s.chat));
  double total = 0;
  for (int i = 0; i < presses; ++i) {
    s.set_draft(draft_text);
    std::size_t underlined = 0;
    for (int round = 0; misspelt > 0 && round < 400 && underlined < misspelt; ++round) {
      const auto *editor = ui::spelling::find_editor(s.ctx, id);
      underlined = editor && editor->text == draft_text ? editor->errors.size() : 0;
      for (auto *w : s.loop->wait(std::chrono::milliseconds(20)))
        run_pass(*w, s.ctx, [&](Context &c) { s.draw(c); });
    }
    if (i == 0 && misspelt > 0 && underlined != misspelt)
      std::printf("only %zu of %zu words underlined\n", underlined, misspelt);
    const std::size_t before = s.app->composer_text.size();
    const auto t0 = Clock::now();
    velmora::testing::gui::type_character('m');
    while (s.app->composer_text.size() == before) {
      for (auto *w : s.loop->wait(std::chrono::milliseconds(50)))
        run_pass(*w, s.ctx, [&](Context &c) { s.draw(c); });
    }
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  return total / presses;
}

// Twenty lines with four words Hunspell's English dictionary does not know.
std::string misspelt_draft() {
  std::string text = draft(20);
  for (const auto &[from, to] :
       {std::pair<std::string_view, std::string_view>{"line 3 ", "lnie 3 "},
        {"line 8 ", "lnei 8 "},
        {"line 12 of the", "line 12 of teh"},
        {"line 17 of the draft", "line 17 of the drfat"}})
    text.replace(text.find(from), from.size(), to);
  return text;
}

void BM_KeyWithTheMentionList(benchmark::State &state) {
  Screen &s = screen();
  const bool long_draft = state.range(0) != 0;
  const std::string head = long_draft ? misspelt_draft() + " " : std::string();
  const std::size_t misspelt = long_draft ? 4 : 0;
  const int presses = long_draft ? 30 : 60;
  for (auto _ : state) {
    const double closed = key_to_frame(s, head + "a", presses, misspelt);
    const double open = key_to_frame(s, head + "@", presses, misspelt);
    state.SetIterationTime(open);
    state.counters["closed_ms"] = 1e3 * closed;
    state.counters["open_ms"] = 1e3 * open;
    state.counters["difference_ms"] = 1e3 * (open - closed);
    std::printf("mention list over 8 members%s: key to presented frame %.3f ms open, %.3f ms "
                "closed, difference %.3f ms (aim under %.3f ms)\n",
                long_draft ? " after a 20-line draft with 4 misspellings" : "", 1e3 * open,
                1e3 * closed, 1e3 * (open - closed), 1000.0 / 60.0 / 4.0);
  }
}
BENCHMARK(BM_KeyWithTheMentionList)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
