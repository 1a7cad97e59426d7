// The live glass on GL: the renderer record and its hook, the size-dependent textures, and the
// callback's prepare, before_paint (mask, backdrop copy, history, blur chain, timing) and paint.
#include "ui/glass_renderer.hpp"

#include "ui/toolkit/renderer.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace ui::glass_shader {
namespace {

using materials::GlassLayer;

// epoxy_gl_version() gives ten times the major version plus the minor one, so 43 is GL 4.3, where
// labels and debug groups entered the core. A 3.3 context reports 33 and depends on the extension.
bool debug_labels_available() {
  return epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug");
}

// The length is passed because a string_view need not end in a null byte. A name from glGen*
// becomes an object only once it is bound or set up, and glObjectLabel rejects it before that, so
// the makers below label last. An empty label, as warm_up() passes, makes no debug call.
void set_label(GLenum identifier, GLuint name, std::string_view label) {
  if (name == 0 || label.empty() || !debug_labels_available()) return;
  glObjectLabel(identifier, name, static_cast<GLsizei>(label.size()), label.data());
}

// A named debug group around one pass, where the driver has them.
class DebugGroup {
public:
  // open_ records whether a group was pushed, so the destructor pops exactly what this object
  // opened, also when blur_pass() returns early.
  explicit DebugGroup(std::string_view label) : open_(debug_labels_available()) {
    if (open_)
      glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, static_cast<GLsizei>(label.size()),
                       label.data());
  }
  ~DebugGroup() {
    if (open_) glPopDebugGroup();
  }
  // A copy would pop the same group a second time and unbalance the driver's group stack.
  DebugGroup(const DebugGroup &) = delete;
  DebugGroup &operator=(const DebugGroup &) = delete;

private:
  bool open_;
};

// Allocates storage without contents, so the texels are undefined until a pass or a copy writes
// them. A side of 0 or less becomes 1. The texture stays bound to the active unit.
GlObject make_texture(PixelSize size, std::string_view label) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, std::max(size[0], 1), std::max(size[1], 1), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  // One level and a linear, non-mipmap filter: a mipmap filter would leave the texture
  // incomplete, and it would sample black.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // Samples past the border repeat the edge texel instead of wrapping round to the opposite side.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  set_label(GL_TEXTURE, name, label);
  return GlObject(GlObject::Kind::texture, name);
}

// Attaches the texture as the one colour target and leaves the new framebuffer bound. warm_up()
// draws into it on the strength of that; paint() has to read the caller's binding before it gets
// here.
GlObject make_framebuffer(const GlObject &texture, std::string_view label) {
  GLuint name = 0;
  glGenFramebuffers(1, &name);
  glBindFramebuffer(GL_FRAMEBUFFER, name);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name(), 0);
  set_label(GL_FRAMEBUFFER, name, label);
  return GlObject(GlObject::Kind::framebuffer, name);
}

// Clamped to the edge, linear, level-of-detail 0..32, no comparison.
GlObject make_sampler(std::string_view label) {
  // A sampler bound to a unit overrides the filter and wrap state of the texture there, which lets
  // paint() use the backdrop's sampler for the blur levels, the reflection and the history as
  // well.
  GLuint name = 0;
  glGenSamplers(1, &name);
  glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(name, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, 32.0f);
  glSamplerParameteri(name, GL_TEXTURE_COMPARE_MODE, GL_NONE);
  set_label(GL_SAMPLER, name, label);
  return GlObject(GlObject::Kind::sampler, name);
}

// The storage is allocated once at kUniformSize; prepare() later rewrites its contents in place
// with glBufferSubData.
GlObject make_uniform_buffer() {
  GLuint name = 0;
  glGenBuffers(1, &name);
  glBindBuffer(GL_UNIFORM_BUFFER, name);
  glBufferData(GL_UNIFORM_BUFFER, kUniformSize, nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  set_label(GL_BUFFER, name, "liquid_glass_callback_uniform_buffer");
  return GlObject(GlObject::Kind::buffer, name);
}

// Takes ownership of the linked program. A failure carries the label in front of the linker's
// message, so the line install_renderer_hook() prints says which program failed.
std::expected<GlObject, std::string> make_program(FragmentProgram which, std::string_view label) {
  auto linked = link_program(which);
  if (!linked) return std::unexpected(std::string(label) + ": " + linked.error());
  set_label(GL_PROGRAM, *linked, label);
  return GlObject(GlObject::Kind::program, *linked);
}

// Uses r.screen_size, so resize() must already have seen this frame's size, as prepare() arranges.
LiquidGlassLayerResources &make_layer(LiquidGlassRenderer &r, GlassLayer layer) {
  LiquidGlassLayerResources &res = r.layers[layer];
  res.backdrop = LiquidGlassBackdropTexture::create(r.screen_size);
  res.blur = LiquidGlassBlurResources::create(r.screen_size);
  res.mask = LiquidGlassMaskTexture::create(r.screen_size);
  res.captured_stamp.store(0);
  // The new half level holds no blur yet; with the history invalid, the first chain skips copying
  // it.
  res.history_valid.store(false);
  return res;
}

// The IEEE total order of a float as an unsigned key.
std::uint32_t total_order_key(float v) {
  // Setting the top bit puts positive floats above negative ones, and inverting a negative makes a
  // larger magnitude sort lower: -1.0 (0xBF800000) gives 0x407FFFFF, -0.0 gives 0x7FFFFFFF, +0.0
  // gives 0x80000000 and 1.0 gives 0xBF800000. NaN gets a fixed place too.
  const auto bits = std::bit_cast<std::uint32_t>(v);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// One pass of the blur chain: its target, scissored to the level region; a draw when asked.
void blur_pass(const LiquidGlassRenderer &r, BlurPass pass, const LiquidGlassBlurTexture &target,
               const GlObject &program, const GlObject &source, const GlObject &sampler,
               const CaptureRect &region, bool draws) {
  const DebugGroup group(kBlurPassLabels[pass]);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer.name());
  glViewport(0, 0, target.size[0], target.size[1]);
  glEnable(GL_SCISSOR_TEST);
  // Texels outside the region keep what an earlier pass left there, so a small capture costs a
  // small pass.
  glScissor(region.x, region.y, region.width, region.height);
  // Without a draw the target is bound but its texture keeps its old contents.
  if (!draws) return;
  // The pass replaces its texels; blending would mix in the previous blur.
  glDisable(GL_BLEND);
  glUseProgram(program.name());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source.name());
  glBindSampler(0, sampler.name());
  glBindVertexArray(r.vertex_array.name());
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ++r.counters.blur_draws[pass];
}

