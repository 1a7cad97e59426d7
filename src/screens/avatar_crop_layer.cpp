// The avatar and photo crop layer: the editor fades in over everything, the user moves the frame,
// flips or turns the picture and sets it; the cut is scaled and stored for one of six targets.
// Everything here runs on the interface thread in the frame of the click.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/messenger_app.hpp"
#include "common/atomic_file.hpp"
#include "common/private_folder.hpp"
#include "screens/attachment_files.hpp"
#include "screens/avatar_crop.hpp"
#include "ui/avatars.hpp"
#include "ui/backgrounds.hpp"
#include "ui/icons.hpp"
#include "ui/materials.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"

namespace {

namespace ac = screens::avatar_crop;
namespace fs = std::filesystem;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

// At most one of these comes out of crop_body per frame, and avatar_crop_layer carries it out once
// the drawing is done. Drags of the frame and its handles are not actions: they change the crop
// directly.
enum class CropAction : std::uint8_t { none, cancel, set_photo, flip, rotate };

// The clamp has to come first, because converting a float outside the range of a byte is
// undefined. The conversion then drops the fraction: 245 at half fade is 122.5 and becomes 122.
std::uint8_t alpha(float value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}
// Takes the alpha as a float so that callers can multiply a full strength by the fade: 112 at t =
// 0.5 gives 56, while the colour channels stay as they are.
Color32 unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, float a) {
  return Color32::from_rgba_unmultiplied(r, g, b, alpha(a));
}

} // namespace

