// The avatar and photo crop layer: the editor fades in over everything, the user moves the frame,
// flips or turns the picture and sets it; the cut is scaled and stored for one of six purposes.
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
#include "ui/buttons.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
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

enum class CropAction : std::uint8_t { none, cancel, set_photo, flip, rotate };

constexpr Vec2 panel_size{680.0f, 540.0f};
// The preview is at most this many pixels on its longer side.
constexpr int preview_side = 1024;

// The picture fitted into `box`, centred.
Rect fitted(Rect box, int width, int height) {
  const float scale = std::min(box.width() / static_cast<float>(std::max(width, 1)),
                               box.height() / static_cast<float>(std::max(height, 1)));
  return Rect::from_center_size(
      box.center(), {static_cast<float>(width) * scale, static_cast<float>(height) * scale});
}

// The body: the title, the picture with its draggable frame and the four buttons.
CropAction crop_body(Ui &ui, ac::AvatarCropEditor &editor, float eased, const std::string &title,
                     const std::string &cancel, const std::string &flip, const std::string &rotate,
                     const std::string &set_photo) {
  ui::toolkit::Context &ctx = ui.ctx();
  const Rect screen = ctx.screen_rect();
  ui.painter().rect_filled(
      screen, {},
      Color32::from_rgba_unmultiplied(8, 12, 16, static_cast<std::uint8_t>(140 * eased)));
  ui.allocate_rect(screen, ui::toolkit::Sense::click_only());
  const Vec2 size{std::min(panel_size.x, std::max(screen.width() - 32.0f, 1.0f)),
                  std::min(panel_size.y, std::max(screen.height() - 32.0f, 1.0f))};
  const Rect panel =
      Rect::from_center_size(screen.center() + Vec2{0.0f, (1.0f - eased) * 24.0f}, size);
  const ui::toolkit::Frame frame = ui::system_windows::frame(ctx);
  ui.painter().rect_filled(panel, frame.corner_radius, frame.fill);
  ui.painter().rect_stroke(panel, frame.corner_radius, frame.stroke);
  const Rect inner{{panel.min.x + 20.0f, panel.min.y + 16.0f},
                   {panel.max.x - 20.0f, panel.max.y - 16.0f}};
  Ui body = ui.child_ui(inner, ui::toolkit::Layout::top_down(), Id::from_text("avatar-crop-body"));
  ui::system_windows::content_style(body);
  const Rect title_row = body.allocate_space({inner.width(), 28.0f});
  body.painter().text({title_row.min.x, title_row.center().y}, {0.0f, 0.5f}, title,
                      FontId{18.0f, FontFamily::proportional()}, body.visuals().text_color());
  body.add_space(8.0f);

  const Rect box = body.allocate_space({inner.width(), std::max(inner.height() - 96.0f, 1.0f)});
  body.painter().rect_filled(box, CornerRadius::same(std::uint8_t{10}),
                             Color32::from_rgb(14, 19, 28));
  const Rect shown = fitted(box, editor.picture.width, editor.picture.height);
  if (!editor.preview_texture) {
    const int longer = std::max({editor.picture.width, editor.picture.height, 1});
    const double shrink = std::min(1.0, static_cast<double>(preview_side) / longer);
    const ac::OutputSize preview{
        std::max(1, static_cast<int>(std::lround(editor.picture.width * shrink))),
        std::max(1, static_cast<int>(std::lround(editor.picture.height * shrink)))};
    const ui::toolkit::RgbaImage preview_image = ac::cut_and_scale(
        editor.picture,
        {0, 0, static_cast<float>(editor.picture.width), static_cast<float>(editor.picture.height)},
        preview);
    if (!preview_image.pixels.empty())
      editor.preview_texture =
          ui::icons::upload_texture(ctx, "avatar-crop-preview", preview_image.width,
                                    preview_image.height, preview_image.pixels);
  }
  if (editor.preview_texture)
    screens::avatars::paint_texture(body.painter(), *editor.preview_texture, shown);

  // The frame in screen points; the picture outside it is dimmed.
  const float scale = shown.width() / static_cast<float>(std::max(editor.picture.width, 1));
  const Rect frame_rect{
      {shown.min.x + editor.crop.left * scale, shown.min.y + editor.crop.top * scale},
      {shown.min.x + editor.crop.right * scale, shown.min.y + editor.crop.bottom * scale}};
  const Color32 shade = Color32::from_rgba_unmultiplied(0, 0, 0, 120);
  body.painter().rect_filled({shown.min, {shown.max.x, frame_rect.min.y}}, {}, shade);
  body.painter().rect_filled({{shown.min.x, frame_rect.max.y}, shown.max}, {}, shade);
  body.painter().rect_filled(
      {{shown.min.x, frame_rect.min.y}, {frame_rect.min.x, frame_rect.max.y}}, {}, shade);
  body.painter().rect_filled(
      {{frame_rect.max.x, frame_rect.min.y}, {shown.max.x, frame_rect.max.y}}, {}, shade);
  body.painter().rect_stroke(frame_rect, {}, {2.0f, Color32::from_rgb(255, 255, 255)});
  const ui::toolkit::Response drag =
      body.interact(frame_rect, body.make_id("avatar-crop-frame"), ui::toolkit::Sense::drag_only());
  ui::probe::record(ctx, "avatar-crop-frame", drag);
  if (drag.dragged && scale > 0.0f) {
    ac::move_crop(editor, drag.drag_delta.x / scale, drag.drag_delta.y / scale);
    ctx.request_repaint();
  }

  body.add_space(14.0f);
  CropAction action = CropAction::none;
  body.horizontal([&](Ui &row) {
    if (buttons::text_button(row, cancel, true, "avatar-crop-cancel").clicked)
      action = CropAction::cancel;
    if (buttons::text_button(row, flip, true, "avatar-crop-flip").clicked)
      action = CropAction::flip;
    if (buttons::text_button(row, rotate, true, "avatar-crop-rotate").clicked)
      action = CropAction::rotate;
    if (buttons::text_button(row, set_photo, true, "avatar-crop-set").clicked)
      action = CropAction::set_photo;
  });
  return action;
}

