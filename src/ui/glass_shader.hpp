// Live liquid glass on the GPU.
//
// A glass rectangle is one paint callback (`LiquidGlassCallback`) that painters obtain from
// `live_backdrop_shape`; they get none, and paint their CPU substitute, while the GPU renderer is
// not ready, inside a `LocalBackdropScope`, or when the rectangle is empty or off the clip.
// Draw ids are stable: the n-th glass of one glass layer in one painter layer gets the same id
// every pass, so its GPU resources are kept from frame to frame.
//
// The shaders are GLSL 330: one vertex source (a triangle over the viewport) and five fragment
// programs, glass, downsample, Kawase, reflection and the depth-id mask. The glass and mask
// programs read the 192-byte uniform block `LiquidGlassUniform` in std140 layout, whose C++
// mirror is below.
//
// Ready flag: clear until the renderer hook has made the GPU resources; it is set once and never
// cleared. Everything here runs on the interface thread.
#pragma once

#include "ui/materials.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/paint_callback.hpp"
#include "ui/toolkit/shapes.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ui::glass_shader {

// ---------------------------------------------------------------------------------------------
// Uniform record shared with the glass and mask shaders

struct alignas(16) LiquidGlassUniform {
  float rect[4];        // x, y, width, height, px
  float screen_size[2]; // surface size, px, each at least 1
  float radius;         // px
  float time;           // seconds; not read by the shaders
  float blur;           // px
  float warp;           // refraction strength
  float chromatic;      // dispersion strength
  float readability;    // below -0.5 keep dark, above 0.5 keep light; the mask's padding
  float tint[4];
  float edge_highlight[4];   // rgb and strength
  float interaction[4];      // pointer x, y (px); pointer velocity x, y (px/s)
  float light[4];            // direction x, y; motion energy; hover
  float surface_dynamics[4]; // spring displacement x, y; spring velocity x, y
  float quality[4];          // q, reflection strength, pixels per point, frame
  float material[4];         // ior, opacity, saturation, lens
  float profile[4];          // profile weight, reduced transparency, battery, history valid
  float optics[4];           // roughness, thickness, layer depth, object id
};

inline constexpr std::size_t kUniformSize = 192;
static_assert(sizeof(LiquidGlassUniform) == kUniformSize);
static_assert(offsetof(LiquidGlassUniform, rect) == 0);
static_assert(offsetof(LiquidGlassUniform, screen_size) == 16);
static_assert(offsetof(LiquidGlassUniform, radius) == 24);
static_assert(offsetof(LiquidGlassUniform, time) == 28);
static_assert(offsetof(LiquidGlassUniform, blur) == 32);
static_assert(offsetof(LiquidGlassUniform, warp) == 36);
static_assert(offsetof(LiquidGlassUniform, chromatic) == 40);
static_assert(offsetof(LiquidGlassUniform, readability) == 44);
static_assert(offsetof(LiquidGlassUniform, tint) == 48);
static_assert(offsetof(LiquidGlassUniform, edge_highlight) == 64);
static_assert(offsetof(LiquidGlassUniform, interaction) == 80);
static_assert(offsetof(LiquidGlassUniform, light) == 96);
static_assert(offsetof(LiquidGlassUniform, surface_dynamics) == 112);
static_assert(offsetof(LiquidGlassUniform, quality) == 128);
static_assert(offsetof(LiquidGlassUniform, material) == 144);
static_assert(offsetof(LiquidGlassUniform, profile) == 160);
static_assert(offsetof(LiquidGlassUniform, optics) == 176);

// ---------------------------------------------------------------------------------------------
// Shaders

enum class FragmentProgram : std::uint8_t { glass, downsample, kawase, reflection, mask };

// The block's name in GLSL, and its binding point in every program that has it.
inline constexpr std::string_view kUniformBlockName = "LiquidGlassUniform";
inline constexpr unsigned kUniformBinding = 0;

// Texture units of the glass program (samplers are set to them at link time); the blur programs
// read their input on unit 0.
enum TextureUnit : int {
  kScreenUnit = 0,
  kHalfBlurUnit = 1,
  kQuarterBlurUnit = 2,
  kEighthBlurUnit = 3,
  kReflectionUnit = 4,
  kLayerMaskUnit = 5,
  kHistoryUnit = 6,
};

// Full sources, "#version 330 core" first.
std::string vertex_source();
std::string fragment_source(FragmentProgram program);
// The shared pure functions (rounded_box, hash22, smoothstep_any, value and flow noise, ...),
// with the version line, for a program that tests them.
std::string shared_functions_source();

