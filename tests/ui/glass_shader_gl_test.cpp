// The glass shaders on Mesa's llvmpipe: every program links, the uniform block has the C++
// record's layout, the shared functions agree with a C++ reference, and the blur, mask and glass
// programs give the Part's numbers in small 8x8 targets read back with glReadPixels.
#include "ui/glass_shader.hpp"
#include "ui/toolkit/gui_fixture.hpp"
#include "ui/toolkit/window_pass.hpp"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <vector>

namespace {

using namespace velmora::testing::gui;
using ui::glass_shader::FragmentProgram;
using ui::glass_shader::LiquidGlassUniform;

constexpr int kSize = 8;

// A 2D texture with its framebuffer: a target to draw into, or a source to sample.
struct Target {
  // Plain GL names without ownership: a Target can be copied and swapped freely, and the texture
  // and framebuffer live until TearDown deletes them through targets_.
  GLuint texture = 0;
  GLuint fbo = 0;
  int width = 0;
  int height = 0;
};

class GlassShaderGl : public ::testing::Test {
protected:
  void SetUp() override {
    // The window comes first because the GL calls need its context. A failed ASSERT leaves SetUp,
    // but TearDown still runs; names not generated by then are 0, which the delete calls ignore.
    loop_ = make_loop();
    ASSERT_TRUE(loop_);
    window_ = make_window(*loop_, small_window());
    ASSERT_TRUE(window_);
    ASSERT_EQ(window_->renderer().path(), ui::toolkit::GlPath::core33);
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &ubo_);
  }

  void TearDown() override {
    if (!window_) return;
    for (const Target &t : targets_) {
      glDeleteFramebuffers(1, &t.fbo);
      glDeleteTextures(1, &t.texture);
    }
    for (const GLuint p : programs_)
      glDeleteProgram(p);
    glDeleteBuffers(1, &ubo_);
    glDeleteVertexArrays(1, &vao_);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  GLuint program(FragmentProgram which) {
    // EXPECT and not ASSERT, as a fatal check cannot be used in a function that returns a value. A
    // failed link gives 0; a good one is kept in programs_, so tests do not delete it themselves.
    auto linked = ui::glass_shader::link_program(which);
    EXPECT_TRUE(linked.has_value()) << (linked ? "" : linked.error());
    if (!linked) return 0;
    programs_.push_back(*linked);
    return *linked;
  }

  GLuint program_from(const std::string &fragment) {
    auto linked = ui::glass_shader::link_with_vertex_stage(fragment);
    EXPECT_TRUE(linked.has_value()) << (linked ? "" : linked.error());
    if (!linked) return 0;
    programs_.push_back(*linked);
    return *linked;
  }

  // pixels: RGBA8 rows top first, or nothing.
  Target target(int w, int h, GLenum internal = GL_RGBA8,
                const std::vector<std::uint8_t> &pixels = {}) {
    Target t{0, 0, w, h};
    glGenTextures(1, &t.texture);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    // The last arguments describe the bytes passed in, not the storage, so the same call serves
    // GL_RGBA32F. Without pixels the contents are undefined until something clears the target or
    // draws over it.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.empty() ? nullptr : pixels.data());
    // The default minifying filter wants mipmaps, and with the one level uploaded here the texture
    // would be incomplete. The clamping below makes taps past the border find the edge colour
    // again and not the opposite side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    targets_.push_back(t);
    return t;
  }

  Target filled(int w, int h, std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < w * h; ++i)
      pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    return target(w, h, GL_RGBA8, pixels);
  }

