/*
 * Holds the GLSL text of five fragment programs, links them, and turns painted glass rectangles
 * into callback shapes for the renderer. fragment_source joins the text pieces, link_program
 * compiles and links the result, and binds the uniform block and samplers once; this half needs a
 * current GL context. live_backdrop_shape issues no GL call itself: it fills a LiquidGlassCallback
 * per rectangle and gives it an id that stays the same from frame to frame. It returns nothing
 * until mark_renderer_ready has run. The ready and plain flags are global to the process, while
 * draw counts, pooled callbacks and the local-backdrop flag live in the toolkit context's
 * temporary data.
 */
#include "ui/glass_shader.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ui::glass_shader {
namespace {

// =============================================================================================
// GLSL sources
//
// The framebuffer is y-down with pixel centres at .5, so gl_FragCoord.xy is the frame position
// in px and texture rows match frame rows. Every texture read is textureLod at level 0, valid in
// non-uniform control flow; every derivative is taken before the first discard.

constexpr const char *kVersion = "#version 330 core\n";

// The corners come from gl_VertexID alone, so a draw of three vertices needs no vertex buffer. The
// right angle sits at (-1, 1) with legs 4 long, and the slanted side y = x - 2 passes exactly
// through the corner (1, -1). The triangle therefore just covers the square from -1 to 1; smaller
// numbers would leave that corner unpainted.
constexpr const char *kVertex = R"(
void main() {
  // One triangle over the whole viewport.
  vec2 p = gl_VertexID == 0 ? vec2(-1.0, -3.0) : (gl_VertexID == 1 ? vec2(3.0, 1.0) : vec2(-1.0, 1.0));
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Pure functions shared by the programs. GLSL leaves smoothstep undefined for a falling edge
// (edge0 >= edge1), which the glass relies on, so every step goes through smoothstep_any.
constexpr const char *kShared = R"(
float smoothstep_any(float a, float b, float x) {
  float t = clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

vec2 safe_normalize2(vec2 v, vec2 fallback) {
  float l = length(v);
  return l > 0.0001 ? v / l : fallback;
}

float rounded_box(vec2 p, vec2 half_size, float r) {
  vec2 q = abs(p) - half_size + vec2(r);
  return min(max(q.x, q.y), 0.0) + length(max(q, vec2(0.0))) - r;
}

vec2 hash22(vec2 p) {
  vec3 p3 = fract(vec3(p.x, p.y, p.x) * vec3(0.1031, 0.1030, 0.0973));
  p3 = p3 + dot(p3, p3.yzx + 33.33);
  return fract(vec2((p3.x + p3.y) * p3.z, (p3.x + p3.z) * p3.y));
}

float hash21(vec2 p) { return hash22(p).x; }

float value_noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash21(i);
  float b = hash21(i + vec2(1.0, 0.0));
  float c = hash21(i + vec2(0.0, 1.0));
  float d = hash21(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float flow_noise(vec2 p) {
  return value_noise(p) * 0.62 + value_noise(p * 2.03 + vec2(11.7, 4.1)) * 0.27 +
         value_noise(p * 4.11 + vec2(3.8, 19.4)) * 0.11;
}

vec2 curl_flow(vec2 p) {
  const float e = 0.13;
  float dx = flow_noise(p + vec2(e, 0.0)) - flow_noise(p - vec2(e, 0.0));
  float dy = flow_noise(p + vec2(0.0, e)) - flow_noise(p - vec2(0.0, e));
  return safe_normalize2(vec2(dy, -dx), vec2(0.0, 1.0));
}

// The temporal offsets are those of frame 0: the noise does not crawl between frames.
vec2 temporal_blue_noise(vec2 pixel) {
  vec2 a = hash22(floor(pixel));
  vec2 b = hash22(floor(pixel * 0.5));
  return fract(a + b * vec2(0.618033989, 0.414213562));
}
)";

// The uniform record; the mask program names slot 44 _pad0.
constexpr const char *kUniformBlockHead = R"(
layout(std140) uniform LiquidGlassUniform {
  vec4 rect;
  vec2 screen_size;
  float radius;
  float time;
  float blur;
  float warp;
  float chromatic;
)";

// Under std140 the head takes bytes 0 to 43 (rect at 0, screen_size at 16, radius at 24, chromatic
// at 40) and the named float fills bytes 44 to 47. These nine vec4 then start at 48, with optics
// at 176, for 192 bytes in all. The CPU record has to match these offsets byte for byte: a
// reordered or inserted member shifts what the shaders read without raising any GL error.
constexpr const char *kUniformBlockTail = R"(
  vec4 tint;
  vec4 edge_highlight;
  vec4 interaction;
  vec4 light;
  vec4 surface_dynamics;
  vec4 quality;
  vec4 material;
  vec4 profile;
  vec4 optics;
} uniforms;
)";

// Depth (optics.z) and id (optics.w) are stored multiplied by coverage, and the glass program
// divides them by the red channel again. With coverage 0.5 and depth 0.4 the texel holds 0.5 and
// 0.2, and 0.2 / 0.5 gives back 0.4, so soft edges do not dilute the value. The radius is capped
// at half the shorter side: a 100 by 20 rectangle asking for 30 gets 10. On the outline itself,
// where sdf is 0, coverage is 0.5.
constexpr const char *kMask = R"(
layout(location = 0) out vec4 out_color;

void main() {
  vec2 size = max(uniforms.rect.zw, vec2(1.0));
  vec2 centred = gl_FragCoord.xy - uniforms.rect.xy - size * 0.5;
  float radius = min(uniforms.radius, min(size.x, size.y) * 0.5);
  float sdf = rounded_box(centred, size * 0.5, radius);
  float aa = max(fwidth(sdf), 0.75);
  if (sdf > aa) discard;
  float coverage = 1.0 - smoothstep_any(-aa, aa, sdf);
  out_color = vec4(coverage, uniforms.optics.z * coverage, uniforms.optics.w * coverage, coverage);
}
)";

// The blur passes read one input on unit 0; the scissor limits what they draw.
constexpr const char *kBlurHead = R"(
uniform sampler2D input_texture;
layout(location = 0) out vec4 out_color;

vec2 input_size() { return max(vec2(textureSize(input_texture, 0)), vec2(1.0)); }

vec2 safe_uv(vec2 uv) {
  vec2 texel = 1.0 / input_size();
  return clamp(uv, texel * 0.5, vec2(1.0) - texel * 0.5);
}

vec4 S(vec2 uv) { return textureLod(input_texture, safe_uv(uv), 0.0); }
)";

