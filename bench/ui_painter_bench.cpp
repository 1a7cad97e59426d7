// Tessellating 10,000 mixed shapes per frame: ours beside the toolkit's own draw-list calls for
// the same geometry (rounded rectangles with one radius, centred strokes, circles, lines and
// polylines, the shapes it has), then shapes only we have (four radii, inner strokes, blur), the
// heap allocations of an unchanged frame of a whole context pass, and a pass of three system
// windows in dark mode (tracked, faded and recoloured) beside the same windows untracked, and a
// settings page of the program's rows and buttons beside one of the toolkit's labels and buttons.
#include "allocation_count.hpp"

#include "ui/buttons.hpp"
#include "ui/menu_rows.hpp"
#include "ui/pills.hpp"
#include "ui/settings_rows.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/tessellator.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <utility>

namespace {

using namespace ui::toolkit;

// The shape kinds repeat every five items, so 10,000 gives 2,000 of each kind. The lines printed
// in main spell the number out, so a change here must be made there too.
constexpr int kShapes = 10000;
// One frame size for the clip rectangles, the draw list's full-screen clip, the range of random
// positions and the screen of the headless passes.
constexpr float kWidth = 1180;
constexpr float kHeight = 760;

// Results carried from the benchmarks to the summary in main. Times are seconds per iteration and
// allocation counts are per pass. A zero time means that the benchmark did not run, and main then
// leaves out the line that needs it.
struct Figures {
  double ours = 0;
  double toolkit = 0;
  double ours_only = 0;
  double pass = 0;
  std::uint64_t first_pass_allocations = 0;
  std::uint64_t unchanged_pass_allocations = 0;
  double windows_tracked = 0;
  double windows_untracked = 0;
  std::uint64_t windows_tracked_allocations = 0;
  double settings_ours = 0;
  double settings_toolkit = 0;
  std::uint64_t settings_ours_allocations = 0;
  std::uint64_t settings_toolkit_allocations = 0;
};
// The benchmark library may call a function several times with growing iteration counts. Each call
// overwrites its fields here, so main prints the figures of the last call.
Figures g_figures;

// One random shape in a form that belongs to neither side: our_shapes turns it into our shape
// types, and BM_toolkit_mixed into draw-list calls. The points are filled for kind 4 only.
struct Item {
  int kind;
  Vec2 a, b;
  Color32 color;
  std::vector<Vec2> points;
};

std::vector<Item> mixed_items() {
  // The fixed seed gives each benchmark that calls this function the same items, so both sides of
  // the comparison draw the same geometry.
  std::mt19937 random(11);
  // Corners stay 60 short of the right and bottom edges and sides are at most 60, so rectangles
  // never leave the frame: a corner at x = 1120 with a side of 60 ends at 1180.
  std::uniform_real_distribution<float> x(0, kWidth - 60), y(0, kHeight - 60), side(10, 60);
  std::uniform_int_distribution<int> byte(40, 255);
  std::vector<Item> items;
  for (int i = 0; i < kShapes; ++i) {
    Item it;
    it.kind = i % 5;
    it.a = {x(random), y(random)};
    it.b = it.a + Vec2{side(random), side(random)};
    // Alpha is drawn in its own statement because C++ leaves the evaluation order of function
    // arguments open. With both draws inside the call, red and alpha could swap between compilers.
    // The lower bound of 40 keeps every shape at least partly visible.
    const auto alpha = static_cast<std::uint8_t>(byte(random));
    it.color =
        Color32::from_rgba_unmultiplied(static_cast<std::uint8_t>(byte(random)), 90, 200, alpha);
    // A zigzag of six points, 8 apart in x and alternating by 10 in y: from (100, 50) it runs
    // (108, 60), (116, 50) and on to (140, 60). It spans 40 by 10, so it also stays inside the
    // frame.
    if (it.kind == 4)
      for (int k = 0; k < 6; ++k)
        it.points.push_back(it.a + Vec2{static_cast<float>(k) * 8.0f, (k % 2) * 10.0f});
    items.push_back(std::move(it));
  }
  return items;
}

// Builds the list once, outside the timed loop. Order, radii and stroke widths mirror the switch
// in BM_toolkit_mixed; a change to one case needs the same change there, or the ratio compares
// different work.
std::vector<ClippedShape> our_shapes(const std::vector<Item> &items) {
  std::vector<ClippedShape> shapes;
  // All shapes share one clip rectangle, as the toolkit's side pushes a single one for the whole
  // frame.
  const Rect clip{{0, 0}, {kWidth, kHeight}};
  for (const Item &it : items) {
    switch (it.kind) {
    case 0:
      shapes.push_back(
          {clip, RectShape::filled({it.a, it.b}, CornerRadius::same(std::uint8_t{6}), it.color)});
      break;
    case 1:
      shapes.push_back({clip, RectShape::stroked({it.a, it.b}, CornerRadius::same(std::uint8_t{4}),
                                                 {1.5f, it.color}, StrokeKind::middle)});
      break;
    case 2:
      shapes.push_back({clip, CircleShape{it.a, 8, it.color, {}}});
      break;
    case 3:
      shapes.push_back({clip, SegmentShape{it.a, it.b, {2, it.color}}});
      break;
    default:
      shapes.push_back({clip, PathShape{it.points, false, kTransparent, {1, it.color}}});
      break;
    }
  }
  return shapes;
}

// A bare ImGui draw list that works without an ImGui context or a font atlas. The shared data must
// be declared before the list, because the list is constructed with a pointer to it.
struct DrawList {
  ImDrawListSharedData shared;
  ImDrawList list{&shared};
  DrawList() {
    shared.ClipRectFullscreen = ImVec4(0, 0, kWidth, kHeight);
    // Fills the shared table of segment counts by radius, which the toolkit's circles and rounded
    // corners read.
    shared.SetCircleTessellationMaxError(0.3f);
    // The list takes these flags over in _ResetForNewFrame, so setting them after its construction
    // is early enough. The flag for textured lines is absent, so no line texture from an atlas is
    // needed. AllowVtxOffset lets a list with 16-bit indices go past 65,536 vertices by starting a
    // new command with its own vertex offset.
    shared.InitialFlags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill |
                          ImDrawListFlags_AllowVtxOffset;
  }
};

void BM_ours_mixed(benchmark::State &state) {
  const auto shapes = our_shapes(mixed_items());
  DrawList d;
  Tessellator t;
  TessellationOptions options;
  std::size_t vertices = 0;
  // The clock starts after the shapes, the list and the tessellator exist, so their set-up stays
  // out of the figure taken for main.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Empties the buffers but keeps their capacity, so after the first iteration the loop measures
    // tessellation rather than growth of the buffers.
    d.list._ResetForNewFrame();
    t.begin(d.list, options);
    for (const ClippedShape &s : shapes)
      t.add(s);
    t.end();
    vertices = static_cast<std::size_t>(d.list.VtxBuffer.Size);
    benchmark::DoNotOptimize(d.list.VtxBuffer.Data);
  }
  g_figures.ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(state.iterations());
  state.counters["vertices"] = static_cast<double>(vertices);
}

