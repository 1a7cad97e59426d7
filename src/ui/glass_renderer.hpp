// The live glass renderer: the GL objects every glass callback shares, the two switches read at
// start-up, the adaptive quality controller and the per-draw maths of the callback's prepare.
//
// One `LiquidGlassRenderer` per native window: `install_renderer_hook` stores it in that window
// renderer's callback resources and sets the process-wide ready flag. On the GL 3.0 path there is
// no render state, so no hook, no flag, and every glass surface is drawn by the CPU fallback.
//
// Per frame, in the renderer's order: every glass callback's prepare (size check, adaptive quality
// step, layer and draw resources, the 192-byte uniform), then per callback a break with
// before_paint (once per glass layer and frame: the depth-id mask, the backdrop copy, the history
// copy, the reflection and blur passes and the timing queries) and its paint (one triangle).
//
// The WebGPU bind groups have no GL object: a draw holds its uniform buffer, a layer its
// textures, and the passes bind them to the units of glass_shader.hpp. The timestamp pair is two
// GL query objects read without blocking a frame later, so no resolve or readback buffer exists.
//
// Everything runs on the interface thread with the window's GL context current; GL objects are
// released by their owners, which the window renderer drops while its context is still current.
#pragma once

#include "ui/glass_shader.hpp"
#include "ui/materials.hpp"
#include "ui/toolkit/paint_callback.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ui::toolkit {
class Renderer;
}