// The target is half the input.
constexpr const char *kDownsample = R"(
void main() {
  vec2 texel = 1.0 / input_size();
  vec2 uv = safe_uv(gl_FragCoord.xy * 2.0 / input_size());
  vec2 o = texel * 0.85;
  out_color = S(uv) * 0.24 + (S(uv + vec2(o.x, o.y)) + S(uv + vec2(-o.x, o.y)) +
                              S(uv + vec2(o.x, -o.y)) + S(uv + vec2(-o.x, -o.y))) * 0.19;
}
)";

// The target has the input's size. The weights sum to 0.98: each pass darkens by 2 %.
constexpr const char *kKawase = R"(
void main() {
  vec2 texel = 1.0 / input_size();
  vec2 uv = safe_uv(gl_FragCoord.xy / input_size());
  vec2 r1 = texel * 1.35;
  vec2 r2 = texel * 2.85;
  vec4 diagonal = S(uv + vec2(r1.x, r1.y)) + S(uv + vec2(-r1.x, r1.y)) +
                  S(uv + vec2(r1.x, -r1.y)) + S(uv + vec2(-r1.x, -r1.y));
  vec4 axis = S(uv + vec2(r2.x, 0.0)) + S(uv - vec2(r2.x, 0.0)) + S(uv + vec2(0.0, r2.y)) +
              S(uv - vec2(0.0, r2.y));
  out_color = S(uv) * 0.18 + diagonal * 0.125 + axis * 0.075;
}
)";

// The full-resolution backdrop into the half-resolution reflection layer.
constexpr const char *kReflection = R"(
void main() {
  vec2 texel = 1.0 / input_size();
  vec2 uv = safe_uv(gl_FragCoord.xy * 2.0 / input_size());
  vec3 C = S(uv).rgb;
  vec3 L = S(uv - vec2(2.0 * texel.x, 0.0)).rgb;
  vec3 R = S(uv + vec2(2.0 * texel.x, 0.0)).rgb;
  vec3 U = S(uv - vec2(0.0, 2.0 * texel.y)).rgb;
  vec3 D = S(uv + vec2(0.0, 2.0 * texel.y)).rgb;
  vec3 high = max(C - (L + R + U + D) * 0.25, vec3(0.0));
  vec2 g = vec2(luma(R) - luma(L), luma(D) - luma(U));
  float directional = max(dot(normalize(g + vec2(0.0001)), normalize(vec2(-0.58, -0.82))), 0.0);
  float edge_energy = smoothstep_any(0.018, 0.24, length(g)) * directional;
  float bright = smoothstep_any(0.48, 0.94, luma(C));
  vec3 reflection = high * (1.35 + bright * 0.85) + C * bright * 0.10 +
                    vec3(0.74, 0.88, 1.0) * edge_energy * 0.34;
  out_color = vec4(clamp(reflection, 0.0, 1.0), 1.0);
}
)";

constexpr const char *kGlass = R"(
uniform sampler2D screen_texture;
uniform sampler2D half_blur_texture;
uniform sampler2D quarter_blur_texture;
uniform sampler2D eighth_blur_texture;
uniform sampler2D reflection_texture;
uniform sampler2D layer_mask_texture;
uniform sampler2D history_texture;
layout(location = 0) out vec4 out_color;
// Where the target's pixel 0, 0 lies in the frame: 0 but for glass drawn into a texture of its
// own to be kept.
uniform vec2 frag_origin;

struct GlassSurface {
  float mask;
  float sdf;
  float dist_to_border;
  float edge_lens;
  float corner_lens;
  float center_softness;
  float inset_ring;
  float thickness;
  vec2 optical_normal;
};

vec2 screen() { return max(uniforms.screen_size, vec2(1.0)); }

vec2 safe_uv_for(vec2 uv, vec2 size) {
  vec2 texel = 1.0 / max(size, vec2(1.0));
  return clamp(uv, texel * 0.5, vec2(1.0) - texel * 0.5);
}

vec2 safe_uv(vec2 uv) { return safe_uv_for(uv, screen()); }

vec3 tap(sampler2D t, vec2 uv) { return textureLod(t, uv, 0.0).rgb; }

vec2 stable_temporal_blue_noise(vec2 pixel) {
  vec2 current = temporal_blue_noise(pixel);
  vec2 previous = hash22(floor(pixel));
  float motion = clamp(length(uniforms.interaction.zw) / 1100.0, 0.0, 1.0);
  return mix(previous, current, 0.24 + motion * 0.56);
}

vec3 backdrop_grade(vec3 c) {
  float l = luma(c);
  float s = uniforms.material.z * mix(0.90, 1.0, smoothstep_any(0.08, 0.6, l));
  vec3 g = mix(vec3(l), c, s);
  float k = mix(0.96, 1.03, smoothstep_any(0.12, 0.75, l));
  g = (g - 0.5) * k + 0.5;
  return clamp(g * 0.985, 0.0, 1.0);
}

// A pointer bump, a spring ripple and an inertial tilt.
vec2 dynamic_height_normal(vec2 rect_uv, vec2 size) {
  float ref = max(min(size.x, size.y), 1.0);
  vec2 aspect = size / ref;
  vec2 cursor_uv = (uniforms.interaction.xy - uniforms.rect.xy) / max(uniforms.rect.zw, vec2(1.0));
  vec2 d = (rect_uv - cursor_uv) * aspect;
  float d2 = dot(d, d);
  float ripple = sin(sqrt(d2 + 0.0001) * 18.0) * exp(-d2 * 4.5) *
                 min(length(uniforms.surface_dynamics.zw), 1.0);
  float bump = exp(-d2 * 7.0) * uniforms.light.w * (0.12 + length(uniforms.surface_dynamics.xy) * 0.75);
  float tilt = dot(rect_uv - 0.5, uniforms.surface_dynamics.xy) * 0.22;
  float h = bump + ripple * 0.16 + tilt;
  return safe_normalize2(-vec2(dFdx(h) * size.x, dFdy(h) * size.y) + uniforms.surface_dynamics.xy * 0.22,
                         vec2(0.0, 1.0));
}