void BM_toolkit_mixed(benchmark::State &state) {
  const auto items = mixed_items();
  DrawList d;
  std::vector<ImVec2> pts;
  std::size_t vertices = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    d.list._ResetForNewFrame();
    // The reset empties the clip stack, so the rectangle is pushed again in each frame and popped
    // after the last shape.
    d.list.PushClipRect(ImVec2(0, 0), ImVec2(kWidth, kHeight));
    for (const Item &it : items) {
      // The conversion to ImGui's vectors and packed colour happens inside the loop and counts
      // towards the toolkit's time.
      const ImVec2 a(it.a.x, it.a.y), b(it.b.x, it.b.y);
      const ImU32 c = it.color.packed();
      switch (it.kind) {
      case 0:
        d.list.AddRectFilled(a, b, c, 6);
        break;
      case 1:
        d.list.AddRect(a, b, c, 4, 0, 1.5f);
        break;
      case 2:
        d.list.AddCircleFilled(a, 8, c);
        break;
      case 3:
        d.list.AddLine(a, b, c, 2);
        break;
      default:
        // Clearing keeps the vector's capacity, so once it has held six points the later polylines
        // allocate nothing here.
        pts.clear();
        for (const Vec2 p : it.points)
          pts.emplace_back(p.x, p.y);
        d.list.AddPolyline(pts.data(), static_cast<int>(pts.size()), c, 0, 1);
        break;
      }
    }
    d.list.PopClipRect();
    vertices = static_cast<std::size_t>(d.list.VtxBuffer.Size);
    benchmark::DoNotOptimize(d.list.VtxBuffer.Data);
  }
  g_figures.toolkit =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.counters["vertices"] = static_cast<double>(vertices);
}