  void clear(const Target &t, std::array<float, 4> rgba) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    // glClear obeys the scissor rectangle, and the window's renderer shares this context, so the
    // test is switched off first.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // One triangle over the target, with the uniform record bound when given.
  void draw(GLuint prog, const Target &into, bool blend,
            const LiquidGlassUniform *uniform = nullptr) {
    glBindFramebuffer(GL_FRAMEBUFFER, into.fbo);
    glViewport(0, 0, into.width, into.height);
    glDisable(GL_SCISSOR_TEST);
    if (blend) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glDisable(GL_BLEND);
    }
    // Passes that read no record give null and leave the buffer alone. glBufferData copies the
    // record, so the caller may change it as soon as draw returns.
    if (uniform != nullptr) {
      glBindBuffer(GL_UNIFORM_BUFFER, ubo_);
      glBufferData(GL_UNIFORM_BUFFER, sizeof *uniform, uniform, GL_DYNAMIC_DRAW);
      glBindBufferBase(GL_UNIFORM_BUFFER, ui::glass_shader::kUniformBinding, ubo_);
    }
    glUseProgram(prog);
    glBindVertexArray(vao_);
    // No vertex attributes are set up, so the vertex stage has to make the three corners by
    // itself; a core context still wants a vertex array bound for the call.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  static void bind(int unit, const Target &source) {
    // The active unit goes back to 0 afterwards, because target() binds its new texture to
    // whichever unit is active and would otherwise replace a source bound to a higher one.
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, source.texture);
    glActiveTexture(GL_TEXTURE0);
  }

  static std::vector<std::uint8_t> read8(const Target &t) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(t.width) * t.height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }

  static std::vector<float> read32f(const Target &t) {
    std::vector<float> px(static_cast<std::size_t>(t.width) * t.height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
    glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_FLOAT, px.data());
    return px;
  }

  static std::array<int, 4> at(const std::vector<std::uint8_t> &px, int x, int y) {
    // The row length is fixed at kSize, so this works for targets 8 pixels wide: (3, 4) starts at
    // byte (4 × 8 + 3) × 4 = 140. y counts rows from window coordinate 0, the order in which
    // glReadPixels writes them.
    const std::size_t i = (static_cast<std::size_t>(y) * kSize + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }

  // Destroyed after window_, which is declared below it and was made from this loop.
  std::unique_ptr<ui::toolkit::EventLoop> loop_;
  std::unique_ptr<ui::toolkit::Window> window_;
  GLuint vao_ = 0;
  GLuint ubo_ = 0;
  std::vector<Target> targets_;
  std::vector<GLuint> programs_;
};

// ---------------------------------------------------------------------------------------------
// Programs and the uniform block