GlassSurface build_surface(vec2 centred, vec2 local, vec2 rect_uv, vec2 size, float radius) {
  float density = uniforms.quality.z;
  GlassSurface s;
  s.sdf = rounded_box(centred, size * 0.5, radius);
  float aa = max(fwidth(s.sdf), 0.75);
  s.mask = 1.0 - smoothstep_any(-aa, aa, s.sdf);
  s.dist_to_border = max(-s.sdf, 0.0);
  float dist = s.dist_to_border;
  float ref = max(min(size.x, size.y), 1.0);

  float edge_span = clamp(ref * 0.34, 10.0 * density, 112.0 * density);
  float core = 1.0 - smoothstep_any(0.0, edge_span, dist);
  s.edge_lens = core * core * (3.0 - 2.0 * core);
  vec2 corner_axis = abs(rect_uv - 0.5) * 2.0;
  s.corner_lens = pow(corner_axis.x * corner_axis.y, 1.55) * s.edge_lens;

  float c = length(rect_uv - 0.5) * 2.0;
  float centre_fade = smoothstep_any(0.10, 0.78, c);
  s.center_softness = 1.0 - smoothstep_any(0.0, 0.82, c * 0.69);
  float ring_centre = edge_span * 0.32;
  float ring_width = max(edge_span * 0.23, 1.25);
  float ring = (dist - ring_centre) / ring_width;
  s.inset_ring = exp(-(ring * ring)) * (0.08 + s.edge_lens * 0.30) * centre_fade;

  float raw = clamp(0.050 + s.edge_lens * 1.02 + s.corner_lens * 0.58 + s.inset_ring * 0.30 +
                        s.center_softness * 0.030,
                    0.0, 2.18);
  s.thickness = smoothstep_any(0.0, 2.45, raw) * 2.45;

  // The exact SDF gradient splits a rounded rectangle into four closest-edge sectors; it is kept
  // only near the rim and blended into the continuous radial normal inside.
  vec2 radial = length(centred) > 0.001 ? normalize(centred) : vec2(0.0, 1.0);
  vec2 sdf_normal = safe_normalize2(vec2(dFdx(s.sdf), dFdy(s.sdf)), radial);
  float rim_weight = 1.0 - smoothstep_any(0.0, max(radius * 0.72, 7.0 * density), dist);
  vec2 aspect_radial = safe_normalize2(centred / max(size * 0.5, vec2(1.0)), radial);
  vec2 lens_normal = safe_normalize2(mix(aspect_radial, sdf_normal, rim_weight), aspect_radial);

  vec2 flow_normal = safe_normalize2(
      curl_flow(rect_uv * size / ref * 3.7) + (stable_temporal_blue_noise(local * 0.5) - 0.5) * 0.10,
      radial);
  vec2 height_normal = dynamic_height_normal(rect_uv, size);

  float normal_force = s.edge_lens * 2.02 + s.corner_lens * 0.80 + s.inset_ring * 0.58;
  s.optical_normal = safe_normalize2(
      lens_normal * normal_force +
          aspect_radial * (s.edge_lens * 0.50 + s.corner_lens * 0.30 + s.inset_ring * 0.14) * centre_fade +
          flow_normal * (s.edge_lens * 0.035 + s.inset_ring * 0.012) +
          height_normal * s.edge_lens * (length(uniforms.surface_dynamics.xy) * 0.16 + 0.018),
      radial);
  return s;
}

vec2 distort_backdrop(vec2 frag, vec2 centre, vec2 rect_uv, GlassSurface s, float ior) {
  vec2 scr = screen();
  if (uniforms.material.w <= 0.0 || uniforms.profile.y > 0.5) return frag / scr;
  float lens = uniforms.material.w;
  float c = mix(1.0, 0.956, clamp((s.edge_lens * 0.56 + s.corner_lens * 0.32) * lens, 0.0, 1.0));
  vec2 compressed = centre + (frag - centre) * c;
  vec3 incident = normalize(vec3(s.optical_normal * 0.12, -1.0));
  vec3 glass_normal =
      normalize(vec3(-s.optical_normal * (0.34 + s.edge_lens * 1.75 + s.inset_ring * 0.68), 1.0));
  vec3 refracted = refract(incident, glass_normal, 1.0 / ior);
  float optical_path = (s.edge_lens * 0.55 + s.thickness * 1.18) * s.edge_lens * uniforms.optics.y;
  vec2 snell = refracted.xy / max(abs(refracted.z), 0.22) * uniforms.warp * optical_path * lens *
               uniforms.quality.z / scr;
  vec2 flow = curl_flow(rect_uv * vec2(3.9, 3.3)) * s.edge_lens * 0.00010 * uniforms.light.z;
  vec2 motion = clamp(uniforms.interaction.zw / 1200.0, -1.0, 1.0) * s.edge_lens * 0.00032;
  return compressed / scr + snell + (flow + motion) * lens;
}

vec3 sample_half_blur(vec2 uv, float b) {
  vec2 size = vec2(textureSize(half_blur_texture, 0));
  vec2 texel = 1.0 / max(size, vec2(1.0));
  float r = clamp(b * 0.045, 0.35, 3.25);
  vec3 sum = tap(half_blur_texture, safe_uv_for(uv, size)) * 0.40 +
             (tap(half_blur_texture, safe_uv_for(uv + vec2(r, 0.0) * texel, size)) +
              tap(half_blur_texture, safe_uv_for(uv - vec2(r, 0.0) * texel, size)) +
              tap(half_blur_texture, safe_uv_for(uv + vec2(0.0, r) * texel, size)) +
              tap(half_blur_texture, safe_uv_for(uv - vec2(0.0, r) * texel, size))) * 0.12;
  if (uniforms.quality.x < 0.58) return sum / 0.88;
  vec2 d = vec2(r * 0.85) * texel;
  return sum + (tap(half_blur_texture, safe_uv_for(uv + d, size)) +
                tap(half_blur_texture, safe_uv_for(uv - d, size))) * 0.06;
}

vec3 sample_quarter_blur(vec2 uv, float b) {
  vec2 size = vec2(textureSize(quarter_blur_texture, 0));
  vec2 texel = 1.0 / max(size, vec2(1.0));
  float r = clamp(b * 0.035, 0.25, 2.70);
  return tap(quarter_blur_texture, safe_uv_for(uv, size)) * 0.46 +
         (tap(quarter_blur_texture, safe_uv_for(uv + vec2(r, r) * texel, size)) +
          tap(quarter_blur_texture, safe_uv_for(uv + vec2(-r, r) * texel, size)) +
          tap(quarter_blur_texture, safe_uv_for(uv + vec2(r, -r) * texel, size)) +
          tap(quarter_blur_texture, safe_uv_for(uv + vec2(-r, -r) * texel, size))) * 0.135;
}

vec3 sample_eighth_blur(vec2 uv, float b) {
  vec2 size = vec2(textureSize(eighth_blur_texture, 0));
  vec2 texel = 1.0 / max(size, vec2(1.0));
  float r = clamp(b * 0.025, 0.15, 2.10);
  return tap(eighth_blur_texture, safe_uv_for(uv, size)) * 0.52 +
         (tap(eighth_blur_texture, safe_uv_for(uv + vec2(r, 0.0) * texel, size)) +
          tap(eighth_blur_texture, safe_uv_for(uv - vec2(r, 0.0) * texel, size)) +
          tap(eighth_blur_texture, safe_uv_for(uv + vec2(0.0, r) * texel, size)) +
          tap(eighth_blur_texture, safe_uv_for(uv - vec2(0.0, r) * texel, size))) * 0.12;
}