// Four radii, inner strokes over fills and blurred shadows: nothing to compare with.
void BM_ours_only(benchmark::State &state) {
  auto items = mixed_items();
  std::vector<ClippedShape> shapes;
  const Rect clip{{0, 0}, {kWidth, kHeight}};
  for (const Item &it : items) {
    // Kinds 0, 2 and 4 become stroked cards and kinds 1 and 3 shadows: 6,000 of one and 4,000 of
    // the other. Only the corners of each item are used, and the colour for the cards alone.
    if (it.kind % 2 == 0) {
      RectShape card = RectShape::filled({it.a, it.b}, {0, 4, 10, 16}, it.color);
      card.stroke = {2, kWhite};
      shapes.push_back({clip, card});
    } else {
      RectShape shadow = RectShape::filled({it.a, it.b}, CornerRadius::same(std::uint8_t{8}),
                                           Color32::from_black_alpha(80));
      shadow.blur_width = 12;
      shapes.push_back({clip, shadow});
    }
  }
  DrawList d;
  Tessellator t;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    d.list._ResetForNewFrame();
    t.begin(d.list, {});
    for (const ClippedShape &s : shapes)
      t.add(s);
    t.end();
    benchmark::DoNotOptimize(d.list.VtxBuffer.Data);
  }
  // The buffers still hold the last frame here, since they are emptied only at the start of an
  // iteration.
  state.counters["vertices"] = d.list.VtxBuffer.Size;
  state.counters["indices"] = d.list.IdxBuffer.Size;
  state.counters["commands"] = d.list.CmdBuffer.Size;
  g_figures.ours_only =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
}

// A whole pass: 10,000 shapes through painters, a window with labels and buttons, a popup and a
// scroll area, then tessellation. Allocations are counted from the second pass on.
void BM_unchanged_pass(benchmark::State &state) {
  const auto items = mixed_items();
  const auto shapes = our_shapes(items);
  Headless h({kWidth, kHeight});
  // The pointer rests to the right of the window, which starts at x = 40 and is 240 wide by
  // default, and no click is sent, so the input is the same in every pass.
  h.move_pointer({600, 400});
  const Id menu = Id::from_text("menu");
  const Headless::Content content = [&](Context &ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    for (const ClippedShape &s : shapes)
      p.add(s.shape);
    FloatingWindow("Settings").default_pos({40, 40}).default_width(240).show(ctx, [&](Ui &ui) {
      ui.label("Notifications");
      if (ui.button("Open menu").clicked) ctx.open_popup(menu);
      ui.separator();
      // Thirty rows of 16 need at least 480 of height against a limit of 120, so the area has
      // overflowing content to clip and scroll.
      ScrollArea::vertical().max_height(120).show(ui, [](Ui &inner) {
        for (int i = 0; i < 30; ++i)
          inner.allocate_space({100, 16});
      });
    });
    Popup(menu).at({300, 80}).show(ctx, [](Ui &ui) { ui.button("Copy"); });
    ctx.animate_bool(Id::from_text("hover"), false);
  };
  // Opened by hand, because the window's button is never clicked and the popup would otherwise add
  // nothing to the pass.
  h.ctx().open_popup(menu);
  // Read after the context is built and the popup opened, so the first-pass figure covers the pass
  // alone.
  const std::uint64_t before_first = g_allocations.load();
  h.run(content);
  g_figures.first_pass_allocations = g_allocations.load() - before_first;
  // A second pass outside both counts, so that the loop starts from the state two passes have left
  // behind.
  h.run(content);
  std::uint64_t allocations = 0;
  std::uint64_t passes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load();
    h.run(content);
    allocations += g_allocations.load() - before;
    ++passes;
  }
  g_figures.pass = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(state.iterations());
  // Whole-number division: 250 allocations over 100 passes give 2. The check avoids dividing by
  // zero when no pass ran.
  g_figures.unchanged_pass_allocations = passes == 0 ? 0 : allocations / passes;
  state.counters["allocations"] = static_cast<double>(g_figures.unchanged_pass_allocations);
}

