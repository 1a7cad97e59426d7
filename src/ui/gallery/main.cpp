// velmora_ui_gallery [--section NAME] [--dark] [--screenshot FILE]
//                   [--live-glass [--reduced-transparency] [--battery] [--gpu-ms MS]]
// With --screenshot it draws on a fixed clock that advances 1/60 s per frame until nothing moves,
// writes the frame as PNG and exits.
//
// Glass is the CPU glass unless --live-glass installs the live glass renderer. Its switches come
// from the flags (and, in a window, from the environment too); --gpu-ms feeds it that GPU time
// for every frame instead of measuring, which moves the adaptive quality as a slow GPU would.
#include "ui/emoji_fonts.hpp"
#include "ui/gallery/gallery.hpp"
#include "ui/glass_renderer.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/window.hpp"
#include "ui/toolkit/window_pass.hpp"

#include <stb_image_write.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace ui::toolkit;
using namespace std::chrono_literals;

constexpr int kMaxScreenshotFrames = 600;
// How long a screenshot frame waits while a section waits for another thread.
constexpr auto kBusyWait = std::chrono::milliseconds(100);
// Frames an injected GPU time needs to bring the adaptive quality to its level's target.
constexpr int kAdaptiveFrames = 150;

struct Options {
  std::string section = "surfaces";
  bool dark = false;
  std::optional<std::string> screenshot;
  bool live_glass = false;
  bool reduced_transparency = false;
  bool battery = false;
  std::optional<float> gpu_ms;
};

std::optional<float> milliseconds(std::string_view text) {
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value <= 0)
    return std::nullopt;
  return value;
}

std::optional<Options> parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dark") {
      o.dark = true;
    } else if (arg == "--live-glass") {
      o.live_glass = true;
    } else if (arg == "--reduced-transparency") {
      o.reduced_transparency = true;
    } else if (arg == "--battery") {
      o.battery = true;
    } else if (arg == "--gpu-ms" && i + 1 < argc) {
      o.gpu_ms = milliseconds(argv[++i]);
      if (!o.gpu_ms) {
        std::fprintf(stderr, "--gpu-ms needs a positive number of milliseconds\n");
        return std::nullopt;
      }
    } else if ((arg == "--section" || arg == "--screenshot") && i + 1 < argc) {
      (arg == "--section" ? o.section : o.screenshot.emplace()) = argv[++i];
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return std::nullopt;
    }
  }
  if (ui::gallery::find_section(o.section) == nullptr) {
    std::fprintf(stderr, "unknown section: %s (sections:", o.section.c_str());
    for (const auto &s : ui::gallery::sections())
      std::fprintf(stderr, " %.*s", static_cast<int>(s.name.size()), s.name.data());
    std::fprintf(stderr, ")\n");
    return std::nullopt;
  }
  if (!o.live_glass && (o.reduced_transparency || o.battery || o.gpu_ms)) {
    std::fprintf(stderr, "the glass switches need --live-glass\n");
    return std::nullopt;
  }
  return o;
}

// Installs the live glass renderer on the window's renderer; false when it has no GL 3.3 path.
bool install_live_glass(Renderer &renderer, const Options &o) {
  auto state = ui::glass_shader::gpu_render_state(renderer);
  if (!state) return false;
  // Screenshots depend on the flags alone, not on the machine's battery or environment.
  if (o.screenshot) state->switches = {};
  state->switches.reduced_transparency |= o.reduced_transparency;
  state->switches.battery_profile |= o.battery;
  if (o.gpu_ms)
    state->timing = ui::glass_shader::GlassTiming::injected;
  else if (o.screenshot)
    state->timing = ui::glass_shader::GlassTiming::none;
  return ui::glass_shader::install_renderer_hook(*state);
}

