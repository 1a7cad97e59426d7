// The full-screen attachment viewer: the chat's attachment at full size over the main window,
// with its name, size and place in the list, the previous and next buttons and the close button.
// An image is zoomed and panned in place; a file that is not on this device yet is prepared by a
// worker thread of its own while "Loading image..." shows. Everything else runs on the interface
// thread within the frame.
#include "screens/attachment_viewer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "app/messenger_app.hpp"
#include "app/platform_adapter.hpp"
#include "client_core/service/client_core.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_bubbles.hpp"
#include "screens/attachment_files.hpp"
#include "screens/attachment_text_previews.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_panel_styles.hpp"
#include "ui/chat_rows.hpp"
#include "ui/effects.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::attachment_viewer {

using ui::toolkit::Vec2;

// Progress runs from 0 to 1 while opening and back to 0 while closing. Closing starts from 1 even
// if the opening had not finished. The eased value moves fast first and settles slowly: progress
// 0.5 gives 1 - 0.125 = 0.875. A viewer that slides in from a step is opaque at once, but it still
// fades when it closes.
Fade viewer_fade(double now, double opened_at, double closing_started_at, bool closing,
                 float slide_direction) {
  const double p = closing ? 1.0 - std::clamp((now - closing_started_at) / kFadeOut, 0.0, 1.0)
                           : std::clamp((now - opened_at) / kFadeIn, 0.0, 1.0);
  Fade fade;
  fade.progress = static_cast<float>(p);
  fade.eased = static_cast<float>(1.0 - std::pow(1.0 - p, 3.0));
  fade.alpha = slide_direction == 0.0f || closing ? fade.eased : 1.0f;
  return fade;
}

// Wraps around both ends. The sum is signed and brought back above zero, because % keeps the sign:
// from 0 of 5 with step -1, -1 % 5 is -1, plus 5 is 4, the last one. Fewer than two entries or an
// index out of range gives nothing.
std::optional<std::size_t> step_index(std::size_t count, std::optional<std::size_t> current,
                                      int step) {
  if (count < 2 || !current || *current >= count) return std::nullopt;
  const auto n = static_cast<long long>(count);
  const auto from = static_cast<long long>(*current);
  return static_cast<std::size_t>((((from + step) % n) + n) % n);
}

// Keeps the image point under the anchor in place. Anchor and pan are both measured from the
// view's centre. Going from zoom 1 to 2 with the anchor at 100 and no pan gives a pan of -100: the
// point that was 100 from the image's centre is now 200 from it, and so still shows at 100.
ZoomState zoom_about(ZoomState state, float working, Vec2 anchor) {
  working = std::clamp(working, kMinZoom, kMaxZoom);
  // The lower bound on the divisor keeps a stored zoom of zero from dividing by zero.
  const float r = working / std::max(state.zoom, kMinZoom);
  state.pan = (1.0f - r) * anchor + r * state.pan;
  state.zoom = working;
  return state;
}

// Zoom 1 means fitted to the view, and a small picture is enlarged to get there: 100 × 50 in a
// view of 800 × 600 has the fit factor 8 and becomes 800 × 400. A texture without a size gives a
// zero size instead of a division by zero.
Vec2 zoomed_size(Vec2 texture, Vec2 view, float zoom) {
  if (texture.x <= 0.0f || texture.y <= 0.0f) return {};
  const float fit = std::min(view.x / texture.x, view.y / texture.y);
  return texture * (fit * zoom);
}

// The pan may reach half of what hangs over the view, so no gap opens at an edge. A size of 1000
// in a view of 800 allows -100 to 100. On an axis where the image fits, the limit is 0 and the
// image stays centred.
Vec2 clamp_pan(Vec2 pan, Vec2 size, Vec2 view) {
  const float lx = std::max((size.x - view.x) / 2.0f, 0.0f);
  const float ly = std::max((size.y - view.y) / 2.0f, 0.0f);
  return {std::clamp(pan.x, -lx, lx), std::clamp(pan.y, -ly, ly)};
}

std::string zoom_label(float stored_zoom) {
  char text[40];
  // One byte is held back for the terminator written below. to_chars gives the shortest text for
  // the value, so 1.5 reads "150%" with no trailing zeros.
  const auto [end, error] = std::to_chars(text, text + sizeof text - 1, stored_zoom * 100.0f);
  if (error != std::errc{}) return "100%";
  *end = '\0';
  return std::string(text) + "%";
}

bool pinch_over_image(const ui::toolkit::InputState &input, ui::toolkit::Rect rect) {
  if (!input.multi_touch) return false;
  const Vec2 c = input.multi_touch->center;
  return c.x >= rect.min.x && c.x <= rect.max.x && c.y >= rect.min.y && c.y <= rect.max.y;
}

// During a multi-touch gesture the factor and the anchor come from the fingers, otherwise from the
// pointer. The anchor may be empty, and the caller then keeps its own. The wheel is read in both
// cases.
ZoomInput image_zoom_input(const ui::toolkit::InputState &input) {
  ZoomInput read;
  read.scroll = input.scroll_delta.y;
  if (input.multi_touch) {
    read.zoom_factor = input.multi_touch->zoom_factor;
    read.anchor = input.multi_touch->center;
  } else {
    read.zoom_factor = input.zoom_factor;
    read.anchor = input.pointer;
  }
  return read;
}

// On many keyboards plus is the shifted equals key, so the unshifted key counts as well.
bool zoom_in_key_pressed(const ui::toolkit::InputState &input) {
  return input.key_pressed(ui::toolkit::Key::plus) || input.key_pressed(ui::toolkit::Key::equals);
}

} // namespace screens::attachment_viewer

namespace {

namespace av = screens::attachment_viewer;
namespace ab = screens::attachment_bubbles;
namespace fs = std::filesystem;
using client_core::models::Attachment;
using screens::message_payloads::AttachmentKind;
using ui::icons::AppIcon;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Sense;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

constexpr float kHeaderHeight = 64.0f;
constexpr float kOverlayInset = 12.0f;
constexpr float kNavSide = 46.0f;
// Measured from the area's edge to the button's centre: a button 46 wide covers 19 to 65 points
// from the edge.
constexpr float kNavInset = 42.0f;

// Alpha is on the 0 to 255 scale here, not 0 to 1. The clamp comes before the cast because
// converting a float outside the byte's range is undefined.
Color32 faded(std::uint8_t r, std::uint8_t g, std::uint8_t b, float alpha) {
  return Color32::from_rgba_unmultiplied(
      r, g, b, static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f)));
}