// Runs the benchmark's passes; the seconds and heap allocations of one pass, on average.
std::pair<double, std::uint64_t> measure_passes(benchmark::State &state, Headless &h,
                                                const Headless::Content &content) {
  std::uint64_t allocations = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load();
    h.run(content);
    allocations += g_allocations.load() - before;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  const std::uint64_t per_pass =
      state.iterations() == 0 ? 0 : allocations / static_cast<std::uint64_t>(state.iterations());
  return {seconds, per_pass};
}

// Three windows with the palette's text colours in dark mode: through the system surfaces (the
// end-of-pass hook copies, recolours and writes back every shape each pass), or as plain toolkit
// windows with the same frame and content style.
void windows_pass(benchmark::State &state, bool tracked) {
  namespace sw = ui::system_windows;
  Headless h({kWidth, kHeight});
  h.ctx().set_visuals(Visuals::dark());
  h.move_pointer({1100, 700});
  const Color32 text = Color32::from_rgb(0x10, 0x16, 0x1F);
  const Color32 weak = Color32::from_rgb(0x6C, 0x77, 0x84);
  const char *titles[] = {"Profile", "Chat info", "Settings"};
  const Headless::Content content = [&](Context &ctx) {
    for (int w = 0; w < 3; ++w) {
      const auto add = [&](Ui &ui) {
        for (int row = 0; row < 8; ++row) {
          ui.colored_label(text, "Notifications");
          ui.colored_label(weak, "On for this chat");
        }
        ui.button("Close");
      };
      // Left edges at 40, 400 and 760 leave 60 between windows 300 wide. The last ends near 1060,
      // short of the pointer at x = 1100, so nothing is hovered.
      const Vec2 pos{40.0f + 360.0f * static_cast<float>(w), 40};
      if (tracked) {
        sw::show_window(sw::window(ctx, titles[w]).default_pos(pos).default_width(300), ctx, add);
      } else {
        // Frame and content style come from the same module as the tracked windows, so that the
        // two runs differ in the tracking and not in the look.
        FloatingWindow(titles[w])
            .default_pos(pos)
            .default_width(300)
            .frame(sw::frame(ctx))
            .show(ctx, [&](Ui &ui) {
              sw::content_style(ui);
              add(ui);
            });
      }
    }
  };
  h.settle(content);
  const auto [seconds, per_pass] = measure_passes(state, h, content);
  (tracked ? g_figures.windows_tracked : g_figures.windows_untracked) = seconds;
  // Only the tracked count goes into the summary; the plain windows' count still appears in the
  // benchmark's own table through the counter below.
  if (tracked) g_figures.windows_tracked_allocations = per_pass;
  state.counters["allocations"] = static_cast<double>(per_pass);
}

void BM_system_windows_dark(benchmark::State &state) { windows_pass(state, true); }
void BM_plain_windows_dark(benchmark::State &state) { windows_pass(state, false); }