// Blurred levels are used only where the mask shows glass.
vec3 sample_blur_pyramid(vec2 uv, float b, float t) {
  vec3 sharp = tap(screen_texture, safe_uv(uv));
  if (uniforms.profile.y > 0.5) return sharp;
  vec3 half_level = sample_half_blur(uv, b);
  vec2 mask_size = vec2(textureSize(layer_mask_texture, 0));
  float layer_match =
      smoothstep_any(0.04, 0.82, textureLod(layer_mask_texture, safe_uv_for(uv, mask_size), 0.0).r);
  if (uniforms.quality.x < 0.52) return mix(sharp, half_level, layer_match);
  vec3 quarter = sample_quarter_blur(uv, b);
  vec3 eighth = uniforms.quality.x >= 0.76 ? sample_eighth_blur(uv, b) : quarter;
  vec3 soft = mix(mix(half_level, quarter, smoothstep_any(0.38, 2.05, t)), eighth,
                  smoothstep_any(1.12, 2.95, t));
  float blur_mix = clamp(0.56 + b * 0.009 + t * 0.105, 0.60, 0.965);
  return mix(sharp, mix(sharp, soft, blur_mix), layer_match);
}

// A faint rear-surface sample at thick edges.
vec3 apply_secondary_lens_layer(vec3 colour, vec2 warped_uv, GlassSurface s) {
  float edge_weight = clamp(s.edge_lens * 0.78 + s.inset_ring * 0.42 + s.corner_lens * 0.24, 0.0, 1.0);
  if (edge_weight < 0.08 || uniforms.quality.x < 0.58 || uniforms.profile.y > 0.5) return colour;
  float separation =
      (0.45 + s.edge_lens * 2.75 + s.inset_ring * 1.30 + s.corner_lens * 0.85) * uniforms.optics.y;
  vec3 rear = backdrop_grade(tap(half_blur_texture, warped_uv - s.optical_normal * separation / screen()));
  float strength = clamp(s.edge_lens * 0.050 + s.inset_ring * 0.035 + s.corner_lens * 0.018, 0.0, 0.085);
  return mix(colour, rear, strength * edge_weight);
}

vec3 apply_beer_lambert(vec3 colour, GlassSurface s) {
  float path = (0.24 + s.thickness * (0.52 + s.edge_lens * 0.24)) * uniforms.optics.y;
  vec3 absorption = vec3(0.035, 0.020, 0.012) + (1.0 - uniforms.tint.rgb) * 0.18;
  vec3 T = exp(-absorption * path);
  return colour * T + uniforms.tint.rgb * (1.0 - T) * (0.24 + uniforms.tint.a * 0.76);
}

vec3 apply_tint(vec3 colour, GlassSurface s) {
  return mix(colour, uniforms.tint.rgb,
             clamp(uniforms.tint.a * (0.42 + s.center_softness * 0.20 + s.edge_lens * 0.12), 0.0, 0.16));
}

vec3 apply_inner_shadow(vec3 colour, vec2 local, vec2 size, GlassSurface s) {
  float e = clamp(min(size.x, size.y) * 0.34, 10.0, 112.0); // not scaled by density
  float top = smoothstep_any(e * 0.34, 0.0, local.y) * 0.034;
  float left = smoothstep_any(e * 0.31, 0.0, local.x) * 0.020;
  float bottom = smoothstep_any(e * 0.39, 0.0, size.y - local.y) * 0.050;
  float right = smoothstep_any(e * 0.36, 0.0, size.x - local.x) * 0.034;
  float ring = s.inset_ring * (0.022 + s.edge_lens * 0.012);
  vec4 h = uniforms.edge_highlight;
  return colour * (1.0 - bottom - right - ring) + h.rgb * (top + left) * h.a;
}

vec3 apply_edge_caustics(vec3 colour, vec2 rect_uv, float local_luma, GlassSurface s) {
  float noise = stable_temporal_blue_noise(rect_uv * uniforms.rect.zw * 0.42).x - 0.5;
  float caustics = ((flow_noise(rect_uv * vec2(4.4, 2.9)) - 0.5) * 0.72 + noise * 0.28) * 0.040;
  float reactive = smoothstep_any(0.42, 0.86, local_luma);
  float layer = caustics * s.edge_lens * (0.06 + uniforms.light.z * 0.28);
  return colour * (1.0 + layer) + uniforms.edge_highlight.rgb * max(layer, 0.0) * (0.020 + reactive * 0.055);
}

vec3 apply_reflection_layer(vec3 colour, vec2 warped_uv, vec2 rect_uv, GlassSurface s) {
  vec2 uv = warped_uv + s.optical_normal * (1.2 + s.edge_lens * 5.8 + s.inset_ring * 2.4) / screen() +
            curl_flow(rect_uv * vec2(4.2, 3.4)) * s.edge_lens * 0.00012 * uniforms.light.z;
  vec3 reflected = tap(reflection_texture, uv);
  vec3 n = normalize(vec3(s.optical_normal * (0.55 + s.edge_lens * 2.4 + s.inset_ring * 0.9), 1.0));
  float fresnel = pow(1.0 - clamp(n.z, 0.0, 1.0), 3.2);
  float strength = clamp(s.edge_lens * 0.13 + s.inset_ring * 0.08 + s.corner_lens * 0.05 + fresnel * 0.42,
                         0.0, 0.30);
  return colour + reflected * strength * (1.0 - clamp(uniforms.optics.x, 0.0, 1.0) * 0.52) *
                      uniforms.edge_highlight.rgb * uniforms.quality.y;
}

vec3 apply_specular(vec3 colour, vec2 rect_uv, float edge_luma, GlassSurface s) {
  vec4 h = uniforms.edge_highlight;
  vec3 n = normalize(vec3(
      s.optical_normal * (0.40 + s.edge_lens * 2.60 + s.inset_ring * 1.25 + s.corner_lens * 0.85), 1.0));
  float fresnel = pow(1.0 - clamp(n.z, 0.0, 1.0), 4.5);
  float glint = smoothstep_any(0.48, 0.92, edge_luma);
  colour += h.rgb * (0.015 + 0.34 * fresnel) * s.edge_lens * h.a * (0.65 + glint * 0.70);

  float dist = s.dist_to_border;
  float e = clamp(min(uniforms.rect.z, uniforms.rect.w) * 0.34, 10.0, 112.0);
  float band = smoothstep_any(e * 0.34, 0.0, dist) * 0.014 + smoothstep_any(e * 0.19, 0.0, dist) * 0.020 +
               smoothstep_any(e * 0.08, 0.0, dist) * 0.026 + s.inset_ring * 0.012;
  colour += h.rgb * band * h.a * (0.72 + glint * 0.55);

  vec2 l = safe_normalize2(uniforms.light.xy, vec2(-0.48, -0.82));
  vec3 l3 = normalize(vec3(-l, 0.86));
  vec3 half_vector = normalize(l3 + vec3(0.0, 0.0, 1.0));
  float power = mix(92.0, 16.0, clamp(uniforms.optics.x, 0.0, 1.0));
  float directional = pow(max(dot(n, half_vector), 0.0), power) * s.edge_lens *
                      (0.055 + uniforms.light.z * 0.025);
  vec2 cursor_uv = (uniforms.interaction.xy - uniforms.rect.xy) / max(uniforms.rect.zw, vec2(1.0));
  vec2 d = (rect_uv - cursor_uv) * vec2(uniforms.rect.z / max(uniforms.rect.w, 1.0), 1.0);
  float pointer_glint = exp(-dot(d, d) * 7.5) * uniforms.light.w * s.edge_lens * 0.045;
  colour += h.rgb * (directional + pointer_glint) * h.a * (0.72 + glint * 0.72);

  colour += vec3(smoothstep_any(0.22, 0.0, rect_uv.y) * (1.0 - smoothstep_any(0.0, 0.14, rect_uv.x)) *
                 0.020 * s.edge_lens);
  return colour;
}