// An avatar file about to be written over: a refused save puts back what it held (at most 64 MB
// are kept), or removes it when it is new.
class ReplacedFile {
public:
  explicit ReplacedFile(fs::path path) : path_(std::move(path)) {
    if (auto read = common::atomic_file::read(path_, 64u << 20)) before_ = std::move(*read);
  }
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
                                           screens::avatar_crop::CropPurpose purpose,
                                           int64_t target_id) {
  auto editor = ac::open_editor(path, purpose, target_id);
  if (!editor) {
    status = "Could not open the image: " + editor.error();
    return false;
  }
  avatar_crop = std::move(*editor);
  avatar_crop_open = true;
  return true;
}

void MessengerApp::avatar_crop_layer(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  const float t = ctx.animate_bool(Id::from_text("avatar-crop-layer"),
                                   avatar_crop_open && avatar_crop.has_value());
  if (t <= 0.01f && !avatar_crop_open) {
    avatar_crop.reset();
    return;
  }
  if (!avatar_crop) return;
  const float eased = 1.0f - std::pow(1.0f - t, 3.0f);
  const std::string title = tr("Настройка аватарки", "Adjust avatar");
  const std::string cancel = tr("Отмена", "Cancel");
  const std::string flip = tr("Отзеркалить", "Flip horizontally");
  const std::string rotate = tr("Повернуть на 90 градусов", "Rotate 90 degrees");
  const std::string set_photo = tr("Установить фотографию", "Set photo");
  CropAction action = CropAction::none;
  const auto area = ui::toolkit::Area(Id::from_text("avatar-crop-area"))
                        .order(ui::toolkit::Order::foreground)
                        .fixed_pos(ctx.screen_rect().min)
                        .constrain_to_screen(false)
                        .interactable(avatar_crop_open);
  area.show(ctx, [&](Ui &inner) {
    inner.painter().multiply_opacity(eased);
    action = crop_body(inner, *avatar_crop, eased, title, cancel, flip, rotate, set_photo);
  });
  if (t < 1.0f) ctx.request_repaint();
  if (!avatar_crop_open) return;
  switch (action) {
  case CropAction::cancel:
    avatar_crop_open = false;
    break;
  case CropAction::flip:
    ac::flip_horizontally(*avatar_crop);
    break;
  case CropAction::rotate:
    ac::rotate_quarter(*avatar_crop);
    break;
  case CropAction::set_photo:
    if (apply_avatar_crop()) avatar_crop_open = false;
    break;
  case CropAction::none:
    return;
  }
  ctx.request_repaint();
}