TEST_F(GlassShaderGl, EveryProgramLinksAndBadSourcesReportTheDriversLog) {
  for (const auto which :
       {FragmentProgram::glass, FragmentProgram::downsample, FragmentProgram::kawase,
        FragmentProgram::reflection, FragmentProgram::mask})
    EXPECT_NE(program(which), 0u) << static_cast<int>(which);

  const auto bad = ui::glass_shader::link_with_vertex_stage(
      "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(no_such_value); }\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("fragment shader did not compile"), std::string::npos) << bad.error();
  EXPECT_NE(bad.error().find("no_such_value"), std::string::npos)
      << "the driver's log: " << bad.error();

  // A stage without main compiles by itself and fails when linked, so this reaches the second kind
  // of error, which has its own message.
  const auto unlinked = ui::glass_shader::link_with_vertex_stage(
      "#version 330 core\nfloat helper() { return 1.0; }\n");
  ASSERT_FALSE(unlinked.has_value());
  EXPECT_NE(unlinked.error().find("did not link"), std::string::npos) << unlinked.error();
}

TEST_F(GlassShaderGl, UniformBlockHasTheRecordsLayout) {
  struct Member {
    const char *name;
    std::size_t offset;
  };
  // The record is uploaded as raw bytes, so the C++ offset of each member must equal the offset in
  // the block; otherwise the shaders would read a neighbour's value without any GL error.
  const Member members[] = {
      {"rect", offsetof(LiquidGlassUniform, rect)},
      {"screen_size", offsetof(LiquidGlassUniform, screen_size)},
      {"radius", offsetof(LiquidGlassUniform, radius)},
      {"time", offsetof(LiquidGlassUniform, time)},
      {"blur", offsetof(LiquidGlassUniform, blur)},
      {"warp", offsetof(LiquidGlassUniform, warp)},
      {"chromatic", offsetof(LiquidGlassUniform, chromatic)},
      {"readability", offsetof(LiquidGlassUniform, readability)},
      {"tint", offsetof(LiquidGlassUniform, tint)},
      {"edge_highlight", offsetof(LiquidGlassUniform, edge_highlight)},
      {"interaction", offsetof(LiquidGlassUniform, interaction)},
      {"light", offsetof(LiquidGlassUniform, light)},
      {"surface_dynamics", offsetof(LiquidGlassUniform, surface_dynamics)},
      {"quality", offsetof(LiquidGlassUniform, quality)},
      {"material", offsetof(LiquidGlassUniform, material)},
      {"profile", offsetof(LiquidGlassUniform, profile)},
      {"optics", offsetof(LiquidGlassUniform, optics)},
  };
  for (const auto which : {FragmentProgram::glass, FragmentProgram::mask}) {
    const GLuint prog = program(which);
    ASSERT_NE(prog, 0u);
    const GLuint block = glGetUniformBlockIndex(prog, "LiquidGlassUniform");
    ASSERT_NE(block, GL_INVALID_INDEX);
    GLint size = 0;
    glGetActiveUniformBlockiv(prog, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_EQ(size, 192);
    GLint binding = -1;
    glGetActiveUniformBlockiv(prog, block, GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, static_cast<GLint>(ui::glass_shader::kUniformBinding));
    for (const Member &m : members) {
      // Members of a block with an instance name are looked up under the block's name. The mask
      // shader calls one of them _pad0, but it has to fill the same place so that the members
      // after it keep their offsets.
      const std::string name =
          std::string("LiquidGlassUniform.") +
          (which == FragmentProgram::mask && std::string_view(m.name) == "readability" ? "_pad0"
                                                                                       : m.name);
      const char *names[] = {name.c_str()};
      GLuint index = GL_INVALID_INDEX;
      glGetUniformIndices(prog, 1, names, &index);
      ASSERT_NE(index, GL_INVALID_INDEX) << name;
      GLint offset = -1;
      glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_OFFSET, &offset);
      EXPECT_EQ(offset, static_cast<GLint>(m.offset)) << name;
    }
  }
}

// Calls of GLSL's own smoothstep, which leaves a falling edge undefined.
int builtin_smoothstep_calls(const std::string &source) {
  const std::string_view name = "smoothstep";
  int calls = 0;
  for (auto at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
    // The name has to stand alone: a letter, digit or underscore before it belongs to a longer
    // identifier, and in smoothstep_any the character after it is no bracket. The cast keeps
    // std::isalnum defined for bytes above 127.
    const bool word_start = at == 0 || !(std::isalnum(static_cast<unsigned char>(source[at - 1])) ||
                                         source[at - 1] == '_');
    auto next = at + name.size();
    while (next < source.size() && source[next] == ' ')
      ++next;
    calls += word_start && next < source.size() && source[next] == '(';
  }
  return calls;
}

TEST_F(GlassShaderGl, NoBuiltInSmoothstepInTheSources) {
  // The counter is tried on known text first, since one that finds nothing would pass the real
  // sources.
  EXPECT_EQ(builtin_smoothstep_calls("x = smoothstep (0.0, 1.0, t);"), 1) << "the check itself";
  EXPECT_EQ(builtin_smoothstep_calls("x = smoothstep_any(1.0, 0.0, t);"), 0);
  for (const auto which :
       {FragmentProgram::glass, FragmentProgram::downsample, FragmentProgram::kawase,
        FragmentProgram::reflection, FragmentProgram::mask})
    EXPECT_EQ(builtin_smoothstep_calls(ui::glass_shader::fragment_source(which)), 0)
        << static_cast<int>(which);
}

// ---------------------------------------------------------------------------------------------
// Shared functions against a C++ reference

float fract(float x) { return x - std::floor(x); }

// A value with the largest magnitude its float arithmetic went through before a fract.
struct Hashed {
  std::array<float, 2> value;
  float magnitude;
};

Hashed hash22(float px, float py) {
  float p3[3] = {fract(px * 0.1031f), fract(py * 0.1030f), fract(px * 0.0973f)};
  // The dot product of p3 with its rotated self plus 33.33. The components start below 1, so d
  // stays below 3 × 34.33 = 103, and the products further down stay below about 104 × 208 = 21632.
  const float d = p3[0] * (p3[1] + 33.33f) + p3[1] * (p3[2] + 33.33f) + p3[2] * (p3[0] + 33.33f);
  for (float &v : p3)
    v += d;
  const float a = (p3[0] + p3[1]) * p3[2];
  const float b = (p3[0] + p3[2]) * p3[1];
  // fract drops the whole part of a product but keeps its rounding error: near 10^4 neighbouring
  // floats are about 0.001 apart. Both channels are given the larger of the two magnitudes.
  return {{fract(a), fract(b)}, std::max(std::fabs(a), std::fabs(b))};
}

float rounded_box(float px, float py, float hx, float hy, float r) {
  // The result is a signed distance, negative inside and positive outside, with hx and hy as half
  // the sides. For the centre of a 6 × 4 box with radius 1.5, qx = -1.5 and qy = -0.5, so it is
  // -0.5 - 1.5 = -2, the way to the nearest side.
  const float qx = std::fabs(px) - hx + r;
  const float qy = std::fabs(py) - hy + r;
  return std::min(std::max(qx, qy), 0.0f) + std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) - r;
}