void main() {
  vec2 frag = gl_FragCoord.xy + frag_origin;
  vec2 scr = screen();
  vec2 size = max(uniforms.rect.zw, vec2(1.0));
  vec2 centre = uniforms.rect.xy + size * 0.5;
  vec2 local = frag - uniforms.rect.xy;
  vec2 rect_uv = local / size;
  vec2 centred = local - size * 0.5;
  float radius = min(uniforms.radius, min(size.x, size.y) * 0.5);
  GlassSurface s = build_surface(centred, local, rect_uv, size, radius);

  // Topology, before the discard since it takes derivatives: where glass of one depth touches or
  // overlaps, the shared inner rims disappear and the union reads as one piece.
  vec4 m = textureLod(layer_mask_texture, frag / scr, 0.0);
  float coverage = m.r;
  float depth = m.g / max(coverage, 0.001);
  float id = m.b / max(coverage, 0.001);
  float same_depth = 1.0 - smoothstep_any(0.018, 0.055, abs(depth - uniforms.optics.z));
  float union_boundary = smoothstep_any(0.012, 0.11, length(vec2(dFdx(coverage), dFdy(coverage))));
  float own_rim = 1.0 - smoothstep_any(0.0, 2.5, abs(s.sdf));
  float seam = own_rim * same_depth * (1.0 - union_boundary) * smoothstep_any(0.72, 0.96, coverage);
  s.edge_lens *= 1.0 - seam;
  s.inset_ring *= 1.0 - seam;

  if (s.mask < 0.001) discard;

  float ior = max(uniforms.material.x, 1.0001);
  vec2 warped_uv = distort_backdrop(frag, centre, rect_uv, s, ior);
  float p = s.thickness * uniforms.optics.y;
  float rho = clamp(uniforms.optics.x, 0.0, 1.0);
  float local_blur = uniforms.blur * (0.36 + rho * 0.52 + p * 0.34) + s.edge_lens * 24.0 +
                     s.inset_ring * 13.0 + s.corner_lens * 17.0;

  vec3 common_colour = sample_blur_pyramid(warped_uv, local_blur, p);
  vec3 lens_detail = tap(screen_texture, safe_uv(warped_uv));
  // Refracted detail stays visible in the rim.
  common_colour = mix(common_colour, lens_detail,
                      s.edge_lens * 0.28 * clamp(uniforms.material.w, 0.0, 1.0) * (1.0 - uniforms.profile.y));

  if (uniforms.profile.w > 0.5) {
    // History is refused where the scene itself changed, which pointer motion cannot tell.
    vec3 history = tap(history_texture, warped_uv);
    float motion = clamp(length(uniforms.interaction.zw) / 900.0, 0.0, 1.0);
    float confidence = 1.0 - smoothstep_any(0.025, 0.18, length(history - common_colour));
    float weight = (1.0 - motion) * (0.40 + rho * 0.30) * confidence;
    float clamp_radius = 0.08 + motion * 0.10;
    common_colour = mix(common_colour,
                        clamp(history, common_colour - clamp_radius, common_colour + clamp_radius), weight);
  }

  // Dispersion, only in the rim.
  vec3 dispersed = common_colour;
  float edge = clamp(s.edge_lens * 0.72 + s.inset_ring * 0.34 + s.corner_lens * 0.22, 0.0, 1.0);
  if (edge > 0.075 && uniforms.profile.y < 0.5) {
    float spread = 0.0042 * uniforms.material.w;
    vec2 red_uv = distort_backdrop(frag, centre, rect_uv, s, max(ior - spread, 1.0001));
    vec2 blue_uv = distort_backdrop(frag, centre, rect_uv, s, ior + spread);
    float red = tap(half_blur_texture, red_uv).r;
    float blue = tap(half_blur_texture, blue_uv).b;
    if (uniforms.quality.x >= 0.82) {
      red = sample_blur_pyramid(red_uv, local_blur, p).r;
      blue = sample_blur_pyramid(blue_uv, local_blur, p).b;
    }
    float d = clamp(edge * uniforms.chromatic * 0.32, 0.0, 0.78);
    dispersed.r = mix(common_colour.r, red, d);
    dispersed.b = mix(common_colour.b, blue, d);
  }

  vec3 colour = backdrop_grade(dispersed);

  // Glass seen through glass of another depth or id.
  float foreign = smoothstep_any(0.015, 0.08, abs(id - uniforms.optics.w));
  float nested = clamp(depth - uniforms.optics.z, -1.0, 1.0);
  colour = mix(colour, backdrop_grade(tap(screen_texture, warped_uv)), foreign * abs(nested) * 0.12);
  colour = apply_secondary_lens_layer(colour, warped_uv, s);

  float edge_luma =
      luma(tap(screen_texture, warped_uv + s.optical_normal * (1.5 + s.edge_lens * 7.0) / scr));
  float local_luma = luma(colour);

  // The CPU picks the text polarity from the wallpaper; this enforces it against the live scene.
  float l = luma(colour);
  if (uniforms.readability < -0.5) colour = colour * min(1.0, 0.12 / max(l, 0.001));
  if (uniforms.readability > 0.5) {
    float lift = max(0.0, (0.36 - l) / max(1.0 - l, 0.001));
    colour = mix(colour, vec3(1.0), lift);
  }

  colour = apply_beer_lambert(colour, s);
  colour = apply_tint(colour, s);
  colour = apply_inner_shadow(colour, local, size, s);
  colour = apply_edge_caustics(colour, rect_uv, local_luma, s);
  colour = apply_reflection_layer(colour, warped_uv, rect_uv, s);
  colour = apply_specular(colour, rect_uv, edge_luma, s);

  float body_opacity = clamp(mix(uniforms.material.y, 0.985, uniforms.profile.y) + s.edge_lens * 0.024 +
                                 s.inset_ring * 0.012 + s.corner_lens * 0.010,
                             0.0, 1.0);
  if (uniforms.material.w > 0.0 && uniforms.profile.y < 0.5) {
    // The displaced scene stays at full coverage; transparency fades only the material on it.
    vec3 lens_colour = mix(lens_detail, clamp(colour, 0.0, 1.0), body_opacity);
    out_color = vec4(lens_colour * s.mask, s.mask);
  } else {
    float alpha = s.mask * body_opacity;
    out_color = vec4(clamp(colour, 0.0, 1.0) * alpha, alpha);
  }
}
)";

