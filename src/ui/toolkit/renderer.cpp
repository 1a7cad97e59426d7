/*
 * Draws one frame of ImGui draw lists into a texture of its own with a single mesh program, and
 * hands control to paint callbacks at their places between the meshes. Textures are uploaded and
 * callbacks queued first. render then prepares the callbacks, clears the frame, walks the commands
 * in order and empties the queue, and present or read_frame takes the finished frame. State holds
 * what these steps share: GL objects, textures by id, and the list of things drawn so far, from
 * which content keys are made. Groups of composited meshes are kept as textures from one frame to
 * the next, under a key of their content.
 */
#include "ui/toolkit/renderer.hpp"

#include "ui/toolkit/composited_meshes.hpp"

#include <epoxy/gl.h>
#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ui::toolkit {
namespace {

// ---------------------------------------------------------------------------------------------
// Programs

constexpr const char *kVertexBody = R"(
uniform mat4 u_projection;
in vec2 a_position;
in vec2 a_uv;
in vec4 a_color;
out vec2 v_uv;
out vec4 v_color;
void main() {
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = u_projection * vec4(a_position, 0.0, 1.0);
}
)";

// The product is written out without multiplying by alpha, so the vertex colour and the texel are
// both taken as premultiplied, to match the GL_ONE, GL_ONE_MINUS_SRC_ALPHA blending set in
// reset_state.
constexpr const char *kFragmentBody = R"(
uniform sampler2D u_texture;
in vec2 v_uv;
in vec4 v_color;
out vec4 o_color;
void main() {
  o_color = v_color * texture(u_texture, v_uv);
}
)";

// Fixed locations, bound before the program is linked, so both vertex arrays (the lists' and the
// composites') can be set up without asking the program.
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kUvAttribute = 1;
constexpr GLuint kColorAttribute = 2;

// The info log of a shader or program, through the matching pair of GL getters.
template <class GetParameter, class GetLog>
std::string info_log(GLuint object, GetParameter get_parameter, GetLog get_log) {
  // The reported length counts the closing zero, so the string keeps that zero as its last
  // character. With no log the length is 0; the string still gets one byte, and the getter, told a
  // size of 0, writes nothing.
  GLint length = 0;
  get_parameter(object, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  get_log(object, length, nullptr, log.data());
  return log;
}

// On success the caller owns the shader and has to delete it; on failure it is deleted here, after
// its log has been read.
std::expected<GLuint, std::string> compile(GLenum kind, const std::string &source) {
  const GLuint shader = glCreateShader(kind);
  const char *text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  const std::string log = info_log(shader, glGetShaderiv, glGetShaderInfoLog);
  glDeleteShader(shader);
  return std::unexpected("shader compile failed: " + log);
}

// Compiles the one pair of shader bodies under the version line of the GL path. Each failure
// deletes what was made before it, so the caller gets either a program it owns or an error text
// and nothing to free.
std::expected<GLuint, std::string> link_mesh_program(GlPath path) {
  const std::string version = path == GlPath::core33 ? "#version 330 core\n" : "#version 130\n";
  auto vs = compile(GL_VERTEX_SHADER, version + kVertexBody);
  if (!vs) return std::unexpected(vs.error());
  auto fs = compile(GL_FRAGMENT_SHADER, version + kFragmentBody);
  if (!fs) {
    // The vertex shader already exists at this point and no program holds it yet.
    glDeleteShader(*vs);
    return std::unexpected(fs.error());
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, *vs);
  glAttachShader(program, *fs);
  // Locations bound by name take effect at the next link, so these calls have to come before
  // glLinkProgram. GLSL 1.30 has no layout qualifiers for them in the shader text.
  glBindAttribLocation(program, kPositionAttribute, "a_position");
  glBindAttribLocation(program, kUvAttribute, "a_uv");
  glBindAttribLocation(program, kColorAttribute, "a_color");
  glBindFragDataLocation(program, 0, "o_color");
  glLinkProgram(program);
  // Detached first, the shaders are freed by the deletes at once instead of living as long as the
  // program. This runs whether or not the link worked; the program's log does not need them.
  glDetachShader(program, *vs);
  glDetachShader(program, *fs);
  glDeleteShader(*vs);
  glDeleteShader(*fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == GL_TRUE) return program;
  const std::string log = info_log(program, glGetProgramiv, glGetProgramInfoLog);
  glDeleteProgram(program);
  return std::unexpected("program link failed: " + log);
}

// Rounds to nearest with halves away from zero; negative results become 0.
int round_pixel(float v) {
  // The negated test also sends NaN to 0. Huge values stop at 1000000000, which an int holds,
  // because casting a float beyond int's range is undefined. For example 2.5 gives 3, -0.7 gives 0
  // and 5e12 gives 1000000000.
  const float r = std::round(v);
  if (!(r > 0)) return 0;
  if (r > 1e9f) return 1000000000;
  return static_cast<int>(r);
}

// Points the vertex attributes at the buffer from vertex `first` on. Draw lists with more vertices
// than 16-bit indices reach start their later commands at a vertex offset; pointing the attributes
// there works on every GL version, base-vertex draws would need 3.2.
void point_attributes(std::size_t first) {
  // The pointers are stored in the vertex array bound now and refer to the buffer bound to
  // GL_ARRAY_BUFFER now, so both must be the intended ones before the call. The colour is four
  // bytes normalised to 0..1.
  constexpr auto stride = static_cast<GLsizei>(sizeof(ImDrawVert));
  const std::size_t base = first * sizeof(ImDrawVert);
  glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void *>(base + offsetof(ImDrawVert, pos)));
  glVertexAttribPointer(kUvAttribute, 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void *>(base + offsetof(ImDrawVert, uv)));
  glVertexAttribPointer(kColorAttribute, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        reinterpret_cast<const void *>(base + offsetof(ImDrawVert, col)));
}

// The marker that tells our callbacks apart from other draw callbacks. Only its address is used;
// a renderer that does not know it calls it and gets nothing drawn.
void paint_callback_marker(const ImDrawList *, const ImDrawCmd *) {}

// A texture as the renderer knows it: its GL name, its present size and how its pixels are to be
// treated on update. The generation goes into content keys, so the same id with new pixels gives
// another key.
struct Texture {
  GLuint name = 0;
  int width = 0;
  int height = 0;
  std::uint64_t generation = 0; // counts updates of its pixels
  bool premultiply = false;     // its pixels come straight and are premultiplied here
};