namespace ui::glass_shader {

// ---------------------------------------------------------------------------------------------
// Switches, read once at start-up

inline constexpr std::string_view kPowerSupplyRoot = "/sys/class/power_supply";

// ORVANE_REDUCED_TRANSPARENCY: on for 1, on, yes, true or enabled, trimmed and in any ASCII case;
// off when unset, not UTF-8 or anything else.
bool reduced_transparency_from(std::optional<std::string_view> value);
// ORVANE_BATTERY_PROFILE: on for eco, low-power, powersave or battery (trimmed, any ASCII case),
// off for any other value; none when unset or not UTF-8, which asks the battery probe.
std::optional<bool> battery_profile_from(std::optional<std::string_view> value);
// True when some entry under root is a system battery ("Battery" in its type file) whose status
// reads discharging in any case. Peripheral batteries (scope "Device": a wireless mouse, a
// headset) are skipped, and so is every entry whose files cannot be read.
bool battery_discharging(const std::filesystem::path &root);

struct RendererSwitches {
  bool reduced_transparency = false;
  bool battery_profile = false;
};
// Both switches from the environment, probing root when the battery variable does not decide.
RendererSwitches switches_from_environment(
    const std::filesystem::path &power_supply_root = std::filesystem::path(kPowerSupplyRoot));

// ---------------------------------------------------------------------------------------------
// Maths of prepare and before_paint (no GL)

// A pixel size, each side at least 1.
using PixelSize = std::array<int, 2>;

// ⌈side / factor⌉ per side of a size raised to at least 1 × 1: the blur levels of a surface.
PixelSize blur_level_size(PixelSize surface, int factor);

// The quality cap of a material tier: 0.46, 0.72, 1.0, 1.0 (higher tiers: 1.0).
float quality_cap(std::uint8_t tier);
// A draw's quality: min(tier cap, renderer quality, 0.68 on the battery profile).
float draw_quality(const materials::GlassMaterialSpec &material, float renderer_quality,
                   bool battery_profile);
// The reflection strength of a quality: smoothstep over 0.45..1.0.
float reflection_strength(float quality);
// The object id the mask keeps in 8 bits: (id mod 253 + 1) / 255, never 0 and below 254/255.
float object_id_value(std::uint64_t draw_id);
// The tint sent to the shader, 0..1: a Bubble tint is taken as premultiplied and un-premultiplied
// first (alpha 1..254); every other layer's bytes go as they are.
std::array<float, 4> shader_tint(toolkit::Color32 tint, materials::GlassLayer layer);

// Adaptive quality: a smoothed GPU time of the blur work moves a level 0..2 with hysteresis, and
// the level's target moves the smoothed quality. Changes only when a measurement arrives.
struct AdaptiveQuality {
  float gpu_ms = 3.0f;
  float quality = 1.0f;
  std::uint8_t over_budget_frames = 0;
  std::uint8_t under_budget_frames = 0;
  std::uint8_t quality_level = 2;
};
void adaptive_quality_step(AdaptiveQuality &state, float measured_ms);

// The part of a draw's resources that prepare keeps from frame to frame.
struct DrawState {
  std::uint64_t stamp = 0;
  std::array<float, 4> rect{};   // x, y, width, height, px, at the last prepare
  std::array<float, 4> spring{}; // displacement x, y; velocity x, y
  std::array<float, 4> region{}; // backdrop region min x, min y, max x, max y, px
  float quality = 0.0f;
  float time = 0.0f; // input time of the last prepare, seconds
  materials::GlassLayer layer = materials::GlassLayer::Base;
  std::uint64_t uniform_key = 0; // the last uniform written, less what the shaders do not read
};

struct PrepareFrame {
  toolkit::ScreenDescriptor screen;
  float renderer_quality = 1.0f;
  bool reduced_transparency = false;
  bool battery_profile = false;
  bool history_valid = false; // the layer's, before this frame's capture
};

// Steps 3, 4 and 7 to 14 of prepare for one callback: updates the draw's state (a new one is
// created here with the callback's own size and time, so its spring starts at rest) and returns
// the uniform record to write.
LiquidGlassUniform prepare_draw(const LiquidGlassCallback &callback, const PrepareFrame &frame,
                                DrawState &draw, bool new_draw);

// The capture of a layer: the union of its draw regions in whole pixels within W × H.
struct CaptureRect {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
};
CaptureRect capture_rect(std::array<float, 4> region_union, PixelSize surface);
// The region of a blur level of factor f whose texture is level_size, for a capture.
CaptureRect level_region(const CaptureRect &capture, int factor, PixelSize level_size);
// What a layer blurs when it must blur again: its capture grown by a quarter of the surface on
// every side, within the surface, so that glass moving over an unchanged backdrop (a scrolled
// list of bubbles over the wallpaper) stays within what was blurred.
CaptureRect cached_capture(const CaptureRect &capture, PixelSize surface);
bool contains(const CaptureRect &outer, const CaptureRect &inner);
// A key of the bytes the shaders read in a uniform: the input time and the frame number go
// uncounted, or every frame would look new.
std::uint64_t uniform_key(const LiquidGlassUniform &uniform);

// ---------------------------------------------------------------------------------------------
// GL objects

// One GL name of one kind, deleted with its owner. Name 0 is no object and needs no context.
class GlObject {
public:
  enum class Kind : std::uint8_t {
    texture,
    framebuffer,
    buffer,
    sampler,
    program,
    query,
    vertex_array
  };
  GlObject() = default;
  GlObject(Kind kind, unsigned name) : kind_(kind), name_(name) {}
  ~GlObject();
  GlObject(GlObject &&other) noexcept;
  GlObject &operator=(GlObject &&other) noexcept;
  GlObject(const GlObject &) = delete;
  GlObject &operator=(const GlObject &) = delete;
  unsigned name() const { return name_; }

private:
  void release();
  Kind kind_ = Kind::texture;
  unsigned name_ = 0;
};

struct LiquidGlassPipeline {
  GlObject program;
};

struct LiquidGlassBlurPipeline {
  GlObject downsample;
  GlObject kawase;
  GlObject reflection;
};

// A blur target: the texture and the framebuffer passes draw into.
struct LiquidGlassBlurTexture {
  GlObject texture;
  GlObject framebuffer;
  PixelSize size{1, 1};
  static LiquidGlassBlurTexture create(PixelSize size, std::string_view label);
};

struct LiquidGlassBlurLevel {
  LiquidGlassBlurTexture ping;
  LiquidGlassBlurTexture pong;
};

struct LiquidGlassBlurResources {
  LiquidGlassBlurLevel half;
  LiquidGlassBlurLevel quarter;
  LiquidGlassBlurLevel eighth;
  LiquidGlassBlurTexture reflection; // half size
  LiquidGlassBlurTexture history;    // half size
  static LiquidGlassBlurResources create(PixelSize surface);
  // The level textures already have the sizes a surface gives.
  bool fits(PixelSize surface) const;
};

struct LiquidGlassMaskTexture {
  PixelSize size{1, 1};
  GlObject sampler;
  GlObject texture;
  GlObject framebuffer;
  static LiquidGlassMaskTexture create(PixelSize size);
};

struct LiquidGlassBackdropTexture {
  GlObject texture;
  GlObject sampler;
  PixelSize size{1, 1};
  static LiquidGlassBackdropTexture create(PixelSize size);
};

// What a layer's backdrop copy and blur levels hold: the frame's content key over the capture
// they were made from. A later frame whose glass lies within that capture, with the same content
// there and the same passes, uses them as they are.
struct BackdropCache {
  bool valid = false;
  CaptureRect capture;
  std::uint64_t content = 0;
  std::uint8_t passes = 0;
  std::uint64_t generation = 0; // the renderer's backdrop generation it was made in
};

struct LiquidGlassLayerResources {
  // Atomics, and mutable: before_paint sees the resources read-only.
  mutable std::atomic<std::uint64_t> captured_stamp{0}; // 0: none this size
  LiquidGlassBlurResources blur;
  LiquidGlassBackdropTexture backdrop;
  LiquidGlassMaskTexture mask;
  mutable std::atomic<bool> history_valid{false};
  // Interface thread only, like every before_paint.
  mutable BackdropCache cache;
  mutable std::uint64_t blur_generation = 0;    // counts blurs
  mutable std::uint64_t history_generation = 0; // the blur the history texture holds
  mutable std::uint64_t frame_key = 0;          // textures and mask of this frame's glass
  // The glass the mask texture holds; none until it is drawn at its size.
  mutable std::optional<std::uint64_t> mask_key;
};

struct LiquidGlassDrawResources : DrawState {
  GlObject uniform_buffer; // 192 bytes; the mask pass reads it too
  // The glass as painted, kept while its content key stays from frame to frame: a frame that
  // changes elsewhere (a list scrolled under still chrome) puts it in again instead of running
  // the glass program over it. Paint only, like before_paint.
  mutable LiquidGlassBlurTexture painted;
  mutable toolkit::PixelRect painted_area;          // where `painted` lies in the frame
  mutable std::optional<std::uint64_t> painted_key; // what `painted` holds
  mutable std::optional<std::uint64_t> last_key;    // of the paint before
};

// The timestamp pair around one layer's blur work, at most one in flight. Without query objects
// (made for tests and the gallery) nothing is measured and results are only injected by finish.
class GpuTiming {
public:
  std::array<GlObject, 2> queries;
  std::atomic<bool> pending{false};
  float period = 1.0f; // nanoseconds per tick