namespace screens::avatar_crop {

// The picture outside the frame dimmed: above and below across the picture, left and right of it.
void paint_crop_outside(ui::toolkit::Painter &painter, Rect image, Rect crop, float t) {
  const Color32 shade = unmultiplied(0, 0, 0, 112.0f * t);
  // The four parts meet but do not overlap, since an overlap would be shaded twice and show
  // darker. The upper and lower ones take the full width, so the side ones span only the height of
  // the frame.
  const Rect parts[] = {
      {image.min, {image.max.x, crop.min.y}},
      {{image.min.x, crop.max.y}, image.max},
      {{image.min.x, crop.min.y}, {crop.min.x, crop.max.y}},
      {{crop.max.x, crop.min.y}, {image.max.x, crop.max.y}},
  };
  // A frame that touches an edge of the picture leaves a part with no width or height, which is
  // skipped.
  for (const Rect &part : parts)
    if (part.width() > 0.0f && part.height() > 0.0f) painter.rect_filled(part, {}, shade);
}

// The frame's outline, the avatar circle and the thirds.
void paint_crop_guides(ui::toolkit::Painter &painter, Rect crop, bool circle, float t) {
  const Color32 line_colour = unmultiplied(235, 242, 250, 126.0f * t);
  painter.rect_stroke(crop, {}, {1.0f, line_colour}, ui::toolkit::StrokeKind::inside);
  // The radius is half the shorter side, so the circle stays inside the frame even if the frame is
  // not exactly square.
  if (circle)
    painter.circle_stroke(crop.center(), std::min(crop.width(), crop.height()) / 2.0f,
                          {1.8f, unmultiplied(255, 255, 255, 228.0f * t)});
  // Lines at one and two thirds: a frame from x = 100 to x = 400 gets its vertical lines at 200
  // and 300.
  for (int i = 1; i <= 2; ++i) {
    const float x = crop.min.x + crop.width() * static_cast<float>(i) / 3.0f;
    const float y = crop.min.y + crop.height() * static_cast<float>(i) / 3.0f;
    painter.vline(x, crop.min.y, crop.max.y, {1.0f, line_colour});
    painter.hline(crop.min.x, crop.max.x, y, {1.0f, line_colour});
  }
}

// Two 24-point strokes from the corner along its edges into the frame.
void paint_crop_corner(ui::toolkit::Painter &painter, Rect crop, int corner, bool hovered,
                       float t) {
  // Corners are numbered as in resize_crop: odd ones lie on the right, 2 and 3 at the bottom.
  // crop_body places its handles by the same rule, so the three must change together.
  const bool right = corner == 1 || corner == 3;
  const bool bottom = corner == 2 || corner == 3;
  const Vec2 at{right ? crop.max.x : crop.min.x, bottom ? crop.max.y : crop.min.y};
  const Color32 colour =
      hovered ? unmultiplied(92, 184, 255, 255.0f * t) : unmultiplied(255, 255, 255, 245.0f * t);
  const float length = 24.0f;
  // The sign turns each stroke inward: at corner 3 both run towards smaller coordinates, at corner
  // 0 both towards larger ones.
  painter.line_segment(at, at + Vec2{right ? -length : length, 0.0f}, {3.0f, colour});
  painter.line_segment(at, at + Vec2{0.0f, bottom ? -length : length}, {3.0f, colour});
}

// A rounded toolbar button with its animated hover; clicked or not.
bool avatar_crop_button(Ui &ui, Rect rect, const std::string &caption, bool primary, float t,
                        std::string_view probe, const std::string &hover_text = {}) {
  // The id is built from the caption, so two buttons shown together need different captions;
  // otherwise they would share one id and one hover animation.
  ui::toolkit::Response response = ui.interact(
      rect, Id::from_text("avatar-crop-button").with(caption), ui::toolkit::Sense::click_only());
  if (!hover_text.empty()) response.on_hover_text(hover_text);
  ui::probe::record(ui.ctx(), probe, response);
  // Runs between 0 and 1 as the pointer enters and leaves, and drives the fill: a primary button
  // goes from alpha 188 to 232, a plain one from 14 to 48, each multiplied by the fade.
  const float h = ui.ctx().animate_bool(
      Id::from_text("avatar-crop-button").with(caption).with("hover"), response.hovered);
  const CornerRadius radius = CornerRadius::same(std::uint8_t{17});
  ui::toolkit::Painter &painter = ui.painter();
  painter.rect_filled(rect, radius,
                      primary ? unmultiplied(42, 139, 224, (188.0f + 44.0f * h) * t)
                              : unmultiplied(255, 255, 255, (14.0f + 34.0f * h) * t));
  painter.rect_stroke(rect.shrunk(0.5f), radius,
                      {1.0f, unmultiplied(255, 255, 255, (primary ? 72.0f : 58.0f) * t)},
                      ui::toolkit::StrokeKind::inside);
  painter.text(rect.center(), {0.5f, 0.5f}, caption, FontId{13.5f, FontFamily::proportional()},
               primary ? unmultiplied(255, 255, 255, 255.0f * t)
                       : unmultiplied(238, 246, 255, 240.0f * t));
  return response.clicked;
}

// The texture of the image, uploaded under "avatar-crop-{revision}" when there is none.
std::optional<std::uint64_t> ensure_texture(ui::toolkit::Context &ctx, AvatarCropEditor &editor) {
  // Uploading happens only while the field is empty, so a steady picture costs one upload and not
  // one per frame. Whoever changes the image must clear the field, or the old picture stays on
  // screen.
  if (editor.texture) return editor.texture;
  const ui::toolkit::RgbaImage shown = texture_image(editor.image);
  // With no pixels the field stays empty, so the caller draws no picture and the next frame tries
  // again.
  if (shown.pixels.empty()) return std::nullopt;
  // The revision in the name keeps the texture of a changed picture apart from the one before it,
  // which may still be in use by the frame being drawn.
  editor.texture = ui::icons::upload_texture(ctx, "avatar-crop-" + std::to_string(editor.revision),
                                             shown.width, shown.height, shown.pixels);
  return editor.texture;
}

} // namespace screens::avatar_crop

namespace {

// The translated texts, gathered by avatar_crop_layer, where the translation function of the app
// is at hand, and passed to the free function crop_body.
struct Captions {
  std::string title, cancel, flip_hover, rotate_hover, set_photo;
};

// The overlay over the whole window: the panel, the picture with its frame and handles, and the
// toolbar. Dragging the frame or a handle changes the crop at once; buttons are reported.
CropAction crop_body(Ui &ui, ac::AvatarCropEditor &editor, float t, const Captions &captions) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  const Rect screen = ctx.screen_rect();
  const float W = screen.width();
  const float H = screen.height();
  const Vec2 origin = screen.min;
  painter.rect_filled(screen, {}, Color32::from_rgba_premultiplied(8, 12, 16, alpha(178.0f * t)));
  // Everything under the overlay stays out of reach while it is open.
  ui.allocate_rect(screen, ui::toolkit::Sense::click_only());