// A kept glass draw into the frame, texel for pixel: the texture's pixel 0, 0 lies at origin.
constexpr const char *kCopyFragment = R"(#version 330 core
uniform sampler2D input_texture;
uniform ivec2 origin;
layout(location = 0) out vec4 out_color;
void main() { out_color = texelFetch(input_texture, ivec2(gl_FragCoord.xy) - origin, 0); }
)";

// One draw of every program into a 1 x 1 target with its pipeline's blending, so that a driver
// which compiles shaders on first use (Mesa's llvmpipe, a cold shader cache) does so while the
// program starts, not in the middle of the first frame that shows glass.
void warm_up(const LiquidGlassRenderer &r) {
  // make_framebuffer() leaves its framebuffer bound and nothing below rebinds it, so the draws
  // land in this 1 x 1 texture. The source is a second texture because reading the texture being
  // drawn into is undefined.
  const GlObject target = make_texture({1, 1}, {});
  const GlObject framebuffer = make_framebuffer(target, {});
  // Its contents are never set: the drawn pixel is thrown away, so the values do not matter.
  const GlObject uniform = make_uniform_buffer();
  const GlObject source = make_texture({1, 1}, {});
  glViewport(0, 0, 1, 1);
  glDisable(GL_SCISSOR_TEST);
  glBindBufferBase(GL_UNIFORM_BUFFER, kUniformBinding, uniform.name());
  for (int unit = kScreenUnit; unit <= kHistoryUnit; ++unit) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, source.name());
  }
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(r.vertex_array.name());
  const struct {
    const GlObject &program;
    bool blend;
  } programs[] = {{r.pipeline.program, true},          {r.mask_pipeline.program, true},
                  {r.blur_pipeline.downsample, false}, {r.blur_pipeline.kawase, false},
                  {r.blur_pipeline.reflection, false}, {r.copy_pipeline.program, true}};
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  for (const auto &p : programs) {
    // The copy program is optional and has name 0 when it did not link.
    if (p.program.name() == 0) continue;
    if (p.blend)
      glEnable(GL_BLEND);
    else
      glDisable(GL_BLEND);
    glUseProgram(p.program.name());
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  // The temporaries are deleted on return in reverse order of declaration, the framebuffer before
  // the texture attached to it.
  glUseProgram(0);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace

// =============================================================================================
// GL objects

GlObject::~GlObject() { release(); }

// The source is left with name 0, so its destructor deletes nothing and each GL object keeps a
// single owner.
GlObject::GlObject(GlObject &&other) noexcept
    : kind_(other.kind_), name_(std::exchange(other.name_, 0)) {}

GlObject &GlObject::operator=(GlObject &&other) noexcept {
  // On self-assignment release() would delete the object this record is meant to keep.
  if (this != &other) {
    release();
    kind_ = other.kind_;
    name_ = std::exchange(other.name_, 0);
  }
  return *this;
}

// Deletes through the call that fits the kind and clears the name, so a second call does nothing.
// With a name the GL context must be current; an empty object makes no GL call and can be
// destroyed without one.
void GlObject::release() {
  if (name_ == 0) return;
  const GLuint n = name_;
  switch (kind_) {
  case Kind::texture:
    glDeleteTextures(1, &n);
    break;
  case Kind::framebuffer:
    glDeleteFramebuffers(1, &n);
    break;
  case Kind::buffer:
    glDeleteBuffers(1, &n);
    break;
  case Kind::sampler:
    glDeleteSamplers(1, &n);
    break;
  case Kind::program:
    glDeleteProgram(n);
    break;
  case Kind::query:
    glDeleteQueries(1, &n);
    break;
  case Kind::vertex_array:
    glDeleteVertexArrays(1, &n);
    break;
  }
  name_ = 0;
}

// Stores the clamped size, not the requested one, because blur_pass() takes its viewport from it.
LiquidGlassBlurTexture LiquidGlassBlurTexture::create(PixelSize size, std::string_view label) {
  LiquidGlassBlurTexture t;
  t.size = {std::max(size[0], 1), std::max(size[1], 1)};
  t.texture = make_texture(t.size, label);
  t.framebuffer = make_framebuffer(t.texture, label);
  return t;
}

// Each level has two textures because a pass cannot read the one it writes: the downsample pass
// fills ping, and the kawase pass reads ping and fills pong. The next level and paint() read pong.
// History has the size of the half level, since it receives a texel-for-texel copy of the half
// pong.
LiquidGlassBlurResources LiquidGlassBlurResources::create(PixelSize surface) {
  const PixelSize half = blur_level_size(surface, 2);
  const PixelSize quarter = blur_level_size(surface, 4);
  const PixelSize eighth = blur_level_size(surface, 8);
  LiquidGlassBlurResources b;
  b.half.ping = LiquidGlassBlurTexture::create(half, "liquid_glass_blur_half_ping_view");
  b.half.pong = LiquidGlassBlurTexture::create(half, "liquid_glass_blur_half_pong_view");
  b.quarter.ping = LiquidGlassBlurTexture::create(quarter, "liquid_glass_blur_quarter_ping_view");
  b.quarter.pong = LiquidGlassBlurTexture::create(quarter, "liquid_glass_blur_quarter_pong_view");
  b.eighth.ping = LiquidGlassBlurTexture::create(eighth, "liquid_glass_blur_eighth_ping_view");
  b.eighth.pong = LiquidGlassBlurTexture::create(eighth, "liquid_glass_blur_eighth_pong_view");
  b.reflection = LiquidGlassBlurTexture::create(half, "liquid_glass_reflection_view");
  b.history = LiquidGlassBlurTexture::create(half, "liquid_glass_history_view");
  return b;
}

// Checking ping is enough for each level, because create() gives ping and pong the same size.
bool LiquidGlassBlurResources::fits(PixelSize surface) const {
  const PixelSize half_size = blur_level_size(surface, 2);
  return half.ping.size == half_size && quarter.ping.size == blur_level_size(surface, 4) &&
         eighth.ping.size == blur_level_size(surface, 8) && reflection.size == half_size &&
         history.size == half_size;
}

// The mask is a plain RGBA8 colour texture whatever its label says. There is no depth attachment;
// render_layer_mask() gets the order right by sorting the draws.
LiquidGlassMaskTexture LiquidGlassMaskTexture::create(PixelSize size) {
  LiquidGlassMaskTexture m;
  m.size = {std::max(size[0], 1), std::max(size[1], 1)};
  m.sampler = make_sampler("liquid_glass_depth_id_sampler");
  m.texture = make_texture(m.size, "liquid_glass_depth_id_texture");
  m.framebuffer = make_framebuffer(m.texture, "liquid_glass_depth_id_view");
  return m;
}

// It has no framebuffer because nothing is drawn into it: before_paint() fills it with a copy from
// the frame.
LiquidGlassBackdropTexture LiquidGlassBackdropTexture::create(PixelSize size) {
  LiquidGlassBackdropTexture b;
  b.size = {std::max(size[0], 1), std::max(size[1], 1)};
  b.texture = make_texture(b.size, "liquid_glass_backdrop_texture");
  b.sampler = make_sampler("liquid_glass_backdrop_sampler");
  return b;
}

// =============================================================================================
// The renderer record

void LiquidGlassRenderer::resize(PixelSize size) {
  // Both sides must be at least 1, as prepare() makes them: the size is stored here unclamped,
  // while the create functions clamp theirs.
  screen_size = size;
  for (auto &[layer, res] : layers) {
    if (res.backdrop.size != size) {
      // The sampler does not depend on the size, so it is taken out and put back. Emptying the
      // record in between deletes the old texture before the new one is allocated.
      GlObject sampler = std::move(res.backdrop.sampler);
      res.backdrop = LiquidGlassBackdropTexture{};
      res.backdrop.size = size;
      res.backdrop.texture = make_texture(size, "liquid_glass_backdrop_texture");
      res.backdrop.sampler = std::move(sampler);
    }
    // Blur sources are bound per pass, so textures that still fit need nothing remade.
    if (!res.blur.fits(size)) res.blur = LiquidGlassBlurResources::create(size);
    if (res.mask.size != size) {
      res.mask = LiquidGlassMaskTexture::create(size);
      // The new mask texture is empty, so a key that still matched would skip the drawing. Going
      // from 800 x 600 to 900 x 600 and back with no mask drawn in between would bring the old key
      // round again.
      res.mask_key.reset();
    }
    // The capture, the history and the cached content describe the old size, so they are dropped
    // even where the blur textures still fit and are kept.
    res.captured_stamp.store(0);
    res.history_valid.store(false);
    res.cache = BackdropCache{};
  }
  // Drops the uniform buffers and painted textures too; prepare() makes each entry again and sees
  // it as newly created. As resize() runs only on a change of size, the first prepare() at the new
  // size clears the map and later ones at that size add to it.
  draws.clear();
}

// Reads a measurement without waiting for the GPU: reading a result that is not available would
// block, so both queries are asked first and the pair is left for a later call if either is not
// ready.
void LiquidGlassRenderer::poll_timing() {
  if (!timing || !timing->has_queries() || !timing->pending.load()) return;
  GLint ready = 0;
  // The end stamp is asked for first, as it was issued last and is the likelier one to be missing.
  glGetQueryObjectiv(timing->queries[1].name(), GL_QUERY_RESULT_AVAILABLE, &ready);
  if (ready == 0) return;
  glGetQueryObjectiv(timing->queries[0].name(), GL_QUERY_RESULT_AVAILABLE, &ready);
  if (ready == 0) return;
  GLuint64 t0 = 0;
  GLuint64 t1 = 0;
  glGetQueryObjectui64v(timing->queries[0].name(), GL_QUERY_RESULT, &t0);
  glGetQueryObjectui64v(timing->queries[1].name(), GL_QUERY_RESULT, &t1);
  timing->finish(t0, t1);
  ++counters.timing_results;
}

// Draws the glass stamped for this frame into the mask of the given layer. The filter is the stamp
// alone, so glass of other layers is in the mask too; the argument only chooses the target texture
// and its key. mask_order_ is a scratch list rebuilt on each call.
void LiquidGlassRenderer::render_layer_mask(const LiquidGlassLayerResources &layer,
                                            std::uint64_t stamp) const {
  mask_order_.clear();
  for (const auto &[id, draw] : draws)
    if (draw.stamp == stamp) mask_order_.push_back(&draw);
  // Later draws blend over earlier ones, so glass with the greater layer depth ends on top. At
  // equal depth the one farther left goes first: a left edge of 10 is drawn before one of 200.
  // Full ties keep the map's order.
  std::stable_sort(mask_order_.begin(), mask_order_.end(),
                   [](const LiquidGlassDrawResources *a, const LiquidGlassDrawResources *b) {
                     const float da = materials::layer_depth(a->layer);
                     const float db = materials::layer_depth(b->layer);
                     if (da != db) return da < db;
                     // Comparing the floats directly would break the strict ordering that the sort
                     // requires as soon as one edge is NaN.
                     return total_order_key(a->region[0]) < total_order_key(b->region[0]);
                   });
  // The mask shows where each glass lies and nothing of time: the same glass in the same order
  // leaves it as it was, and an unchanged frame does not draw it again.
  std::uint64_t key = toolkit::mix_key(toolkit::kContentKeySeed,
                                       (static_cast<std::uint64_t>(layer.mask.size[0]) << 32) |
                                           static_cast<std::uint32_t>(layer.mask.size[1]));
  // Each step mixes into the result of the one before, so the order of the glass counts as well as
  // its contents: two pieces that swap places in the stack give a new key.
  for (const LiquidGlassDrawResources *draw : mask_order_) {
    key = toolkit::mix_key(key, draw->uniform_key);
    key = toolkit::mix_bytes(key, draw->rect.data(), sizeof draw->rect);
  }
  if (layer.mask_key == key) {
    ++counters.mask_reuses;
    return;
  }
  layer.mask_key = key;

  glBindFramebuffer(GL_FRAMEBUFFER, layer.mask.framebuffer.name());
  glViewport(0, 0, layer.mask.size[0], layer.mask.size[1]);
  // glClear obeys both the scissor and the colour mask, so both are opened first; otherwise parts
  // of the previous mask would survive.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(mask_pipeline.program.name());
  glBindVertexArray(vertex_array.name());
  // Each draw is scissored to its rectangle with a margin wider than the anti-aliasing (at most
  // 2 px): the shader discards everything farther out, so the mask is the same, and glass of
  // many small pieces does not cost a whole-surface pass per piece.
  glEnable(GL_SCISSOR_TEST);
  for (const LiquidGlassDrawResources *draw : mask_order_) {
    const auto [x0, y0, w, h] = draw->rect;
    // Converting NaN to an int is undefined, and a rectangle without finite edges gives no scissor
    // box.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(w) || !std::isfinite(h))
      continue;
    // Clamps before the conversion, so a huge coordinate cannot overflow the int.
    const auto edge = [](float v, int limit) {
      return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(limit)));
    };
    // A glass at x 10.5 and 100 wide gets left 10 - 4 = 6 and right 111 + 4 = 115. One lying
    // wholly outside, at x -50 and 20 wide, has both edges clamped to 0 and is skipped below.
    const int left = edge(std::floor(x0) - 4, layer.mask.size[0]);
    const int top = edge(std::floor(y0) - 4, layer.mask.size[1]);
    const int right = edge(std::ceil(x0 + w) + 4, layer.mask.size[0]);
    const int bottom = edge(std::ceil(y0 + h) + 4, layer.mask.size[1]);
    if (!(right > left && bottom > top)) continue;
    // The rectangle's y goes in unflipped, so row 0 of the mask is y 0 of the rectangle's
    // coordinates.
    glScissor(left, top, right - left, bottom - top);
    glBindBufferBase(GL_UNIFORM_BUFFER, kUniformBinding, draw->uniform_buffer.name());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    ++counters.mask_draws;
  }
  ++counters.mask_passes;
}

