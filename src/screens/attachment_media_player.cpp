// The viewer's built-in player: one player for the shown video or audio, opened off the
// interface thread (or taken idle from the viewer's pool when the whole file is cached), its
// frames fed into one texture, and the control bar with play, seek, mute, volume and the speed
// and quality menu. Everything here runs on the interface thread within the frame.
#include "screens/attachment_media_player.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/media_playback.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/attachment_bubbles.hpp"
#include "screens/attachment_files.hpp"
#include "ui/buttons.hpp"
#include "ui/dropdown.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::attachment_media_player {

// NaN, infinite, zero and negative input all give 0:00. Other values are rounded to the nearest
// second before splitting, so 59.6 becomes 60 and reads 1:00, and 3725 reads 1:02:05.
std::string media_time_text(double seconds) {
  const long long total = std::isfinite(seconds) && seconds > 0.0 ? std::llround(seconds) : 0;
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

// Maps a pointer position on the seek bar to seconds. With left 100, width 200 and a duration of
// 80, x = 150 is a quarter of the way and gives 20. A pointer dragged past either end is clamped
// to the start or the end. The negated comparisons also reject NaN, and an unknown duration or a
// bar of zero width gives no time at all.
std::optional<double> seek_time(float x, float left, float width, std::optional<double> duration) {
  if (!duration || !(*duration > 0.0) || !(width > 0.0f)) return std::nullopt;
  return static_cast<double>(std::clamp((x - left) / width, 0.0f, 1.0f)) * *duration;
}

// Decides whether the settings menu gets its quality section. Two labels are enough; with fewer,
// the current label must be non-empty and something other than "auto", compared without regard to
// case or surrounding spaces.
bool has_quality_choice(const media_player::MediaSnapshot &snapshot) {
  if (snapshot.quality_labels.size() >= 2) return true;
  std::string label = common::utf8::trimmed(snapshot.quality_label);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::ranges::transform(label, label.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return !label.empty() && label != "auto";
}

// Compares whole directory names and leaves out the last component. "cache/media-hls/7/index"
// matches, while "cache/media-hls-7/index" and a plain file called "media-hls" do not.
bool streamed_variant(std::string_view location) {
  const std::filesystem::path path{std::string(location)};
  for (const auto &part : path.parent_path())
    if (part == "media-hls") return true;
  return false;
}

// Must stay in step with the layout in media_settings_menu_content: the speed row, a gap of 8, the
// caption, a gap of 3, then one row for each label. If the two differ, the last rows are clipped
// or empty space is left under them.
float menu_height(std::size_t qualities, bool show_qualities) {
  float h = 2.0f * kMenuPadding + kSpeedRowHeight;
  if (show_qualities)
    h += 8.0f + kQualityCaptionHeight + 3.0f + kQualityRowHeight * static_cast<float>(qualities);
  return h;
}

double speed_at(float t) {
  const double clamped = std::isfinite(t) ? std::clamp(static_cast<double>(t), 0.0, 1.0) : 0.0;
  // Twenty steps to 1x: multiplying keeps 1.125 exactly halfway, so it rounds up to 1.15.
  return std::round((clamped * (kMaxRate - kMinRate) + kMinRate) * 20.0) / 20.0;
}

// The settings button counts as inside because its own click already toggles the menu earlier in
// the same frame; otherwise the click that opens the menu would also close it here. Edges belong
// to the rectangles, and without a click or a pointer position the answer is false.
bool clicked_outside_media_settings(const ui::toolkit::InputState &input, ui::toolkit::Rect menu,
                                    ui::toolkit::Rect button) {
  if (!input.any_click() || !input.pointer) return false;
  const auto inside = [p = *input.pointer](ui::toolkit::Rect r) {
    return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
  };
  return !inside(menu) && !inside(button);
}

} // namespace screens::attachment_media_player

namespace app {

namespace player_screen {

namespace amp = screens::attachment_media_player;
namespace ab = screens::attachment_bubbles;
using client_core::models::Attachment;
using screens::message_payloads::AttachmentKind;
using ui::icons::AppIcon;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Sense;
using ui::toolkit::Stroke;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

// Used as the error when the channel of an open fails for any reason other than being empty, so
// that no answer can be expected from it.
constexpr std::string_view kWorkerStopped = "media player worker stopped";

// Alpha is on the 0 to 255 scale, so callers multiply their 0 to 1 fade by the full value, as in
// 52 * 0.5 = 26. The clamp comes before the cast because converting a float outside the range of
// uint8_t is undefined.
Color32 player_faded(std::uint8_t r, std::uint8_t g, std::uint8_t b, float alpha) {
  return Color32::from_rgba_unmultiplied(
      r, g, b, static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f)));
}

bool playable(AttachmentKind kind) {
  return kind == AttachmentKind::video || kind == AttachmentKind::audio;
}

// Both the cached path and the path returned by a finished open pass through here, so local_path
// is built the same way in either case.
std::string player_path_text(const std::filesystem::path &path) {
  std::string text;
  common::utf8::append_valid(text, path.native());
  return text;
}

} // namespace player_screen