  // While the layer fades in, the panel rises by 18 points and draws in from the window's edges.
  // At t = 1 in a 1000 by 800 window it spans 26 to 974 across and 14.3 to 785.7 down.
  const float slide = 18.0f * (1.0f - t);
  const Rect panel{origin + Vec2{26.0f * t, 0.55f * 26.0f * t + slide},
                   origin + Vec2{W - 26.0f * t, H - 0.55f * 26.0f * t + slide}};
  const CornerRadius panel_radius = CornerRadius::same(std::uint8_t{14});
  painter.rect_filled(panel, panel_radius,
                      Color32::from_rgba_premultiplied(31, 39, 36, alpha(224.0f * t)));
  ui::materials::paint_glass_material_decoration(
      painter, panel, panel_radius, ui::materials::GlassLayer::Panel, std::nullopt, 1.0f);
  painter.text({panel.min.x + 24.0f, panel.min.y + 31.0f}, {0.0f, 0.5f}, captions.title,
               FontId{17.0f, FontFamily::proportional()}, unmultiplied(255, 255, 255, 235.0f * t));

  // The picture centred in its area at one scale.
  const Rect area{{panel.min.x + 24.0f, panel.min.y + 58.0f},
                  {panel.max.x - 24.0f, panel.max.y - 98.0f}};
  // At least 1, because both sides are divisors below.
  const float iw = static_cast<float>(std::max(editor.image.width, 1));
  const float ih = static_cast<float>(std::max(editor.image.height, 1));
  // The smaller ratio lets the whole picture fit: 1600 by 900 pixels in an area of 800 by 600
  // points gives s = 0.5 and a picture of 800 by 450. The lower bound keeps s positive when the
  // window is too small to leave any area, since drags are divided by it.
  const float s = std::max(std::min(area.width() / iw, area.height() / ih), 0.001f);
  const Rect image = Rect::from_center_size(area.center(), {iw * s, ih * s});
  // The texture may be a reduced copy, but it is stretched over the same rectangle. Frame
  // positions therefore depend on the size of the full image and not on that of the texture.
  if (const auto texture = ac::ensure_texture(ctx, editor)) {
    ui::toolkit::RectShape shape =
        ui::toolkit::RectShape::filled(image, {}, Color32::from_white_alpha(alpha(255.0f * t)));
    shape.fill_texture = *texture;
    painter.rect(std::move(shape));
  }
  // Picture pixels to screen points: with s = 0.5 a left edge at pixel 100 lies 50 points right of
  // the picture's edge. The pointer conversion in the handle loop is the inverse and must change
  // with it.
  const auto on_screen = [&](const ac::CropRect &c) {
    return Rect{image.min + Vec2{c.left * s, c.top * s},
                image.min + Vec2{c.right * s, c.bottom * s}};
  };
  Rect crop = on_screen(editor.crop);
  ac::paint_crop_outside(painter, image, crop, t);
  ac::paint_crop_guides(painter, crop, ac::is_avatar(editor.target), t);

  const ui::toolkit::Response body =
      ui.interact(crop, Id::from_text("avatar-crop-frame"), ui::toolkit::Sense::click_and_drag());
  ui::probe::record(ctx, "avatar-crop-frame", body);
  // Set when a handle has resized the frame, so that the same drag does not also move it as a
  // whole further down.
  bool handle_dragged = false;
  for (int corner = 0; corner < 4; ++corner) {
    const Vec2 at{corner == 1 || corner == 3 ? crop.max.x : crop.min.x,
                  corner == 2 || corner == 3 ? crop.max.y : crop.min.y};
    // The square that catches the pointer is 34 points wide and centred on the corner, so it
    // reaches 17 points beyond the frame and is easier to hit than the thin strokes.
    const ui::toolkit::Response handle = ui.interact(
        Rect::from_center_size(at, {34.0f, 34.0f}),
        Id::from_text("avatar-crop-handle").with(corner), ui::toolkit::Sense::click_and_drag());
    ui::probe::record(ctx, "avatar-crop-handle-" + std::to_string(corner), handle);
    // A drag can be reported while the input holds no pointer position; the crop then stays as it
    // is for this frame.
    if (handle.dragged && ctx.input().pointer) {
      const Vec2 p = *ctx.input().pointer;
      // Back from screen points to picture pixels, held to the picture when the pointer leaves it.
      // With the picture starting at x = 100 and 800 points wide for 1600 pixels, a pointer at 500
      // gives pixel 800.
      const Vec2 pixel{std::clamp((p.x - image.min.x) / image.width() * iw, 0.0f,
                                  static_cast<float>(editor.image.width)),
                       std::clamp((p.y - image.min.y) / image.height() * ih, 0.0f,
                                  static_cast<float>(editor.image.height))};
      editor.resize_crop(corner, pixel);
      // Worked out again from the editor, because resize_crop limits the size and keeps the
      // aspect, so the corner need not end up under the pointer. The strokes below then use the
      // new place; the shade and guides, already painted, follow with the requested repaint.
      crop = on_screen(editor.crop);
      handle_dragged = true;
      ctx.request_repaint();
    }
    ac::paint_crop_corner(painter, crop, corner, handle.hovered || handle.dragged, t);
  }
  if (body.dragged && !handle_dragged) {
    // The delta is in screen points while the frame is kept in picture pixels: at s = 0.5 a drag
    // of 10 points moves it by 20 pixels.
    ac::move_crop(editor, body.drag_delta.x / s, body.drag_delta.y / s);
    ctx.request_repaint();
  }

