/*
 * Runs one frame: ImGui's input state and the window's queued events are gathered into a RawInput,
 * the content callback builds its pass between begin_pass and end_pass, and the pass's results are
 * then applied to the window. The atlas texture id, the composition flag and the repaint signal
 * live in the context's temporary data, so they carry over from one pass to the next. The texture
 * and the callback sink are set before the content runs, and changed atlas pixels are uploaded
 * before end_frame takes the draw lists.
 */
#include "ui/toolkit/window_pass.hpp"

#include "ui/toolkit/zoom.hpp"

#include <imgui.h>

#include <cfloat>
#include <chrono>
#include <cmath>

namespace ui::toolkit {
namespace {

struct AtlasTexture {
  // 0 means no texture, which makes the next pass try a full upload.
  TextureId id = 0;
  std::uint64_t generation = ~0ULL;
};

struct ImeTracking {
  // Set from ime_start to ime_end; a composition can span many passes.
  bool composing = false;
};

void read_input(const Window &window, ImeTracking &ime, RawInput &raw) {
  const ImGuiIO &io = ImGui::GetIO();
  raw.screen_rect = Rect{{0, 0}, {io.DisplaySize.x, io.DisplaySize.y}};
  raw.pixels_per_point = window.pixels_per_point();
  raw.time = window.input_time();
  // ImGui puts the mouse at -FLT_MAX when there is no position.
  if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX)
    raw.pointer = Vec2{io.MousePos.x, io.MousePos.y};
  else
    raw.pointer.reset();
  for (std::size_t b = 0; b < kPointerButtonCount; ++b)
    raw.buttons[b] = io.MouseDown[b];
  raw.scroll_delta = {io.MouseWheelH * kScrollPointsPerLine, io.MouseWheel * kScrollPointsPerLine};
  raw.modifiers = {io.KeyCtrl, io.KeyShift, io.KeyAlt};
  // The caller reuses raw, so events and gestures of the last pass would otherwise be delivered
  // again.
  raw.events.clear();
  raw.zoom_factor = 1.0f;
  raw.multi_touch.reset();
  bool &composing = ime.composing;
  for (const RawEvent &event : window.raw_events()) {
    if (const auto *g = std::get_if<GestureEvent>(&event)) {
      // The pass's gesture steps add up: zooms multiply, movements add.
      MultiTouch touch = raw.multi_touch.value_or(MultiTouch{g->center, 1.0f, {}});
      // The newest center wins, while zoom steps of 1.1 and 1.2 in one pass give 1.32.
      touch.center = g->center;
      touch.zoom_factor *= g->zoom_factor;
      touch.translation += g->translation;
      raw.multi_touch = touch;
    } else if (const auto *k = std::get_if<KeyboardEvent>(&event)) {
      raw.events.push_back(Event::of_key(k->key));
      // Releases are passed on as key events, but only a press yields a copy, cut or paste.
      if (!k->key.pressed) continue;
      // The clipboard shortcuts users expect, Ctrl+Insert and Shift+Insert/Delete among them.
      const Modifiers m = k->key.modifiers;
      const Key key = k->key.key;
      // Other modifiers must be up: Ctrl+Shift+C stays a plain key event.
      const bool ctrl = m.ctrl && !m.alt && !m.shift;
      const bool shift = m.shift && !m.ctrl && !m.alt;
      if ((ctrl && key == Key::c) || (ctrl && key == Key::insert))
        raw.events.push_back(Event::of(EventKind::copy));
      else if ((ctrl && key == Key::x) || (shift && key == Key::delete_key))
        raw.events.push_back(Event::of(EventKind::cut));
      else if ((ctrl && key == Key::v) || (shift && key == Key::insert))
        raw.events.push_back(Event::of(EventKind::paste, EventLoop::clipboard_text()));
    } else if (const auto *t = std::get_if<TextInputEvent>(&event)) {
      // Text that arrives during a composition is its result, so it is committed before the
      // composition ends.
      if (composing) {
        raw.events.push_back(Event::of(EventKind::ime_commit, t->text));
        raw.events.push_back(Event::of(EventKind::ime_end));
        composing = false;
      } else {
        raw.events.push_back(Event::of(EventKind::text, t->text));
      }
    } else if (const auto *e = std::get_if<TextEditingEvent>(&event)) {
      // SDL reports a composition only by its pre-edits; an empty one ends it.
      if (e->text.empty()) {
        // An empty pre-edit with no composition open sends nothing, which keeps every ime_end
        // paired with an ime_start.
        if (composing) raw.events.push_back(Event::of(EventKind::ime_end));
        composing = false;
        continue;
      }
      if (!composing) raw.events.push_back(Event::of(EventKind::ime_start));
      composing = true;
      raw.events.push_back(Event::of(EventKind::ime_preedit, e->text));
    }
  }
}

const Id kRepaintSignalId = Id::from_text("window-repaint-signal");

} // namespace