using namespace player_screen;

// Replaces the current player with one for this attachment, by one of three routes: an idle player
// from the pool, an asynchronous open of the cached file, or an asynchronous open that prepares
// the media first. The returned copy may carry a new local_path, and the caller has to store it,
// since the argument is left unchanged. Other kinds only get the reset.
Attachment MessengerApp::start_viewer_media_player(const Attachment &attachment, bool autoplay) {
  // Copied before the reset, so nothing below relies on the caller's reference still holding the
  // same data. The reset in turn comes before any job field is filled in for the new open.
  Attachment copy = attachment;
  reset_media_player();
  if (!playable(screens::attachment_files::attachment_kind(copy))) return copy;
  auto &jobs = media_jobs;
  // A storage key that begins with "file-" after trimming skips the lookup of a cached whole file
  // and goes straight to the prepared open. An attachment with no storage key does not count as
  // streamed.
  const bool streamed =
      copy.storage_key && common::utf8::trim(*copy.storage_key).starts_with("file-");
  if (!streamed && core) {
    if (auto cached = core->cached_media_attachment_for_playback(copy); cached) {
      const std::string location = player_path_text(*cached);
      copy.local_path = location;
      jobs.viewer_player_location = location;
      jobs.viewer_player_attachment = copy.id;
      // Two layers of result: an empty optional means the pool gave nothing and a new open is
      // needed, while a filled one holds either a player ready for use or the error from reusing
      // it.
      if (auto reused = viewer_player_pool.reuse_location(location, autoplay)) {
        if (*reused) {
          jobs.viewer_player = std::move(**reused);
        } else {
          jobs.viewer_player_error = reused->error();
          status = reused->error();
        }
        // Nothing is pending on this route, so the location is cleared. It is kept during an
        // asynchronous open, where attachment_media_player falls back on it until a snapshot can
        // supply the location.
        jobs.viewer_player_location.clear();
      } else {
        // Only starts the open; the answer is picked up by a later frame in
        // attachment_media_player. The old error is cleared with it, as a remaining one would take
        // the place of the picture.
        jobs.viewer_player_open = screens::media_player_jobs::open_media_player_async(
            location, {}, autoplay, counted_starter(*this));
        jobs.viewer_player_error.reset();
      }
      return copy;
    }
  }
  // Stands in for the sender when there is no prepare worker. Being static, it outlives the call
  // it is passed to.
  static const std::optional<common::channel::Sender<screens::media_player_jobs::MediaPrepareJob>>
      no_worker;
  // Here local_path is still whatever the attachment came with. The path really opened arrives
  // with the answer and is written to the viewer's attachment then.
  jobs.viewer_player_location = common::utf8::trimmed(copy.local_path);
  jobs.viewer_player_attachment = copy.id;
  jobs.viewer_player_open = screens::media_player_jobs::open_prepared_media_player_async(
      copy, autoplay, screens::account_guard::target_of(*this),
      media_prepare_worker ? media_prepare_worker->sender() : no_worker, counted_starter(*this));
  jobs.viewer_player_error.reset();
  return copy;
}