// =============================================================================================
// The hook

std::optional<GpuRenderState> gpu_render_state(toolkit::Renderer &renderer) {
  // Without the core 3.3 path there is no state to install from, and the caller gets nullopt.
  if (renderer.path() != toolkit::GlPath::core33) return std::nullopt;
  // The pointer is borrowed from the renderer, so the state must not outlive it.
  return GpuRenderState{&renderer.callback_resources(), switches_from_environment(),
                        GlassTiming::device};
}

// Needs the GL context current. A second call finds the record and only marks the renderer ready
// again. On failure nothing is put into the resources, and the programs that did link are deleted
// with their locals.
bool install_renderer_hook(const GpuRenderState &state) {
  if (state.resources == nullptr) return false;
  if (state.resources->get<LiquidGlassRenderer>() != nullptr) {
    mark_renderer_ready();
    return true;
  }
  auto r = std::make_shared<LiquidGlassRenderer>();
  auto glass = make_program(FragmentProgram::glass, "liquid_glass_pipeline");
  auto downsample = make_program(FragmentProgram::downsample, "liquid_glass_downsample_pipeline");
  auto kawase = make_program(FragmentProgram::kawase, "liquid_glass_kawase_pipeline");
  auto reflection = make_program(FragmentProgram::reflection, "liquid_glass_reflection_pipeline");
  auto mask = make_program(FragmentProgram::mask, "liquid_glass_depth_id_pipeline");
  // All five have been linked by now, but only the first failure in this order is printed.
  for (const auto *linked : {&glass, &downsample, &kawase, &reflection, &mask})
    if (!linked->has_value()) {
      std::fprintf(stderr, "live glass is off: %s\n", linked->error().c_str());
      return false;
    }
  r->pipeline.program = std::move(*glass);
  r->blur_pipeline.downsample = std::move(*downsample);
  r->blur_pipeline.kawase = std::move(*kawase);
  r->blur_pipeline.reflection = std::move(*reflection);
  r->mask_pipeline.program = std::move(*mask);
  r->frag_origin_location = glGetUniformLocation(r->pipeline.program.name(), "frag_origin");
  // Without the copy program every glass draw runs the glass program, as it would anyway.
  if (auto copy = link_with_vertex_stage(kCopyFragment)) {
    r->copy_pipeline.program = GlObject(GlObject::Kind::program, *copy);
    set_label(GL_PROGRAM, *copy, "liquid_glass_copy_pipeline");
    // glUniform1i writes to the program in use. Unit 0 is set once here and stays with the
    // program, so paint() only has to bind its texture to that unit.
    glUseProgram(*copy);
    glUniform1i(glGetUniformLocation(*copy, "input_texture"), 0);
    r->copy_origin_location = glGetUniformLocation(*copy, "origin");
    glUseProgram(0);
  }
  GLuint vao = 0;
  // The core profile refuses to draw with no vertex array bound, even when a draw reads no
  // attributes; this one stays empty.
  glGenVertexArrays(1, &vao);
  r->vertex_array = GlObject(GlObject::Kind::vertex_array, vao);
  // Comes after the programs and the vertex array, since it draws with all of them.
  warm_up(*r);

  r->reduced_transparency = state.switches.reduced_transparency;
  r->battery_profile = state.switches.battery_profile;
  // A driver may report 0 counter bits, meaning it has no usable timestamps; device timing is then
  // left out. Injected timing gets a GpuTiming without GL queries, which poll_timing() and
  // before_paint() pass over.
  bool timestamps = false;
  if (state.timing == GlassTiming::device) {
    GLint bits = 0;
    glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
    timestamps = bits > 0;
  }
  if (timestamps || state.timing == GlassTiming::injected) {
    r->timing = std::make_unique<GpuTiming>();
    if (timestamps) {
      for (GlObject &query : r->timing->queries) {
        GLuint name = 0;
        glGenQueries(1, &name);
        query = GlObject(GlObject::Kind::query, name);
      }
      r->timing->period = 1.0f; // GL timestamps count nanoseconds
    }
  }
  // The record is published last, so a lookup never finds one that is half built.
  state.resources->insert(std::move(r));
  mark_renderer_ready();
  return true;
}