  // The toolbar under the picture.
  const float bar_width = std::min(panel.width(), 520.0f);
  const Rect bar =
      Rect::from_center_size({panel.center().x, panel.max.y - 38.0f}, {bar_width, 50.0f});
  const CornerRadius bar_radius = CornerRadius::same(std::uint8_t{24});
  ui::materials::paint_glass_material_decoration(
      painter, bar, bar_radius, ui::materials::GlassLayer::Panel, std::nullopt, 1.0f);
  painter.rect_filled(bar, bar_radius, unmultiplied(10, 16, 18, 218.0f * t));
  painter.rect_stroke(bar.shrunk(0.5f), bar_radius, {1.0f, unmultiplied(255, 255, 255, 54.0f * t)},
                      ui::toolkit::StrokeKind::inside);
  const float top = bar.min.y + 8.0f;
  const float mid = bar.center().x;
  // Buttons are 34 points high and start 8 below the bar's top, which leaves 8 under them in the
  // bar's 50.
  const auto button = [&](float left, float width) {
    return Rect::from_min_size({left, top}, {width, 34.0f});
  };
  // The click is only noted here. Flipping or turning at once would change the image while this
  // frame is still being put together from its old texture.
  CropAction action = CropAction::none;
  if (ac::avatar_crop_button(ui, button(bar.min.x + 14.0f, 88.0f), captions.cancel, false, t,
                             "avatar-crop-cancel"))
    action = CropAction::cancel;
  // Offsets in a bar of full width, 520 points: cancel spans 14 to 102, flip 215 to 253, the turn
  // 263 to 301 and the set button 324 to 506. A narrower bar brings the groups closer, as the
  // outer ones hang on its ends and the middle ones on its centre.
  if (ac::avatar_crop_button(ui, button(mid - 45.0f, 38.0f), "Flip", false, t, "avatar-crop-flip",
                             captions.flip_hover))
    action = CropAction::flip;
  if (ac::avatar_crop_button(ui, button(mid + 3.0f, 38.0f), "90", false, t, "avatar-crop-rotate",
                             captions.rotate_hover))
    action = CropAction::rotate;
  if (ac::avatar_crop_button(ui, button(bar.max.x - 196.0f, 182.0f), captions.set_photo, true, t,
                             "avatar-crop-set"))
    action = CropAction::set_photo;
  return action;
}

// An avatar file about to be written over: a refused save puts back what it held (at most 64 MB
// are kept), or removes it when it is new.
class ReplacedFile {
public:
  // Reads the file right away, so the object has to be made before the new picture is written;
  // made later, it would keep the new bytes as the old ones.
  explicit ReplacedFile(fs::path path) : path_(std::move(path)) {
    if (auto read = common::atomic_file::read(path_, 64u << 20)) before_ = std::move(*read);
  }
  // Called explicitly when the core refuses the change; after a successful save nothing has to be
  // done. Its own errors are dropped, and the status line shows why the core refused.
  void undo() const {
    std::error_code ignored;
    if (before_)
      (void)common::atomic_file::write(path_, *before_, 0600);
    else
      fs::remove(path_, ignored);
  }

private:
  fs::path path_;
  std::optional<std::string> before_;
};

} // namespace