// Only the name of the float at byte 44 differs between callers, so the glass and mask programs
// can read one and the same buffer. The name is pasted in unchecked and must be a plain GLSL
// identifier that no other member of the block uses.
std::string uniform_block(std::string_view slot_44) {
  return std::string(kUniformBlockHead) + "  float " + std::string(slot_44) + ";\n" +
         kUniformBlockTail;
}

// ---------------------------------------------------------------------------------------------
// Compiling and linking

template <class GetParameter, class GetLog>
std::string driver_log(GLuint object, GetParameter get_parameter, GetLog get_log) {
  // Serves shaders and programs alike, since the two pairs of GL queries take the same arguments.
  // The zero start value matters: if the query fails and writes nothing, the length check below
  // still takes the no-log branch.
  GLint length = 0;
  get_parameter(object, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the closing NUL, so a length of 1 is an empty log.
  if (length <= 1) return "(the driver gave no log)";
  std::string log(static_cast<std::size_t>(length), '\0');
  // GL reports the written length without the NUL. A log of three characters gives length 4 and
  // written 3, and the resize below cuts the terminator off the string.
  GLsizei written = 0;
  get_log(object, length, &written, log.data());
  // A negative count would become a huge size in the cast, so it is raised to 0 first.
  log.resize(static_cast<std::size_t>(std::max(written, 0)));
  return log;
}

// On success the caller owns the shader and has to delete it. On failure the shader is already
// deleted and only the text of the error comes back.
std::expected<GLuint, std::string> compile_stage(GLenum stage, const std::string &source) {
  const GLuint shader = glCreateShader(stage);
  // GL never uses 0 as a shader name, so 0 means creation failed and there is nothing to delete.
  if (shader == 0) return std::unexpected(std::string("glCreateShader failed"));
  const char *text = source.c_str();
  // A null length array tells GL that the string ends at its NUL, which c_str guarantees.
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  // The log belongs to the shader object, so it has to be copied into the string before
  // glDeleteShader. Any stage other than GL_VERTEX_SHADER is reported as a fragment shader.
  std::string error =
      std::string(stage == GL_VERTEX_SHADER ? "vertex" : "fragment") +
      " shader did not compile: " + driver_log(shader, glGetShaderiv, glGetShaderInfoLog);
  glDeleteShader(shader);
  return std::unexpected(std::move(error));
}

// One table covers the samplers of all the programs; link_with_vertex_stage skips the names a
// program does not have. input_texture can take unit 0 whatever unit the other names use, because
// no program declares it together with one of them. A sampler added to the GLSL needs a row here,
// or it stays on unit 0.
constexpr std::pair<const char *, int> kSamplerUnits[] = {
    {"screen_texture", kScreenUnit},
    {"half_blur_texture", kHalfBlurUnit},
    {"quarter_blur_texture", kQuarterBlurUnit},
    {"eighth_blur_texture", kEighthBlurUnit},
    {"reflection_texture", kReflectionUnit},
    {"layer_mask_texture", kLayerMaskUnit},
    {"history_texture", kHistoryUnit},
    {"input_texture", 0},
};

// Both flags are read and written with relaxed order. That is enough for a lone yes or no, but it
// publishes nothing else: a thread that sees true may not conclude that other data written before
// the store is visible to it.
std::atomic<bool> renderer_ready_flag{false};
std::atomic<bool> plain_glass_flag{false};

// Key of the draw counter: (painter layer order, painter layer id, glass layer).
struct DrawCount {
  // order, layer_id and glass together form the key; live_backdrop_id compares all three, so equal
  // layer ids under different orders are counted apart.
  std::uint8_t order;
  std::uint64_t layer_id;
  materials::GlassLayer glass;
  // How many indices this key has handed out in the current pass, which is also the next index to
  // hand out.
  std::uint64_t count;
};

// A callback record kept per draw id, so that a steady frame makes none.
struct PooledCallback {
  // The pool keeps one reference for itself, so a use_count of 1 means that nobody else can still
  // read the record.
  std::shared_ptr<LiquidGlassCallback> callback;
  std::uint64_t pass_nr = 0; // the last pass that used it
};

// Kept in the context's temporary data. A small list: a pass has few distinct pairs, and
// clearing it keeps its storage, so counting allocates nothing in a steady frame.
struct DrawCounter {
  // The pass that counts belongs to. When live_backdrop_id sees another number, it starts the
  // counts afresh.
  std::uint64_t pass_nr = 0;
  std::vector<DrawCount> counts;
  // Keyed by the draw id made in live_backdrop_shape. Unlike counts it outlives the pass; entries
  // leave when their own pass number is too old.
  std::unordered_map<std::uint64_t, PooledCallback> callbacks;
};

// These ids are keys into the context's temporary data. The two texts must stay different from
// each other and from other keys used there, or unrelated values would share a slot.
constexpr toolkit::Id kDrawCounterId = toolkit::Id::from_text("liquid-glass-draw-counter");
constexpr toolkit::Id kLocalBackdropId = toolkit::Id::from_text("liquid-glass-local-backdrop");
// One toolkit context draws one native window.
constexpr toolkit::Id kViewportId = toolkit::Id::from_text("liquid-glass-root-viewport");

} // namespace

// =============================================================================================
// Sources and programs

std::string vertex_source() { return std::string(kVersion) + kVertex; }

// Has no main, so it is a prefix and not a program. The version line has to come first because
// GLSL allows only comments and white space before it.
std::string shared_functions_source() { return std::string(kVersion) + kShared; }