// =============================================================================================
// The callback

void LiquidGlassCallback::prepare(const toolkit::ScreenDescriptor &screen,
                                  toolkit::CallbackResources &resources) {
  // Does the work that needs a mutable renderer: it makes the layer and draw entries that
  // before_paint() and paint() merely look up. The resize must come first because it clears the
  // draws and fixes the size of a new layer's textures.
  LiquidGlassRenderer *r = resources.get<LiquidGlassRenderer>();
  if (r == nullptr) return;
  const PixelSize size{std::max(screen.width_px, 1), std::max(screen.height_px, 1)};
  if (size != r->screen_size) r->resize(size);

  // A measurement belongs to an earlier frame's blur chain. The quality is adapted before the
  // uniform is computed, so this draw already uses it.
  r->poll_timing();
  if (r->timing)
    if (const auto measured = r->timing->take_result())
      adaptive_quality_step(r->adaptive, *measured);

  auto found_layer = r->layers.find(layer);
  LiquidGlassLayerResources &res =
      found_layer != r->layers.end() ? found_layer->second : make_layer(*r, layer);

  // The entry lasts across frames under draw_id, so the buffer is made on first sight only.
  // prepare_draw() is told which case it is.
  const auto [entry, created] = r->draws.try_emplace(draw_id);
  if (created) entry->second.uniform_buffer = make_uniform_buffer();
  const PrepareFrame frame{screen, r->adaptive.quality, r->reduced_transparency, r->battery_profile,
                           res.history_valid.load()};
  const LiquidGlassUniform uniform = prepare_draw(*this, frame, entry->second, created);
  // The mask, the layer's frame key and content_key() compare this key instead of the uniform
  // itself, so it has to be refreshed together with the buffer.
  entry->second.uniform_key = uniform_key(uniform);
  glBindBuffer(GL_UNIFORM_BUFFER, entry->second.uniform_buffer.name());
  glBufferSubData(GL_UNIFORM_BUFFER, 0, kUniformSize, &uniform);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  ++r->counters.uniform_writes;
}