// Draws and handles the inside of the settings menu, laid out from the top of the Ui's rectangle
// at full size even while the panel around it is growing. When interactive is false the rows only
// sense hovering, so a menu that is still opening or is closing cannot change speed or quality.
void MessengerApp::media_settings_menu_content(Ui &ui, Rect menu,
                                               const media_player::MediaSnapshot &snapshot,
                                               bool interactive, float alpha, bool show_qualities) {
  ui::toolkit::Context &ctx = ui.ctx();
  // Rows that do not yet fit in the growing panel are cut off here; at half openness roughly the
  // lower half of the content is hidden. The shrink by 1 keeps the content off the panel's border.
  ui::toolkit::Painter painter = ui.painter().with_clip_rect(menu.shrunk(1.0f));
  // May be null. The menu is then still drawn from the snapshot, and the changes are skipped.
  media_player::MediaPlayer *player =
      media_jobs.viewer_player ? &*media_jobs.viewer_player : nullptr;
  const Rect content = ui.max_rect();
  const float left = content.min.x;
  // The 28 is the caller's inset of 14 on both sides. The floor of 120 keeps the rows from
  // collapsing when the panel is very narrow.
  const float right =
      content.min.x + std::max(content.width(), std::max(menu.width() - 28.0f, 120.0f));
  const Color32 light = Color32::from_rgb(236, 246, 255);
  const Color32 accent = Color32::from_rgb(151, 193, 241);

  // 1. Speed.
  const Rect speed_row{{left, content.min.y}, {right, content.min.y + amp::kSpeedRowHeight}};
  const auto speed_response = ui.interact(speed_row, Id::from_text("media-settings-speed"),
                                          interactive ? Sense::click_and_drag() : Sense::hover());
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "media-settings#speed", speed_response);
  const Rect track{{speed_row.min.x + amp::kSpeedTrackLeft, speed_row.center().y - 8.0f},
                   {speed_row.max.x - 2.0f, speed_row.center().y + 8.0f}};
  // Starts from the snapshot, which was taken before this frame's input. A click or drag replaces
  // it below, so the number and the slider follow the pointer at once instead of a frame later.
  double speed = snapshot.rate;
  if (interactive && (speed_response.clicked || speed_response.dragged) && ctx.input().pointer &&
      track.width() > 0.0f) {
    // The fraction may fall outside 0 to 1 during a drag past the track; speed_at clamps it.
    speed = amp::speed_at((ctx.input().pointer->x - track.min.x) / track.width());
    if (player) player->set_playback_rate(speed);
    ctx.request_repaint();
  }
  char value[24];
  std::snprintf(value, sizeof value, "%.2fx", speed);
  painter.text({speed_row.min.x + 2.0f, speed_row.center().y}, {0.0f, 0.5f}, value,
               FontId{12.5f, FontFamily::proportional()}, light);
  ab::paint_media_level_slider(
      ui, track,
      static_cast<float>(
          std::clamp((speed - amp::kMinRate) / (amp::kMaxRate - amp::kMinRate), 0.0, 1.0)),
      alpha);
  if (!show_qualities) return;

  // 2. Quality.
  float y = speed_row.max.y + 8.0f;
  // The caption is plain text with no click area; only the rows under it set a quality.
  painter.text({left, y}, {0.0f, 0.0f}, tr("Автоматическое", "Automatic"),
               FontId{12.5f, FontFamily::proportional()},
               Color32::from_rgba_unmultiplied(220, 232, 244, 210));
  y += amp::kQualityCaptionHeight + 3.0f;
  // Each row's id is derived from its label, so labels have to be distinct for the rows to respond
  // separately.
  for (const std::string &label : snapshot.quality_labels) {
    const Rect row{{left, y}, {right, y + amp::kQualityRowHeight}};
    y = row.max.y;
    const auto response = ui.interact(row, Id::from_text("media-settings-quality").with(label),
                                      interactive ? Sense::click_only() : Sense::hover());
    if (ui::probe::recording(ctx))
      ui::probe::record(ctx, "media-settings#quality-" + label, response);
    const bool selected = label == snapshot.quality_label;
    // The location is part of the id, so a half-finished hover fade does not carry over to the
    // same label of another medium.
    const float h = ctx.animate_bool_with_time(
        Id::from_text("media-settings-quality-hover").with(snapshot.location).with(label),
        response.hovered, 0.1f);
    // The selected row rests at an alpha of 24 and reaches 90 when fully hovered; any other row
    // goes from 0 to 66.
    if (h > 0.0f || selected)
      painter.rect_filled(
          Rect{{row.min.x, row.min.y + 2.0f}, {row.max.x, row.max.y - 2.0f}},
          CornerRadius::same(std::uint8_t{7}),
          buttons::rgba(Color32::from_rgb(42, 139, 224), h * 66.0f + (selected ? 24.0f : 0.0f)));
    if (h > 0.01f)
      painter.rect_stroke(
          Rect{{row.min.x + 0.5f, row.min.y + 2.5f}, {row.max.x - 0.5f, row.max.y - 2.5f}},
          CornerRadius::same(std::uint8_t{7}), Stroke{1.0f, buttons::rgba(accent, h * 112.0f)});
    painter.text({row.min.x + 2.0f, row.center().y}, {0.0f, 0.5f}, label,
                 FontId{13.0f, FontFamily::proportional()}, selected ? accent : light);
    if (selected) {
      const Vec2 c{row.max.x - 17.0f, row.center().y};
      // The two strokes of a check mark, meeting at its lowest point, 4 below the row's centre
      // line.
      painter.line_segment(c + Vec2{-4.0f, 0.0f}, c + Vec2{-1.0f, 4.0f}, Stroke{1.6f, accent});
      painter.line_segment(c + Vec2{-1.0f, 4.0f}, c + Vec2{6.0f, -5.0f}, Stroke{1.6f, accent});
    }
    // The check mark follows the snapshot, so it can move only after a later poll; the repaint
    // request makes sure that a next frame comes.
    if (interactive && response.clicked) {
      if (player) player->set_quality(label);
      media_jobs.media_settings_open = false;
      ctx.request_repaint();
    }
  }
}