// The pieces are joined in order of declaration, since GLSL needs a name declared before its use:
// the shared functions, then the uniform block or the blur inputs, then the body with main.
std::string fragment_source(FragmentProgram program) {
  std::string source = shared_functions_source();
  switch (program) {
  case FragmentProgram::glass:
    // The glass body reads this float as a switch. Below -0.5 it scales the colour down to a luma
    // of at most 0.12; above 0.5 it mixes in white up to a luma of at least 0.36; between the two
    // it does nothing. For luma 0.2 the lift is (0.36 - 0.2) / 0.8 = 0.2, and 0.2 mixed with white
    // by 0.2 gives 0.36. The tint, shadow and highlight steps come afterwards, so the final luma
    // can differ from these limits.
    return source + uniform_block("readability") + kGlass;
  case FragmentProgram::mask:
    // The mask body never reads this float; it is there to name the slot.
    return source + uniform_block("_pad0") + kMask;
  // The weights sum to 1 (0.24 + 4 * 0.19), so halving keeps the brightness. Target pixel 0 has
  // its centre at 0.5, which maps to 1.0 in input pixels, the border between input texels 0 and 1,
  // so with linear filtering each tap blends neighbouring texels.
  case FragmentProgram::downsample:
    return source + kBlurHead + kDownsample;
  // The loss of 2 % compounds: three passes keep 0.98 * 0.98 * 0.98, about 94 % of the light.
  // Changing the number of passes therefore changes the brightness of the blur as well as its
  // width.
  case FragmentProgram::kawase:
    return source + kBlurHead + kKawase;
  // Flat areas leave little behind: the difference from the neighbours and the gradient are both
  // 0, so only the bright term remains. Flat white gives 0.10 and a flat grey with luma under 0.48
  // gives black. The small offset added to the gradient keeps normalize from dividing by zero
  // there.
  case FragmentProgram::reflection:
    return source + kBlurHead + kReflection;
  }
  // Reached only for a value outside the enumerators above. The text then has no main and cannot
  // become a working program.
  return source;
}

// The caller owns the returned program and must delete it while the context is current. Every
// error path below releases what was created up to that point, so a failed call leaves no GL
// object behind, and a successful one leaves the current program as it found it.
std::expected<unsigned, std::string> link_with_vertex_stage(const std::string &fragment) {
  auto vs = compile_stage(GL_VERTEX_SHADER, vertex_source());
  if (!vs) return std::unexpected(std::move(vs.error()));
  auto fs = compile_stage(GL_FRAGMENT_SHADER, fragment);
  if (!fs) {
    // The vertex shader compiled but no program holds it yet, so it has to be deleted by hand
    // here.
    glDeleteShader(*vs);
    return std::unexpected(std::move(fs.error()));
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, *vs);
  glAttachShader(program, *fs);
  // The linked program keeps its own executable and no longer needs the shader objects. Detaching
  // comes before deleting because GL only marks an attached shader for deletion and would keep it
  // as long as the program lives. This cleanup runs before the link status is checked, so it
  // covers a failed link too.
  glLinkProgram(program);
  glDetachShader(program, *vs);
  glDetachShader(program, *fs);
  glDeleteShader(*vs);
  glDeleteShader(*fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    // As with shaders, the log has to be read while the program object still exists.
    std::string error =
        "program did not link: " + driver_log(program, glGetProgramiv, glGetProgramInfoLog);
    glDeleteProgram(program);
    return std::unexpected(std::move(error));
  }

  // kUniformBlockName has to match the block name written in kUniformBlockHead. If they drift
  // apart, the lookup gives GL_INVALID_INDEX, the binding is skipped without an error and the
  // block stays on GL's default binding 0. The blur programs have no such block and take the same
  // quiet path by design of the check.
  const std::string block(kUniformBlockName);
  if (const GLuint index = glGetUniformBlockIndex(program, block.c_str());
      index != GL_INVALID_INDEX)
    glUniformBlockBinding(program, index, kUniformBinding);
  // GLSL 330 has no layout(binding = n): units are set once, here.
  GLint previous = 0;
  // glUniform1i writes to the current program, so the new program has to be made current for a
  // moment. The old one is remembered so that linking in the middle of other GL work does not
  // disturb it.
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
  glUseProgram(program);
  // The location is -1 for a sampler the program does not declare, and also for one the driver
  // dropped as unused, so neither counts as an error. frag_origin is not set here: linking starts
  // uniforms at zero, which is the value needed for glass drawn straight into the frame.
  for (const auto &[name, unit] : kSamplerUnits)
    if (const GLint location = glGetUniformLocation(program, name); location >= 0)
      glUniform1i(location, unit);
  glUseProgram(static_cast<GLuint>(previous));
  return program;
}

// Error text from either stage or from the link passes through unchanged, with a prefix saying
// which step failed.
std::expected<unsigned, std::string> link_program(FragmentProgram program) {
  return link_with_vertex_stage(fragment_source(program));
}

// =============================================================================================
// Ready flag

bool renderer_ready() { return renderer_ready_flag.load(std::memory_order_relaxed); }

// Call this once the renderer can execute the callbacks, because from then on live_backdrop_shape
// starts handing them out. Only set_renderer_ready_for_testing can lower the flag again.
void mark_renderer_ready() { renderer_ready_flag.store(true, std::memory_order_relaxed); }

// Sets the flag in either direction. It is shared by the whole process, so a test that changes it
// should put the old value back for the tests that follow.
void set_renderer_ready_for_testing(bool ready) {
  renderer_ready_flag.store(ready, std::memory_order_relaxed);
}

// While this is true live_backdrop_shape returns no shape, whatever the state of the renderer.
bool plain_glass() { return plain_glass_flag.load(std::memory_order_relaxed); }

// Takes effect at the next call of live_backdrop_shape. Shapes already handed out keep their
// callbacks.
void set_plain_glass(bool plain) { plain_glass_flag.store(plain, std::memory_order_relaxed); }

// =============================================================================================
// Live glass shapes

std::uint64_t LiquidGlassCallback::frame_stamp() const {
  // The time alone cannot tell two passes apart when both run at the same time value. Multiplying
  // by an odd number maps different pass numbers to different 64-bit products, so for an equal
  // time the mixed bits differ from pass to pass.
  const auto bits = std::bit_cast<std::uint64_t>(time) ^ (pass_nr * 0x9E3779B97F4A7C15ull);
  // Zero never comes out, which leaves it free to mean that there is no stamp. Time 0.0 in pass 0,
  // for example, has all bits clear and becomes 1.
  return bits == 0 ? 1 : bits;
}

// Returns how many times this combination of painter layer and glass layer was already asked for
// in the pass: 0, then 1, then 2. Each call uses up an index, so it must be called once per drawn
// shape, and the numbers match from frame to frame only if the shapes come in the same order.
std::uint64_t live_backdrop_id(toolkit::Context &ctx, std::uint64_t pass_nr,
                               const toolkit::Painter &painter, materials::GlassLayer layer) {
  auto &counter = ctx.get_temp_or_default<DrawCounter>(kDrawCounterId);
  // The first call of a new pass does the housekeeping; no end-of-pass hook is needed. In pass 10
  // the records last used in pass 9 stay, since 9 + 1 is not below 10, and those of pass 8 go.
  // Keeping the previous pass is what allows its records to be reused in this one.
  if (counter.pass_nr != pass_nr) {
    counter.pass_nr = pass_nr;
    counter.counts.clear();
    // Records of glass that was not drawn in the last pass go.
    std::erase_if(counter.callbacks,
                  [pass_nr](const auto &entry) { return entry.second.pass_nr + 1 < pass_nr; });
  }
  const auto order = static_cast<std::uint8_t>(painter.layer().order);
  const std::uint64_t layer_id = painter.layer().id.value();
  // A linear search is enough for a handful of keys. The post-increment returns the old count, so
  // the second shape of a key gets 1 and leaves 2 behind.
  for (DrawCount &entry : counter.counts)
    if (entry.order == order && entry.layer_id == layer_id && entry.glass == layer)
      return entry.count++;
  // The count starts at 1 because index 0 is being handed out by this very call.
  counter.counts.push_back(DrawCount{order, layer_id, layer, 1});
  return 0;
}