  bool has_queries() const { return queries[0].name() != 0 && queries[1].name() != 0; }
  // A measurement's two timestamps: stores its milliseconds when positive and finite (a later
  // one overwrites an unread one); clears pending.
  void finish(std::uint64_t t0, std::uint64_t t1);
  // A measurement that could not be read: clears pending only.
  void fail();
  // Takes the stored result out, leaving none.
  std::optional<float> take_result();

private:
  std::mutex result_lock_;
  std::optional<float> result_;
};

// What the glass did on the GPU, for tests and benchmarks.
struct GlassCounters {
  std::uint64_t mask_passes = 0;
  std::uint64_t mask_reuses = 0; // frames whose glass left a layer's mask as it was
  std::uint64_t mask_draws = 0;
  std::uint64_t backdrop_copies = 0;
  std::uint64_t backdrop_reuses = 0; // captures served by the blur of an earlier frame
  std::uint64_t history_copies = 0;
  // Draws of the reflection, half, quarter and eighth downsample and Kawase passes, in pass order.
  std::array<std::uint64_t, 7> blur_draws{};
  std::uint64_t timing_starts = 0;
  std::uint64_t timing_results = 0;
  std::uint64_t uniform_writes = 0;
  std::uint64_t glass_draws = 0;
  std::uint64_t glass_reuses = 0; // glass draws put in as a frame before painted them
};

enum BlurPass : std::size_t {
  kReflectionPass,
  kHalfDownsamplePass,
  kHalfKawasePass,
  kQuarterDownsamplePass,
  kQuarterKawasePass,
  kEighthDownsamplePass,
  kEighthKawasePass,
};

// Each pass's label, in pass order: a GL debugger shows the chain under these names.
inline constexpr std::array<std::string_view, 7> kBlurPassLabels = {
    "liquid_glass_reflection_pass",     "liquid_glass_half_downsample_pass",
    "liquid_glass_half_kawase_pass",    "liquid_glass_quarter_downsample_pass",
    "liquid_glass_quarter_kawase_pass", "liquid_glass_eighth_downsample_pass",
    "liquid_glass_eighth_kawase_pass",
};
static_assert(kBlurPassLabels.size() == kEighthKawasePass + 1);

class LiquidGlassRenderer {
public:
  std::unique_ptr<GpuTiming> timing; // none without timestamp queries
  LiquidGlassBlurPipeline blur_pipeline;
  std::unordered_map<materials::GlassLayer, LiquidGlassLayerResources> layers;
  std::unordered_map<std::uint64_t, LiquidGlassDrawResources> draws;
  LiquidGlassPipeline pipeline;
  LiquidGlassPipeline mask_pipeline;
  LiquidGlassPipeline copy_pipeline; // a kept glass draw into the frame; none: never kept
  int frag_origin_location = -1;     // of the glass program
  int copy_origin_location = -1;
  PixelSize screen_size{1, 1};
  AdaptiveQuality adaptive;
  bool reduced_transparency = false;
  bool battery_profile = false;
  GlObject vertex_array; // the core profile draws only with one bound
  mutable GlassCounters counters;
  // Raised to blur every layer again at its next capture, whatever the frame's content says.
  std::uint64_t backdrop_generation = 1;
  void invalidate_backdrops() { ++backdrop_generation; }