RepaintSignal repaint_signal(Context &ctx) {
  const RepaintSignal *signal = ctx.get_temp<RepaintSignal>(kRepaintSignalId);
  return signal != nullptr ? *signal : RepaintSignal{};
}

const PassOutput &run_pass(Window &window, Context &ctx,
                           const std::function<void(Context &)> &content) {
  window.begin_frame();
  Renderer &renderer = window.renderer();
  AtlasTexture &atlas_texture =
      ctx.get_temp_or_default<AtlasTexture>(Id::from_text("renderer-text-atlas"));
  if (atlas_texture.id == 0 || !renderer.has_texture(atlas_texture.id)) {
    const TextureAtlas &atlas = ctx.fonts().atlas();
    auto id = renderer.upload_texture(atlas.width(), atlas.height(), atlas.pixels());
    // A failed upload does not stop the pass.
    atlas_texture.id = id ? *id : 0;
  }
  ctx.set_tessellation_texture(atlas_texture.id);
  ctx.set_callback_sink([&renderer](ImDrawList &list, const Rect &rect,
                                    const std::shared_ptr<PaintCallback> &callback) {
    renderer.add_paint_callback(list, rect, callback);
  });
  ctx.set_composites_meshes(true);

  RepaintSignal &signal = ctx.get_temp_or_default<RepaintSignal>(kRepaintSignalId);
  // Stored before the content runs, so the content can already fetch this window's signal.
  signal = window.repaint_signal();

  thread_local RawInput raw;
  read_input(window, ctx.get_temp_or_default<ImeTracking>(Id::from_text("window-ime")), raw);
  ctx.begin_pass(raw);
  content(ctx);
  const PassOutput &out = ctx.end_pass();

  TextureAtlas &atlas = ctx.fonts().atlas();
  // Taken even without a texture, since the later full upload sends the whole atlas anyway.
  if (atlas.take_delta() && atlas_texture.id != 0)
    renderer.update_texture(atlas_texture.id, atlas.width(), atlas.height(), atlas.pixels());
  window.end_frame(ctx.draw_lists());
  if (out.copied_text) EventLoop::set_clipboard_text(*out.copied_text);
  if (out.text_input_rect) window.set_text_input_rect(*out.text_input_rect);
  window.set_cursor_icon(out.cursor_icon);
  if (const auto zoom = take_pixels_per_point_request(ctx)) window.set_zoom(*zoom);
  if (out.repaint_after) {
    // Delays are capped at an hour, which keeps the cast in range, and rounded up: 0.0165 s waits
    // 17 ms, and a tiny delay waits 1 ms, not 0.
    if (*out.repaint_after <= 0.0)
      window.request_repaint();
    else
      window.request_repaint_after(std::chrono::milliseconds(
          static_cast<long long>(std::ceil(std::min(*out.repaint_after, 3600.0) * 1000.0))));
  }
  return out;
}

} // namespace ui::toolkit
