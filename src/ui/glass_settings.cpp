// The live glass's switches, its adaptive quality and the per-draw maths: everything of the glass
// renderer that needs no GL.
#include "common/utf8.hpp"
#include "ui/glass_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

namespace ui::glass_shader {
namespace {

using materials::GlassLayer;

// Enough for any sysfs attribute; a larger file is not one.
constexpr std::size_t kSysfsReadLimit = 4096;

// Changes only the bytes A to Z, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The trimmed, lower-cased value, or none when unset or not UTF-8.
std::optional<std::string> switch_word(std::optional<std::string_view> value) {
  // A variable set to nothing but blanks still yields a word, just an empty one. It matches no
  // list, so for the battery switch it means off and does not start the probe.
  if (!value || !common::utf8::valid(*value)) return std::nullopt;
  return ascii_lower(common::utf8::trim(*value));
}

bool one_of(const std::string &word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A small attribute file's text; a read error counts as empty text.
std::string read_attribute(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kSysfsReadLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the limit ends the read with the stream in a failed state, which is the
  // normal case here. The byte count of the read therefore decides the length, not the stream's
  // state.
  text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return text;
}

// The view points into the process environment and holds only until that variable is changed, so
// callers turn it into a value at once.
std::optional<std::string_view> environment(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

float smoothstep01(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The limits of one quality level, for the smoothed GPU milliseconds: below lower the level may
// rise, above upper it may fall. The target is the quality the level steers to.
struct Band {
  float lower;
  float upper;
  float target;
};
// Indexed by quality level. Neighbouring bands overlap so that the level does not flip back and
// forth: at 4.5 ms both level 1 (3.6 to 5.0) and level 2 (4.0 to 5.5) stay where they are. The 100
// of level 0 is also the largest measurement let in.
constexpr Band kBands[3] = {{3.0f, 100.0f, 0.46f}, {3.6f, 5.0f, 0.70f}, {4.0f, 5.5f, 1.0f}};

std::uint8_t saturating_increment(std::uint8_t v) { return v == 255 ? v : v + 1; }
std::uint8_t saturating_decrement(std::uint8_t v) { return v == 0 ? v : v - 1; }

} // namespace

// =============================================================================================
// Switches

bool reduced_transparency_from(std::optional<std::string_view> value) {
  const auto word = switch_word(value);
  return word && one_of(*word, {"1", "on", "yes", "true", "enabled"});
}

std::optional<bool> battery_profile_from(std::optional<std::string_view> value) {
  const auto word = switch_word(value);
  if (!word) return std::nullopt;
  return one_of(*word, {"eco", "low-power", "powersave", "battery"});
}

bool battery_discharging(const std::filesystem::path &root) {
  std::error_code error;
  // The error code keeps a missing or unreadable directory from throwing; a machine without one
  // counts as not discharging.
  std::filesystem::directory_iterator it(root, error);
  if (error) return false;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    const std::filesystem::path entry = it->path();
    // Attribute text usually ends in a newline, hence the trim before each comparison. A file that
    // cannot be read gives empty text, so its entry is skipped here.
    if (common::utf8::trim(read_attribute(entry / "type")) != "Battery") continue;
    // A wireless mouse or headset discharges too; only the system's own battery counts.
    if (common::utf8::trim(read_attribute(entry / "scope")) == "Device") continue;
    if (ascii_lower(common::utf8::trim(read_attribute(entry / "status"))) == "discharging")
      return true;
  }
  return false;
}

RendererSwitches switches_from_environment(const std::filesystem::path &power_supply_root) {
  RendererSwitches s;
  s.reduced_transparency = reduced_transparency_from(environment("ORVANE_REDUCED_TRANSPARENCY"));
  const auto battery = battery_profile_from(environment("ORVANE_BATTERY_PROFILE"));
  // An explicit off is an answer too: only a variable that is unset or not UTF-8 leads to reading
  // the power supply directory.
  s.battery_profile = battery ? *battery : battery_discharging(power_supply_root);
  return s;
}

// =============================================================================================
// Maths

PixelSize blur_level_size(PixelSize surface, int factor) {
  const int f = std::max(factor, 1);
  // Integer division rounded up: a side of 1079 at factor 8 gives (1079 + 7) / 8 = 135. A side of
  // 0 or less counts as 1, so no level is ever empty.
  const auto level = [f](int side) { return (std::max(side, 1) + f - 1) / f; };
  return {level(surface[0]), level(surface[1])};
}

float quality_cap(std::uint8_t tier) {
  switch (tier) {
  case 0:
    return 0.46f;
  case 1:
    return 0.72f;
  default:
    return 1.0f;
  }
}

// The smallest limit wins: tier 1 with a renderer quality of 0.9 gives 0.72, and 0.68 on the
// battery profile.
float draw_quality(const materials::GlassMaterialSpec &material, float renderer_quality,
                   bool battery_profile) {
  // fmin ignores a NaN operand.
  return std::fmin(std::fmin(quality_cap(material.quality_tier), renderer_quality),
                   battery_profile ? 0.68f : 1.0f);
}

// Tier 0's cap of 0.46 lands just above the lower end and gives about 0.001, so such glass has
// next to no reflection; 0.72 gives about 0.49.
float reflection_strength(float quality) { return smoothstep01((quality - 0.45f) / 0.55f); }

float object_id_value(std::uint64_t draw_id) {
  // Ids 253 apart share a value: 5 and 258 both become 6/255.
  return static_cast<float>(draw_id % 253 + 1) / 255.0f;
}

std::array<float, 4> shader_tint(toolkit::Color32 tint, GlassLayer layer) {
  float c[4] = {static_cast<float>(tint.r), static_cast<float>(tint.g), static_cast<float>(tint.b),
                static_cast<float>(tint.a)};
  // Alpha 0 would divide by zero and alpha 255 would change nothing, so both are left out.
  // Otherwise a channel of 64 at alpha 128 becomes 127.5, rounded to 128; a channel larger than
  // its alpha stops at 255.
  if (layer == GlassLayer::Bubble && tint.a >= 1 && tint.a <= 254)
    for (int i = 0; i < 3; ++i)
      c[i] = std::trunc(std::min(255.0f, std::max(0.0f, c[i] * 255.0f / c[3] + 0.5f)));
  return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

void adaptive_quality_step(AdaptiveQuality &s, float measured_ms) {
  if (!std::isfinite(measured_ms)) return;
  // Each measurement moves the average by 12% of the difference. From 3.0, a steady 10 ms gives
  // 3.84, 4.58, 5.23 and 5.80, so level 2 is first exceeded at the fourth measurement and left at
  // the eighth.
  s.gpu_ms += (std::clamp(measured_ms, 0.05f, 100.0f) - s.gpu_ms) * 0.12f;
  const Band &band = kBands[std::min<std::uint8_t>(s.quality_level, 2)];
  if (s.gpu_ms > band.upper) {
    s.over_budget_frames = saturating_increment(s.over_budget_frames);
    s.under_budget_frames = 0;
    // The level falls at the fifth count over budget but rises only at the 24th under it: load is
    // shed quickly and quality comes back slowly. Restarting the count gives the new level its own
    // run before the next change.
    if (s.over_budget_frames > 4) {
      s.quality_level = s.quality_level > 0 ? s.quality_level - 1 : 0;
      s.over_budget_frames = 0;
    }
  } else if (s.gpu_ms < band.lower) {
    s.under_budget_frames = saturating_increment(s.under_budget_frames);
    s.over_budget_frames = 0;
    if (s.under_budget_frames > 23) {
      s.quality_level = std::min<std::uint8_t>(s.quality_level + 1, 2);
      s.under_budget_frames = 0;
    }
  } else {
    // Inside the band the counts fade by one instead of restarting, so a short return to budget
    // does not wipe out a trend. Crossing to the other side of the band does clear the opposite
    // count.
    s.over_budget_frames = saturating_decrement(s.over_budget_frames);
    s.under_budget_frames = saturating_decrement(s.under_budget_frames);
  }
  // Uses the level just chosen and covers 16% of the way, so a drop to level 1 shows as 1.0, then
  // 0.952, and not as a visible jump.
  s.quality += (kBands[std::min<std::uint8_t>(s.quality_level, 2)].target - s.quality) * 0.16f;
}

LiquidGlassUniform prepare_draw(const LiquidGlassCallback &cb, const PrepareFrame &frame,
                                DrawState &draw, bool new_draw) {
  using toolkit::Vec2;
  // The callback's geometry is in points; from here on lengths, positions and velocity are in
  // physical pixels. The floor keeps a scale of zero from collapsing the glass to nothing.
  const float ppp = std::max(frame.screen.pixels_per_point, 0.001f);
  const Vec2 min_px = cb.rect.min * ppp;
  const Vec2 max_px = cb.rect.max * ppp;
  const Vec2 size_px = max_px - min_px;
  const float radius_px = cb.radius * ppp;
  const float blur_px = cb.material.blur * ppp;
  // An absent pointer becomes a position far off the surface, which also goes into the uniform.
  // Hover is read back from it and means that a pointer is present, not that it is over this
  // glass.
  const Vec2 pointer_px = cb.pointer_present ? cb.pointer * ppp : Vec2{-10000.0f, -10000.0f};
  const float hover = pointer_px.x > -9000.0f ? 1.0f : 0.0f;
  const Vec2 velocity_px = cb.velocity * ppp;
  const float speed_abs = std::hypot(velocity_px.x, velocity_px.y);
  const float speed = std::clamp(speed_abs / 1200.0f, 0.0f, 1.0f);
  // The test is on the squared speed, so below 0.1 there is no direction, which also keeps the
  // division away from zero.
  const Vec2 direction =
      speed_abs * speed_abs > 0.01f ? velocity_px * (1.0f / speed_abs) : Vec2{0.0f, 0.0f};
  // The light leans against the motion. At full speed to the right it goes from (-0.48, -0.82) to
  // (-0.86, -0.82), then back to unit length, about (-0.72, -0.69).
  Vec2 light = Vec2{-0.48f, -0.82f} - direction * (0.38f * speed);
  if (const float l = std::hypot(light.x, light.y); l > 0.0f) light = light * (1.0f / l);

  const std::array<float, 4> tint = shader_tint(cb.tint, cb.layer);
  const float q = draw_quality(cb.material, frame.renderer_quality, frame.battery_profile);
  const float r = reflection_strength(q);
  const float frame_nr = std::floor(static_cast<float>(cb.time * 60.0));

  // How far around the glass the backdrop is needed, since blur and refraction reach past its
  // edge. With a blur of 20 px, roughness 0.5 and lens 1 it is 1.025 * 20 + 13 + 28 = 61.5 px.
  const float warp = 13.0f * cb.material.lens;
  const float margin =
      std::clamp((0.65f * std::clamp(cb.material.roughness, 0.0f, 1.0f) + 0.70f) * blur_px +
                     std::fabs(warp) + 28.0f,
                 24.0f, 192.0f);
  const std::array<float, 4> region{min_px.x - margin, min_px.y - margin, max_px.x + margin,
                                    max_px.y + margin};
  const auto time = static_cast<float>(cb.time);
  if (new_draw) {
    draw = DrawState{};
    // Starting from the current size matters: from a zero rectangle the first step would see the
    // glass grow from nothing and push the spring at its full 0.32.
    draw.rect = {min_px.x, min_px.y, size_px.x, size_px.y};
    draw.time = time;
    draw.layer = cb.layer;
  }
  draw.stamp = cb.frame_stamp();
  draw.quality = q;
  draw.region = region;

  // The surface spring: pulled towards the pointer, pushed by size changes and motion.
  const float dt = std::clamp(static_cast<float>(cb.time - draw.time), 1.0f / 240.0f, 0.05f);
  draw.time = time;
  const Vec2 centre = (min_px + max_px) * 0.5f;
  const Vec2 half = size_px * 0.5f;
  Vec2 target{0.0f, 0.0f};
  // The pull begins 48 px outside the glass and is strongest at its edge and beyond. On glass 200
  // px wide, a pointer 50 px right of the centre gives 50 / 100 * 0.34 = 0.17.
  if (hover == 1.0f && pointer_px.x >= min_px.x - 48.0f && pointer_px.x <= max_px.x + 48.0f &&
      pointer_px.y >= min_px.y - 48.0f && pointer_px.y <= max_px.y + 48.0f) {
    target.x = std::clamp((pointer_px.x - centre.x) / std::max(half.x, 1.0f), -1.0f, 1.0f) * 0.34f;
    target.y = std::clamp((pointer_px.y - centre.y) / std::max(half.y, 1.0f), -1.0f, 1.0f) * 0.34f;
  }
  const float size[2] = {size_px.x, size_px.y};
  const float velocity[2] = {velocity_px.x, velocity_px.y};
  const float targets[2] = {target.x, target.y};
  for (int axis = 0; axis < 2; ++axis) {
    // The stored rectangle still holds the size of the last prepare, which is why it is
    // overwritten only after this loop.
    const float previous = draw.rect[2 + axis];
    // Relative growth per second plus motion, limited to 0.32 either way before the pointer's pull
    // is added. Growing from 200 to 202 px in 1/60 s gives about 0.042; a velocity of 180 adds
    // 0.1.
    const float drive =
        std::clamp(((size[axis] - previous) / std::max(size[axis], 1.0f)) / dt * 0.07f +
                       velocity[axis] / 1800.0f,
                   -0.32f, 0.32f) +
        targets[axis];
    float &p = draw.spring[axis];
    float &u = draw.spring[2 + axis];
    // A slightly underdamped spring: stiffness 54 would need a damping of about 14.7 to stop all
    // overshoot. The velocity is updated first and the position then uses the new velocity; this
    // order keeps the larger steps stable.
    const float a = 54.0f * (drive - p) - 12.5f * u;
    u += a * dt;
    p += u * dt;
    // Settled past what the shader shows, it rests exactly: a decaying spring would change the
    // uniform by ever smaller amounts for seconds, and no frame of the glass would be kept.
    if (std::fabs(drive - p) < 1e-4f && std::fabs(u) < 1e-3f) {
      p = drive;
      u = 0.0f;
    }
  }
  draw.rect = {min_px.x, min_px.y, size_px.x, size_px.y};

  LiquidGlassUniform u{};
  u.rect[0] = min_px.x;
  u.rect[1] = min_px.y;
  u.rect[2] = size_px.x;
  u.rect[3] = size_px.y;
  u.screen_size[0] = static_cast<float>(std::max(frame.screen.width_px, 1));
  u.screen_size[1] = static_cast<float>(std::max(frame.screen.height_px, 1));
  u.radius = radius_px;
  u.time = time;
  u.blur = blur_px;
  u.warp = warp;
  u.chromatic = 1.55f * cb.material.lens;
  u.readability = cb.material.readability;
  std::copy(tint.begin(), tint.end(), u.tint);
  const float edge_highlight[4] = {1.0f, 1.0f, 1.0f, 0.5f};
  std::copy(std::begin(edge_highlight), std::end(edge_highlight), u.edge_highlight);
  const float interaction[4] = {pointer_px.x, pointer_px.y, velocity_px.x, velocity_px.y};
  std::copy(std::begin(interaction), std::end(interaction), u.interaction);
  const float light_row[4] = {light.x, light.y, speed, hover};
  std::copy(std::begin(light_row), std::end(light_row), u.light);
  std::copy(draw.spring.begin(), draw.spring.end(), u.surface_dynamics);
  const float quality[4] = {q, r, ppp, frame_nr};
  std::copy(std::begin(quality), std::end(quality), u.quality);
  const float material[4] = {cb.material.ior, cb.material.opacity, cb.material.saturation,
                             cb.material.lens};
  std::copy(std::begin(material), std::end(material), u.material);
  const float profile[4] = {cb.material.profile, frame.reduced_transparency ? 1.0f : 0.0f,
                            frame.battery_profile ? 1.0f : 0.0f, frame.history_valid ? 1.0f : 0.0f};
  std::copy(std::begin(profile), std::end(profile), u.profile);
  const float optics[4] = {std::clamp(cb.material.roughness, 0.0f, 1.0f),
                           std::max(cb.material.thickness, 0.0f), materials::layer_depth(cb.layer),
                           object_id_value(cb.draw_id)};
  std::copy(std::begin(optics), std::end(optics), u.optics);
  return u;
}

CaptureRect capture_rect(std::array<float, 4> region_union, PixelSize surface) {
  const int W = std::max(surface[0], 1);
  const int H = std::max(surface[1], 1);
  // Clamped into the surface first, so the whole pixels below are 0..W and 0..H; NaN is 0.
  const auto bounded = [](float v, int limit) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, static_cast<float>(limit));
  };
  // The start rounds down and the end up, so partly covered pixels are included: 10.4 to 50.2
  // gives x 10 and width 41.
  const int x0 = static_cast<int>(std::floor(bounded(region_union[0], W)));
  const int y0 = static_cast<int>(std::floor(bounded(region_union[1], H)));
  const int x1 = static_cast<int>(std::ceil(bounded(region_union[2], W)));
  const int y1 = static_cast<int>(std::ceil(bounded(region_union[3], H)));
  // A region wholly outside the surface still yields one pixel at its edge, so the capture is
  // never empty.
  return CaptureRect{std::min(x0, W - 1), std::min(y0, H - 1), std::max(x1 - x0, 1),
                     std::max(y1 - y0, 1)};
}

CaptureRect level_region(const CaptureRect &capture, int factor, PixelSize level_size) {
  const int f = std::max(factor, 1);
  const int lw_max = std::max(level_size[0], 1);
  const int lh_max = std::max(level_size[1], 1);
  const int fx = capture.x / f;
  const int fy = capture.y / f;
  // The end rounds up while the start rounds down, so the level's texels cover the whole capture:
  // x 10 and width 41 at factor 4 give texels 2 to 13, a width of 11.
  const int ex = (capture.x + capture.width + f - 1) / f;
  const int ey = (capture.y + capture.height + f - 1) / f;
  return CaptureRect{std::min(fx, lw_max - 1), std::min(fy, lh_max - 1),
                     std::max(std::min(ex, lw_max) - fx, 1),
                     std::max(std::min(ey, lh_max) - fy, 1)};
}

CaptureRect cached_capture(const CaptureRect &capture, PixelSize surface) {
  const int W = std::max(surface[0], 1);
  const int H = std::max(surface[1], 1);
  const int x0 = std::clamp(capture.x - W / 4, 0, W - 1);
  const int y0 = std::clamp(capture.y - H / 4, 0, H - 1);
  // On a surface 1000 px wide, a capture at 100 with width 300 grows to 0..650. As x0 is at most W
  // - 1, the lower bound x0 + 1 never passes W, which std::clamp requires.
  const int x1 = std::clamp(capture.x + capture.width + W / 4, x0 + 1, W);
  const int y1 = std::clamp(capture.y + capture.height + H / 4, y0 + 1, H);
  return CaptureRect{x0, y0, x1 - x0, y1 - y0};
}

bool contains(const CaptureRect &outer, const CaptureRect &inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// Works on a copy and hashes raw bytes, so a change in the last bit of one other field gives a new
// key. This is why prepare_draw lets a settled spring rest exactly.
std::uint64_t uniform_key(const LiquidGlassUniform &uniform) {
  LiquidGlassUniform read = uniform;
  read.time = 0;
  read.quality[3] = 0; // the frame number
  return toolkit::mix_bytes(toolkit::kContentKeySeed, &read, sizeof read);
}

// =============================================================================================
// Timing results

void GpuTiming::finish(std::uint64_t t0, std::uint64_t t1) {
  // Timestamps in the wrong order count as zero instead of wrapping to a huge number, and zero is
  // not stored. With a period of 1, 3,500,000 ticks are 3.5 ms.
  const std::uint64_t ticks = t1 >= t0 ? t1 - t0 : 0;
  const float ms = static_cast<float>(ticks) * period / 1'000'000.0f;
  if (std::isfinite(ms) && ms > 0.0f) {
    const std::lock_guard guard(result_lock_);
    result_ = ms;
  }
  // Cleared last, so whoever sees the flag down can already take the result. It is cleared for a
  // rejected measurement as well, since only one may be in flight.
  pending.store(false);
}

void GpuTiming::fail() { pending.store(false); }

std::optional<float> GpuTiming::take_result() {
  const std::lock_guard guard(result_lock_);
  // Emptying the slot makes each measurement count once; a second call before the next finish
  // returns none.
  return std::exchange(result_, std::nullopt);
}

} // namespace ui::glass_shader