// The injected GPU time of one frame, when the gallery was given one.
void inject_gpu_time(Renderer &renderer, const Options &o) {
  if (!o.gpu_ms) return;
  auto *glass = renderer.callback_resources().get<ui::glass_shader::LiquidGlassRenderer>();
  if (glass != nullptr && glass->timing)
    glass->timing->finish(0, static_cast<std::uint64_t>(std::llround(*o.gpu_ms * 1e6)));
}

bool write_png(const std::string &path, const RgbaImage &image) {
  return stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(),
                        image.width * 4) != 0;
}

} // namespace

int main(int argc, char **argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: velmora_ui_gallery [--section NAME] [--dark] [--screenshot FILE]\n"
                 "         [--live-glass [--reduced-transparency] [--battery] [--gpu-ms MS]]\n");
    return 2;
  }
  double fixed_time = 0.0;
  EventLoopOptions loop_options;
  if (options->screenshot) loop_options.clock = [&fixed_time] { return fixed_time; };
  auto loop = EventLoop::create(std::move(loop_options));
  if (!loop) {
    std::fprintf(stderr, "%s\n", loop.error().c_str());
    return 1;
  }
  WindowOptions window_options;
  window_options.title = "Velmora widget gallery";
  // Screenshots stay small: the section's surfaces fit in 640 x 280.
  window_options.width = options->screenshot ? 640 : 900;
  window_options.height = options->screenshot ? 280 : 600;
  window_options.resizable = !options->screenshot;
  auto window = Window::create(**loop, window_options);
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().c_str());
    return 1;
  }

  if (options->live_glass && !install_live_glass((*window)->renderer(), *options)) {
    std::fprintf(stderr, "live glass needs the OpenGL 3.3 renderer\n");
    return 1;
  }

  // The program's own fonts and icon textures, as the screens get them at start.
  Context ctx;
  ui::emoji_fonts::install(ctx);
  ui::icons::warm_app_icons(ctx, (*window)->renderer(),
                            ui::icons::icon_pixel_size(24, (*window)->pixels_per_point()));
  ui::gallery::GalleryState state;
  state.section = ui::gallery::find_section(options->section)->name;
  state.dark = options->dark;
  const RgbaImage wallpaper = ui::gallery::test_wallpaper();
  if (auto texture = (*window)->renderer().upload_texture(wallpaper.width, wallpaper.height,
                                                          wallpaper.pixels)) {
    state.wallpaper = *texture;
    state.wallpaper_size = {static_cast<float>(wallpaper.width),
                            static_cast<float>(wallpaper.height)};
  }
  const auto content = [&state](Context &c) { ui::gallery::draw(c, state); };

  if (options->screenshot) {
    // Two quiet frames in a row: the second draws with every glyph in the uploaded atlas.
    int quiet = 0;
    const int least_frames = options->gpu_ms ? kAdaptiveFrames : 0;
    for (int frame = 0; frame < kMaxScreenshotFrames && (quiet < 2 || frame < least_frames);
         ++frame) {
      // Work on another thread wakes the loop when it is done.
      (*loop)->wait(state.busy ? kBusyWait : 0ms);
      inject_gpu_time((*window)->renderer(), *options);
      const PassOutput &out = run_pass(**window, ctx, content);
      fixed_time += 1.0 / 60.0;
      const bool moving = out.repaint_after && *out.repaint_after <= 0.0;
      quiet = (moving || state.busy) ? 0 : quiet + 1;
    }
    if (!write_png(*options->screenshot, (*window)->renderer().read_frame())) {
      std::fprintf(stderr, "cannot write %s\n", options->screenshot->c_str());
      return 1;
    }
    return 0;
  }

  while (!(*loop)->quit_requested()) {
    for (Window *w : (*loop)->wait()) {
      for (const RawEvent &event : w->raw_events())
        if (std::holds_alternative<CloseRequestEvent>(event)) (*loop)->request_quit();
      inject_gpu_time(w->renderer(), *options);
      run_pass(*w, ctx, content);
    }
  }
  return 0;
}