void LiquidGlassCallback::paint(const toolkit::PaintCallbackInfo &info,
                                const toolkit::CallbackResources &resources) {
  const LiquidGlassRenderer *r = resources.get<LiquidGlassRenderer>();
  if (r == nullptr) return;
  const auto draw = r->draws.find(draw_id);
  const auto found = r->layers.find(layer);
  if (draw == r->draws.end() || found == r->layers.end()) return;
  const LiquidGlassLayerResources &res = found->second;
  const LiquidGlassDrawResources &d = draw->second;

  // Glass whose key held since the frame before is drawn into a texture of its own once and put
  // in from there while the key holds; glass that changes every frame (moving bubbles) is drawn
  // straight and keeps nothing. The texture starts on even pixels, so the program's 2 x 2
  // derivative blocks are the frame's.
  const std::optional<std::uint64_t> key = content_key(resources);
  // With one key held over frames 1, 2 and 3, frame 1 draws straight, frame 2 draws into the kept
  // texture and copies it to the frame, and frame 3 only copies. An empty key is never steady.
  const bool steady = key && d.last_key == key && r->copy_pipeline.program.name() != 0;
  d.last_key = key;
  const toolkit::PixelRect &v = info.viewport_px;
  // The size grows by what the origin moves: a viewport at x 101 and 50 wide becomes x 100 and 51
  // wide, with the right edge still at 151. The mask rounds negative origins down as well, -3 to
  // -4.
  const toolkit::PixelRect area{v.x & ~1, v.y & ~1, v.x + v.width - (v.x & ~1),
                                v.y + v.height - (v.y & ~1)};
  if (!steady) d.painted_key.reset();
  GLint frame_fbo = 0;
  // The area is compared too, because glass at another place or size does not match the kept
  // pixels.
  const bool paints = !steady || d.painted_key != key || d.painted_area != area;
  if (steady && paints) {
    // Read before the texture is made, since creating it binds its own framebuffer and the frame's
    // would be lost.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &frame_fbo);
    if (d.painted.size != PixelSize{area.width, area.height})
      d.painted =
          LiquidGlassBlurTexture::create({area.width, area.height}, "liquid_glass_painted_view");
    glBindFramebuffer(GL_FRAMEBUFFER, d.painted.framebuffer.name());
    glViewport(0, 0, area.width, area.height);
    // The texture takes the whole viewport, not just the clipped part, so a change of clip needs
    // no new draw; the clip applies when the copy goes into the frame.
    glDisable(GL_SCISSOR_TEST);
    // Transparent black leaves the frame untouched when blended, so pixels the glass program does
    // not write stay invisible in the copy.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  if (paints) {
    glUseProgram(r->pipeline.program.name());
    // In its own texture the fragment coordinates start at 0, so the program is told where that
    // corner lies in the frame. Straight into the frame the offset is 0.
    glUniform2f(r->frag_origin_location, steady ? static_cast<float>(area.x) : 0.0f,
                steady ? static_cast<float>(area.y) : 0.0f);
    glBindBufferBase(GL_UNIFORM_BUFFER, kUniformBinding, draw->second.uniform_buffer.name());
    const struct {
      int unit;
      const GlObject &texture;
      const GlObject &sampler;
    } bindings[] = {
        {kScreenUnit, res.backdrop.texture, res.backdrop.sampler},
        {kHalfBlurUnit, res.blur.half.pong.texture, res.backdrop.sampler},
        {kQuarterBlurUnit, res.blur.quarter.pong.texture, res.backdrop.sampler},
        {kEighthBlurUnit, res.blur.eighth.pong.texture, res.backdrop.sampler},
        {kReflectionUnit, res.blur.reflection.texture, res.backdrop.sampler},
        {kLayerMaskUnit, res.mask.texture, res.mask.sampler},
        {kHistoryUnit, res.blur.history.texture, res.backdrop.sampler},
    };
    for (const auto &b : bindings) {
      glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + b.unit));
      glBindTexture(GL_TEXTURE_2D, b.texture.name());
      glBindSampler(static_cast<GLuint>(b.unit), b.sampler.name());
    }
    glActiveTexture(GL_TEXTURE0);
    if (steady)
      glDisable(GL_BLEND); // the texture keeps what the program gave, to be blended as it would be
    else
      glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBindVertexArray(r->vertex_array.name());
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  ++r->counters.glass_draws;
  if (!steady) return;
  if (paints) {
    d.painted_key = key;
    d.painted_area = area;
    // Drawing into the kept texture changed the framebuffer, viewport and scissor, so they are set
    // again for the copy. When the texture is reused none of them was touched.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(frame_fbo));
    glViewport(v.x, v.y, v.width, v.height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(info.clip_px.x, info.clip_px.y, info.clip_px.width, info.clip_px.height);
  } else {
    ++r->counters.glass_reuses;
  }
  glUseProgram(r->copy_pipeline.program.name());
  // The copy program subtracts this origin: with the area at x 100, frame pixel 130 reads texel
  // 30.
  glUniform2i(r->copy_origin_location, area.x, area.y);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, d.painted.texture.name());
  // Removes the sampler object that an earlier pass left on unit 0, so the texture's own
  // parameters apply.
  glBindSampler(0, 0);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBindVertexArray(r->vertex_array.name());
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