namespace app {

bool MessengerApp::open_avatar_crop_editor(const std::filesystem::path &path,
                                           screens::avatar_crop::AvatarCropTarget target,
                                           int64_t chat_id) {
  // Opened into a local first, so a file that is refused leaves an editor already on screen
  // untouched and only changes the status line.
  auto editor = ac::open_editor(path, target, chat_id);
  if (!editor) {
    status = std::move(editor.error());
    return false;
  }
  // A texture of the replaced editor is freed with the next frame's context (see the layer).
  if (avatar_crop && avatar_crop->texture)
    avatar_crop_stale_textures.push_back(*avatar_crop->texture);
  avatar_crop = std::move(*editor);
  avatar_crop_open = true;
  return true;
}

void MessengerApp::avatar_crop_layer(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  // Textures of a replaced or changed picture are given back to the renderer.
  const auto release = [&](std::uint64_t texture) {
    // The release function is held weakly: when its owner is gone, or it is empty, there is
    // nothing to call and the id is simply dropped.
    if (const auto freeing = ui::icons::texture_release(ctx).lock(); freeing && *freeing)
      (*freeing)(texture);
  };
  for (const std::uint64_t texture : avatar_crop_stale_textures)
    release(texture);
  avatar_crop_stale_textures.clear();
  // Runs towards 1 while the layer is open and back to 0 after closing. The editor is kept during
  // the way back, so the picture can fade out.
  const float p = ctx.animate_bool(Id::from_text("avatar-crop-layer"),
                                   avatar_crop_open && avatar_crop.has_value());
  // Faded out and closed: only now are the texture and the full image let go.
  if (p <= 0.01f && !avatar_crop_open) {
    if (avatar_crop && avatar_crop->texture) release(*avatar_crop->texture);
    avatar_crop.reset();
    return;
  }
  if (!avatar_crop) return;
  // Eases out: half way through, at p = 0.5, t is already 0.875.
  const float t = 1.0f - std::pow(1.0f - p, 3.0f);
  const Captions captions{tr("Настройка аватарки", "Adjust avatar"), tr("Отмена", "Cancel"),
                          tr("Отзеркалить", "Flip horizontally"),
                          tr("Повернуть на 90 градусов", "Rotate 90 degrees"),
                          tr("Установить фотографию", "Set photo")};
  CropAction action = CropAction::none;
  const auto area = ui::toolkit::Area(Id::from_text("avatar-crop-area"))
                        .order(ui::toolkit::Order::foreground)
                        .fixed_pos(ctx.screen_rect().min)
                        .constrain_to_screen(false)
                        .interactable(avatar_crop_open);
  area.show(ctx, [&](Ui &inner) { action = crop_body(inner, *avatar_crop, t, captions); });
  if (p < 1.0f) ctx.request_repaint();
  // During the fade-out the layer is still drawn but its action is ignored, so a second click on
  // the set button cannot store the picture twice.
  if (!avatar_crop_open) return;
  // This frame still draws the old texture: it goes with the next pass.
  const auto drop_texture = [&] {
    if (avatar_crop->texture) avatar_crop_stale_textures.push_back(*avatar_crop->texture);
    avatar_crop->texture.reset();
  };
  switch (action) {
  case CropAction::cancel:
    avatar_crop_open = false;
    break;
  case CropAction::flip:
    drop_texture();
    ac::flip_horizontally(*avatar_crop);
    break;
  case CropAction::rotate:
    drop_texture();
    ac::rotate_quarter(*avatar_crop);
    break;
  case CropAction::set_photo:
    // After a failure the editor stays open with its frame unchanged, so the user can read the
    // status line and try again.
    if (apply_avatar_crop()) avatar_crop_open = false;
    break;
  case CropAction::none:
    return;
  }
  ctx.request_repaint();
}

bool MessengerApp::apply_avatar_crop() {
  if (!avatar_crop) return false;
  // A reference into avatar_crop, so nothing below may reset the editor; closing is left to the
  // caller, which acts on the returned value.
  const ac::AvatarCropEditor &editor = *avatar_crop;
  const ui::toolkit::RgbaImage image =
      ac::cut_and_scale(editor.image, editor.crop, ac::output_size(editor.target));
  // Files are written again under the same name, and the cache goes by path, so without this the
  // old picture would stay on screen after a save.
  const auto forget_texture = [&](std::string_view value) {
    if (auto key = screens::avatars::avatar_cache_key(std::string(value))) avatar_cache.erase(*key);
  };
  switch (editor.target) {
  case ac::AvatarCropTarget::profile_avatar: {
    if (!core || !active_profile) return false;
    // The file may be the current avatar's: a refused save puts the old picture back.
    const ReplacedFile target(ac::avatar_directory() /
                              ("profile_" + std::to_string(active_profile->id) + ".png"));
    // The order counts: the old bytes are kept, the file is written, and only then is the core
    // asked. If it refuses, the file is put back and the cached texture forgotten a second time,
    // as one may have been loaded from the new file.
    auto saved = ac::save_avatar_image(image, "profile", active_profile->id);
    if (!saved) {
      status = saved.error();
      return false;
    }
    // A copy is edited, so a refused update leaves active_profile as it was.
    client_core::models::UserProfile edited = *active_profile;
    const std::optional<std::string> old_path = edited.avatar_path;
    edited.avatar_path = *saved;
    forget_texture(*saved);
    client_core::service::ProfileImagePicks picks;
    picks.avatar = screens::avatars::resolve_avatar_path(*saved);
    auto updated = core->update_profile(edited, picks);
    if (!updated) {
      target.undo();
      forget_texture(*saved);
      status = updated.error().to_string();
      return false;
    }
    // Only after the core has accepted: the old value may name a file other than the one just
    // written, and undo could not bring that one back.
    screens::attachment_files::delete_replaced_local_media(old_path, *saved);
    active_profile = std::move(*updated);
    pending_avatar_path.clear();
    status = "Profile avatar saved in the avatar folder.";
    return true;
  }
  case ac::AvatarCropTarget::chat_avatar: {
    if (!core) return false;
    const auto chat = std::ranges::find(chats, editor.chat_id, &client_core::models::Chat::id);
    // Copied before the update, while the chat list still holds the old value. A chat that is no
    // longer in the list simply has no old path.
    const std::optional<std::string> old_path =
        chat == chats.end() ? std::nullopt : chat->avatar_path;
    const ReplacedFile target(ac::avatar_directory() /
                              ("chat_" + std::to_string(editor.chat_id) + ".png"));
    auto saved = ac::save_avatar_image(image, "chat", editor.chat_id);
    if (!saved) {
      status = saved.error();
      return false;
    }
    forget_texture(*saved);
    if (auto set = core->set_chat_avatar(editor.chat_id, *saved); !set) {
      target.undo();
      forget_texture(*saved);
      status = set.error().to_string();
      return false;
    }
    screens::attachment_files::delete_replaced_local_media(old_path, *saved);
    // The loaded list still carries the previous avatar path, so it is read again.
    reload_chats();
    status = "Chat avatar saved in the avatar folder.";
    return true;
  }
  case ac::AvatarCropTarget::new_chat_avatar: {
    const fs::path folder = ac::avatar_directory();
    if (auto made = common::private_folder::create(folder); !made) {
      status = "Could not create the avatar folder: " + made.error().message();
      return false;
    }
    // A chat that does not exist yet has no id to name the file by. The name comes from the source
    // path, so setting the same source again replaces its draft instead of adding another file.
    const fs::path path = folder / ac::draft_avatar_file_name(editor.source_path);
    if (auto written = ac::write_private_png(image, path); !written) {
      status = written.error();
      return false;
    }
    forget_texture(path.string());
    // Only the draft is filled in here and the core is not called, so there is no refusal to undo.
    // The value is the whole path, unlike the short form that save_avatar_image returns.
    profile_windows.draft_chat_avatar = path.string();
    status = "Draft chat avatar prepared.";
    return true;
  }
  case ac::AvatarCropTarget::profile_background: {
    auto saved = ui::backgrounds::save_draft_background_image(image, "profile-background");
    if (!saved) {
      status = saved.error();
      return false;
    }
    // Goes into the open profile editor only; the profile itself is not changed here.
    profile_windows.profile_editor.profile_background_photo = *saved;
    return true;
  }
  case ac::AvatarCropTarget::new_chat_background: {
    auto saved = ui::backgrounds::save_draft_background_image(image, editor.source_path);
    if (!saved) {
      status = saved.error();
      return false;
    }
    forget_texture(*saved);
    profile_windows.draft_chat_background_photo = *saved;
    status = "Draft chat background prepared.";
    return true;
  }
  case ac::AvatarCropTarget::chat_background: {
    // The name carries the chat id, for example "chat-bg-42", so drafts for different chats are
    // kept apart and a new one for the same chat uses the same name.
    auto saved = ui::backgrounds::save_draft_background_image(
        image, "chat-bg-" + std::to_string(editor.chat_id));
    if (!saved) {
      status = saved.error();
      return false;
    }
    forget_texture(screens::avatars::resolve_avatar_path(*saved).string());
    profile_windows.chat_settings_background_photo = *saved;
    status = "Chat background prepared.";
    return true;
  }
  }
  // Every case above returns, so this is reached only with a value that is none of the named
  // targets.
  return false;
}

} // namespace app