// A settings page: a header, eight navigation rows in a card, two count rows, a switch row, three
// pills and two buttons; the reference is the toolkit's heading, labels and buttons for the same
// rows. The pointer rests on a row, so one hover value stays lit.
void settings_page(benchmark::State &state, bool ours) {
  Headless h({kWidth, kHeight});
  h.move_pointer({200, 150});
  // The page and the switch live outside the content function, so they keep their values from pass
  // to pass.
  screens::SettingsPage page = screens::SettingsPage::privacy;
  bool spelling = true;
  static constexpr const char *kRows[] = {"Privacy",  "Security",        "Sessions",  "Language",
                                          "Storage",  "Auto-delete",     "Passkeys",  "Folders"};
  const Headless::Content content = [&](Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("settings"),
          Rect::from_min_size({40, 40}, {460, 700}), ctx.screen_rect());
    if (ours) {
      settings_rows::settings_page_header(ui, "Privacy", "Back", page);
      settings_rows::info_section(ui, [&](Ui &card) {
        for (const char *row : kRows)
          settings_rows::settings_nav_row(card, ui::icons::AppIcon::pass, row, "On");
      });
      settings_rows::info_metric_row(ui, ui::icons::AppIcon::menu, "chats", 12);
      settings_rows::info_metric_row(ui, ui::icons::AppIcon::menu, "blocked", 3);
      // With no click sent, the switch stays on and every pass draws the same row.
      if (menu_rows::menu_toggle_action_with_icon(ui, ui::icons::AppIcon::menu, "Spell checking",
                                                  spelling)
              .clicked)
        spelling = !spelling;
      ui.horizontal([&](Ui &row) {
        pills::pill(row, "All", true);
        pills::pill(row, "Unread", false);
        pills::pill(row, "Groups", false);
      });
      ui.horizontal([&](Ui &row) {
        buttons::text_button(row, "Save", true, "save");
        buttons::text_button(row, "Cancel", false, "cancel");
      });
    } else {
      ui.heading("Privacy");
      ui.separator();
      // Each navigation row is matched by a label for its name and a button for its value, without
      // the icon and the card.
      for (const char *row : kRows) {
        ui.label(row);
        ui.button("On");
      }
      ui.label("12 chats");
      ui.label("3 blocked");
      ui.button("Spell checking");
      ui.horizontal([&](Ui &row) {
        row.button("All");
        row.button("Unread");
        row.button("Groups");
      });
      ui.horizontal([&](Ui &row) {
        row.button("Save");
        row.button("Cancel");
      });
    }
  };
  h.settle(content);
  const auto [seconds, per_pass] = measure_passes(state, h, content);
  (ours ? g_figures.settings_ours : g_figures.settings_toolkit) = seconds;
  (ours ? g_figures.settings_ours_allocations : g_figures.settings_toolkit_allocations) = per_pass;
  state.counters["allocations"] = static_cast<double>(per_pass);
}

void BM_settings_page_ours(benchmark::State &state) { settings_page(state, true); }
void BM_settings_page_toolkit(benchmark::State &state) { settings_page(state, false); }

BENCHMARK(BM_ours_mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_toolkit_mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unchanged_pass)->Unit(benchmark::kMillisecond);
// The units affect the library's table only. The summary in main works from the seconds in
// g_figures.
BENCHMARK(BM_system_windows_dark)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_windows_dark)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_settings_page_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_settings_page_toolkit)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  // Takes the library's own flags out of the arguments, and must run before the benchmarks so that
  // a filter applies.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures &f = g_figures;
  // Needs both times, so a filter that leaves out either side also drops this line. Seconds times
  // 1e3 are milliseconds: 0.0030 against 0.0024 prints 3.000 ms, 2.400 ms and a ratio of 1.25,
  // within the aim.
  if (f.ours > 0 && f.toolkit > 0)
    std::printf("10,000 mixed shapes: ours %.3f ms, the toolkit's draw-list calls %.3f ms, "
                "ratio %.2f (aim <= 1.5)\n",
                f.ours * 1e3, f.toolkit * 1e3, f.ours / f.toolkit);
  if (f.ours_only > 0)
    std::printf("10,000 shapes with four radii, inner strokes and blur: %.3f ms\n",
                f.ours_only * 1e3);
  if (f.pass > 0)
    std::printf("whole pass: %.3f ms; allocations: first pass %llu, unchanged pass %llu (aim 0)\n",
                f.pass * 1e3, static_cast<unsigned long long>(f.first_pass_allocations),
                static_cast<unsigned long long>(f.unchanged_pass_allocations));
  if (f.windows_tracked > 0 && f.windows_untracked > 0)
    std::printf("three windows in dark mode: system surfaces %.3f ms, untracked %.3f ms, ratio "
                "%.2f (aim <= 1.3); allocations of an unchanged pass %llu (aim 0)\n",
                f.windows_tracked * 1e3, f.windows_untracked * 1e3,
                f.windows_tracked / f.windows_untracked,
                static_cast<unsigned long long>(f.windows_tracked_allocations));
  if (f.settings_ours > 0 && f.settings_toolkit > 0)
    std::printf("settings page: our rows and buttons %.3f ms, the toolkit's labels and buttons "
                "%.3f ms, ratio %.2f; allocations of an unchanged pass: ours %llu (aim 0), the "
                "toolkit's %llu\n",
                f.settings_ours * 1e3, f.settings_toolkit * 1e3,
                f.settings_ours / f.settings_toolkit,
                static_cast<unsigned long long>(f.settings_ours_allocations),
                static_cast<unsigned long long>(f.settings_toolkit_allocations));
  return 0;
}