void LiquidGlassCallback::before_paint(const toolkit::PaintCallbackInfo &,
                                       toolkit::BeforePaintContext &context) {
  // Runs for each glass of a layer, but the first one in a frame does the work for all: mask, then
  // backdrop copy, then blur chain. Later ones stop at the captured stamp.
  const LiquidGlassRenderer *r = context.resources.get<LiquidGlassRenderer>();
  if (r == nullptr || r->draws.empty()) return;
  const std::uint64_t stamp = frame_stamp();

  // The union of this layer's regions in this frame; fmin and fmax skip NaN.
  constexpr float inf = std::numeric_limits<float>::infinity();
  // The box starts inside out, so the first real edges replace it: 10, 20, 110, 60 and 50, 10, 90,
  // 100 join to 10, 10, 110, 100.
  std::array<float, 4> region{inf, inf, -inf, -inf};
  float max_quality = 0.46f;
  bool any = false;
  for (const auto &[id, d] : r->draws) {
    // Entries stay in the map after their glass is gone; the stamp keeps those out.
    if (d.layer != layer || d.stamp != stamp) continue;
    any = true;
    region[0] = std::fmin(region[0], d.region[0]);
    region[1] = std::fmin(region[1], d.region[1]);
    region[2] = std::fmax(region[2], d.region[2]);
    region[3] = std::fmax(region[3], d.region[3]);
    // A NaN quality compares false and leaves the maximum alone.
    if (d.quality > max_quality) max_quality = d.quality;
  }
  if (!any) return;
  const CaptureRect needed = capture_rect(region, r->screen_size);

  const auto found = r->layers.find(layer);
  if (found == r->layers.end()) return;
  const LiquidGlassLayerResources &res = found->second;
  // Once per layer and frame; later glass of the layer reuses the capture.
  if (res.captured_stamp.exchange(stamp) == stamp) return;

  // Comes before the cache test, as glass can move over a backdrop that stays still; the mask has
  // its own key to skip by.
  r->render_layer_mask(res, stamp);

  // Which passes of the chain draw: a change of quality that switches one must blur again.
  const bool reflection = max_quality > 0.5f;
  const bool quarter_level = max_quality >= 0.52f;
  const bool eighth_level = max_quality >= 0.76f;
  // One bit per optional part: quality 0.46 gives 1, 0.51 gives 3, 0.6 gives 7 and 0.8 gives 15.
  // Reduced transparency gives 0, because no pass runs.
  const std::uint8_t passes =
      r->reduced_transparency
          ? 0
          : static_cast<std::uint8_t>(1 | (reflection ? 2 : 0) | (quarter_level ? 4 : 0) |
                                      (eighth_level ? 8 : 0));
  toolkit::FrameTarget &frame = context.frame;
  const auto pixels = [](const CaptureRect &c) {
    return toolkit::PixelRect{c.x, c.y, c.width, c.height};
  };
  // Sets the key from which content_key() tells whether the glass looks as it did before. It reads
  // the generations, so each way out below calls it after they are updated.
  const auto finish = [&] {
    std::uint64_t h = toolkit::mix_key(res.blur_generation, res.history_generation);
    h = toolkit::mix_key(h, res.history_valid.load() ? 1 : 0);
    // Adding up the terms makes the order irrelevant, and mixing the id into each keeps two pieces
    // that exchange their uniforms from giving the same sum.
    std::uint64_t draws_key = 0; // the same glass in any map order
    for (const auto &[id, d] : r->draws)
      if (d.layer == layer && d.stamp == stamp) draws_key += toolkit::mix_key(d.uniform_key, id);
    res.frame_key = toolkit::mix_key(h, draws_key);
  };

  BackdropCache &cache = res.cache;
  const LiquidGlassBlurResources &blur = res.blur;
  // Room to move is worth blurring only over a still backdrop: one that just changed under glass
  // that stayed is blurred where the glass needs it.
  bool room_to_move = true;
  if (cache.valid && cache.generation == r->backdrop_generation && cache.passes == passes &&
      contains(cache.capture, needed)) {
    // The key is taken over the cached rectangle, not the needed one, since it is compared with a
    // key taken over that same area.
    const std::optional<std::uint64_t> content = frame.content_key(pixels(cache.capture));
    if (content && *content == cache.content) {
      ++r->counters.backdrop_reuses;
      // The frame after a blur keeps that blur as its history, as an unchanged frame would.
      if (passes != 0 && res.history_valid.exchange(true) &&
          res.history_generation != res.blur_generation) {
        // Say a chain ran in one frame as blur generation 9. The next unchanged frame copies the
        // half pong into the history and sets its generation to 9; the frame after finds them
        // equal and copies nothing.
        const CaptureRect half = level_region(cache.capture, 2, blur.half.ping.size);
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, blur.half.pong.framebuffer.name());
        glBindTexture(GL_TEXTURE_2D, blur.history.texture.name());
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, half.x, half.y, half.x, half.y, half.width,
                            half.height);
        res.history_generation = res.blur_generation;
        ++r->counters.history_copies;
      }
      finish();
      return;
    }
    room_to_move = false;
  }

  const CaptureRect capture = room_to_move ? cached_capture(needed, r->screen_size) : needed;
  const std::optional<std::uint64_t> content = frame.content_key(pixels(capture));
  // Without a content key the entry is stored as not valid, so the next frame copies and blurs
  // again instead of comparing with 0.
  cache = BackdropCache{content.has_value(), capture, content.value_or(0), passes,
                        r->backdrop_generation};
  // The copy must stay inside both the frame and the texture: a capture at x 1900 and 100 wide in
  // a frame of 1920 copies 20 columns. The lower bound keeps the width at 1 or more.
  const int copy_w = std::max(
      std::min({capture.width, frame.width() - capture.x, res.backdrop.size[0] - capture.x}), 1);
  const int copy_h = std::max(
      std::min({capture.height, frame.height() - capture.y, res.backdrop.size[1] - capture.y}), 1);
  // Source and target positions are equal, so the backdrop texture shares the frame's pixel
  // coordinates and the level regions can be derived from the capture.
  frame.copy_to_texture(res.backdrop.texture.name(), capture.x, capture.y, capture.x, capture.y,
                        copy_w, copy_h);
  ++r->counters.backdrop_copies;
  if (r->reduced_transparency) {
    // Nothing was blurred, but the backdrop copy is new; the raised generation changes the frame
    // key, so glass kept in a texture is painted again.
    ++res.blur_generation;
    finish();
    return;
  }

  GpuTiming *timing = r->timing.get();
  bool measuring = false;
  // The exchange claims the pair of queries. While an earlier measurement is still pending this
  // frame goes unmeasured, so its queries are not issued again before they are read.
  if (timing != nullptr && timing->has_queries() && !timing->pending.exchange(true)) {
    glQueryCounter(timing->queries[0].name(), GL_TIMESTAMP);
    measuring = true;
    ++r->counters.timing_starts;
  }

  const CaptureRect half = level_region(capture, 2, blur.half.ping.size);
  const CaptureRect quarter = level_region(capture, 4, blur.quarter.ping.size);
  const CaptureRect eighth = level_region(capture, 8, blur.eighth.ping.size);

  // The previous frame's blurred half level, before this frame's chain overwrites it.
  if (res.history_valid.exchange(true)) {
    // Skipped for the first chain after make_layer() or resize(), when the exchange finds no valid
    // history and the half pong holds no blur to keep.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, blur.half.pong.framebuffer.name());
    glBindTexture(GL_TEXTURE_2D, blur.history.texture.name());
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, half.x, half.y, half.x, half.y, half.width, half.height);
    res.history_generation = res.blur_generation;
    ++r->counters.history_copies;
  }

  const LiquidGlassBlurPipeline &p = r->blur_pipeline;
  const GlObject &sampler = res.backdrop.sampler;
  // The order is fixed, as each level reads the one before: the reflection and the half level read
  // the sharp backdrop, the quarter level the half pong, the eighth level the quarter pong. A
  // quality that switches on the eighth level (0.76) is above the quarter's threshold (0.52), so
  // its source is fresh.
  blur_pass(*r, kReflectionPass, blur.reflection, p.reflection, res.backdrop.texture, sampler, half,
            reflection);
  blur_pass(*r, kHalfDownsamplePass, blur.half.ping, p.downsample, res.backdrop.texture, sampler,
            half, true);
  blur_pass(*r, kHalfKawasePass, blur.half.pong, p.kawase, blur.half.ping.texture, sampler, half,
            true);
  blur_pass(*r, kQuarterDownsamplePass, blur.quarter.ping, p.downsample, blur.half.pong.texture,
            sampler, quarter, quarter_level);
  blur_pass(*r, kQuarterKawasePass, blur.quarter.pong, p.kawase, blur.quarter.ping.texture, sampler,
            quarter, quarter_level);
  blur_pass(*r, kEighthDownsamplePass, blur.eighth.ping, p.downsample, blur.quarter.pong.texture,
            sampler, eighth, eighth_level);
  blur_pass(*r, kEighthKawasePass, blur.eighth.pong, p.kawase, blur.eighth.ping.texture, sampler,
            eighth, eighth_level);
  // Raised before finish(), which mixes it into the frame key.
  ++res.blur_generation;
  finish();

  // The measured span holds the history copy and the blur chain. The mask and the backdrop copy
  // lie before the start stamp.
  if (measuring) glQueryCounter(timing->queries[1].name(), GL_TIMESTAMP);
}

std::optional<std::uint64_t>
LiquidGlassCallback::content_key(const toolkit::CallbackResources &resources) const {
  // An empty result means the picture cannot be compared, so paint() draws straight. Zero stands
  // for a draw or layer without an entry, where paint() returns before drawing.
  const LiquidGlassRenderer *r = resources.get<LiquidGlassRenderer>();
  if (r == nullptr) return std::nullopt;
  const auto draw = r->draws.find(draw_id);
  const auto found = r->layers.find(layer);
  if (draw == r->draws.end() || found == r->layers.end()) return 0; // painted nothing
  // The draw was not prepared in this frame, so its key would describe an older one.
  if (draw->second.stamp != frame_stamp()) return std::nullopt;
  // Joins what lies under and around the glass with its own uniform, so a change in either gives a
  // new key. The frame key is set in before_paint(), which therefore has to run first.
  return toolkit::mix_key(found->second.frame_key, draw->second.uniform_key);
}

} // namespace ui::glass_shader