// The path is trimmed before the test, so code that goes on to use the path should trim it too.
// Errors such as a missing folder answer false instead of throwing.
bool regular_file(std::string_view path) {
  const std::string_view trimmed = common::utf8::trim(path);
  if (trimmed.empty()) return false;
  std::error_code error;
  return fs::is_regular_file(fs::path(std::string(trimmed)), error);
}

// Whether a spoiler is open is kept by the effects under the attachment's spoiler id, not in the
// viewer's state. An attachment without the spoiler flag is not hidden, whatever is kept there.
bool spoiler_hidden(ui::toolkit::Context &ctx, const Attachment &attachment) {
  return attachment.spoiler && !effects::spoiler_open(ctx, ab::spoiler_id(attachment));
}

// A round button with a chevron: ">" for +1, "<" for -1.
ui::toolkit::Response viewer_nav_button(Ui &ui, Rect rect, int direction, float alpha) {
  // Adding 2 turns the directions -1 and +1 into 1 and 3, so the two buttons get different ids and
  // no negative number is cast.
  auto response =
      ui.interact(rect, Id::from_text("viewer-nav").with(static_cast<std::uint64_t>(direction + 2)),
                  Sense::click_only());
  const float hover = ui.ctx().animate_bool(
      Id::from_text("viewer-nav-hover").with(static_cast<std::uint64_t>(direction + 2)),
      response.hovered);
  ui::toolkit::Painter &painter = ui.painter();
  const Vec2 c = rect.center();
  painter.circle_filled(c, rect.width() / 2.0f, faded(17, 24, 32, (96.0f + 54.0f * hover) * alpha));
  painter.circle_stroke(c, rect.width() / 2.0f, {1.0f, faded(255, 255, 255, 92.0f * alpha)});
  // The sign of d mirrors the chevron: for +1 the line goes from 5 left of the centre to a tip 5
  // right of it and back.
  const float d = direction > 0 ? -5.0f : 5.0f;
  const ui::toolkit::Stroke chevron{2.4f, faded(255, 255, 255, 245.0f * alpha)};
  painter.line_segment({c.x + d, c.y - 10.0f}, {c.x - d, c.y}, chevron);
  painter.line_segment({c.x - d, c.y}, {c.x + d, c.y + 10.0f}, chevron);
  return response;
}

// Three buttons, 6 points apart: out, the stored zoom (back to fit), in. Only the zoom and its
// anchor change here; the view clamps and pans after.
void image_zoom_bar(Ui &ui, float &zoom, Vec2 &anchor, Rect image, float stored_zoom) {
  // The widths 36, 60 and 36 with two gaps of 6 add up to the 144 points that paint_zoomable_image
  // gives the bar. Changing a button means changing that size as well.
  const Rect bar = ui.max_rect();
  const auto button = [&](float left, float width, std::string_view label, std::string_view id) {
    const Rect rect{{bar.min.x + left, bar.min.y}, {bar.min.x + left + width, bar.max.y}};
    const Id button_id = Id::from_text(id);
    auto response = buttons::paint_text_button_response(
        ui, rect, ui.interact(rect, button_id, Sense::click_only()), label, true, button_id);
    if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), id, response);
    return response;
  };
  if (button(0.0f, 36.0f, "\u2212", "viewer-zoom-out").clicked) {
    // The pointer is on the bar at this moment, so the anchor is put back to the image's centre;
    // otherwise the picture would zoom about the button.
    zoom /= av::kZoomStep;
    anchor = image.center();
  }
  // Fit needs no new pan: at zoom 1 the image is no larger than the view, so clamp_pan brings the
  // pan to zero.
  if (button(42.0f, 60.0f, av::zoom_label(stored_zoom), "viewer-zoom-fit")
          .on_hover_text("По размеру окна / Fit to window")
          .clicked)
    zoom = 1.0f;
  if (button(108.0f, 36.0f, "+", "viewer-zoom-in").clicked) {
    zoom *= av::kZoomStep;
    anchor = image.center();
  }
}