// The rectangles are half-open: ones that merely touch do not overlap. With a covering x 0 to 10
// and b starting at x 10, the test 10 < 0 + 10 fails.
bool overlaps(const PixelRect &a, const PixelRect &b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Rectangles that do not meet give a width or height of 0, not a negative one.
PixelRect intersection(const PixelRect &a, const PixelRect &b) {
  const int x0 = std::max(a.x, b.x);
  const int y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width);
  const int y1 = std::min(a.y + a.height, b.y + b.height);
  return PixelRect{x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

// Something drawn into the frame, for content keys. A mesh's key and bounds are worked out only
// when a callback asks, so frames without such callbacks pay nothing for them.
struct DrawnItem {
  // Both pointers lead into the ImGui draw data being rendered, so an item is good only during
  // that render; the list of items is emptied at its end. They stay null for composited groups and
  // callbacks, which arrive already resolved.
  const ImDrawList *list = nullptr;
  const ImDrawCmd *cmd = nullptr;
  PixelRect scissor;
  std::uint64_t texture = 0;
  std::uint64_t texture_generation = 0;
  // Set once bounds and key are final. A resolved item without a key makes content_key give up
  // wherever its bounds meet the area asked about.
  bool resolved = false;
  PixelRect bounds;
  std::optional<std::uint64_t> key;
};

// A queued callback with its rectangle in points. The shared pointer keeps the callback alive
// until render has drawn it, even if the caller lets go of it earlier.
struct PendingCallback {
  Rect rect;
  std::shared_ptr<PaintCallback> callback;
};

// A composited group's texture, kept while consecutive frames draw the same group.
struct CompositeEntry {
  GLuint texture = 0;
  GLuint framebuffer = 0;
  PixelRect bounds; // where it lies in the frame
  // The value of the frame counter when the group was last drawn; drop_unused_composites frees
  // entries whose value is not the current one.
  std::uint64_t frame = 0;
};

// Groups kept at once, and the pixels they may hold together in frames' worth (each group lies
// within the frame): past either, a group is drawn straight into the frame.
constexpr std::size_t kMaxComposites = 64;
// For a frame of 1000 by 500 pixels the groups may hold 3 * 500000 = 1500000 pixels together.
constexpr long long kMaxCompositeFrames = 3;

// Group meshes are arrays of Vertex while the attributes are laid out for ImDrawVert. Both go
// through the same point_attributes, so the two layouts have to agree in size and in every offset.
static_assert(sizeof(Vertex) == sizeof(ImDrawVert) &&
              offsetof(Vertex, pos) == offsetof(ImDrawVert, pos) &&
              offsetof(Vertex, uv) == offsetof(ImDrawVert, uv) &&
              offsetof(Vertex, color) == offsetof(ImDrawVert, col));

// Multiplies colour by alpha, rounded to nearest: 200 at alpha 128 gives (25600 + 127) / 255 =
// 100. Alpha 255 leaves the colour as it is, and alpha 0 clears it. Doing it twice to the same
// pixels would darken them, so callers work on a fresh copy.
void premultiply(std::vector<std::uint8_t> &px) {
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    for (int c = 0; c < 3; ++c)
      px[i + c] = static_cast<std::uint8_t>((px[i + c] * a + 127) / 255);
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// State

struct Renderer::State final : FrameTarget {
  GlPath path = GlPath::core33;
  bool software = false;
  GLuint program = 0;
  GLint projection_location = -1;
  GLint texture_location = -1;
  GLuint vao = 0;
  GLuint vbo = 0;
  GLuint ebo = 0;
  GLuint frame_fbo = 0;
  GLuint frame_texture = 0;
  int frame_width = 0;
  int frame_height = 0;
  std::unordered_map<TextureId, Texture> textures;
  // Freed while another window's context may be current: deleted in the next render, in ours.
  std::vector<GLuint> doomed;
  // Ids start at 1, which leaves 0 to mean no texture. They count up and are not handed out again
  // after a free; a reused id with generation 0 would match the content key of the texture that
  // had it before.
  TextureId next_texture = 1;
  std::vector<PendingCallback> callbacks; // this frame's, indexed by the draw command's data - 1
  RenderCounters counters;
  // Survives from frame to frame, unlike the callbacks: what prepare stores here is there for
  // paint and for later frames.
  CallbackResources resources;
  std::array<float, 16> projection{};
  std::vector<DrawnItem> drawn;                                 // this frame's, in drawing order
  std::unordered_map<std::uint64_t, CompositeEntry> composites; // by content key
  GLuint composite_vao = 0; // its own buffers: a group drawn mid-list keeps the list's
  GLuint composite_vbo = 0;
  GLuint composite_ebo = 0;
  std::uint64_t frame_seed = 0; // the frame's size and clear colour
  Vec2 origin;
  float ppp = 1.0f;

  unsigned texture() const override { return frame_texture; }
  unsigned framebuffer() const override { return frame_fbo; }
  int width() const override { return frame_width; }
  int height() const override { return frame_height; }
  // Both the frame and its copies are y-down, so coordinates pass through without a flip. The
  // target is left bound to the active texture unit; render sets the mesh state again after
  // before_paint.
  void copy_to_texture(unsigned target, int x, int y, int dst_x, int dst_y, int w, int h) override {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_fbo);
    glBindTexture(GL_TEXTURE_2D, target);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, dst_x, dst_y, x, y, w, h);
    ++counters.copies;
  }

  // Folds the keys of the items that reach the area into the frame's seed, in drawing order.
  // During before_paint the list ends just below the asking callback, so the key covers exactly
  // what lies under it. Items elsewhere are skipped, so a change outside the area does not alter
  // the key. The first reaching item without a key ends the search.
  std::optional<std::uint64_t> content_key(PixelRect area) override {
    std::uint64_t h = frame_seed;
    for (DrawnItem &item : drawn) {
      if (!item.resolved) resolve(item);
      if (!overlaps(item.bounds, area)) continue;
      if (!item.key) return std::nullopt;
      h = mix_key(h, *item.key);
    }
    return h;
  }

  // A mesh's key: its texture and that texture's pixels, its scissor, and the vertices and
  // indices it draws; its bounds are those vertices' box within the scissor.
  void resolve(DrawnItem &item) const {
    // Marked before the early return below: a command without indices keeps empty bounds at the
    // corner of the frame and has no key. Such bounds overlap no area that lies within the frame,
    // so the missing key does no harm.
    item.resolved = true;
    const ImDrawCmd &cmd = *item.cmd;
    const ImDrawList &list = *item.list;
    const ImDrawIdx *indices = list.IdxBuffer.Data + cmd.IdxOffset;
    if (cmd.ElemCount == 0) return;
    // Only the stretch of vertices that the indices span is read. Indices 100, 101 and 102 give lo
    // 100 and hi 102, so three vertices are boxed and hashed, however large the list's buffer is.
    unsigned lo = indices[0];
    unsigned hi = indices[0];
    for (unsigned n = 1; n < cmd.ElemCount; ++n) {
      lo = std::min<unsigned>(lo, indices[n]);
      hi = std::max<unsigned>(hi, indices[n]);
    }
    // Indices count from the command's vertex offset, so that offset is added before lo.
    const ImDrawVert *first = list.VtxBuffer.Data + cmd.VtxOffset + lo;
    const std::size_t count = hi - lo + 1;
    float x0 = first->pos.x, y0 = first->pos.y, x1 = x0, y1 = y0;
    for (std::size_t n = 1; n < count; ++n) {
      x0 = std::min(x0, first[n].pos.x);
      y0 = std::min(y0, first[n].pos.y);
      x1 = std::max(x1, first[n].pos.x);
      y1 = std::max(y1, first[n].pos.y);
    }
    const auto px = [this](float v, float o) { return (v - o) * ppp; };
    // Widened by a pixel on each side beyond the rounding outward, so that edge pixels are not
    // missed. With a scale of 2 and the origin at 0, x from 10.3 to 15.2 becomes 20.6 to 30.4 in
    // pixels, then 19 to 32.
    const int left = static_cast<int>(std::floor(px(x0, origin.x))) - 1;
    const int top = static_cast<int>(std::floor(px(y0, origin.y))) - 1;
    const int right = static_cast<int>(std::ceil(px(x1, origin.x))) + 1;
    const int bottom = static_cast<int>(std::ceil(px(y1, origin.y))) + 1;
    item.bounds = intersection(PixelRect{left, top, right - left, bottom - top}, item.scissor);
    // The generation is the one noted when the mesh was drawn. The scissor is part of the key
    // because the same triangles under another clip leave other pixels.
    std::uint64_t h = mix_key(item.texture, item.texture_generation);
    h = mix_bytes(h, &item.scissor, sizeof item.scissor);
    h = mix_key(h, lo);
    h = mix_bytes(h, indices, cmd.ElemCount * sizeof(ImDrawIdx));
    item.key = mix_bytes(h, first, count * sizeof(ImDrawVert));
  }

  // Makes the frame's texture and framebuffer, or gives them new storage when the size changes.
  // The GL names stay the same over a resize while the contents are lost, which is fine as render
  // clears the frame afterwards. Sizes must be at least 1; render sees to that.
  void ensure_frame(int w, int h) {
    if (frame_fbo != 0 && w == frame_width && h == frame_height) return;
    if (frame_texture == 0) glGenTextures(1, &frame_texture);
    glBindTexture(GL_TEXTURE_2D, frame_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // One level only: without this limit a texture that has no smaller levels can count as
    // incomplete under a mipmapping filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (frame_fbo == 0) glGenFramebuffers(1, &frame_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame_texture, 0);
    frame_width = w;
    frame_height = h;
  }

  // The mesh program, its buffers and blending, as every mesh after a callback needs them.
  void reset_state() {
    // The state is set in full because a callback may have left anything behind. The scissor test
    // is switched on here but its rectangle is not set, so callers follow with glScissor. Where
    // the attributes point is not touched either; that lives in the vertex array and render keeps
    // track of it.
    glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo);
    glViewport(0, 0, frame_width, frame_height);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_SCISSOR_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glUseProgram(program);
    glUniformMatrix4fv(projection_location, 1, GL_FALSE, projection.data());
    glUniform1i(texture_location, 0);
    // Sampler objects belong to core GL from 3.3 on, so the other path does not call this. A
    // sampler left bound would override the filter and wrap modes of the mesh textures.
    if (path == GlPath::core33) {
      // Callbacks may leave samplers on any unit.
      for (GLuint unit = 0; unit < 8; ++unit)
        glBindSampler(unit, 0);
    }
    // Unit 0 is the one u_texture reads, so the later glBindTexture calls must land there.
    glActiveTexture(GL_TEXTURE0);
    // The vertex array comes before the element buffer, whose binding is stored in it; in the
    // other order the index buffer would be attached to whichever vertex array a callback left
    // bound.
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
  }

  // A key of a group's meshes as they would be drawn (their textures' pixels too) and their
  // bounds in the frame; none when no mesh draws.
  std::optional<std::pair<std::uint64_t, PixelRect>>
  composite_key(const CompositedMeshes &group) const {
    // Scale, origin and frame size all decide which pixels a vertex covers, so they go in with the
    // meshes. The scissor is left out on purpose of the group's own key: the kept texture holds
    // the whole group, and a changed clip can still reuse it.
    std::uint64_t h = mix_key(frame_seed, std::bit_cast<std::uint32_t>(ppp));
    h = mix_bytes(h, &origin, sizeof origin);
    // Starting from an inverted infinite box, fmin and fmax pass over NaN coordinates. If no
    // usable one turns up the box stays inverted, and the negated comparisons below reject it.
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    bool any = false;
    for (const MeshShape &m : group.meshes) {
      const auto found = textures.find(m.texture);
      // The same test as in draw_group_meshes, so the key speaks for exactly the meshes that get
      // drawn.
      if (!drawable(m) || found == textures.end()) continue;
      any = true;
      // update_texture raises the generation, so a group showing changed pixels misses its old
      // entry and is drawn again.
      h = mix_key(mix_key(h, m.texture), found->second.generation);
      h = mix_bytes(h, m.vertices.data(), m.vertices.size() * sizeof(Vertex));
      h = mix_bytes(h, m.indices.data(), m.indices.size() * sizeof(std::uint32_t));
      for (const Vertex &v : m.vertices) {
        x0 = std::fmin(x0, v.pos.x);
        y0 = std::fmin(y0, v.pos.y);
        x1 = std::fmax(x1, v.pos.x);
        y1 = std::fmax(y1, v.pos.y);
      }
    }
    if (!any || !(x0 <= x1) || !(y0 <= y1)) return std::nullopt;
    // Rounds outward, adds a pixel and then limits to the frame while still in float, so the cast
    // stays in range. In a frame 800 wide a left edge at -3.5 becomes -5 and then 0, and a right
    // edge at 799.2 becomes 801 and then 800.
    const auto px = [this](float v, float o, int limit, bool up) {
      const float p = (v - o) * ppp;
      const float edge = up ? std::ceil(p) + 1 : std::floor(p) - 1;
      return static_cast<int>(std::clamp(edge, 0.0f, static_cast<float>(limit)));
    };
    const int left = px(x0, origin.x, frame_width, false);
    const int top = px(y0, origin.y, frame_height, false);
    const int right = px(x1, origin.x, frame_width, true);
    const int bottom = px(y1, origin.y, frame_height, true);
    // A group wholly outside the frame ends up with both edges on the same limit, and so with
    // nothing to draw.
    if (right <= left || bottom <= top) return std::nullopt;
    const PixelRect bounds{left, top, right - left, bottom - top};
    return std::pair{mix_bytes(h, &bounds, sizeof bounds), bounds};
  }

  // Whole triangles within the mesh's vertices: anything else is skipped, not drawn wrong.
  static bool drawable(const MeshShape &m) {
    // An index past the vertices would make the GPU read outside the buffer, so one such index
    // drops the whole mesh. A count that is not a multiple of three is allowed; the draw cuts it
    // down.
    if (m.texture == 0 || m.vertices.empty() || m.indices.size() < 3) return false;
    return std::ranges::all_of(m.indices, [&](std::uint32_t i) { return i < m.vertices.size(); });
  }

  // Made at the first group drawn, so frames without groups cost nothing. The array buffer must be
  // bound before point_attributes, which records it, and the element buffer after the vertex
  // array, which stores it. Later calls return without binding anything, so callers bind what they
  // need themselves.
  void ensure_composite_buffers() {
    if (composite_vao != 0) return;
    glGenVertexArrays(1, &composite_vao);
    glGenBuffers(1, &composite_vbo);
    glGenBuffers(1, &composite_ebo);
    glBindVertexArray(composite_vao);
    glBindBuffer(GL_ARRAY_BUFFER, composite_vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, composite_ebo);
    glEnableVertexAttribArray(kPositionAttribute);
    glEnableVertexAttribArray(kUvAttribute);
    glEnableVertexAttribArray(kColorAttribute);
    point_attributes(0);
  }

  // The group's meshes with the mesh program, its blending and the projection given, into the
  // framebuffer bound.
  void draw_group_meshes(const CompositedMeshes &group, const std::array<float, 16> &matrix) {
    ensure_composite_buffers();
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program);
    glUniformMatrix4fv(projection_location, 1, GL_FALSE, matrix.data());
    glUniform1i(texture_location, 0);
    glActiveTexture(GL_TEXTURE0);
    // This brings the composites' index buffer along, but not GL_ARRAY_BUFFER, which is no part of
    // the vertex array and needs its own bind for the uploads.
    glBindVertexArray(composite_vao);
    glBindBuffer(GL_ARRAY_BUFFER, composite_vbo);
    for (const MeshShape &m : group.meshes) {
      const auto found = textures.find(m.texture);
      if (!drawable(m) || found == textures.end()) continue;
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.vertices.size() * sizeof(Vertex)),
                   m.vertices.data(), GL_STREAM_DRAW);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                   static_cast<GLsizeiptr>(m.indices.size() * sizeof(std::uint32_t)),
                   m.indices.data(), GL_STREAM_DRAW);
      glBindTexture(GL_TEXTURE_2D, found->second.name);
      // Leftover indices are dropped: 8 become 8 / 3 * 3 = 6, two triangles.
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m.indices.size() / 3 * 3), GL_UNSIGNED_INT,
                     nullptr);
      ++counters.draws;
    }
  }

  // A composited group at its place in the frame, within the scissor (set by the caller): from
  // its kept texture when an earlier frame drew the same group, else drawn into a new one first.
  // Returns its drawn item, for content keys.
  DrawnItem draw_composited(const CompositedMeshes &group, const PixelRect &scissor) {
    DrawnItem item;
    item.resolved = true;
    const auto keyed = composite_key(group);
    // Nothing of the group shows: the item goes back with empty bounds, so its missing key does
    // not spoil the keys of later callbacks.
    if (!keyed) return item;
    const auto [key, bounds] = *keyed;
    item.bounds = intersection(bounds, scissor);
    // The group's key names the whole texture; what reaches the frame depends on the clip as well,
    // so the item's key adds it.
    item.key = mix_bytes(key, &scissor, sizeof scissor);
    auto found = composites.find(key);
    if (found == composites.end()) {
      // Counts the new group along with those already held. Groups of the last frame that are not
      // drawn any more still count, since they are dropped only at the end of the frame; a group
      // that changes in each frame therefore takes its space twice for a while.
      long long kept = static_cast<long long>(bounds.width) * bounds.height;
      for (const auto &[other, entry] : composites)
        kept += static_cast<long long>(entry.bounds.width) * entry.bounds.height;
      if (composites.size() >= kMaxComposites ||
          kept > kMaxCompositeFrames * frame_width * frame_height) {
        // Past the limits the group is drawn layer by layer into the frame, where the caller's
        // scissor still applies. Nothing is stored, so the next frame tries again.
        draw_group_meshes(group, projection);
        ++counters.composite_renders;
        return item;
      }
      CompositeEntry entry;
      entry.bounds = bounds;
      glGenTextures(1, &entry.texture);
      glBindTexture(GL_TEXTURE_2D, entry.texture);
      // Half floats: the layers meet without rounding to 8 bits between them, so the frame
      // rounds once where the meshes drawn into it would round at every layer.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, bounds.width, bounds.height, 0, GL_RGBA, GL_FLOAT,
                   nullptr);
      // Put in pixel for pixel: nearest, one level.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glGenFramebuffers(1, &entry.framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, entry.framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, entry.texture, 0);
      // The texture has to hold the whole group, not the part inside the present clip, since later
      // frames may show more of it. The scissor would cut the clear as well as the meshes.
      glDisable(GL_SCISSOR_TEST);
      glViewport(0, 0, bounds.width, bounds.height);
      // Clear to transparent, so the frame shows through wherever the group draws nothing.
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      // Points to the texture's pixels: the frame's mapping shifted by the bounds' corner.
      const float sx = 2.0f * ppp / static_cast<float>(bounds.width);
      const float sy = 2.0f * ppp / static_cast<float>(bounds.height);
      const float tx = -(origin.x * ppp + static_cast<float>(bounds.x)) * 2.0f /
                           static_cast<float>(bounds.width) -
                       1.0f;
      const float ty = -(origin.y * ppp + static_cast<float>(bounds.y)) * 2.0f /
                           static_cast<float>(bounds.height) -
                       1.0f;
      draw_group_meshes(group, {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, -1, 0, tx, ty, 0, 1});
      ++counters.composite_renders;
      found = composites.emplace(key, entry).first;
      // Back to the frame's framebuffer, viewport and projection; the quad below relies on them.
      // When the group was found in the map, the mesh state is still in place and this is not
      // needed.
      reset_state();
      glScissor(scissor.x, scissor.y, scissor.width, scissor.height);
    } else {
      ++counters.composite_reuses;
    }
    // Stamped for new and found entries alike; without it the entry would be deleted at the end of
    // this frame.
    found->second.frame = counters.frames;

    // One quad over the bounds, texel for pixel, blended as the meshes were.
    const auto point = [this](int v, float o) { return o + static_cast<float>(v) / ppp; };
    const float l = point(bounds.x, origin.x), t = point(bounds.y, origin.y);
    const float r = point(bounds.x + bounds.width, origin.x);
    const float b = point(bounds.y + bounds.height, origin.y);
    // White leaves the texels as they are, since the shader multiplies by it.
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    const ImDrawVert quad[4] = {{{l, t}, {0, 0}, white},
                                {{r, t}, {1, 0}, white},
                                {{r, b}, {1, 1}, white},
                                {{l, b}, {0, 1}, white}};
    const std::uint32_t corners[6] = {0, 1, 2, 0, 2, 3};
    ensure_composite_buffers();
    glBindVertexArray(composite_vao);
    glBindBuffer(GL_ARRAY_BUFFER, composite_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof corners, corners, GL_STREAM_DRAW);
    glBindTexture(GL_TEXTURE_2D, found->second.texture);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    ++counters.draws;
    return item;
  }

  // Keeps the groups this frame drew.
  void drop_unused_composites() {
    // Called once all lists are drawn, while the context is current. A group that skips a single
    // frame loses its texture and is drawn anew when it returns.
    std::erase_if(composites, [this](const auto &entry) {
      if (entry.second.frame == counters.frames) return false;
      glDeleteFramebuffers(1, &entry.second.framebuffer);
      glDeleteTextures(1, &entry.second.texture);
      return true;
    });
  }

  // Deletes every GL object held, so the renderer's context must be current. Callback resources
  // are dropped here too, while GL calls in their destructors still reach that context. The names
  // are zeroed and the maps emptied, so a second call would find nothing to delete.
  void release() {
    for (auto &[key, entry] : composites) {
      glDeleteFramebuffers(1, &entry.framebuffer);
      glDeleteTextures(1, &entry.texture);
    }
    composites.clear();
    if (composite_vbo != 0) glDeleteBuffers(1, &composite_vbo);
    if (composite_ebo != 0) glDeleteBuffers(1, &composite_ebo);
    if (composite_vao != 0) glDeleteVertexArrays(1, &composite_vao);
    composite_vao = composite_vbo = composite_ebo = 0;
    resources.clear();
    callbacks.clear();
    for (auto &[id, t] : textures)
      glDeleteTextures(1, &t.name);
    textures.clear();
    if (!doomed.empty()) glDeleteTextures(static_cast<GLsizei>(doomed.size()), doomed.data());
    doomed.clear();
    if (frame_fbo != 0) glDeleteFramebuffers(1, &frame_fbo);
    if (frame_texture != 0) glDeleteTextures(1, &frame_texture);
    if (vbo != 0) glDeleteBuffers(1, &vbo);
    if (ebo != 0) glDeleteBuffers(1, &ebo);
    if (vao != 0) glDeleteVertexArrays(1, &vao);
    if (program != 0) glDeleteProgram(program);
    frame_fbo = frame_texture = vbo = ebo = vao = program = 0;
  }
};