float smoothstep_any(float a, float b, float x) {
  // When a is above b both differences change sign, so t still runs from 0 at a to 1 at b. Equal
  // edges would divide by zero; the callers here pass distinct ones.
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

struct Noise {
  float value;
  float magnitude;
};

Noise value_noise(float px, float py) {
  const float ix = std::floor(px), iy = std::floor(py);
  const float fx = fract(px), fy = fract(py);
  const float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
  const Hashed corners[] = {hash22(ix, iy), hash22(ix + 1, iy), hash22(ix, iy + 1),
                            hash22(ix + 1, iy + 1)};
  // The result is a weighted mean of the four corners, so the corner with the largest magnitude
  // sets the tolerance for all of it.
  float magnitude = 0;
  for (const Hashed &h : corners)
    magnitude = std::max(magnitude, h.magnitude);
  const float a = corners[0].value[0], b = corners[1].value[0];
  const float c = corners[2].value[0], d = corners[3].value[0];
  const float top = a + (b - a) * ux, bottom = c + (d - c) * ux;
  return {top + (bottom - top) * uy, magnitude};
}

TEST_F(GlassShaderGl, SharedFunctionsMatchTheReference) {
  // main is appended to the shared source, so the GLSL functions themselves are run. A pixel holds
  // four values, hence three passes chosen by `which`.
  const GLuint prog = program_from(ui::glass_shader::shared_functions_source() + R"(
uniform int which;
layout(location = 0) out vec4 out_color;
void main() {
  vec2 p = gl_FragCoord.xy;
  if (which == 0)
    out_color = vec4(rounded_box(p - vec2(4.0), vec2(3.0, 2.0), 1.5),
                     rounded_box(p * 1.7 - 5.0, vec2(1.0, 3.0), 0.0),
                     smoothstep_any(0.8, 0.2, p.x * 0.1), smoothstep_any(1.0, 7.0, p.y));
  else if (which == 1)
    out_color = vec4(hash22(p), hash22(p * 3.0 + 11.0));
  else
    out_color = vec4(value_noise(p * 0.37), value_noise(p * 1.9 + 4.0), luma(vec3(p / 8.0, 0.5)), 0.0);
}
)");
  ASSERT_NE(prog, 0u);
  const Target out = target(kSize, kSize, GL_RGBA32F);
  // Reference values, each with the largest magnitude taken before a fract: a hash keeps only
  // the float rounding of a product near 10^4, and the GPU fuses multiply-adds, so its result
  // may differ by a few units in the last place of that product. A wrong constant moves it by
  // far more.
  struct Want {
    std::array<float, 4> value;
    std::array<float, 4> magnitude;
  };
  // Mirrors the branches of main above term by term, so a change to one needs the same change
  // here. The first set leaves its magnitudes at 0 and is held to 1e-5.
  const auto reference = [](int which, float x, float y) -> Want {
    if (which == 0)
      return {{rounded_box(x - 4, y - 4, 3, 2, 1.5f),
               rounded_box(x * 1.7f - 5, y * 1.7f - 5, 1, 3, 0),
               smoothstep_any(0.8f, 0.2f, x * 0.1f), smoothstep_any(1, 7, y)},
              {}};
    if (which == 1) {
      const Hashed a = hash22(x, y);
      const Hashed b = hash22(x * 3 + 11, y * 3 + 11);
      return {{a.value[0], a.value[1], b.value[0], b.value[1]},
              {a.magnitude, a.magnitude, b.magnitude, b.magnitude}};
    }
    const Noise a = value_noise(x * 0.37f, y * 0.37f);
    const Noise b = value_noise(x * 1.9f + 4, y * 1.9f + 4);
    return {{a.value, b.value, x / 8 * 0.2126f + y / 8 * 0.7152f + 0.5f * 0.0722f, 0},
            {a.magnitude, b.magnitude, 0, 0}};
  };
  for (int which = 0; which < 3; ++which) {
    // glUniform1i works on the current program, and draw ends with none in use, so it is made
    // current again in each round. The program keeps the value until draw uses it.
    glUseProgram(prog);
    glUniform1i(glGetUniformLocation(prog, "which"), which);
    draw(prog, out, false);
    const auto px = read32f(out);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        // gl_FragCoord lies at the centre of a pixel, so pixel 0 stands for 0.5. The tolerance
        // below grows with the product: at 10^4 it is about 0.006.
        const Want want = reference(which, x + 0.5f, y + 0.5f);
        for (int c = 0; c < 4; ++c)
          EXPECT_NEAR(px[(static_cast<std::size_t>(y) * kSize + x) * 4 + c], want.value[c],
                      1e-5f + 6e-7f * want.magnitude[c])
              << "function set " << which << " at " << x << "," << y << " channel " << c;
      }
  }
  // The falling edge the glass relies on.
  const auto px = [&] {
    glUseProgram(prog);
    glUniform1i(glGetUniformLocation(prog, "which"), 0);
    draw(prog, out, false);
    return read32f(out);
  }();
  // Pixel 3 of row 0 has p.x = 3.5, so x = 0.35; t = -0.45 / -0.6 = 0.75, and 0.75² × 1.5 =
  // 0.84375.
  EXPECT_FLOAT_EQ(px[3 * 4 + 2], 0.84375f) << "smoothstep_any(0.8, 0.2, 0.35)";
}