// The image fitted into `rect`, zoomed about the pointer by the wheel, double click, keys and the
// small toolbar, and dragged while larger than the rectangle. Zoom and pan live in the state.
void paint_zoomable_image(Ui &ui, const screens::avatars::SizedTexture &texture, Rect rect,
                          app::AttachmentViewer &state, float alpha) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter image_painter =
      ui.painter().with_clip_rect(ui.clip_rect().intersected(rect));
  // The image's place in the paint order is reserved now and filled at the end. Its size is known
  // after the input and the zoom bar are handled, yet it has to be drawn beneath the bar.
  const ui::toolkit::ShapeIdx slot = image_painter.add_placeholder();
  // The id holds the attachment's id, so a drag or double click begun on one picture does not
  // carry over to the next.
  const auto response = ui.interact(
      rect, Id::from_text("viewer-image").with(static_cast<std::uint64_t>(state.attachment.id)),
      Sense::click_and_drag());
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "viewer-image", response);
  // All inputs of the frame work on this one value, and the stored zoom stays as it was until
  // zoom_about needs both to work out the ratio.
  float working = state.zoom;
  Vec2 anchor = rect.center();
  auto &input = ctx.input_mut();
  const bool pinched = av::pinch_over_image(input, rect);
  // A pinch over the image counts even when the pointer is not hovering, as touch may leave the
  // pointer elsewhere.
  if (response.hovered || pinched) {
    av::ZoomInput zoom_input = av::image_zoom_input(input);
    if (input.multi_touch && !pinched) zoom_input.zoom_factor = 1.0f; // fingers elsewhere
    if (zoom_input.scroll != 0.0f || zoom_input.zoom_factor != 1.0f) {
      // The exponent makes opposite scrolls cancel out exactly: 100 gives about 1.28 and -100
      // about 0.78, whose product is 1.
      working *= std::exp(0.0025f * zoom_input.scroll) * zoom_input.zoom_factor;
      if (zoom_input.anchor) anchor = *zoom_input.anchor;
      input.scroll_delta.y = 0.0f; // nothing behind the viewer scrolls
    }
  }
  // Decided on the stored zoom, with a small tolerance, so that a picture at fit but for rounding
  // goes to 2 rather than back to 1.
  if (response.double_clicked) working = state.zoom > 1.01f ? 1.0f : 2.0f;
  if (av::zoom_in_key_pressed(input)) working *= av::kZoomStep;
  if (input.key_pressed(ui::toolkit::Key::minus)) working /= av::kZoomStep;
  if (input.key_pressed(ui::toolkit::Key::num0)) working = 1.0f;

  // The zoom bar, centred 22 points above the image's bottom edge.
  Ui bar_ui(ctx, ui.layer(), Id::from_text("viewer-zoom-bar"),
            Rect::from_center_size({rect.center().x, rect.max.y - 22.0f}, {144.0f, 36.0f}),
            ui.clip_rect());
  image_zoom_bar(bar_ui, working, anchor, rect, state.zoom);

  av::ZoomState view{state.zoom, {state.pan_x, state.pan_y}};
  // The anchor is turned from a screen position into an offset from the centre, as zoom_about
  // expects. The drag and the pinch movement are added after the zoom, and the clamp comes last
  // because its limits depend on the new size.
  view = av::zoom_about(view, working, anchor - rect.center());
  if (response.dragged) view.pan += response.drag_delta;
  if (pinched) view.pan += input.multi_touch->translation;
  const Vec2 size =
      av::zoomed_size({static_cast<float>(texture.width), static_cast<float>(texture.height)},
                      rect.size(), view.zoom);
  view.pan = av::clamp_pan(view.pan, size, rect.size());
  // Compared after the clamp, so pushing against an edge does not keep asking for frames.
  if (view.zoom != state.zoom || view.pan.x != state.pan_x || view.pan.y != state.pan_y)
    ctx.request_repaint();
  state.zoom = view.zoom;
  state.pan_x = view.pan.x;
  state.pan_y = view.pan.y;

  auto shape =
      ui::toolkit::RectShape::filled(Rect::from_center_size(rect.center() + view.pan, size), {},
                                     faded(255, 255, 255, alpha * 255.0f));
  shape.fill_texture = texture.id;
  // Fills the slot reserved at the start, which puts the image under the zoom bar painted in
  // between.
  image_painter.set(slot, std::move(shape));
}

// What the viewer layer lends the content for one frame, and what the content asks of it back
// (the written fields), which the layer applies after the frame.
struct AttachmentViewerContext {
  // The default is replaced by attachment_viewer_layer, which sets the read fields before the
  // content is drawn.
  AttachmentKind kind = AttachmentKind::file;
  bool hidden = false; // under a spoiler not revealed
  av::Fade fade;
  bool closing = false;
  bool has_navigation = false; // found among the siblings, and there is more than one
  std::size_t index = 0;
  std::size_t count = 0;
  bool separate = false; // drawn into the viewer's own window
  // The separate window's host and what the window reported in the last frame.
  app::FrameHost *host = nullptr;
  app::WindowReport report;
  // Written.
  bool close_requested = false;
  std::optional<std::int64_t> navigate;              // +1 next, -1 previous
  // The outer optional says whether to toggle, the inner one where the click was. The header
  // button assigns an empty inner value, which still counts as a request.
  std::optional<std::optional<Vec2>> spoiler_toggle; // with the click's point when known
};

// The numbers go into the widget ids. Fullscreen and its exit are therefore separate buttons to
// the toolkit, though they share one place in the header.
enum class ViewerWindowIcon : std::uint8_t { minimize = 0, fullscreen = 1, exit_fullscreen = 2 };

// The separate window's own buttons: a line, a square, or the restore symbol.
ui::toolkit::Response viewer_window_button(Ui &ui, Rect rect, ViewerWindowIcon icon,
                                           std::string_view tooltip) {
  auto response = ui.interact(
      rect, Id::from_text("viewer-window-button").with(static_cast<std::uint64_t>(icon)),
      Sense::click_only());
  const float hover = ui.ctx().animate_bool(
      Id::from_text("icon-button-hover").with(static_cast<std::uint64_t>(icon)).with(tooltip),
      response.hovered);
  // The raised and slightly enlarged rectangle is for drawing alone. Clicks are tested on the
  // original one, so the button does not move away from a pointer at its edge.
  const Rect lifted = Rect::from_center_size(rect.center() - Vec2{0.0f, 0.6f * hover},
                                             rect.size() * (1.0f + 0.006f * hover));
  ui::toolkit::Painter &painter = ui.painter();
  chat_panel_styles::paint_button(ui, lifted, false, hover);
  // Hover moves the glyph's colour 35 percent of the way at most: from (16, 22, 31) at rest to
  // (25, 62, 98) at full hover.
  const float t = std::clamp(0.35f * hover, 0.0f, 1.0f);
  const Color32 glyph = Color32::from_rgb(static_cast<std::uint8_t>(16 + 26 * t),
                                          static_cast<std::uint8_t>(22 + 117 * t),
                                          static_cast<std::uint8_t>(31 + 193 * t));
  const ui::toolkit::Stroke stroke{1.5f, glyph};
  const Rect box = Rect::from_center_size(lifted.center() - Vec2{0.0f, 1.0f}, {12.0f, 12.0f});
  switch (icon) {
  case ViewerWindowIcon::minimize:
    painter.line_segment({box.min.x, box.center().y + 3.0f}, {box.max.x, box.center().y + 3.0f},
                         stroke);
    break;
  case ViewerWindowIcon::fullscreen:
    painter.rect_stroke(box, ui::toolkit::CornerRadius::same(std::uint8_t{1}), stroke);
    break;
  case ViewerWindowIcon::exit_fullscreen: {
    // The restore symbol: a 9-point square in the lower left, with the two lines below showing the
    // top and right edges of one behind it.
    const Rect front{{box.min.x, box.min.y + 3.0f}, {box.max.x - 3.0f, box.max.y}};
    painter.rect_stroke(front, ui::toolkit::CornerRadius::same(std::uint8_t{1}), stroke);
    painter.line_segment({box.min.x + 3.0f, box.min.y}, {box.max.x, box.min.y}, stroke);
    painter.line_segment({box.max.x, box.min.y}, {box.max.x, box.max.y - 3.0f}, stroke);
    break;
  }
  }
  if (response.hovered) ui.ctx().show_hover_text(tooltip);
  return response;
}

