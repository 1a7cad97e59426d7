// Our renderer beside Debian's stock OpenGL backend of the toolkit, drawing the same draw data:
// one 1180x760 frame of 2,000 rectangles, 200 rounded panels and 5,000 glyph quads. Then the CPU
// time of an idle event loop over 10 s. Needs an X server (tests/support/run-with-xvfb.sh).
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/window.hpp"

#include <backends/imgui_impl_opengl3.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <imgui.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

namespace {

using ui::toolkit::EventLoop;
using ui::toolkit::Window;

constexpr int kWidth = 1180;
constexpr int kHeight = 760;

// State shared by set_up, both benchmarks, the idle measurement and main. The window is built on
// the loop, so it is declared after it and has to go first; main resets both explicitly in that
// order.
struct Scene {
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<Window> window;
  // Owned by ImGui, not by the scene: the pointer holds until the next ImGui frame begins, so both
  // benchmarks must draw before another frame is started.
  ImDrawData *data = nullptr;
  void *our_font = nullptr;
  void *stock_font = nullptr;
  // Mean seconds per frame, written when a benchmark function ends. Zero means that benchmark has
  // not run.
  double ours_seconds = 0;
  double stock_seconds = 0;
};

Scene &scene() {
  static Scene s;
  return s;
}

// Records the scene once, between begin_frame and Render; both renderers then replay the same
// vertex and index buffers, so building them is not part of either figure.
void build_draw_data(Scene &s) {
  s.window->begin_frame();
  ImDrawList &list = *ImGui::GetBackgroundDrawList();
  // The fixed seed repeats the same scene on every run of a given build, so figures can be
  // compared between runs.
  std::mt19937 random(7);
  // 40 is the longest side drawn below, so a rectangle starting just under 1140 still ends within
  // the 1180 width.
  std::uniform_real_distribution<float> x(0, kWidth - 40);
  std::uniform_real_distribution<float> y(0, kHeight - 40);
  std::uniform_real_distribution<float> side(8, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  // Colours are premultiplied: a channel drawn as 200 with alpha 128 is stored as 200 * 128 / 255
  // = 100, so no channel exceeds its alpha.
  const auto colour = [&] {
    const int a = byte(random);
    return IM_COL32(byte(random) * a / 255, byte(random) * a / 255, byte(random) * a / 255, a);
  };
  for (int i = 0; i < 2000; ++i) {
    const ImVec2 p(x(random), y(random));
    list.AddRectFilled(p, ImVec2(p.x + side(random), p.y + side(random)), colour());
  }
  for (int i = 0; i < 200; ++i) {
    // The 0.8 leaves room for the 120x80 panel: x stays below 912 and ends below 1032, y stays
    // below 576 and ends below 656.
    const ImVec2 p(x(random) * 0.8f, y(random) * 0.8f);
    const ImVec2 q(p.x + 120, p.y + 80);
    list.AddRectFilled(p, q, colour(), 12);
    list.AddRect(p, q, colour(), 12, 0, 1.0f);
  }
  // 100 lines of 50 visible characters: 5,000 glyph quads.
  char line[51];
  for (int row = 0; row < 100; ++row) {
    for (int i = 0; i < 50; ++i)
      line[i] = static_cast<char>('!' + (row * 7 + i) % 90);
    // AddText is given no end pointer and reads up to this zero. The characters run from '!' to
    // 'z' with no space among them, since a space would produce no quad.
    line[50] = 0;
    // Rows are 7.5 px apart and overlap; the last one starts at 5 + 99 * 7.5 = 747.5, still inside
    // the 760 px height.
    list.AddText(ImVec2(10.0f + static_cast<float>(row % 3) * 20, 5.0f + row * 7.5f),
                 IM_COL32(230, 230, 230, 255), line);
  }
  ImGui::Render();
  s.data = ImGui::GetDrawData();
}

// Points the recorded commands at one renderer's copy of the font atlas. Filled shapes sample a
// white texel of that atlas too, so one texture serves shapes and text alike. Each benchmark must
// call this first, because the other one leaves its own texture in the shared commands.
void use_font(Scene &s, void *font) {
  for (int n = 0; n < s.data->CmdListsCount; ++n)
    for (ImDrawCmd &cmd : s.data->CmdLists[n]->CmdBuffer)
      if (cmd.UserCallback == nullptr) cmd.TextureId = font;
}

bool set_up() {
  Scene &s = scene();
  auto loop = EventLoop::create();
  if (!loop) {
    std::fprintf(stderr, "%s\n", loop.error().c_str());
    return false;
  }
  s.loop = std::move(*loop);
  ui::toolkit::WindowOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.x = 0;
  options.y = 0;
  auto window = Window::create(*s.loop, options);
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().c_str());
    return false;
  }
  s.window = std::move(*window);
  build_draw_data(s); // makes the window's toolkit context current
  // Read before the stock backend starts, because that backend overwrites TexID with its own
  // texture.
  s.our_font = ImGui::GetIO().Fonts->TexID;
  // The stock backend keeps its own font texture.
  ImGui_ImplOpenGL3_Init("#version 330 core");
  // The first call creates the backend's shaders and font texture; Init alone does not, and TexID
  // would still name our texture on the next line.
  ImGui_ImplOpenGL3_NewFrame();
  s.stock_font = ImGui::GetIO().Fonts->TexID;
  return true;
}