// ---------------------------------------------------------------------------------------------
// Blur passes

TEST_F(GlassShaderGl, ConstantSurvivesDownsampleAndEachKawasePassTakesTwoPercent) {
  const std::array<std::uint8_t, 4> c = {200, 120, 60, 255};
  const Target source = filled(2 * kSize, 2 * kSize, c);
  // Float levels, so that the weights show without 8-bit rounding between passes.
  Target ping = target(kSize, kSize, GL_RGBA32F);
  Target pong = target(kSize, kSize, GL_RGBA32F);
  const GLuint downsample = program(FragmentProgram::downsample);
  const GLuint kawase = program(FragmentProgram::kawase);
  ASSERT_NE(downsample * kawase, 0u);

  const auto expect_level = [&](const Target &level, float factor, const char *what) {
    const auto px = read32f(level);
    // Looks at (0, 7), (3, 4) and (7, 0): two corners, where the clamped border comes in, and one
    // pixel inside. Alpha is scaled like the colours.
    for (int x : {0, 3, 7})
      for (int ch = 0; ch < 4; ++ch)
        EXPECT_NEAR(px[(static_cast<std::size_t>(7 - x) * kSize + x) * 4 + ch],
                    c[ch] / 255.0f * factor, 1e-5f)
            << what << " channel " << ch;
  };
  bind(0, source);
  draw(downsample, ping, false);
  expect_level(ping, 1.0f, "downsample");
  // 0.98 to the powers 1, 2 and 3, as the loss adds up from pass to pass. The swap makes the last
  // output the next source; a pass must not sample the texture it draws into, so two targets take
  // turns.
  for (const float factor : {0.98f, 0.9604f, 0.941192f}) {
    bind(0, ping);
    draw(kawase, pong, false);
    std::swap(ping, pong);
    expect_level(ping, factor, "kawase");
  }
}