// The backdrop, header, content, footer and navigation; it changes only the image's zoom and pan
// and answers what the user asked for.
void attachment_viewer_content(app::MessengerApp &app, Ui &ui, Rect area,
                               app::AttachmentViewer &state, AttachmentViewerContext &in) {
  ui::toolkit::Context &ctx = ui.ctx();
  auto &input = ctx.input_mut();
  const Attachment &attachment = state.attachment;
  const float a = in.fade.alpha;
  const float eased = in.fade.eased;
  // Taken before any widget runs and judged at the very end, once the header, content and button
  // rectangles are known.
  const std::optional<Vec2> click =
      input.button_clicked(ui::toolkit::PointerButton::primary) ? input.pointer : std::nullopt;

  // Only a fresh press without modifiers counts: a held key's repeats do nothing.
  const auto fresh_press = [&](ui::toolkit::Key key) {
    return std::ranges::any_of(input.events(), [&](const ui::toolkit::Event &event) {
      return event.kind == ui::toolkit::EventKind::key && event.key.pressed && !event.key.repeat &&
             event.key.key == key && event.key.modifiers == ui::toolkit::Modifiers{};
    });
  };
  // This is what the window reported last frame, so a command sent now shows in the buttons after
  // a later report. The overlay inside the main window has no fullscreen of its own.
  const bool fullscreen = in.separate && in.report.fullscreen.value_or(false);
  const auto set_fullscreen = [&](bool on) {
    if (in.host) in.host->send_to_window(app::viewer_window_id, app::command::Fullscreen{on});
    ctx.request_repaint();
  };
  if (in.separate) app.run_focused_call_shortcut(ctx, ctx.input().time);
  if (in.separate && in.report.close_requested) {
    // The window's own close request goes before the keys. Escape works in two steps: the first
    // press leaves fullscreen, the next one closes the viewer.
    in.close_requested = true;
  } else if (fresh_press(ui::toolkit::Key::escape)) {
    if (fullscreen)
      set_fullscreen(false);
    else
      in.close_requested = true;
  } else if (in.separate && fresh_press(ui::toolkit::Key::f11)) {
    set_fullscreen(!fullscreen);
  }
  // Space does nothing while the spoiler covers the media, so playback cannot be started from
  // behind the cover.
  if (input.key_pressed(ui::toolkit::Key::space) && !in.hidden &&
      (in.kind == AttachmentKind::video || in.kind == AttachmentKind::audio) &&
      app.media_jobs.viewer_player) {
    app.media_jobs.viewer_player->toggle_playback();
    ctx.request_repaint();
  }
  // With a modifier held the arrows are left for other uses. Without one they are consumed, so
  // later code in the frame does not act on the same press.
  if (input.modifiers == ui::toolkit::Modifiers{}) {
    if (input.consume_key(ui::toolkit::Key::arrow_right)) {
      in.navigate = 1;
      ctx.request_repaint();
    } else if (input.consume_key(ui::toolkit::Key::arrow_left)) {
      in.navigate = -1;
      ctx.request_repaint();
    }
  }

  ui::toolkit::Painter &painter = ui.painter();
  ui.allocate_rect(area, Sense::hover()); // the overlay takes the pointer over all of it
  painter.rect_filled(area, {}, faded(8, 12, 16, 226.0f * a));
  painter.rect_filled(area, {}, faded(14, 20, 28, 246.0f * a));
  painter.rect_stroke(area.shrunk(0.5f), {}, {1.0f, faded(255, 255, 255, 82.0f * a)});
  const Rect header{area.min, {area.max.x, area.min.y + kHeaderHeight}};
  painter.rect_filled(header, {}, faded(17, 24, 32, 210.0f * a));

  const float width = area.width();
  // The space kept free is wider in the separate window, which has two more buttons. At a width of
  // 1000 the overlay gives (1000 - 288 - 22) / 7.2, so 95 characters, and the window 90. At least
  // 8 are kept in a narrow area, where the clip below cuts the rest.
  const auto title_chars = static_cast<std::size_t>(std::max(
      8.0f, std::floor(std::max(0.0f, width - (in.separate ? 328.0f : 288.0f) - 22.0f) / 7.2f)));
  // A long name never runs under the header's buttons.
  const Rect title_clip =
      in.separate ? Rect{area.min, {area.min.x + std::max(width - 328.0f, 0.0f), header.max.y}}
                  : header;
  painter.with_clip_rect(painter.clip_rect().intersected(title_clip))
      .text({area.min.x + 22.0f, header.center().y}, {0.0f, 0.5f},
            screens::chat_rows::trim_for_row(attachment.file_name, title_chars),
            FontId{16.0f, FontFamily::proportional()}, faded(255, 255, 255, 255.0f * a));
  const float size_line = header.max.y + 22.0f;
  painter.text({area.min.x + 22.0f, size_line}, {0.0f, 0.5f},
               screens::attachment_files::size_text(attachment.size_bytes),
               FontId{12.0f, FontFamily::proportional()}, faded(195, 195, 195, 255.0f * a));

  // The distance is from the right edge to the button's centre. Centres are 44 apart and buttons
  // 34 wide, which leaves gaps of 10. The call both draws the button and answers whether it was
  // clicked, so a condition placed before it also decides whether it is drawn.
  const auto header_button = [&](float from_right, AppIcon icon, std::string_view tooltip,
                                 std::string_view id, bool selected) {
    const Rect rect =
        Rect::from_center_size({area.max.x - from_right, header.center().y}, {34.0f, 34.0f});
    const auto response = ui.interact(rect, Id::from_text(id), Sense::click_only());
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, id, response);
    return buttons::paint_icon_button_response(ui, rect, response, icon, tooltip, selected).clicked;
  };
  if (header_button(28.0f, AppIcon::close, app.tr("Закрыть", "Close"), "viewer-close", false))
    in.close_requested = true;
  // Makes room for the two window buttons at 72 and 116: save, folder, open and spoiler move from
  // 72, 116, 160 and 204 to 160, 204, 248 and 292. The last one then ends 309 from the right,
  // inside the 328 the title leaves free.
  const float s = in.separate ? 88.0f : 0.0f;
  if (in.separate) {
    const auto window_button = [&](float from_right, ViewerWindowIcon icon,
                                   std::string_view tooltip, std::string_view id) {
      const Rect rect =
          Rect::from_center_size({area.max.x - from_right, header.center().y}, {34.0f, 34.0f});
      const auto response = viewer_window_button(ui, rect, icon, tooltip);
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, id, response);
      return response.clicked;
    };
    if (window_button(72.0f,
                      fullscreen ? ViewerWindowIcon::exit_fullscreen : ViewerWindowIcon::fullscreen,
                      fullscreen ? app.tr("Выйти из полного экрана", "Exit fullscreen")
                                 : app.tr("На весь экран", "Fullscreen"),
                      "viewer-fullscreen"))
      set_fullscreen(!fullscreen);
    // The host is tested after the button, so the button is still drawn when there is no host to
    // command.
    if (window_button(116.0f, ViewerWindowIcon::minimize, app.tr("Свернуть", "Minimize"),
                      "viewer-minimize") &&
        in.host)
      in.host->send_to_window(app::viewer_window_id, app::command::Minimized{true});
  }
  if (header_button(72.0f + s, AppIcon::save, app.tr("Сохранить как...", "Save as..."),
                    "viewer-save", false))
    app.save_attachment_as(attachment);
  if (header_button(116.0f + s, AppIcon::files, app.tr("Открыть папку файла", "Open file folder"),
                    "viewer-reveal", false))
    app.reveal_attachment(attachment);
  const bool plays = in.kind == AttachmentKind::video || in.kind == AttachmentKind::audio;
  // Under a closed spoiler the button is not drawn at all, so the file cannot be opened past the
  // cover.
  if (!in.hidden && header_button(160.0f + s, AppIcon::additional_window, app.tr("Открыть", "Open"),
                                  "viewer-open", false)) {
    // The built-in player starts again rather than the system's.
    if (plays) {
      Attachment started = app.start_viewer_media_player(attachment, true);
      // `state` is the layer's copy, and just its zoom and pan are written back, so a new path has
      // to go into the stored viewer. The id is compared because starting the player may have left
      // another attachment there, or none.
      if (app.media_jobs.viewer_attachment &&
          app.media_jobs.viewer_attachment->attachment.id == started.id)
        app.media_jobs.viewer_attachment->attachment.local_path = started.local_path;
    } else {
      app.open_attachment(attachment);
    }
  }
  if (attachment.spoiler &&
      header_button(204.0f + s, AppIcon::eye,
                    in.hidden ? app.tr("Показать медиа под спойлером", "Reveal media spoiler")
                              : app.tr("Снова скрыть медиа", "Hide media again"),
                    "viewer-spoiler", !in.hidden))
    in.spoiler_toggle = std::optional<Vec2>();

  // The margin follows the width between two limits: 35 at a width of 1000, 24 below about 686 and
  // 72 above about 2057.
  const float margin = std::clamp(0.035f * width, 24.0f, 72.0f);
  // The content starts shifted by 12 percent of the width towards the side of the step and 10
  // points down, and reaches its place as eased comes to 1. At a width of 1000 a step forward
  // starts 120 points to the right.
  const Vec2 slide{(1.0f - eased) * 0.12f * width * state.slide_direction, (1.0f - eased) * 10.0f};
  // Below the size line and the counter, so that a picture never covers them.
  const Rect content = Rect{
      {area.min.x + margin, header.max.y + 36.0f},
      {area.max.x - margin,
       area.max.y - 34.0f}}.translated(slide);
  const auto placeholder = [&](AppIcon icon, std::string_view text, std::string_view probe) {
    ab::attachment_viewer_placeholder(ui, content, icon, text);
    if (ui::probe::recording(ctx))
      ui::probe::record(ctx, probe, Id::from_text(probe), content, true, false);
  };
  // Comes first, so for a hidden attachment neither the texture, the text nor the player is asked
  // for.
  if (in.hidden) {
    auto reveal = ui.interact(
        content,
        Id::from_text("viewer-spoiler-reveal").with(static_cast<std::uint64_t>(attachment.id)),
        Sense::click_only());
    if (reveal.on_hover_text(app.tr("Показать медиа", "Reveal media")).clicked) {
      // The click's point is passed on with the request, unlike from the header's eye button,
      // which has none to give.
      in.spoiler_toggle = input.pointer;
    }
  } else if (in.kind == AttachmentKind::image) {
    // The separate window has a texture cache of its own, because textures belong to the renderer
    // that made them. When there is no texture, a pending preparation of this very attachment
    // shows as loading, and everything else as unavailable.
    if (const auto texture = ui::image_textures::attachment_texture_from_cache(
            in.separate ? app.media_jobs.viewer_textures : app.avatar_cache, ctx, attachment))
      paint_zoomable_image(ui, *texture, content, state, eased);
    else if (app.media_jobs.download && app.media_jobs.download->first == attachment.id)
      placeholder(AppIcon::photo, app.tr("Загрузка изображения...", "Loading image..."),
                  "viewer-loading");
    else
      placeholder(AppIcon::photo,
                  app.tr("Предпросмотр изображения недоступен", "Image preview is not available"),
                  "viewer-unavailable");
  } else if (in.kind == AttachmentKind::file &&
             screens::attachment_text_previews::is_text_preview_attachment(attachment)) {
    app.attachment_text_preview(ui, attachment, content, a);
  } else if (in.kind == AttachmentKind::file) {
    placeholder(
        AppIcon::files,
        screens::attachment_text_previews::is_pdf_attachment(attachment)
            ? app.tr("PDF открывается системным приложением.", "PDF opens with the system viewer.")
        : screens::attachment_files::is_dangerous_attachment(attachment)
            ? app.tr("Потенциально опасный файл: доступно только сохранение.",
                     "Potentially dangerous file: download only.")
            : app.tr("Файл хранится локально на этом устройстве.",
                     "File is stored locally on this device."),
        "viewer-file-notice");
  } else {
    // Video and audio are what is left here. The player is told when the viewer is closing, so
    // that it can act differently during the fade.
    app.attachment_media_player(ui, attachment, in.kind, content, eased, !in.closing, in.separate);
  }

  // The path is cut to 110 characters in any case. In the separate window, which can be narrow,
  // the whole line is cut again by width: at 480 that is 448 / 6.4, or 70 characters.
  std::string footer =
      attachment.mime_type + " | " + screens::chat_rows::trim_for_row(attachment.local_path, 110);
  if (in.separate)
    footer = screens::chat_rows::trim_for_row(
        footer,
        static_cast<std::size_t>(std::max(8.0f, std::floor(std::max(0.0f, width - 32.0f) / 6.4f))));
  painter.text({area.center().x, area.max.y - 18.0f}, {0.5f, 0.5f}, footer,
               FontId{12.0f, FontFamily::proportional()}, faded(180, 180, 180, 255.0f * a));

  const Rect previous =
      Rect::from_center_size({area.min.x + kNavInset, area.center().y}, {kNavSide, kNavSide});
  const Rect next =
      Rect::from_center_size({area.max.x - kNavInset, area.center().y}, {kNavSide, kNavSide});
  // Drawn after the content, so the buttons lie on top of a wide picture. A click here is written
  // after the arrow keys and replaces their step in the same frame.
  if (in.has_navigation) {
    const auto back = viewer_nav_button(ui, previous, -1, a);
    const auto forth = viewer_nav_button(ui, next, 1, a);
    if (ui::probe::recording(ctx)) {
      ui::probe::record(ctx, "viewer-nav#previous", back);
      ui::probe::record(ctx, "viewer-nav#next", forth);
    }
    if (back.clicked) {
      in.navigate = -1;
      ctx.request_repaint();
    }
    if (forth.clicked) {
      in.navigate = 1;
      ctx.request_repaint();
    }
    // The index counts from 0 and the label from 1, so the first of five reads "1 / 5".
    painter.text({area.center().x, size_line}, {0.5f, 0.5f},
                 std::to_string(in.index + 1) + " / " + std::to_string(in.count),
                 FontId{12.0f, FontFamily::proportional()}, faded(255, 255, 255, 210.0f * a));
  }

  if (attachment.spoiler) {
    // White on the dark cover, whatever the theme's text colour.
    Ui cover = ui.child_ui(area, ui::toolkit::Layout::top_down());
    cover.style_mut().visuals.override_text_color = Color32::from_rgb(255, 255, 255);
    // Painted over the content and also called for a revealed attachment, with its open state
    // passed along.
    ab::paint_media_spoiler(cover, content, ab::spoiler_id(attachment), !in.hidden,
                            app.tr("Нажмите, чтобы открыть спойлер", "Click to reveal spoiler"));
  }

  // A click on the backdrop closes a picture or a file; a player keeps its clicks. The separate
  // window has a backdrop only while it covers the screen.
  if (click && (!in.separate || fullscreen) && !header.contains(*click) &&
      !content.contains(*click) &&
      !(in.has_navigation && (previous.contains(*click) || next.contains(*click))) &&
      in.kind != AttachmentKind::video && in.kind != AttachmentKind::audio)
    in.close_requested = true;
}

} // namespace