// A linked GL program (its GL name), or the driver's compile or link log. Needs a current GL
// 3.3 core context. The uniform block is bound to kUniformBinding and the samplers to their
// units.
std::expected<unsigned, std::string> link_program(FragmentProgram program);
// Links the shared vertex stage with any fragment source; for the programs above and for tests.
std::expected<unsigned, std::string> link_with_vertex_stage(const std::string &fragment_source);

// ---------------------------------------------------------------------------------------------
// Ready flag

bool renderer_ready();
// Set by the renderer hook, once; never cleared.
void mark_renderer_ready();
// The seam that stands in for the renderer hook in tests.
void set_renderer_ready_for_testing(bool ready);

// Plain glass: no live glass and no CPU substitute for its backdrop, only the glass's flat fill
// and decoration. For safe graphics and reduced transparency, where the blur is either unwanted
// or more than the rasteriser can afford. Set once at start-up.
bool plain_glass();
void set_plain_glass(bool plain);

// ---------------------------------------------------------------------------------------------
// Live glass shapes

class LiquidGlassCallback final : public toolkit::PaintCallback {
public:
  toolkit::Rect rect;        // points
  std::uint64_t draw_id = 0; // never 0 once made by live_backdrop_shape
  double time = 0.0;         // input time, seconds
  toolkit::Vec2 velocity;    // points per second
  materials::GlassMaterialSpec material;
  float radius = 0.0f; // the largest corner radius, points
  toolkit::Color32 tint;
  bool pointer_present = false;
  toolkit::Vec2 pointer; // points; meaningless without pointer_present
  materials::GlassLayer layer = materials::GlassLayer::Base;

  std::uint64_t pass_nr = 0; // the toolkit pass that painted it

  // The frame's stamp: the bits of the input time mixed with the pass number, 0 read as 1. Glass
  // of one frame shares it; two frames at one input time (a fixed test clock) do not, or the
  // second would skip its capture and keep glass it no longer draws in the mask.
  std::uint64_t frame_stamp() const;

  // The steps of the GPU renderer (glass_renderer.hpp). Without the renderer record, stored by
  // the hook, they do nothing and a glass draw paints nothing.
  void prepare(const toolkit::ScreenDescriptor &screen,
               toolkit::CallbackResources &resources) override;
  void paint(const toolkit::PaintCallbackInfo &info,
             const toolkit::CallbackResources &resources) override;
  bool needs_break() const override { return true; }
  void before_paint(const toolkit::PaintCallbackInfo &info,
                    toolkit::BeforePaintContext &context) override;
  // Its uniform (less the input time) and its layer's textures and mask in this frame.
  std::optional<std::uint64_t>
  content_key(const toolkit::CallbackResources &resources) const override;
};

// Points a pointer may lie outside a glass rectangle and still lend it its velocity.
inline constexpr float kPointerReach = 24.0f;
// Points the shape reaches beyond the glass, for the shader's anti-aliased rim.
inline constexpr float kShapeMargin = 3.0f;

// A paint callback shape for a glass rectangle, or none (see above). extra_velocity is added to
// the pointer's, points per second.
std::optional<toolkit::CallbackShape>
live_backdrop_shape(const toolkit::Painter &painter, toolkit::Rect rect,
                    toolkit::CornerRadius corner_radius, materials::GlassLayer layer,
                    const materials::GlassMaterialSpec &material, double time,
                    float extra_velocity_x, float extra_velocity_y, toolkit::Color32 tint);

// The occurrence index of this (painter layer, glass layer) pair in pass pass_nr, from 0; each
// call counts one occurrence. The counts restart when the pass number changes.
std::uint64_t live_backdrop_id(toolkit::Context &ctx, std::uint64_t pass_nr,
                               const toolkit::Painter &painter, materials::GlassLayer layer);

// True while a LocalBackdropScope is alive.
bool uses_local_backdrop(toolkit::Context &ctx);

// Switches live glass off for what is painted while it lives: those painters draw their CPU
// glass over their own backdrop. Scopes nest; each restores the state it found.
class LocalBackdropScope {
public:
  explicit LocalBackdropScope(toolkit::Context &ctx);
  ~LocalBackdropScope();
  LocalBackdropScope(const LocalBackdropScope &) = delete;
  LocalBackdropScope &operator=(const LocalBackdropScope &) = delete;

private:
  toolkit::Context &ctx_;
  std::optional<bool> previous_;
};

} // namespace ui::glass_shader