TEST_F(GlassShaderGl, ReflectionOfAFlatWhiteIsAFaintCopy) {
  const Target source = filled(2 * kSize, 2 * kSize, {255, 255, 255, 255});
  const Target out = target(kSize, kSize);
  bind(0, source);
  draw(program(FragmentProgram::reflection), out, false);
  // No highs, no gradient: only the bright share, 10 % of the colour, at alpha 1.
  const auto px = at(read8(out), 4, 4);
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(px[ch], 25.5, 0.5) << ch;
  EXPECT_EQ(px[3], 255);
}

// ---------------------------------------------------------------------------------------------
// Mask and glass

LiquidGlassUniform uniform_for(float x, float y, float w, float h, float radius) {
  // The rectangle is in target pixels, there is no pointer, and the light has unit length. What is
  // not set stays 0, among it the profile values for reduced transparency and valid history, so a
  // test switches on just what it is about.
  LiquidGlassUniform u{};
  const float values[][4] = {{x, y, w, h}};
  std::copy(values[0], values[0] + 4, u.rect);
  u.screen_size[0] = kSize;
  u.screen_size[1] = kSize;
  u.radius = radius;
  u.blur = 4.0f;
  u.warp = 13.0f;
  u.chromatic = 1.55f;
  const float highlight[4] = {1, 1, 1, 0.5f};
  std::copy(highlight, highlight + 4, u.edge_highlight);
  u.interaction[0] = u.interaction[1] = -10000.0f;
  u.light[0] = -0.505f;
  u.light[1] = -0.863f;
  const float quality[4] = {1.0f, 1.0f, 1.0f, 0.0f};
  std::copy(quality, quality + 4, u.quality);
  const float material[4] = {1.5168f, 0.91f, 1.05f, 1.0f};
  std::copy(material, material + 4, u.material);
  u.profile[0] = 0.68f;
  const float optics[4] = {0.2f, 0.78f, 0.75f, 0.5f};
  std::copy(optics, optics + 4, u.optics);
  return u;
}

TEST_F(GlassShaderGl, MaskCoversInsideDiscardsOutsideAndCapsTheRadius) {
  const GLuint mask = program(FragmentProgram::mask);
  ASSERT_NE(mask, 0u);
  const Target out = target(kSize, kSize);
  // Whole bytes over 255, so the clear stores exactly 10, 20, 30 and 40; a pixel that still has
  // them was discarded, not drawn.
  const std::array<float, 4> sentinel = {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f};
  // Deep inside: a 2 px anti-aliasing width around a 6 px square still leaves full cover.
  auto u = uniform_for(1, 1, 6, 6, 0);
  u.optics[3] = 100.0f / 255.0f; // an id byte that rounds one way only
  clear(out, sentinel);
  draw(mask, out, false, &u); // no blending: a written zero would show
  EXPECT_EQ(at(read8(out), 3, 3), (std::array<int, 4>{255, 191, 100, 255})) << "(1, depth, id, 1)";

  u = uniform_for(2, 2, 4, 4, 0);
  clear(out, sentinel);
  draw(mask, out, false, &u);
  const auto px = read8(out);
  EXPECT_EQ(at(px, 0, 0), (std::array<int, 4>{10, 20, 30, 40})) << "far outside: discarded";
  // The square starts at x = 2 and this pixel's centre is at 1.5, half a pixel outside, so it gets
  // less than half cover. The centre of (0, 0) is 2.1 pixels from the corner.
  const auto rim = at(px, 1, 4);
  EXPECT_GT(rim[3], 0) << "just outside, within the anti-aliasing: kept";
  EXPECT_LT(rim[3], 128);

  // A radius beyond half the short side draws the capsule of exactly half the short side.
  const auto capsule = [&](float radius) {
    auto c = uniform_for(0, 2, 8, 4, radius);
    clear(out, sentinel);
    draw(mask, out, false, &c);
    return read8(out);
  };
  // The short side is 4, so 50 is capped to 2 and must give the same bytes. Radius 0 has to
  // differ, or the equality would prove nothing. The centre of (0, 2) is √(1.5² + 1.5²) = 2.12
  // from the middle of the rounding, just past the radius.
  const auto half_side = capsule(2.0f);
  EXPECT_EQ(capsule(50.0f), half_side);
  EXPECT_NE(capsule(0.0f), half_side);
  EXPECT_LT(at(half_side, 0, 2)[3], at(half_side, 3, 2)[3]) << "the ends are round";
}

