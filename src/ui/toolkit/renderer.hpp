#pragma once
// Our OpenGL renderer for the toolkit's draw data.
//
// It draws into a y-down RGBA8 frame (row 0 is the top of the window; no sRGB, no multisampling)
// with premultiplied blending, and blits that frame to the window at present. Colours in the draw
// data are premultiplied; before drawing, every vertex whose alpha is 0 gets rgb 0 too, because the
// toolkit's anti-aliasing fringe keeps the colour at alpha 0 and would otherwise add light.
//
// Life cycle: create() with the window's GL context current; every call afterwards needs that
// context current too; destroy the renderer before the context. Not thread-safe.

#include "ui/toolkit/image.hpp"
#include "ui/toolkit/paint_callback.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct ImDrawData;
struct ImDrawList;
struct ImFontAtlas;

namespace ui::toolkit {

enum class GlPath {
  core33,   // OpenGL 3.3 core, GLSL 330: everything, paint callbacks included
  legacy30, // OpenGL 3.0: the same meshes, frame and textures with GLSL 130
};

using TextureId = std::uint64_t; // 0 is no texture

struct TextureOptions {
  bool linear = true;       // filtering; false gives nearest
  bool premultiply = false; // the pixels are straight alpha and get premultiplied on upload
};

struct RenderCounters {
  std::uint64_t frames = 0;
  std::uint64_t draws = 0; // mesh draw calls
  std::uint64_t callback_paints = 0;
  std::uint64_t breaks = 0;         // before_paint calls
  std::uint64_t copies = 0;         // frame copies made for callbacks
  std::uint64_t skipped_meshes = 0; // meshes whose texture was unknown
  std::uint64_t texture_uploads = 0;
  std::uint64_t texture_updates = 0;
  std::uint64_t composite_renders = 0; // composited groups drawn from their meshes
  std::uint64_t composite_reuses = 0;  // composited groups put in from their kept texture
};

// The whole pixels of a rectangle in points (relative to the frame's top-left) within a frame of
// width_px x height_px: edges rounded to nearest with halves away from zero, negative ones to 0,
// all capped at the frame, so an empty or off-frame rectangle gives width or height 0. Scissors
// and callback viewports both come from here.
PixelRect to_pixel_rect(Rect points, float pixels_per_point, int width_px, int height_px);

// Whether a GL_RENDERER text names a rasterizer that runs on the processor.
bool is_software_renderer_name(std::string_view name);

class Renderer {
public:
  static std::expected<std::unique_ptr<Renderer>, std::string> create(GlPath path);
  ~Renderer();
  Renderer(const Renderer &) = delete;
  Renderer &operator=(const Renderer &) = delete;

  GlPath path() const;
  // Mesa's llvmpipe and the like: the context draws on the processor.
  bool software_rasterizer() const;

  // Textures. Pixels are RGBA8, top row first, width * height * 4 bytes.
  std::expected<TextureId, std::string> upload_texture(int width, int height,
                                                       std::span<const std::uint8_t> rgba,
                                                       TextureOptions options = {});
  // Replaces the whole image (a video frame, say); the size may change. The pixels are taken as
  // the upload's were: straight alpha premultiplied here for a texture uploaded with
  // `premultiply`.
  bool update_texture(TextureId id, int width, int height, std::span<const std::uint8_t> rgba);
  void free_texture(TextureId id);
  bool has_texture(TextureId id) const;
  static void *to_im_texture(TextureId id);
  static TextureId from_im_texture(void *im_texture);

  // Uploads the toolkit's font atlas, premultiplied, and sets its texture id.
  bool upload_font_atlas(ImFontAtlas &atlas);

  // Adds a paint callback covering rect (points) to a draw list of the frame being built. The
  // callback is held until the next render().
  void add_paint_callback(ImDrawList &list, Rect rect, std::shared_ptr<PaintCallback> callback);

  // Draws a frame into the y-down frame of width_px x height_px. The clear colour is premultiplied
  // RGBA in 0..1. Vertex colours of the draw data are fixed up in place (see above).
  void render(ImDrawData &data, int width_px, int height_px, float pixels_per_point,
              std::array<float, 4> clear_color);
  // Copies the frame to the window's default framebuffer (flipped to GL's bottom-up order).
  void present(int drawable_width, int drawable_height);
  // The last frame as drawn, top row first.
  RgbaImage read_frame() const;

  const RenderCounters &counters() const;
  CallbackResources &callback_resources();

private:
  Renderer();
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace ui::toolkit