// A missing entry counts as false, so code outside any LocalBackdropScope gets the normal live
// glass.
bool uses_local_backdrop(toolkit::Context &ctx) {
  const bool *flag = ctx.get_temp<bool>(kLocalBackdropId);
  return flag != nullptr && *flag;
}

// Keeps a reference to the context, which has to outlive the scope. While the scope lives,
// live_backdrop_shape returns nothing for this context.
LocalBackdropScope::LocalBackdropScope(toolkit::Context &ctx) : ctx_(ctx) {
  // The old value has to be read before the next line overwrites it. previous_ stays empty when
  // there was no entry, which the destructor treats differently from a stored false.
  if (const bool *flag = ctx.get_temp<bool>(kLocalBackdropId)) previous_ = *flag;
  ctx.insert_temp<bool>(kLocalBackdropId, true);
}

// Puts back exactly what was there before, including the absence of an entry. With two nested
// scopes the inner one restores true and the outer one removes the entry. This works only if
// scopes on a context end in the reverse order of their creation.
LocalBackdropScope::~LocalBackdropScope() {
  ctx_.remove_temp<bool>(kLocalBackdropId);
  if (previous_) ctx_.insert_temp<bool>(kLocalBackdropId, *previous_);
}

// An empty result means that no live glass is to be drawn by callback, and the caller has to cope
// with that. The checks run from cheap to costly and come before any index is taken or any record
// is touched, so a refused call leaves the draw counter as it was.
std::optional<toolkit::CallbackShape>
live_backdrop_shape(const toolkit::Painter &painter, toolkit::Rect rect,
                    toolkit::CornerRadius corner_radius, materials::GlassLayer layer,
                    const materials::GlassMaterialSpec &material, double time,
                    float extra_velocity_x, float extra_velocity_y, toolkit::Color32 tint) {
  toolkit::Context &ctx = painter.ctx();
  if (!renderer_ready() || plain_glass() || uses_local_backdrop(ctx)) return std::nullopt;
  // NaN compares false, so a rectangle with a NaN side counts as empty.
  if (!(rect.min.x < rect.max.x) || !(rect.min.y < rect.max.y)) return std::nullopt;
  // The test uses the bare rectangle, without the margin added to the returned shape. With a clip
  // from 0 to 100, a rectangle starting at x = 100 still passes and one starting at 100.5 is
  // refused.
  const toolkit::Rect &clip = painter.clip_rect();
  // Touching edges count as touching.
  if (!(rect.min.y <= clip.max.y && clip.min.y <= rect.max.y && clip.min.x <= rect.max.x &&
        rect.min.x <= clip.max.x))
    return std::nullopt;

  const toolkit::InputState &input = ctx.input();
  // The index is taken only after all the checks, so a refused rectangle takes none. If the first
  // of three panels in a layer leaves the clip, the second gets index 0 and with it the draw id
  // the first one had.
  const std::uint64_t index = live_backdrop_id(ctx, ctx.cumulative_pass_nr(), painter, layer);

  // The id hashes the same parts in the same order each time, so a shape that keeps its layer and
  // its place in the drawing order keeps its id across frames. That is what lets the pool find
  // last pass's record. The index tells apart several pieces of glass in one layer.
  const std::uint64_t draw_id = kViewportId.with(static_cast<std::uint64_t>(painter.layer().order))
                                    .with(painter.layer().id.value())
                                    .with(static_cast<std::uint64_t>(layer))
                                    .with(index)
                                    .value();
  // The record of the last pass is reused unless something still holds it (a fading layer's
  // copy of its shapes, say).
  PooledCallback &pooled = ctx.get_temp_or_default<DrawCounter>(kDrawCounterId).callbacks[draw_id];
  // A count of 1 is the pool's own reference, so the record may be overwritten. A higher count
  // means an earlier shape still points at it, and writing there would change that shape after the
  // fact. The pool then lets go and makes a new record, while the other holder keeps the old one
  // alive.
  if (!pooled.callback || pooled.callback.use_count() > 1)
    pooled.callback = std::make_shared<LiquidGlassCallback>();
  // Without this mark the cleanup in live_backdrop_id would drop the record at the start of the
  // next pass, and a new one would be allocated each frame.
  pooled.pass_nr = ctx.cumulative_pass_nr();
  // This copy raises the use count to 2 and moves into the returned shape. Once that shape is
  // dropped the count falls back to 1 and the record can be reused. All its fields are reset next,
  // so nothing from the previous frame lingers in one that is not set below.
  std::shared_ptr<LiquidGlassCallback> callback = pooled.callback;
  *callback = LiquidGlassCallback{};
  callback->rect = rect;
  callback->draw_id = draw_id;
  // Together with time this feeds frame_stamp, so both have to be set before the stamp is asked
  // for.
  callback->pass_nr = ctx.cumulative_pass_nr();
  callback->time = time;
  // Starts from the caller's own motion. The pointer's velocity is added on top only when the
  // pointer lies within kPointerReach of the rectangle, so a fast pointer elsewhere in the window
  // does not stir this glass.
  callback->velocity = {extra_velocity_x, extra_velocity_y};
  if (input.pointer && rect.expanded(kPointerReach).contains(*input.pointer))
    callback->velocity += input.pointer_velocity;
  callback->material = material;
  // The shader knows a single radius, so the largest corner wins: corners of 8, 8, 0 and 0 are all
  // drawn with 8. The shader caps it further at half the shorter side.
  callback->radius =
      std::max({corner_radius.nw, corner_radius.ne, corner_radius.sw, corner_radius.se});
  callback->tint = tint;
  // With no pointer the position keeps its default value, which looks like a real point. Readers
  // have to check this flag before using pointer.
  callback->pointer_present = input.pointer.has_value();
  if (input.pointer) callback->pointer = *input.pointer;
  callback->layer = layer;
  // The shape's area is wider than the glass by kShapeMargin, while callback->rect keeps the exact
  // rectangle, so the two must not be mixed up. Moving the pointer hands over the reference taken
  // above instead of adding a third.
  return toolkit::CallbackShape{rect.expanded(kShapeMargin), std::move(callback)};
}

} // namespace ui::glass_shader