class GlassProgram : public GlassShaderGl {
protected:
  void SetUp() override {
    GlassShaderGl::SetUp();
    // A failed ASSERT in the base SetUp returns to here and does not end this function, so without
    // this line GL could be called with no context.
    if (HasFatalFailure()) return;
    glass_ = program(FragmentProgram::glass);
    mask_ = program(FragmentProgram::mask);
    // A scene with detail in both directions, and glass all over the mask.
    std::vector<std::uint8_t> scene;
    // Red and green rise to 210 and 175, and the blue checkerboard changes at every pixel, so
    // sampling a shifted place in either direction changes the colour.
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        scene.insert(scene.end(),
                     {static_cast<std::uint8_t>(30 * x), static_cast<std::uint8_t>(25 * y),
                      static_cast<std::uint8_t>(((x + y) % 2) * 200), 255});
    const Target backdrop = target(kSize, kSize, GL_RGBA8, scene);
    // The levels have the sides that rounding up gives for 8 pixels: 4, 2 and 1. They are flat, so
    // the detail comes from the backdrop.
    const Target half = filled(kSize / 2, kSize / 2, {90, 80, 100, 255});
    const Target quarter = filled(2, 2, {100, 90, 100, 255});
    const Target eighth = filled(1, 1, {105, 95, 100, 255});
    const Target reflection = filled(kSize / 2, kSize / 2, {0, 0, 0, 255});
    const Target layer_mask = filled(kSize, kSize, {255, 191, 128, 255});
    bind(ui::glass_shader::kScreenUnit, backdrop);
    bind(ui::glass_shader::kHalfBlurUnit, half);
    bind(ui::glass_shader::kQuarterBlurUnit, quarter);
    bind(ui::glass_shader::kEighthBlurUnit, eighth);
    bind(ui::glass_shader::kReflectionUnit, reflection);
    bind(ui::glass_shader::kLayerMaskUnit, layer_mask);
    bind(ui::glass_shader::kHistoryUnit, half);
    out_ = target(kSize, kSize);
  }

  std::vector<std::uint8_t> render(const LiquidGlassUniform &u, GLuint prog = 0) {
    // Over transparent black the premultiplied blend leaves the program's own output, so the alpha
    // read back is the shader's. The pixels are returned as a copy, which a later render into out_
    // does not change.
    clear(out_, {0, 0, 0, 0});
    draw(prog == 0 ? glass_ : prog, out_, true, &u);
    return read8(out_);
  }

  GLuint glass_ = 0;
  GLuint mask_ = 0;
  Target out_;
};

TEST_F(GlassProgram, WithoutALensAlphaIsMaskTimesOpacity) {
  for (const float opacity : {0.91f, 0.4f}) {
    auto u = uniform_for(0, 0, kSize, kSize, 2);
    u.material[3] = 0.0f; // no lens
    u.material[1] = opacity;
    u.quality[2] = 0.1f; // a low density keeps the rim off the centre of 8 px
    const auto px = render(u);
    // 0.91 × 255 = 232 and 0.4 × 255 = 102, give or take 1. The four middle pixels are used
    // because the mask is full there and the rim does not reach them.
    for (const auto &[x, y] : {std::pair{3, 3}, std::pair{4, 3}, std::pair{3, 4}, std::pair{4, 4}})
      EXPECT_NEAR(at(px, x, y)[3], opacity * 255.0f, 1.0) << opacity << " at " << x << "," << y;
    EXPECT_EQ(at(px, 0, 0)[3] < at(px, 3, 3)[3], true) << "the rounded corner covers less";
  }
}