namespace app {

// Puts the attachments of the loaded messages into one list in message order, which sets the order
// of the steps and the counter. Every kind is included, plain files too. The list is built anew on
// each call, so an index is good just for the list it was found in.
std::vector<Attachment> MessengerApp::viewer_media_attachments() const {
  std::vector<Attachment> list;
  for (const auto &message : messages)
    list.insert(list.end(), message.attachments.begin(), message.attachments.end());
  return list;
}

// Replaces whatever the viewer showed. A PDF returns early in every case, so an open viewer then
// keeps its attachment.
void MessengerApp::open_attachment_viewer(ui::toolkit::Context &ctx, Attachment attachment,
                                          double now) {
  if (screens::attachment_text_previews::is_pdf_attachment(attachment)) {
    // The system's PDF viewer does it better; a file not here yet cannot be handed over.
    if (screens::attachment_files::is_dangerous_attachment(attachment)) return;
    if (!regular_file(attachment.local_path)) {
      status = tr("Файл ещё не загружен.", "The file is not downloaded yet.");
      return;
    }
    // The path is trimmed as regular_file trimmed it, so the file that was tested is the one
    // handed over.
    if (auto opened = platform_adapter::open_path_with_system(
            std::string(common::utf8::trim(attachment.local_path)));
        !opened)
      status = opened.error();
    return;
  }
  AttachmentViewer state;
  // A window left behind unfocused or closing is made anew, in front.
  state.recreate_window = media_jobs.viewer_separate && media_jobs.viewer_window_shown &&
                          (!media_jobs.viewer_window_report.focused.value_or(false) ||
                           media_jobs.viewer_window_report.close_requested);
  // Has to be read before the attachment is moved on the next line. 0 stands for no spoiler.
  state.spoiler_id = attachment.spoiler ? ab::spoiler_id(attachment).value() : 0;
  state.attachment = std::move(attachment);
  state.opened_at = now;
  // The whole state is replaced, so zoom, pan and a closing fade of the previous attachment do not
  // carry over.
  media_jobs.viewer_attachment = std::move(state);
  // Works on media_jobs.viewer_attachment, so it has to follow the assignment.
  prepare_current_viewer_attachment(ctx);
  ctx.request_repaint();
}

// Brings the player, the file preparation and the neighbours' preload in line with the attachment
// now shown. It is called after opening, after a step and after a spoiler toggle, and has to run
// again whenever one of these changes.
void MessengerApp::prepare_current_viewer_attachment(ui::toolkit::Context &ctx) {
  if (!media_jobs.viewer_attachment) return;
  // Dropping the receiver gives up waiting for the previous attachment. Its worker is not stopped;
  // it finishes, and its answer reaches nobody.
  media_jobs.download.reset();
  const Attachment &attachment = media_jobs.viewer_attachment->attachment;
  const AttachmentKind kind = screens::attachment_files::attachment_kind(attachment);
  const bool hidden = spoiler_hidden(ctx, attachment);
  // A covered attachment is neither played nor prepared. Revealing it calls this function again,
  // and that call takes the other branch.
  if (hidden) {
    reset_media_player();
  } else {
    // Any other kind only stops the player of the attachment shown before.
    Attachment started = start_viewer_media_player(attachment, true);
    // `attachment` refers to this same object, so the checks below already see the path that the
    // player's start returned.
    media_jobs.viewer_attachment->attachment = std::move(started);
    if (kind == AttachmentKind::image &&
        !screens::attachment_files::is_dangerous_attachment(attachment) &&
        !regular_file(attachment.local_path))
      start_attachment_viewer_file_prepare(attachment);
  }
  const auto list = viewer_media_attachments();
  const auto at = std::ranges::find(list, attachment.id, &Attachment::id);
  if (list.size() < 2 || at == list.end()) return;
  const auto i = static_cast<std::size_t>(at - list.begin());
  std::vector<Attachment> preload;
  // The next and the previous neighbour, wrapping around. The size is added before 1 is
  // subtracted, since 0 - 1 would wrap to a huge unsigned number. In a list of two both come out
  // the same, and the id test below keeps the second from being added.
  for (const std::size_t j : {(i + 1) % list.size(), (i + list.size() - 1) % list.size()}) {
    const Attachment &candidate = list[j];
    if (screens::attachment_files::attachment_kind(candidate) != AttachmentKind::video ||
        spoiler_hidden(ctx, candidate) ||
        std::ranges::any_of(preload, [&](const auto &p) { return p.id == candidate.id; }))
      continue;
    preload.push_back(candidate);
  }
  start_video_preload_for_attachments(preload);
}

// Prepares the file on a detached thread with a store and core of its own. The thread holds copies
// and does not touch the app object; its answer comes back through the channel in
// media_jobs.download.
void MessengerApp::start_attachment_viewer_file_prepare(const Attachment &attachment) {
  auto [sender, receiver] = common::channel::Channel<DownloadResult>::unbounded();
  // Stored before the thread starts, so the viewer shows the loading text from the next drawing
  // on, and an answer cannot come before its receiver is in place.
  media_jobs.download.emplace(attachment.id, std::move(receiver));
  try {
    std::thread([sender = std::move(sender), attachment, wake = waker,
                 live = live_threads.enter()]() mutable {
      auto store = client_core::storage::SqliteStore::open_default();
      DownloadResult result;
      // A store that cannot be opened is reported through the same channel as a failed
      // preparation, so the waiting side has one kind of error to handle.
      if (!store) {
        result = std::unexpected(
            client_core::service::CoreError::database(std::move(store.error())).to_string());
      } else {
        client_core::service::ClientCore core(
            std::move(*store),
            client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
        auto path = core.prepare_attachment_file(attachment);
        if (path) {
          std::string text;
          common::utf8::append_valid(text, path->native());
          result = std::move(text);
        } else {
          result = std::unexpected(path.error().to_string());
        }
      }
      (void)sender.send(std::move(result));
      // Asked for after the send, so that the frame it wakes finds the answer waiting.
      wake.request();
    }).detach();
  } catch (const std::system_error &) {
    // No thread: the frame finds the sender gone and says the worker stopped.
  }
}

// Draws one frame of the viewer and then applies what the content asked for. With a host it fills
// the separate window, without one it is an overlay in the main window. Requests are applied after
// drawing, so the attachment does not change halfway through a frame.
void MessengerApp::attachment_viewer_layer(Ui &ui, double now, FrameHost *separate_host) {
  if (!media_jobs.viewer_attachment) return;
  ui::toolkit::Context &ctx = ui.ctx();
  // A copy, because the content can start the player and change the stored viewer while drawing.
  // What it calls must leave viewer_attachment set, since the zoom and pan are written back to it
  // afterwards.
  AttachmentViewer state = *media_jobs.viewer_attachment;
  const av::Fade fade = av::viewer_fade(now, state.opened_at, state.closing_started_at,
                                        state.closing, state.slide_direction);
  // The fade-out has run its course; until now the state was kept so that there was something to
  // draw.
  if (state.closing && fade.progress <= 0.01f) {
    media_jobs.viewer_attachment.reset();
    media_jobs.download.reset();
    ctx.request_repaint();
    return;
  }
  // Each frame of a running fade asks for the next. Once the opening is over and a probe is
  // recording, a settled mark is recorded instead.
  if (fade.progress < 0.99f)
    ctx.request_repaint();
  else if (!state.closing && ui::probe::recording(ctx))
    ui::probe::record(ctx, "viewer-settled", Id::from_text("viewer-settled"), ctx.screen_rect(),
                      true, false);

  AttachmentViewerContext in;
  in.kind = screens::attachment_files::attachment_kind(state.attachment);
  in.hidden = spoiler_hidden(ctx, state.attachment);
  in.fade = fade;
  in.closing = state.closing;
  const auto list = viewer_media_attachments();
  const auto at = std::ranges::find(list, state.attachment.id, &Attachment::id);
  // Empty when the attachment has left the loaded messages. The viewer still shows it, but without
  // navigation buttons or counter.
  const std::optional<std::size_t> index =
      at == list.end() ? std::nullopt
                       : std::optional<std::size_t>(static_cast<std::size_t>(at - list.begin()));
  in.has_navigation = index && list.size() > 1;
  in.index = index.value_or(0);
  in.count = list.size();
  in.separate = separate_host != nullptr;
  in.host = separate_host;
  if (in.separate) in.report = media_jobs.viewer_window_report;

  if (in.separate) {
    attachment_viewer_content(*this, ui, ctx.screen_rect(), state, in);
  } else {
    // The overlay leaves 12 points of the main window visible on each side. While it closes it no
    // longer takes input, so clicks can reach what lies beneath during the fade.
    const Rect area = ctx.screen_rect().shrunk(kOverlayInset);
    ui::toolkit::Area(Id::from_text("attachment-viewer-overlay"))
        .order(ui::toolkit::Order::foreground)
        .fixed_pos(area.min)
        .constrain_to_screen(false)
        .interactable(!state.closing)
        .show(ctx, [&](Ui &inner) { attachment_viewer_content(*this, inner, area, state, in); });
  }
  // The image view's zoom and pan carry over to the next frame.
  media_jobs.viewer_attachment->zoom = state.zoom;
  media_jobs.viewer_attachment->pan_x = state.pan_x;
  media_jobs.viewer_attachment->pan_y = state.pan_y;
  // Zoom and pan are saved even now, but close, step and spoiler requests made during the fade-out
  // are ignored.
  if (state.closing) return;

  // A step from an attachment no longer among the chat's closes the viewer: there is no place
  // in the list to step from.
  if (in.navigate && !index) in.close_requested = true;
  // A close request wins over a step, and a step over a spoiler toggle, so one frame applies one
  // of them.
  if (in.navigate && !in.close_requested) {
    // Uses the list and index from the top of this call, which belong together. With a single
    // attachment there is no target, and the key press has no effect.
    if (const auto target = av::step_index(list.size(), index, static_cast<int>(*in.navigate))) {
      AttachmentViewer moved;
      moved.attachment = list[*target];
      moved.spoiler_id = moved.attachment.spoiler ? ab::spoiler_id(moved.attachment).value() : 0;
      // A new state with a new start time runs the opening again, this time as a slide from the
      // side of the step and with zoom and pan at their defaults.
      moved.opened_at = now;
      moved.slide_direction = *in.navigate > 0 ? 1.0f : -1.0f;
      media_jobs.viewer_attachment = std::move(moved);
      prepare_current_viewer_attachment(ctx);
      ctx.request_repaint();
    }
  } else if (in.spoiler_toggle && !in.close_requested && state.attachment.spoiler) {
    // `hidden` is the state before the click, so passing it as the new open state flips it: hidden
    // becomes open and open becomes hidden. This has to come before the preparation below, which
    // reads the spoiler's state to decide whether to start or stop the media.
    effects::set_spoiler_open(ctx, ab::spoiler_id(state.attachment), in.hidden, *in.spoiler_toggle);
    ctx.request_repaint();
    prepare_current_viewer_attachment(ctx);
  }
  // Closing just marks the state, and a later frame drops it when the fade has ended. The test for
  // an earlier close keeps a second request from starting the fade over. The player stops at once
  // rather than after the fade.
  if (in.close_requested && media_jobs.viewer_attachment &&
      !media_jobs.viewer_attachment->closing) {
    media_jobs.viewer_attachment->closing = true;
    media_jobs.viewer_attachment->closing_started_at = now;
    ctx.request_repaint();
    reset_media_player();
  }
}

namespace {

// Asks for the viewer's window this frame; false when it is not to be shown.
bool show_viewer_window(MessengerApp &app, FrameHost &host) {
  auto &media_jobs = app.media_jobs;
  if (!media_jobs.viewer_separate || !media_jobs.viewer_attachment) return false;
  AttachmentViewer &state = *media_jobs.viewer_attachment;
  // One time for the whole frame: it is passed on to the layer, so the window and its content
  // agree on how far a fade has come.
  const double now = host.now();
  if (state.recreate_window) {
    // Not asked for in this frame, the old window goes; the next frame makes a new one.
    state.recreate_window = false;
    host.request_repaint();
    return false;
  }
  if (state.closing) {
    // The main window has to come back when the fade ends, in order to drop the state. The time is
    // rounded up so that it does not wake too early: 0.0423 seconds left becomes 43 milliseconds.
    const double left = state.closing_started_at + av::kFadeOut - now;
    if (left <= 0.0) {
      media_jobs.viewer_attachment.reset();
      media_jobs.download.reset();
      return false;
    }
    host.request_repaint_after(std::chrono::milliseconds(static_cast<int>(std::ceil(left * 1000))));
  }
  // The window's frames are the main window's: its fade asks the main window for them too.
  if (!state.closing &&
      av::viewer_fade(now, state.opened_at, 0.0, false, state.slide_direction).progress < 0.99f)
    host.request_repaint_after(std::chrono::milliseconds(16));
  NativeWindowSpec spec;
  spec.id = std::string(viewer_window_id);
  spec.title = state.attachment.file_name;
  float width = viewer_window_width, height = viewer_window_height;
  if (const auto monitor = host.viewport().monitor) {
    // The starting size is cut to the monitor's. A monitor reported smaller than 480 × 320 counts
    // as that size, which matches the minimum set below.
    width = std::min(width, static_cast<float>(std::max((*monitor)[2], 480)));
    height = std::min(height, static_cast<float>(std::max((*monitor)[3], 320)));
  }
  spec.inner_size = {width, height};
  spec.min_inner_size = std::array<float, 2>{480.0f, 320.0f};
  // The report is kept for the next frame, where it tells the content about fullscreen and a close
  // request, and open_attachment_viewer whether the window was focused. The callback checks the
  // viewer again, so nothing is drawn for one that is gone or due for a new window.
  media_jobs.viewer_window_report = host.show_native_window(spec, [&app, &host, now](Ui &ui) {
    if (app.media_jobs.viewer_attachment && !app.media_jobs.viewer_attachment->recreate_window)
      app.attachment_viewer_layer(ui, now, &host);
  });
  return true;
}

} // namespace

// Decides in each call whether the viewer lives in its own window or in the main one, and whether
// that window is asked for. open_attachment_viewer reads both answers later to tell if an existing
// window has to be replaced.
void MessengerApp::attachment_viewer_window(FrameHost &host) {
  media_jobs.viewer_separate = host.can_open_native_windows();
  media_jobs.viewer_window_shown = show_viewer_window(*this, host);
  // A window not asked for goes, and its renderer's textures with it.
  if (!media_jobs.viewer_window_shown &&
      (media_jobs.viewer_textures.size() > 0 || !media_jobs.viewer_textures.failures.empty()))
    media_jobs.viewer_textures = {};
}

} // namespace app