void BM_OurRenderer(benchmark::State &state) {
  Scene &s = scene();
  use_font(s, s.our_font);
  auto &renderer = s.window->renderer();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    renderer.render(*s.data, kWidth, kHeight, 1.0f, {0.05f, 0.07f, 0.1f, 1});
    renderer.present(kWidth, kHeight);
    // Waits until the GPU has finished, so the time covers the drawing itself and not just the
    // queuing of commands.
    glFinish();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The library may call this function several times with growing iteration counts; each call
  // overwrites the mean, so the last and longest run is kept.
  s.ours_seconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OurRenderer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StockOpenGL3Backend(benchmark::State &state) {
  Scene &s = scene();
  use_font(s, s.stock_font);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The stock backend neither binds a framebuffer nor clears it, so both are done here, inside
    // the timing and with the same clear colour as ours.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.05f, 0.07f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(s.data);
    glFinish();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  s.stock_seconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StockOpenGL3Backend)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// User plus system time of all threads in the process, not just the caller's.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The idle figure: a drawn window, no repaint requested, 10 s in the loop's wait.
void idle_cpu() {
  Scene &s = scene();
  // Lets pending work settle: stops at the first wait that returns nothing, and after 20 waits at
  // the latest, so a loop that stays busy cannot hold up the program.
  for (int i = 0; i < 20 && !s.loop->wait(std::chrono::milliseconds(50)).empty(); ++i) {
  }
  const double cpu_before = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::size_t frames = 0;
  // A wait can return early, hence the loop. One that begins just before the 10 s mark can also
  // run well past it, so the share below is taken from the measured wall time.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    frames += s.loop->wait(std::chrono::seconds(10)).size();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = process_cpu_seconds() - cpu_before;
  // For example, 50 ms of CPU over 10.0 s prints as 0.500 %.
  std::printf("idle loop: %.1f s, %zu frames, CPU %.2f ms = %.3f %% of one core (aim < 1 %%)\n",
              wall, frames, cpu * 1e3, 100 * cpu / wall);
}

} // namespace

int main(int argc, char **argv) {
  if (!set_up()) return 1;
  std::printf("GL_RENDERER: %s\n", reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Scene &s = scene();
  // A benchmark left out by a command line filter keeps its zero, and the ratio is then not
  // printed.
  if (s.ours_seconds > 0 && s.stock_seconds > 0)
    std::printf("frame: ours %.3f ms, stock backend %.3f ms, ratio %.3f (aim <= 1.2)\n",
                s.ours_seconds * 1e3, s.stock_seconds * 1e3, s.ours_seconds / s.stock_seconds);
  idle_cpu();
  // Deletes GL objects and detaches from the ImGui context, so it has to come before the window is
  // reset.
  ImGui_ImplOpenGL3_Shutdown();
  scene().window.reset();
  scene().loop.reset();
  benchmark::Shutdown();
  return 0;
}