TEST_F(GlassProgram, ReducedTransparencyIsNearlyOpaque) {
  auto u = uniform_for(1, 1, 6, 6, 2);
  u.profile[1] = 1.0f;
  const auto glass = render(u);
  // The same record through the mask program gives the cover of each pixel as a yardstick: where
  // it is 255 the glass needs at least 0.985 × 255 - 1 = 250.2, so 251. Towards the edge the bound
  // falls with the mask.
  const auto coverage = render(u, mask_);
  int covered = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const int mask = at(coverage, x, y)[3];
      EXPECT_GE(at(glass, x, y)[3], 0.985 * mask - 1.0) << x << "," << y;
      covered += mask == 255;
    }
  // With an empty mask every bound above would be -1 and the loop would prove nothing.
  EXPECT_GT(covered, 4);
}

TEST_F(GlassProgram, AnAbsentPointerIsAFarPointer) {
  const auto absent = uniform_for(0, 0, kSize, kSize, 3);
  auto far = absent;
  // Hover is on here, yet the bytes must equal those without a pointer, so the pointer's light has
  // to fade to nothing with distance. The near pointer then shows that it has an effect at all.
  far.interaction[0] = far.interaction[1] = 5000.0f;
  far.light[3] = 1.0f; // a pointer is there: hover
  auto near = far;
  near.interaction[0] = near.interaction[1] = 2.0f;
  const auto absent_px = render(absent);
  EXPECT_EQ(render(far), absent_px);
  EXPECT_NE(render(near), absent_px) << "a pointer on the glass lights it";
}

// ---------------------------------------------------------------------------------------------
// Live glass through the toolkit's renderer

TEST(LiveGlassCallback, EachGlassBreaksThePassAndPaintsNothingYet) {
  using namespace ui::toolkit;
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(64, 48));
  ASSERT_TRUE(window);
  // live_backdrop_shape may return no shape; with the renderer marked as ready both calls must
  // give one, which the count of `shapes` confirms.
  ui::glass_shader::set_renderer_ready_for_testing(true);
  Context ctx;
  bool with_glass = true;
  int shapes = 0;
  const auto scene = [&](Context &c) {
    Painter painter = c.layer_painter(LayerId::background());
    painter.rect_filled(c.screen_rect(), {}, Color32::from_rgb(30, 90, 160));
    if (with_glass) {
      // The two glasses overlap between (20, 10) and (30, 20), and the red square painted last
      // lies within the second one. Each glass must break the pass for itself.
      for (const Rect rect : {Rect{{4, 4}, {30, 20}}, Rect{{20, 10}, {60, 40}}}) {
        auto shape = ui::glass_shader::live_backdrop_shape(
            painter, rect, CornerRadius::same(std::uint8_t{6}), ui::materials::GlassLayer::Bubble,
            ui::materials::GlassMaterialSpec::for_layer(ui::materials::GlassLayer::Bubble),
            c.input().time, 0.0f, 0.0f, kTransparent);
        if (!shape) continue;
        painter.add(std::move(*shape));
        ++shapes;
      }
    }
    painter.rect_filled(Rect{{40, 30}, {48, 38}}, {}, Color32::from_rgb(250, 10, 10));
  };
  run_pass(*window, ctx, scene);
  EXPECT_EQ(shapes, 2);
  const RenderCounters counters = window->renderer().counters();
  EXPECT_EQ(counters.breaks, 2u) << "one before_paint per glass";
  EXPECT_EQ(counters.callback_paints, 2u);
  const RgbaImage glass_frame = window->renderer().read_frame();
  EXPECT_EQ(glass_frame.at(44, 34), (std::array<std::uint8_t, 4>{250, 10, 10, 255}))
      << "a mesh after the glass draws right";

  with_glass = false;
  run_pass(*window, ctx, scene);
  // The counters run on from pass to pass, so still 2 means that the pass without glass added no
  // break.
  EXPECT_EQ(window->renderer().counters().breaks, 2u);
  EXPECT_EQ(window->renderer().read_frame().pixels, glass_frame.pixels)
      << "without the renderer record the glass draws nothing";
}

} // namespace