// Creates no GL objects; create does that and fills in the state.
Renderer::Renderer() : state_(std::make_unique<State>()) {}

Renderer::~Renderer() { state_->release(); }

std::expected<std::unique_ptr<Renderer>, std::string> Renderer::create(GlPath path) {
  // The version comes as major * 10 + minor, so 33 stands for 3.3, and the message splits it again
  // with / 10 and % 10. It is checked before anything is created.
  const int version = epoxy_gl_version();
  const int needed = path == GlPath::core33 ? 33 : 30;
  if (version < needed) {
    char text[96];
    std::snprintf(text, sizeof text, "OpenGL %d.%d is needed, the context has %d.%d", needed / 10,
                  needed % 10, version / 10, version % 10);
    return std::unexpected(std::string(text));
  }
  auto program = link_mesh_program(path);
  if (!program) return std::unexpected(program.error());

  std::unique_ptr<Renderer> renderer(new Renderer());
  State &s = *renderer->state_;
  s.path = path;
  // glGetString may return null, for instance after an error; the renderer then counts as
  // hardware.
  if (const auto *name = reinterpret_cast<const char *>(glGetString(GL_RENDERER)))
    s.software = is_software_renderer_name(name);
  s.program = *program;
  s.projection_location = glGetUniformLocation(s.program, "u_projection");
  s.texture_location = glGetUniformLocation(s.program, "u_texture");
  glGenVertexArrays(1, &s.vao);
  glGenBuffers(1, &s.vbo);
  glGenBuffers(1, &s.ebo);
  glBindVertexArray(s.vao);
  glBindBuffer(GL_ARRAY_BUFFER, s.vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.ebo);
  glEnableVertexAttribArray(kPositionAttribute);
  glEnableVertexAttribArray(kUvAttribute);
  glEnableVertexAttribArray(kColorAttribute);
  point_attributes(0);
  glBindVertexArray(0);
  // Catches errors raised during the set-up in one place. Returning the error destroys the local
  // renderer, whose destructor releases the program, buffers and vertex array made above.
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    char text[64];
    std::snprintf(text, sizeof text, "renderer set-up failed with GL error 0x%x", error);
    return std::unexpected(std::string(text));
  }
  return renderer;
}

