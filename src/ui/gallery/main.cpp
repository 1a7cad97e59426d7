// velmora_ui_gallery [--section NAME] [--dark] [--screenshot FILE]
// With --screenshot it draws on a fixed clock that advances 1/60 s per frame until nothing moves,
// writes the frame as PNG and exits.
#include "ui/emoji_fonts.hpp"
#include "ui/gallery/gallery.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/window.hpp"
#include "ui/toolkit/window_pass.hpp"

#include <stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace ui::toolkit;
using namespace std::chrono_literals;

constexpr int kMaxScreenshotFrames = 600;

struct Options {
  std::string section = "surfaces";
  bool dark = false;
  std::optional<std::string> screenshot;
};

std::optional<Options> parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dark") {
      o.dark = true;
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
  return o;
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
                 "usage: velmora_ui_gallery [--section NAME] [--dark] [--screenshot FILE]\n");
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
    for (int frame = 0; frame < kMaxScreenshotFrames && quiet < 2; ++frame) {
      (*loop)->wait(0ms);
      const PassOutput &out = run_pass(**window, ctx, content);
      fixed_time += 1.0 / 60.0;
      quiet = (!out.repaint_after || *out.repaint_after > 0.0) ? quiet + 1 : 0;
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
      run_pass(*w, ctx, content);
    }
  }
  return 0;
}