bool MessengerApp::apply_avatar_crop() {
  if (!avatar_crop) return false;
  const ac::AvatarCropEditor &editor = *avatar_crop;
  const ui::toolkit::RgbaImage image =
      ac::cut_and_scale(editor.picture, editor.crop, ac::output_size(editor.purpose));
  const auto forget_texture = [&](std::string_view value) {
    if (auto key = screens::avatars::avatar_cache_key(std::string(value))) avatar_cache.erase(*key);
  };
  switch (editor.purpose) {
  case ac::CropPurpose::profile_avatar: {
    if (!core || !active_profile) return false;
    // The file may be the current avatar's: a refused save puts the old picture back.
    const ReplacedFile target(ac::avatar_directory() /
                              ("profile_" + std::to_string(active_profile->id) + ".png"));
    auto saved = ac::save_avatar_image(image, "profile", active_profile->id);
    if (!saved) {
      status = saved.error();
      return false;
    }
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
    screens::attachment_files::delete_replaced_local_media(old_path, *saved);
    active_profile = std::move(*updated);
    status = "Profile avatar saved in the avatar folder.";
    return true;
  }
  case ac::CropPurpose::chat_avatar: {
    if (!core) return false;
    const auto chat = std::ranges::find(chats, editor.target_id, &client_core::models::Chat::id);
    const std::optional<std::string> old_path =
        chat == chats.end() ? std::nullopt : chat->avatar_path;
    const ReplacedFile target(ac::avatar_directory() /
                              ("chat_" + std::to_string(editor.target_id) + ".png"));
    auto saved = ac::save_avatar_image(image, "chat", editor.target_id);
    if (!saved) {
      status = saved.error();
      return false;
    }
    forget_texture(*saved);
    if (auto set = core->set_chat_avatar(editor.target_id, *saved); !set) {
      target.undo();
      forget_texture(*saved);
      status = set.error().to_string();
      return false;
    }
    screens::attachment_files::delete_replaced_local_media(old_path, *saved);
    reload_chats();
    status = "Chat avatar saved in the avatar folder.";
    return true;
  }
  case ac::CropPurpose::new_chat_avatar: {
    const fs::path folder = ac::avatar_directory();
    if (auto made = common::private_folder::create(folder); !made) {
      status = "Could not create the avatar folder: " + made.error().message();
      return false;
    }
    const fs::path path = folder / ac::draft_avatar_file_name(editor.source_path);
    if (auto written = ac::write_private_png(image, path); !written) {
      status = written.error();
      return false;
    }
    forget_texture(path.string());
    profile_windows.draft_chat_avatar = path.string();
    status = "Draft chat avatar prepared.";
    return true;
  }
  case ac::CropPurpose::profile_background: {
    auto saved = ui::backgrounds::save_draft_background_image(image, "profile-background");
    if (!saved) {
      status = saved.error();
      return false;
    }
    profile_windows.profile_editor.profile_background_photo = *saved;
    return true;
  }
  case ac::CropPurpose::new_chat_background: {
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
  case ac::CropPurpose::chat_background: {
    auto saved = ui::backgrounds::save_draft_background_image(
        image, "chat-bg-" + std::to_string(editor.target_id));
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
  return false;
}

} // namespace app
