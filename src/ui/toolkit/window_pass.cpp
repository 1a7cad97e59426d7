#include "ui/toolkit/window_pass.hpp"

#include <imgui.h>

#include <cfloat>
#include <chrono>
#include <cmath>

namespace ui::toolkit {
namespace {

struct KeyMapping {
  Key key;
  ImGuiKey_ toolkit_key;
};

constexpr KeyMapping kKeys[] = {
    {Key::escape, ImGuiKey_Escape},
    {Key::enter, ImGuiKey_Enter},
    {Key::enter, ImGuiKey_KeyPadEnter},
    {Key::tab, ImGuiKey_Tab},
    {Key::space, ImGuiKey_Space},
    {Key::backspace, ImGuiKey_Backspace},
    {Key::delete_key, ImGuiKey_Delete},
    {Key::insert, ImGuiKey_Insert},
    {Key::arrow_up, ImGuiKey_UpArrow},
    {Key::arrow_down, ImGuiKey_DownArrow},
    {Key::arrow_left, ImGuiKey_LeftArrow},
    {Key::arrow_right, ImGuiKey_RightArrow},
    {Key::home, ImGuiKey_Home},
    {Key::end, ImGuiKey_End},
    {Key::page_up, ImGuiKey_PageUp},
    {Key::page_down, ImGuiKey_PageDown},
    {Key::a, ImGuiKey_A},
    {Key::c, ImGuiKey_C},
    {Key::v, ImGuiKey_V},
    {Key::x, ImGuiKey_X},
    {Key::y, ImGuiKey_Y},
    {Key::z, ImGuiKey_Z},
};

struct AtlasTexture {
  TextureId id = 0;
  std::uint64_t generation = ~0ULL;
};

void read_input(const Window &window, RawInput &raw) {
  const ImGuiIO &io = ImGui::GetIO();
  raw.screen_rect = Rect{{0, 0}, {io.DisplaySize.x, io.DisplaySize.y}};
  raw.pixels_per_point = window.pixels_per_point();
  raw.time = window.input_time();
  if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX)
    raw.pointer = Vec2{io.MousePos.x, io.MousePos.y};
  else
    raw.pointer.reset();
  for (std::size_t b = 0; b < kPointerButtonCount; ++b)
    raw.buttons[b] = io.MouseDown[b];
  raw.scroll_delta = {io.MouseWheelH * kScrollPointsPerLine, io.MouseWheel * kScrollPointsPerLine};
  raw.modifiers = {io.KeyCtrl, io.KeyShift, io.KeyAlt};
  raw.keys.clear();
  for (const KeyMapping &m : kKeys) {
    const int index = io.KeyMap[m.toolkit_key];
    if (index < 0) continue;
    if (ImGui::IsKeyPressed(index, true)) raw.keys.push_back({m.key, true, raw.modifiers});
    if (ImGui::IsKeyReleased(index)) raw.keys.push_back({m.key, false, raw.modifiers});
  }
}

} // namespace

const PassOutput &run_pass(Window &window, Context &ctx,
                           const std::function<void(Context &)> &content) {
  window.begin_frame();
  Renderer &renderer = window.renderer();
  AtlasTexture &atlas_texture =
      ctx.get_temp_or_default<AtlasTexture>(Id::from_text("renderer-text-atlas"));
  if (atlas_texture.id == 0 || !renderer.has_texture(atlas_texture.id)) {
    const TextureAtlas &atlas = ctx.fonts().atlas();
    auto id = renderer.upload_texture(atlas.width(), atlas.height(), atlas.pixels());
    atlas_texture.id = id ? *id : 0;
  }
  ctx.set_tessellation_texture(atlas_texture.id);
  ctx.set_callback_sink([&renderer](ImDrawList &list, const Rect &rect,
                                    const std::shared_ptr<PaintCallback> &callback) {
    renderer.add_paint_callback(list, rect, callback);
  });

  thread_local RawInput raw;
  read_input(window, raw);
  ctx.begin_pass(raw);
  content(ctx);
  const PassOutput &out = ctx.end_pass();

  TextureAtlas &atlas = ctx.fonts().atlas();
  if (atlas.take_delta() && atlas_texture.id != 0)
    renderer.update_texture(atlas_texture.id, atlas.width(), atlas.height(), atlas.pixels());
  window.end_frame(ctx.draw_lists());
  if (out.repaint_after) {
    if (*out.repaint_after <= 0.0)
      window.request_repaint();
    else
      window.request_repaint_after(std::chrono::milliseconds(
          static_cast<long long>(std::ceil(std::min(*out.repaint_after, 3600.0) * 1000.0))));
  }
  return out;
}

} // namespace ui::toolkit