GlPath Renderer::path() const { return state_->path; }

bool Renderer::software_rasterizer() const { return state_->software; }

// Looks for known names anywhere in the string, ignoring ASCII case: "SwiftShader" is lowered to
// "swiftshader" and matches. The lowering is done by hand so that the locale has no say in it.
bool is_software_renderer_name(std::string_view name) {
  std::string lower(name);
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const std::string_view known :
       {"llvmpipe", "softpipe", "swrast", "swiftshader", "software rasterizer", "lavapipe"})
    if (lower.find(known) != std::string::npos) return true;
  return false;
}

// Rounds the edges, not the size, so rectangles that share an edge in points share it in pixels.
// At a scale of 1.5, x from 1 to 3 becomes 2 to 5, and x from 3 to 5 becomes 5 to 8, with no gap
// or overlap. Parts outside the frame are cut off, and a rectangle wholly outside or turned inside
// out gets a size of 0.
PixelRect to_pixel_rect(Rect points, float pixels_per_point, int width_px, int height_px) {
  // Limiting the first edge to the frame keeps the bounds of the clamp below in order, which
  // std::clamp requires.
  const int x0 = std::min(round_pixel(points.min.x * pixels_per_point), width_px);
  const int y0 = std::min(round_pixel(points.min.y * pixels_per_point), height_px);
  const int x1 = std::clamp(round_pixel(points.max.x * pixels_per_point), x0, width_px);
  const int y1 = std::clamp(round_pixel(points.max.y * pixels_per_point), y0, height_px);
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

// ---------------------------------------------------------------------------------------------
// Textures

std::expected<TextureId, std::string> Renderer::upload_texture(int width, int height,
                                                               std::span<const std::uint8_t> rgba,
                                                               TextureOptions options) {
  // The range check comes first: with sides of at most 16384 the byte count is at most 2^30, so
  // the product below cannot overflow.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return std::unexpected(std::string("texture size out of range"));
  if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return std::unexpected(std::string("texture data does not match its size"));
  std::vector<std::uint8_t> premultiplied;
  const std::uint8_t *data = rgba.data();
  if (options.premultiply) {
    // The caller's pixels are read-only, so the multiplication is done in a copy, which has to
    // live until glTexImage2D has read it.
    premultiplied.assign(rgba.begin(), rgba.end());
    premultiply(premultiplied);
    data = premultiplied.data();
  }
  Texture t{0, width, height, 0, options.premultiply};
  glGenTextures(1, &t.name);
  glBindTexture(GL_TEXTURE_2D, t.name);
  const GLint filter = options.linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Unpack settings are global to the context and callbacks may have changed them. Rows are
  // tightly packed, and at four bytes a pixel an alignment of 4 adds no padding.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
  const TextureId id = state_->next_texture++;
  state_->textures.emplace(id, t);
  ++state_->counters.texture_uploads;
  return id;
}

// Returns false and leaves the texture untouched when the id is unknown or the size and data do
// not fit together. The id stays the same even when the size changes, so draw lists and meshes
// that name it need no change.
bool Renderer::update_texture(TextureId id, int width, int height,
                              std::span<const std::uint8_t> rgba) {
  const auto found = state_->textures.find(id);
  if (found == state_->textures.end() || width <= 0 || height <= 0 || width > 16384 ||
      height > 16384 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return false;
  Texture &t = found->second;
  // As its upload was: a translucent video frame after the first must not add light. Opaque
  // frames, the usual ones, are sent as they are.
  std::vector<std::uint8_t> premultiplied;
  const std::uint8_t *data = rgba.data();
  if (t.premultiply) {
    bool opaque = true;
    // Stops at the first pixel that is not opaque. A fully opaque frame needs no copy, because
    // multiplying by 255 / 255 changes nothing.
    for (std::size_t i = 3; i < rgba.size() && opaque; i += 4)
      opaque = rgba[i] == 255;
    if (!opaque) {
      premultiplied.assign(rgba.begin(), rgba.end());
      premultiply(premultiplied);
      data = premultiplied.data();
    }
  }
  glBindTexture(GL_TEXTURE_2D, t.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // The same size writes into the existing storage; another size gets new storage under the same
  // GL name.
  if (width == t.width && height == t.height) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, data);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    t.width = width;
    t.height = height;
  }
  // This is what tells the content keys that the pixels changed; without it a kept group would go
  // on showing the old ones.
  ++t.generation;
  ++state_->counters.texture_updates;
  return true;
}

// The id stops working at once while the GL name waits for the next render or for release, so no
// current context is needed. Commands that still use the id are skipped by render. Unknown ids are
// ignored.
void Renderer::free_texture(TextureId id) {
  const auto found = state_->textures.find(id);
  if (found == state_->textures.end()) return;
  state_->doomed.push_back(found->second.name);
  state_->textures.erase(found);
}

bool Renderer::has_texture(TextureId id) const { return state_->textures.contains(id); }

// The id itself travels in the pointer's bits; it points at nothing and must not be followed.
// from_im_texture turns it back.
void *Renderer::to_im_texture(TextureId id) {
  return reinterpret_cast<void *>(static_cast<std::uintptr_t>(id));
}

TextureId Renderer::from_im_texture(void *im_texture) {
  return static_cast<TextureId>(reinterpret_cast<std::uintptr_t>(im_texture));
}

bool Renderer::upload_font_atlas(ImFontAtlas &atlas) {
  unsigned char *pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  if (pixels == nullptr) return false;
  // The atlas's present id is read first and freed only after the new upload has succeeded, so a
  // failure leaves the atlas with a texture that still works. An id of 0 means it had none. An id
  // set by anything other than this renderer would be looked up among its textures.
  const auto old = from_im_texture(atlas.TexID);
  auto id = upload_texture(
      width, height,
      std::span<const std::uint8_t>(pixels, static_cast<std::size_t>(width) * height * 4),
      TextureOptions{.linear = true, .premultiply = true});
  if (!id) return false;
  if (old != 0) free_texture(old);
  atlas.SetTexID(to_im_texture(*id));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Frame

void Renderer::add_paint_callback(ImDrawList &list, Rect rect,
                                  std::shared_ptr<PaintCallback> callback) {
  // A null callback adds no command, so shape_of can rely on every entry having one.
  if (!callback) return;
  state_->callbacks.push_back(PendingCallback{rect, std::move(callback)});
  // The command carries the size after the push, which is the entry's index plus one: the first
  // callback of a frame gets 1, and 0 stays free to mean none. render empties the queue, so
  // callbacks have to be added anew for each frame.
  list.AddCallback(paint_callback_marker,
                   reinterpret_cast<void *>(static_cast<std::uintptr_t>(state_->callbacks.size())));
}

void Renderer::render(ImDrawData &data, int width_px, int height_px, float pixels_per_point,
                      std::array<float, 4> clear_color) {
  State &s = *state_;
  if (!s.doomed.empty()) {
    glDeleteTextures(static_cast<GLsizei>(s.doomed.size()), s.doomed.data());
    s.doomed.clear();
  }
  // The lower limits give the frame at least one pixel and keep the scale above zero, as
  // draw_composited divides by it.
  const int W = std::max(width_px, 1);
  const int H = std::max(height_px, 1);
  const float ppp = std::max(pixels_per_point, 0.001f);
  s.ensure_frame(W, H);
  // Raised before drawing, because kept groups are stamped with this number and compared with it
  // at the end.
  ++s.counters.frames;

  // Finds the queued callback of a command, or null for ordinary meshes, foreign callbacks and
  // indices out of range. The pointer leads into the queue's vector, so nothing may be added to
  // the queue while it is in use.
  const auto shape_of = [&s](const ImDrawCmd &cmd) -> PendingCallback * {
    if (cmd.UserCallback != paint_callback_marker) return nullptr;
    const auto index = reinterpret_cast<std::uintptr_t>(cmd.UserCallbackData);
    if (index == 0 || index > s.callbacks.size()) return nullptr;
    return &s.callbacks[index - 1];
  };

  // The AA fringe fix-up, and the prepare steps of every callback, before anything is drawn.
  const ScreenDescriptor screen{W, H, ppp};
  for (int n = 0; n < data.CmdListsCount; ++n) {
    ImDrawList &list = *data.CmdLists[n];
    // With premultiplied blending a vertex of alpha 0 that still has a colour would add light:
    // white at alpha 0 would fade towards white, not towards nothing. The lists are changed in
    // place, ahead of both the upload and the content keys.
    for (ImDrawVert &v : list.VtxBuffer)
      if ((v.col >> IM_COL32_A_SHIFT) == 0) v.col = 0;
    for (const ImDrawCmd &cmd : list.CmdBuffer)
      if (PendingCallback *shape = shape_of(cmd)) shape->callback->prepare(screen, s.resources);
  }
  // A second pass, so each finish_prepare runs after all prepares are done and can act on what
  // they put into the shared resources.
  for (int n = 0; n < data.CmdListsCount; ++n)
    for (const ImDrawCmd &cmd : data.CmdLists[n]->CmdBuffer)
      if (PendingCallback *shape = shape_of(cmd)) shape->callback->finish_prepare(s.resources);

  // Points to the y-down frame: the top of the display goes to row 0.
  const float L = data.DisplayPos.x;
  const float R = data.DisplayPos.x + data.DisplaySize.x;
  const float T = data.DisplayPos.y;
  const float B = data.DisplayPos.y + data.DisplaySize.y;
  // An empty display would divide by zero in the projection, so its size then counts as 1.
  const float dx = R > L ? R - L : 1.0f;
  const float dy = B > T ? B - T : 1.0f;
  // For a display at 0 and 800 points wide, x 0 maps to -1 and x 800 to 800 * 2 / 800 - 1 = 1. The
  // y axis is mapped the same way without a flip, so the top row of the display is row 0 of the
  // texture.
  s.projection = {2.0f / dx,     0, 0, 0, 0, 2.0f / dy, 0, 0, 0, 0, -1, 0, -(R + L) / dx,
                  -(B + T) / dy, 0, 1};

  glBindFramebuffer(GL_FRAMEBUFFER, s.frame_fbo);
  // glClear obeys the scissor and the colour mask, so both are put right first.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); // the last callback may have left it off
  glViewport(0, 0, W, H);
  glClearColor(clear_color[0], clear_color[1], clear_color[2], clear_color[3]);
  glClear(GL_COLOR_BUFFER_BIT);

  const Vec2 origin{L, T};
  // resolve and composite_key read these while the lists are drawn, so they must be set before the
  // first command.
  s.origin = origin;
  s.ppp = ppp;
  s.drawn.clear();
  s.frame_seed = mix_bytes(mix_key(mix_key(kContentKeySeed, static_cast<std::uint64_t>(W)),
                                   static_cast<std::uint64_t>(H)),
                           clear_color.data(), sizeof(float) * clear_color.size());
  // True whenever the GL state may not be the meshes' own: at the start, after a callback or a
  // group, and when ImGui asks for a reset. A run of meshes clears it and saves the repeated
  // set-up.
  bool needs_reset = true;
  // Kept across lists and resets, as the pointers live in the vertex array, which neither touches.
  unsigned vertex_offset = 0; // where the attributes point, in vertices
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList &list = *data.CmdLists[n];
    bool uploaded = false;
    for (const ImDrawCmd &cmd : list.CmdBuffer) {
      if (needs_reset) s.reset_state();
      // This marker is not a function to be called; it only asks for the state to be set again
      // before the next command.
      if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
        needs_reset = true;
        continue;
      }
      const PixelRect scissor = to_pixel_rect(Rect{Vec2{cmd.ClipRect.x, cmd.ClipRect.y} - origin,
                                                   Vec2{cmd.ClipRect.z, cmd.ClipRect.w} - origin},
                                              ppp, W, H);
      if (scissor.width == 0 || scissor.height == 0) {
        // The state was brought up to date at the top of the loop and nothing has drawn since, so
        // a skipped command can leave the flag down.
        needs_reset = false;
        continue;
      }
      glScissor(scissor.x, scissor.y, scissor.width, scissor.height);

      if (cmd.UserCallback == nullptr) {
        const auto found = s.textures.find(from_im_texture(cmd.TextureId));
        if (found == s.textures.end()) {
          std::fprintf(stderr, "ui::toolkit::Renderer: unknown texture %llu, mesh skipped\n",
                       static_cast<unsigned long long>(from_im_texture(cmd.TextureId)));
          ++s.counters.skipped_meshes;
          needs_reset = false;
          continue;
        }
        // Uploaded at the list's first mesh that draws, once per list; a list holding only
        // callbacks uploads nothing. The data survives callbacks and groups in between, as groups
        // have their own buffers and reset_state merely binds these again.
        if (!uploaded) {
          glBufferData(GL_ARRAY_BUFFER,
                       static_cast<GLsizeiptr>(list.VtxBuffer.Size) * sizeof(ImDrawVert),
                       list.VtxBuffer.Data, GL_STREAM_DRAW);
          glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                       static_cast<GLsizeiptr>(list.IdxBuffer.Size) * sizeof(ImDrawIdx),
                       list.IdxBuffer.Data, GL_STREAM_DRAW);
          uploaded = true;
        }
        if (cmd.VtxOffset != vertex_offset) {
          vertex_offset = cmd.VtxOffset;
          point_attributes(vertex_offset);
        }
        glBindTexture(GL_TEXTURE_2D, found->second.name);
        // Noted with pointers only; hashing waits until a callback asks for a content key. The
        // generation is copied now, as it was when the mesh was drawn.
        DrawnItem mesh;
        mesh.list = &list;
        mesh.cmd = &cmd;
        mesh.scissor = scissor;
        mesh.texture = from_im_texture(cmd.TextureId);
        mesh.texture_generation = found->second.generation;
        s.drawn.push_back(mesh);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount),
                       sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                       reinterpret_cast<const void *>(cmd.IdxOffset * sizeof(ImDrawIdx)));
        ++s.counters.draws;
        needs_reset = false;
        continue;
      }

      PendingCallback *shape = shape_of(cmd);
      // Draw callbacks other than our own marker are passed over without being called.
      if (shape == nullptr) {
        needs_reset = false;
        continue;
      }
      PaintCallbackInfo info;
      info.viewport = shape->rect;
      info.clip = Rect{{cmd.ClipRect.x, cmd.ClipRect.y}, {cmd.ClipRect.z, cmd.ClipRect.w}};
      info.screen = screen;
      info.clip_px = scissor;
      // Within the frame: a callback wholly off screen has no viewport and breaks nothing.
      info.viewport_px = to_pixel_rect(shape->rect.translated(-origin), ppp, W, H);
      if (info.viewport_px.width == 0 || info.viewport_px.height == 0) {
        needs_reset = false;
        continue;
      }
      // Groups are drawn by the renderer itself, so paint, before_paint and needs_break are not
      // called for them, though prepare was. The flag goes up because the composites' vertex array
      // may be left bound.
      if (const auto *group = dynamic_cast<const CompositedMeshes *>(shape->callback.get())) {
        s.drawn.push_back(s.draw_composited(*group, scissor));
        needs_reset = true;
        continue;
      }
      if (shape->callback->needs_break()) {
        // The state itself is the FrameTarget handed over, and its list of drawn items ends just
        // before this callback.
        BeforePaintContext context{s, s.resources};
        shape->callback->before_paint(info, context);
        ++s.counters.breaks;
        // before_paint may have bound other framebuffers or moved the scissor, and paint has to
        // start in the frame with its own clip.
        s.reset_state();
        glScissor(scissor.x, scissor.y, scissor.width, scissor.height);
      }
      // The frame's row 0 is its top, so the top-left corner goes in as it is, without the usual
      // turn to a bottom-left origin.
      glViewport(info.viewport_px.x, info.viewport_px.y, info.viewport_px.width,
                 info.viewport_px.height);
      shape->callback->paint(info, s.resources);
      ++s.counters.callback_paints;
      DrawnItem painted;
      painted.resolved = true;
      // The callback is taken to have drawn inside its viewport and clip; later content keys
      // outside this rectangle leave it out of account.
      painted.bounds = intersection(info.viewport_px, scissor);
      painted.key = shape->callback->content_key(s.resources);
      s.drawn.push_back(painted);
      needs_reset = true;
    }
  }
  // The next render assumes that the attributes point at vertex 0. A callback may have left
  // another vertex array bound, so reset_state binds ours, with its buffer, before the pointers
  // are written.
  if (vertex_offset != 0) {
    s.reset_state();
    point_attributes(0);
  }
  glDisable(GL_SCISSOR_TEST);
  glBindVertexArray(0);
  s.drop_unused_composites();
  // The next frame's callbacks count from 1 again, and callbacks that nothing else holds are
  // destroyed here, with the context current.
  s.callbacks.clear();
  s.drawn.clear();
}

void Renderer::present(int drawable_width, int drawable_height) {
  const State &s = *state_;
  // A blit obeys the scissor of the framebuffer it draws to.
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s.frame_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(0, 0, drawable_width, drawable_height);
  // The target's y runs from drawable_height to 0, which turns the picture over: row 0 of the
  // frame is its top, while row 0 of the window's framebuffer is its bottom. If the sizes differ,
  // the frame is stretched with nearest sampling.
  glBlitFramebuffer(0, 0, s.frame_width, s.frame_height, 0, drawable_height, drawable_width, 0,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Waits for the GPU to finish the frame and copies it out, top row first, as that is how the
// texture holds it. Before the first render there is no framebuffer and the image comes back as
// constructed. The read framebuffer is left at the window's.
RgbaImage Renderer::read_frame() const {
  const State &s = *state_;
  RgbaImage image;
  if (s.frame_fbo == 0) return image;
  image.width = s.frame_width;
  image.height = s.frame_height;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s.frame_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return image;
}

const RenderCounters &Renderer::counters() const { return state_->counters; }

CallbackResources &Renderer::callback_resources() { return state_->resources; }

} // namespace ui::toolkit