  // The depth-id mask of every draw of the frame stamp, into the layer's mask.
  void render_layer_mask(const LiquidGlassLayerResources &layer, std::uint64_t stamp) const;
  // A new surface size: every layer's textures follow it, captures restart, draws are dropped.
  void resize(PixelSize size);
  // Reads a finished timestamp pair without waiting, when one is in flight.
  void poll_timing();

private:
  mutable std::vector<const LiquidGlassDrawResources *> mask_order_;
};

// ---------------------------------------------------------------------------------------------
// The hook

enum class GlassTiming : std::uint8_t {
  device,   // timestamp queries when the context counts timestamps
  none,     // no timing
  injected, // a GpuTiming without queries: results come only through GpuTiming::finish
};

// What the hook needs of a window: its renderer's callback resources (its GL context current),
// the switches and the timing.
struct GpuRenderState {
  toolkit::CallbackResources *resources = nullptr;
  RendererSwitches switches;
  GlassTiming timing = GlassTiming::device;
};

// The render state of a window renderer on the GL 3.3 path, with the switches from the
// environment; none on the GL 3.0 path.
std::optional<GpuRenderState> gpu_render_state(toolkit::Renderer &renderer);

// Builds the renderer record once per callback store and sets the ready flag. A second call
// leaves the stored record untouched. False, with the driver's log on stderr and the flag
// untouched, when a glass program does not link: the CPU glass then stays in use.
bool install_renderer_hook(const GpuRenderState &state);

} // namespace ui::glass_shader