// Runs once per frame, and its order matters: a finished open is taken in before deciding whether
// to start another, and the player is polled before anything is drawn from the snapshot. When
// active is false, no answer is received and no player is started, but an existing one is still
// polled and drawn.
void MessengerApp::attachment_media_player(Ui &ui, const Attachment &attachment,
                                           AttachmentKind kind, Rect rect, float alpha, bool active,
                                           bool separate) {
  ui::toolkit::Context &ctx = ui.ctx();
  auto &jobs = media_jobs;

  // 1. An open that answered.
  if (active && jobs.viewer_player_open) {
    // Does not block. While the open is still working, the channel is looked at again about every
    // 0.05 seconds.
    auto received = jobs.viewer_player_open->try_recv();
    if (!received && received.error() == common::channel::TryRecvError::empty) {
      ctx.request_repaint_after(0.05);
    } else {
      // The answer is already held in received, so the channel can go. Clearing it also marks the
      // open as over, which the restart check below and the loading text depend on.
      jobs.viewer_player_open.reset();
      jobs.viewer_player_location.clear();
      screens::media_player_jobs::PlayerOpenResult result =
          received ? std::move(*received)
                   : screens::media_player_jobs::PlayerOpenResult(
                         std::unexpected(std::string(kWorkerStopped)));
      if (!result) {
        jobs.viewer_player_error = result.error();
        status = result.error();
      } else {
        // The viewer's attachment takes over the path that was really opened, which is also part
        // of the frame texture's key.
        if (jobs.viewer_attachment && playable(screens::attachment_files::attachment_kind(
                                          jobs.viewer_attachment->attachment)))
          jobs.viewer_attachment->attachment.local_path = player_path_text(result->path);
        jobs.viewer_player = std::move(result->player);
        jobs.viewer_player_error.reset();
      }
      ctx.request_repaint();
    }
  }

  // 2. A player for another attachment, or none at all: start the shown one's.
  if (active && !jobs.viewer_player_error) {
    // While an open is pending, only its attachment id counts: pending 7 with 7 shown waits,
    // pending 7 with 9 shown starts over. With nothing pending, the existing player must belong to
    // the shown attachment.
    const bool restart =
        jobs.viewer_player_open && jobs.viewer_player_attachment
            ? *jobs.viewer_player_attachment != attachment.id
            : !(jobs.viewer_player && jobs.viewer_player_attachment == attachment.id);
    if (restart) {
      Attachment started = start_viewer_media_player(attachment, true);
      // The ids are compared so that the path is not written to a different attachment than the
      // one started.
      if (jobs.viewer_attachment && jobs.viewer_attachment->attachment.id == started.id)
        jobs.viewer_attachment->attachment.local_path = started.local_path;
    }
  }

  // 3. An animation plays silently in a loop.
  const bool animation = std::ranges::any_of(messages, [&](const auto &message) {
    return message.kind == client_core::models::MessageKind::animation &&
           std::ranges::any_of(message.attachments,
                               [&](const Attachment &a) { return a.id == attachment.id; });
  });

  // 4. The player's state and its newest frame.
  std::optional<media_player::MediaSnapshot> snapshot;
  if (jobs.viewer_player) {
    media_player::MediaPlayer &player = *jobs.viewer_player;
    // The callback holds its own copy of the waker, so it does not depend on this object or on the
    // current frame.
    if (kind == AttachmentKind::video && separate)
      player.repaint_on_video_frames([wake = waker] { wake.request(); });
    if (animation) {
      // Changing muted or volume is followed by apply_volume wherever this function does it; the
      // fields are set first and then applied.
      player.muted = true;
      player.apply_volume();
    }
    // Polled once per frame, and the drawing below uses this copy. Input handled later in the
    // frame therefore shows in the play button, time and seek bar only on the next one.
    snapshot = player.poll();
    // Rewinds before playing again. The finished flag is cleared by hand because the snapshot was
    // taken before the rewind; otherwise "Finished" would flash at each turn of the loop.
    if (animation && snapshot->finished) {
      player.pending_seek = 0.0;
      player.position = 0.0;
      player.try_pending_seek(true);
      player.play();
      snapshot->finished = false;
    }
    // A frame is used only if its buffer holds exactly four bytes per pixel, for instance 640 *
    // 360 * 4 = 921600. Any other is skipped and the previous picture stays. The width is widened
    // to size_t first, so the product is not computed in a narrower type.
    if (auto frame = player.take_latest_frame();
        frame && frame->width > 0 && frame->height > 0 &&
        frame->rgba.size() == static_cast<std::size_t>(frame->width) * frame->height * 4) {
      const int w = static_cast<int>(frame->width);
      const int h = static_cast<int>(frame->height);
      std::string key = "media-" + std::to_string(attachment.id) + "-";
      common::utf8::append_valid(key, attachment.local_path);
      // The existing texture is updated in place only under the same key, and the order of the
      // conditions ensures that. A failed update also leads to a new upload.
      const bool same =
          jobs.viewer_frame_texture && jobs.viewer_frame_key == key &&
          ui::icons::update_texture(ctx, jobs.viewer_frame_texture->id(), w, h, frame->rgba);
      if (!same) {
        // The old texture is released before the new upload. If the upload fails, there is no
        // texture and the placeholder is shown; viewer_frame may then hold an old id, but it is
        // painted only while a texture exists.
        jobs.viewer_frame_texture.reset();
        if (const auto made = ui::icons::upload_texture(ctx, key, w, h, frame->rgba)) {
          jobs.viewer_frame_texture.emplace(ui::icons::texture_release(ctx), *made);
          jobs.viewer_frame_key = std::move(key);
        }
      }
      if (jobs.viewer_frame_texture)
        jobs.viewer_frame = screens::avatars::SizedTexture{jobs.viewer_frame_texture->id(), w, h};
    }
    // In the separate window the frames themselves wake it.
    if (snapshot->playing)
      ctx.request_repaint_after(kind == AttachmentKind::video && separate ? 0.1 : 0.016);
  }

  // 5. How much of the whole file is here; a streamed variant has no such figure.
  const std::string_view location = snapshot ? std::string_view(snapshot->location)
                                             : std::string_view(jobs.viewer_player_location);
  // Stays empty for a streamed variant, when there is no progress, and from 100 percent on, so 99
  // still shows the badge and 100 removes it.
  std::optional<std::uint32_t> downloaded;
  if (!amp::streamed_variant(location))
    if (const auto progress =
            client_core::service::media_playback::media_download_progress_for_attachment(
                attachment);
        progress && progress->percent < 100)
      downloaded = progress->percent;

  const float l = rect.min.x, t = rect.min.y, r = rect.max.x, b = rect.max.y;
  ui::toolkit::Painter &painter = ui.painter();
  const float a = alpha;
  // 6. The screen.
  painter.rect_filled(rect, CornerRadius::same(std::uint8_t{8}),
                      player_faded(7, 11, 15, 255.0f * a));
  painter.rect_stroke(rect.shrunk(0.5f), CornerRadius::same(std::uint8_t{8}),
                      Stroke{1.0f, player_faded(255, 255, 255, 52.0f * a)});
  const bool opening = jobs.viewer_player_open.has_value();
  const Rect notice{{l + 20.0f, t + 76.0f}, {r - 20.0f, b - 76.0f}};
  // Shared by a click on the picture or disc and by the play button. Does nothing while there is
  // no player.
  const auto toggle = [&] {
    if (jobs.viewer_player) {
      jobs.viewer_player->toggle_playback();
      ctx.request_repaint();
    }
  };

  if (kind == AttachmentKind::video) {
    // 7. The picture.
    const Rect surface{{l, t + 4.0f}, {r, b - 84.0f}};
    // Until the first frame arrives, the text tells the two waits apart: loading while the open is
    // pending, preparing once a player exists.
    if (!jobs.viewer_frame_texture) {
      ab::attachment_viewer_placeholder(ui, notice, AppIcon::video,
                                        !opening && jobs.viewer_player
                                            ? tr("Подготовка видео...", "Preparing video...")
                                            : tr("Загрузка...", "Loading..."));
    } else {
      ui::image_textures::paint_texture_fit_rounded(painter, jobs.viewer_frame, surface,
                                                    CornerRadius::same(std::uint8_t{8}),
                                                    player_faded(255, 255, 255, 255.0f * a));
    }
    // The click area ends 78 above the bottom edge and the control bar begins at 74, so using the
    // bar does not also toggle playback.
    const auto click = ui.interact({{l, t + 4.0f}, {r, b - 78.0f}},
                                   Id::from_text("viewer-video-playback-surface")
                                       .with(static_cast<std::uint64_t>(attachment.id)),
                                   Sense::click_only());
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "viewer-video-surface", click);
    if (click.clicked) toggle();
  } else {
    // 8. The audio disc.
    painter.rect_filled(notice, CornerRadius::same(std::uint8_t{10}),
                        player_faded(20, 28, 37, 205.0f * a));
    painter.rect_stroke(notice, CornerRadius::same(std::uint8_t{10}),
                        Stroke{1.0f, player_faded(255, 255, 255, 50.0f * a)});
    // The disc stops growing with the window: from a height of 220 on, its diameter stays at 220 *
    // 0.62 = 136.4.
    const float d = std::min(notice.height(), 220.0f) * 0.62f;
    const Vec2 c = notice.center();
    painter.circle_filled(c, d / 2.0f, player_faded(42, 139, 224, 92.0f * a));
    painter.circle_stroke(c, d / 2.0f, Stroke{1.0f, player_faded(255, 255, 255, 84.0f * a)});
    painter.circle_filled(c, 0.14f * d, player_faded(235, 246, 255, 214.0f * a));
    ui::icons::paint_app_icon(painter, Rect::from_center_size(c, {0.42f * d, 0.42f * d}),
                              AppIcon::audio_files, player_faded(255, 255, 255, 255.0f * a));
    if (opening)
      ab::attachment_viewer_placeholder(ui, notice, AppIcon::audio_files,
                                        tr("Загрузка...", "Loading..."));
    const auto click = ui.interact(notice,
                                   Id::from_text("viewer-audio-playback-surface")
                                       .with(static_cast<std::uint64_t>(attachment.id)),
                                   Sense::click_only());
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "viewer-audio-surface", click);
    if (click.clicked) toggle();
  }

  // 9. Errors, in place of the picture.
  const std::optional<std::string> &error =
      jobs.viewer_player_error ? jobs.viewer_player_error
                               : (snapshot ? snapshot->error : std::optional<std::string>());
  // An error from opening takes precedence over one reported by the player itself.
  if (error) {
    const Rect panel{{l + 28.0f, t + 92.0f}, {r - 28.0f, b - 92.0f}};
    ab::attachment_viewer_placeholder(
        ui, panel, kind == AttachmentKind::audio ? AppIcon::audio_files : AppIcon::video, *error);
    if (ui::probe::recording(ctx))
      ui::probe::record(ctx, "viewer-player-error", Id::from_text("viewer-player-error"), panel,
                        true, false);
  }

  // 10. The download badge.
  if (downloaded) {
    const Rect badge = Rect::from_min_size({l + 18.0f, t + 18.0f}, {54.0f, 24.0f});
    painter.rect_filled(badge, CornerRadius::same(std::uint8_t{6}),
                        player_faded(8, 13, 18, 190.0f * a));
    painter.rect_stroke(badge, CornerRadius::same(std::uint8_t{6}),
                        Stroke{1.0f, player_faded(255, 255, 255, 58.0f * a)});
    painter.text(badge.center(), {0.5f, 0.5f}, std::to_string(*downloaded) + "%",
                 FontId{12.0f, FontFamily::proportional()},
                 player_faded(236, 248, 255, 236.0f * a));
    // The percentage is read anew each frame, so frames have to keep coming even while playback is
    // paused.
    ctx.request_repaint_after(0.25);
  }

  // 11. The control bar.
  if (!jobs.viewer_player || !snapshot) return;
  // From here on both the player and the snapshot are present. Without them the function has
  // already returned, so neither the bar nor the settings menu is drawn.
  media_player::MediaPlayer &player = *jobs.viewer_player;
  const Rect bar{{l + 18.0f, b - 74.0f}, {r - 18.0f, b - 18.0f}};
  const float cy = bar.center().y;
  painter.rect_filled(bar, CornerRadius::same(std::uint8_t{8}),
                      player_faded(10, 16, 22, 214.0f * a));
  painter.rect_stroke(bar, CornerRadius::same(std::uint8_t{8}),
                      Stroke{1.0f, player_faded(255, 255, 255, 58.0f * a)});

  // 12. Play and pause.
  const Rect play = Rect::from_center_size({bar.min.x + 28.0f, cy}, {38.0f, 38.0f});
  const auto play_response = ab::media_round_button_at(
      ui, play, snapshot->playing ? ab::MediaButton::pause : ab::MediaButton::play,
      snapshot->playing ? tr("Пауза", "Pause") : tr("Воспроизвести", "Play"), a, 0.0f);
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "viewer-player-play", play_response);
  if (play_response.clicked) toggle();

  // 13. Mute.
  const Rect mute = Rect::from_center_size({bar.max.x - 158.0f, cy}, {34.0f, 34.0f});
  const auto mute_response =
      ab::media_round_button_at(ui, mute, ab::volume_button(player.muted, player.volume),
                                tr("Выключить звук", "Mute"), a, 0.0f);
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "viewer-player-mute", mute_response);
  // An animation has no sound to give, not even for one frame.
  if (mute_response.clicked && !animation) {
    // The volume itself is left alone, so unmuting returns to the level set before.
    player.muted = !player.muted;
    player.apply_volume();
    ctx.request_repaint();
  }

  // 14. Settings.
  const std::string menu_key(location);
  // Keyed by the location, so the opening animation of one medium is not continued for another.
  // The value lags behind media_settings_open, which lets the menu fade out after it has been
  // closed.
  const float openness = ui::dropdown::animated_openness(
      ctx, Id::from_text("media-settings-animation").with(menu_key), jobs.media_settings_open);
  const Rect settings = Rect::from_center_size({bar.max.x - 197.0f, cy}, {34.0f, 34.0f});
  const auto settings_response =
      ab::media_round_button_at(ui, settings, ab::MediaButton::loading, tr("Настройки", "Settings"),
                                a, openness * std::numbers::pi_v<float>);
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "viewer-player-settings", settings_response);
  if (settings_response.clicked) {
    jobs.media_settings_open = !jobs.media_settings_open;
    ctx.request_repaint();
  }

  // 16. Volume.
  const Rect volume{{bar.max.x - 86.0f, cy - 11.0f}, {bar.max.x - 12.0f, cy + 11.0f}};
  const auto volume_response =
      ui.interact(volume, Id::from_text("media-volume").with(menu_key), Sense::click_and_drag());
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "viewer-player-volume", volume_response);
  if ((volume_response.clicked || volume_response.dragged) && ctx.input().pointer) {
    // The slider is 74 wide, so a pointer 37 from its left edge sets 0.5. Past the ends the value
    // is clamped.
    player.volume = std::clamp(
        static_cast<double>((ctx.input().pointer->x - volume.min.x) / volume.width()), 0.0, 1.0);
    // Raising the level lifts a mute, since the change would otherwise be inaudible. Dragging down
    // to zero does not set the mute flag.
    if (player.volume > 0.01 && player.muted) player.muted = false;
    player.apply_volume();
    ctx.request_repaint();
  }
  // A muted player shows an empty slider although its volume is kept.
  ab::paint_media_level_slider(ui, volume, player.muted ? 0.0f : static_cast<float>(player.volume),
                               a);

  // 17. The seek bar.
  const std::optional<double> duration =
      snapshot->duration && *snapshot->duration > 0.0 ? snapshot->duration : std::nullopt;
  // The bar's ends are fixed by its neighbours: 65 from the left of the control bar and 232 from
  // its right, so a control bar 400 wide leaves 103. Below 297 the maximum keeps the width at zero
  // instead of negative, and seek_time then refuses to seek.
  const float seek_left = play.max.x + 18.0f;
  const float seek_right = std::max(settings.min.x - 18.0f, seek_left);
  const Rect seek{{seek_left, bar.min.y + 8.0f}, {seek_right, bar.min.y + 38.0f}};
  const auto seek_response =
      ui.interact(seek, Id::from_text("media-seek").with(menu_key), Sense::click_and_drag());
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "viewer-player-seek", seek_response);
  if ((seek_response.clicked || seek_response.dragged) && ctx.input().pointer)
    if (const auto to =
            amp::seek_time(ctx.input().pointer->x, seek.min.x, seek.width(), duration)) {
      // The handle below is still drawn from this frame's snapshot; the requested repaint lets it
      // catch up with the new position.
      player.pending_seek = *to;
      player.position = *to;
      player.try_pending_seek(true);
      ctx.request_repaint();
    }
  // With no known duration the handle stays at the left end, and the time text shows the position
  // alone.
  const double fraction = duration ? std::clamp(snapshot->position / *duration, 0.0, 1.0) : 0.0;
  const float track_y = bar.min.y + 23.0f;
  const Rect track{{seek.min.x, track_y - 2.5f}, {seek.max.x, track_y + 2.5f}};
  painter.rect_filled(track, CornerRadius::same(std::uint8_t{3}),
                      player_faded(255, 255, 255, 48.0f * a));
  const float end = track.min.x + track.width() * static_cast<float>(fraction);
  painter.rect_filled({track.min, {end, track.max.y}}, CornerRadius::same(std::uint8_t{3}),
                      player_faded(76, 169, 244, 232.0f * a));
  painter.circle_filled({end, track_y}, 5.0f, player_faded(236, 248, 255, 242.0f * a));

  // 18, 19. The time, and what became of the media.
  const FontId small{12.0f, FontFamily::proportional()};
  std::string time = amp::media_time_text(snapshot->position);
  if (duration) time += " / " + amp::media_time_text(*duration);
  painter.text({seek.min.x, bar.max.y - 13.0f}, {0.0f, 0.5f}, time, small,
               player_faded(225, 233, 242, 230.0f * a));
  std::string state;
  if (snapshot->finished && ui::probe::recording(ctx))
    ui::probe::record(ctx, "viewer-player-finished", Id::from_text("viewer-player-finished"), seek,
                      true, false);
  // Finished playback outranks the download figure when both apply, as there is room for one text
  // only.
  if (snapshot->finished)
    state = tr("Завершено", "Finished");
  else if (downloaded)
    state = tr("Скачано", "Downloaded") + " " + std::to_string(*downloaded) + "%";
  if (!state.empty())
    painter.text({seek.max.x, bar.max.y - 13.0f}, {1.0f, 0.5f}, state, small,
                 player_faded(190, 204, 220, 230.0f * a));

  // 15. The settings menu, over everything else here.
  if (jobs.media_settings_open || openness > 0.001f) {
    const bool show_qualities = kind == AttachmentKind::video && amp::has_quality_choice(*snapshot);
    // The full height is computed first, and openness then scales what is visible, so the menu's
    // final place does not shift while it opens.
    const float h = amp::menu_height(snapshot->quality_labels.size(), show_qualities);
    // A bar narrower than the menu keeps it at the bar's left edge.
    const float left = std::max(
        bar.min.x, std::min(settings.max.x - amp::kMenuWidth, bar.max.x - amp::kMenuWidth));
    // Normally 10 above the bar: with the bar's top at 500 and a height of 200, the menu starts at
    // 290. If that would rise past 14 below the player's top edge, it stops there and may reach
    // down over the bar.
    const float top = std::max(bar.min.y - h - 10.0f, t + 14.0f);
    const Rect full{{left, top}, {left + amp::kMenuWidth, top + h}};
    // Tested against the full rectangle, not the grown part, so a click where the menu is still
    // about to appear does not close it.
    if (jobs.media_settings_open &&
        amp::clicked_outside_media_settings(ctx.input(), full, settings)) {
      jobs.media_settings_open = false;
      ctx.request_repaint();
    }
    // The bottom edge stays fixed and the panel grows upwards. At half openness a menu 200 high
    // shows 100 of it at 98 percent of its width. The minimum of 1 avoids an empty panel.
    const float grown = std::max(h * openness, 1.0f);
    const float width = amp::kMenuWidth * (0.96f + 0.04f * openness);
    const Rect panel{{full.center().x - width / 2.0f, full.max.y - grown},
                     {full.center().x + width / 2.0f, full.max.y}};
    // The margin of 8 leaves room for the shadow, which is shifted down by up to 7.
    ui::toolkit::Painter menu_painter = painter.with_clip_rect(panel.expanded(8.0f));
    menu_painter.rect_filled(panel.translated({0.0f, 7.0f * openness}),
                             CornerRadius::same(std::uint8_t{13}),
                             player_faded(0, 0, 0, 70.0f * openness));
    menu_painter.rect_filled(panel, CornerRadius::same(std::uint8_t{13}),
                             player_faded(17, 25, 35, 242.0f * openness));
    menu_painter.rect_stroke(panel, CornerRadius::same(std::uint8_t{13}),
                             Stroke{1.0f, player_faded(118, 190, 241, 116.0f * openness)});
    menu_painter.line_segment({panel.min.x + 12.0f, panel.min.y + 1.0f},
                              {panel.max.x - 12.0f, panel.min.y + 1.0f},
                              Stroke{1.0f, player_faded(255, 255, 255, 40.0f * openness)});
    // Below this openness the panel is too low for readable rows, so only its background is drawn.
    if (openness > 0.2f) {
      Ui menu(ctx, ui.layer(), Id::from_text("media-settings-menu"),
              Rect{{panel.min.x + 14.0f, panel.min.y + amp::kMenuPadding},
                   {panel.max.x - 14.0f, panel.max.y - amp::kMenuPadding}},
              panel);
      // Input is accepted only when the menu is meant to be open and has nearly finished growing,
      // so a closing menu ignores clicks on its rows.
      media_settings_menu_content(menu, panel, *snapshot,
                                  jobs.media_settings_open && openness > 0.85f, a * openness,
                                  show_qualities);
    }
    // Keeps the animation moving at about 60 frames per second even when the media is paused, and
    // stops asking once the menu is fully open.
    if (openness < 0.999f) ctx.request_repaint_after(0.016);
  }
}

} // namespace app
