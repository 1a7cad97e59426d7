// Going live and watching a share in the call window: the "Go live" picker, the stage of a
// watched share with its side column of cards. Both keep no state of their own: everything lives
// in the call screens' record and its share part.
#include "app/messenger_app.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "calls_ui/calls_ui.hpp"
#include "calls_ui/stream_picker.hpp"
#include "calls_ui/window.hpp"
#include "screens/context_menu.hpp"
#include "ui/avatars.hpp"
#include "ui/dropdown.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/probe.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
namespace {

namespace ca = client_core::call_types::call_action;
namespace cw = calls_ui::window;
namespace sp = calls_ui::stream_picker;
namespace tk = ui::toolkit;
using client_core::call_types::Call;
using client_core::call_types::CallAction;
using client_core::call_types::CallMember;
using client_core::call_types::StreamProfile;

constexpr tk::Color32 stream_note = tk::Color32::from_rgb(0x9C, 0xAC, 0xC2);
constexpr tk::Color32 stream_go_live_fill = tk::Color32::from_rgb(0x1F, 0x7E, 0x54);
constexpr tk::Color32 stream_watched_name = tk::Color32::from_rgb(0x39, 0xD7, 0x89);
constexpr tk::Color32 stream_text = tk::Color32::from_rgb(236, 242, 250);
constexpr tk::Color32 stream_card_fill = tk::Color32::from_rgb(27, 34, 46);
constexpr tk::Color32 stream_selected_fill = tk::Color32::from_rgb(42, 64, 92);

std::uint8_t stream_lighter(std::uint8_t v) {
  return static_cast<std::uint8_t>(std::min(v + 18, 255));
}

// A rounded button of the call window's look in a fill of its own; a disabled one only hovers.
tk::Response stream_button(tk::Ui &ui, std::string_view label, tk::Vec2 size, tk::Color32 fill,
                           bool enabled) {
  const tk::Response r =
      ui.allocate_response(size, enabled ? tk::Sense::click_only() : tk::Sense::hover());
  const tk::Color32 shown =
      !enabled    ? tk::Color32::from_rgba_unmultiplied(fill.r, fill.g, fill.b, 90)
      : r.hovered ? tk::Color32::from_rgb(stream_lighter(fill.r), stream_lighter(fill.g),
                                          stream_lighter(fill.b))
                  : fill;
  ui.painter().rect_filled(r.rect, tk::CornerRadius::same(std::uint8_t{10}), shown);
  ui.painter().text(r.rect.center(), {0.5f, 0.5f}, label, tk::FontId{14.0f, {}},
                    enabled ? stream_text : stream_note);
  return r;
}

void note_probe(tk::Ui &ui, const std::string &name, const tk::Response &r) {
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), name, r);
}

// A region without a widget of its own, for the tests' probe.
void note_area(tk::Ui &ui, std::string_view name, tk::Rect rect) {
  if (ui::probe::recording(ui.ctx()))
    ui::probe::record(ui.ctx(), name, ui.make_id(name), rect, true, false);
}

} // namespace

namespace {

// The picture made into (or updated in) the window's texture when it changed.
void sync_texture(tk::Context &ctx, std::string_view name, const calls_ui::Picture &picture,
                  std::optional<calls_ui::WindowTexture> &made) {
  if (made && made->serial == picture.serial) return;
  if (picture.rgba.empty()) return;
  if (made && made->id != 0 &&
      ui::icons::update_texture(ctx, made->id, picture.width, picture.height, picture.rgba)) {
    *made = {made->id, picture.width, picture.height, picture.serial};
    return;
  }
  const auto id = ui::icons::upload_texture(ctx, name, picture.width, picture.height, picture.rgba);
  if (!id) return;
  made = calls_ui::WindowTexture{*id, picture.width, picture.height, picture.serial};
}

} // namespace

void MessengerApp::sync_call_window_pictures(tk::Context &ctx) {
  calls_ui::CallsUi &c = calls.ui;
  const auto release = ui::icons::texture_release(ctx).lock();
  const bool own = &ctx != c.main_context && release != nullptr;
  calls_ui::WindowPictures &w = c.window_pictures;
  const auto free = [&](uint64_t id) {
    if (const auto still = w.release.lock(); still && id != 0) (*still)(id);
  };
  if (c.window_renderer != own) {
    // The pictures come anew, made where the window now draws.
    c.drop_all_video();
    c.stream.frame.reset();
    c.stream.picture.reset();
  }
  c.window_renderer = own;
  c.stream.window_renderer = own;
  if (!own || w.release.lock() != release) {
    for (const auto &[user, made] : w.video)
      free(made.id);
    if (w.share) free(w.share->id);
    w = {};
    if (!own) return;
    w.release = release;
  }
  for (const auto &[user, picture] : c.video_pictures) {
    std::optional<calls_ui::WindowTexture> made;
    if (const auto it = w.video.find(user); it != w.video.end()) made = it->second;
    sync_texture(ctx, "call-video-" + std::to_string(user), picture, made);
    if (made) w.video.insert_or_assign(user, *made);
  }
  for (auto it = w.video.begin(); it != w.video.end();)
    if (c.video_pictures.contains(it->first)) {
      ++it;
    } else {
      free(it->second.id);
      it = w.video.erase(it);
    }
  if (c.stream.frame && c.stream.picture) {
    sync_texture(ctx, "call-stream", *c.stream.picture, w.share);
  } else if (w.share) {
    free(w.share->id);
    w.share.reset();
  }
}

std::optional<calls_ui::WindowTexture> MessengerApp::call_picture(int64_t user_id) const {
  const calls_ui::CallsUi &c = calls.ui;
  if (c.window_renderer) {
    const auto it = c.window_pictures.video.find(user_id);
    if (it == c.window_pictures.video.end() || it->second.id == 0) return std::nullopt;
    return it->second;
  }
  const auto it = c.video_textures.find(user_id);
  if (it == c.video_textures.end() || it->second.id() == 0) return std::nullopt;
  return calls_ui::WindowTexture{it->second.id(), it->second.width(), it->second.height(), 0};
}

std::optional<calls_ui::WindowTexture> MessengerApp::call_share_picture() const {
  const calls_ui::StreamUi &s = calls.ui.stream;
  if (!s.frame) return std::nullopt;
  if (s.window_renderer) {
    const auto &share = calls.ui.window_pictures.share;
    if (!share || share->id == 0) return std::nullopt;
    return share;
  }
  if (s.frame->texture.id() == 0) return std::nullopt;
  return calls_ui::WindowTexture{s.frame->texture.id(), s.frame->texture.width(),
                                 s.frame->texture.height(), 0};
}

void MessengerApp::call_stream_picker(tk::Ui &ui, const Call &call, const CallMember &own,
                                      bool &open) {
  calls_ui::CallsUi &c = calls.ui;
  calls_ui::StreamUi &s = c.stream;
  cw::dark_call_style(ui);
  const float max_height = std::max(ui.ctx().screen_rect().height() - 100.0f, 180.0f);
  tk::ScrollArea::vertical()
      .id_salt("stream-picker")
      .max_height(max_height)
      .show(ui, [&](tk::Ui &body) {
        body.horizontal([&](tk::Ui &row) {
          row.heading(tr("Начать эфир", "Go live"));
          row.add_space(std::max(row.available_size().x - 30.0f, 0.0f));
          const tk::Response close = row.button("×");
          note_probe(row, "stream-picker-close", close);
          if (close.clicked) open = false;
        });
        body.label(tr("Окно, приложение или монитор", "Window, application or display"));
        const tk::Response refresh =
            calls_ui::rooms::room_button(body, tr("Обновить источники", "Refresh sources"));
        note_probe(body, "stream-picker-refresh", refresh);
        if (refresh.clicked && c.worker)
          c.send_media({media_protocol::media_command::StreamSources{}});

        std::vector<std::pair<std::size_t, std::string>> sources;
        for (std::size_t i = 0; i < s.sources.size(); ++i)
          sources.emplace_back(i, sp::source_label(s.sources[i], english()));
        const std::string closed = s.selected_source < sources.size()
                                       ? sources[s.selected_source].second
                                       : tr("Выберите источник", "Select a source");
        const tk::Response source = ui::dropdown::animated_dropdown(
            body, "stream-source", s.selected_source, closed, sources, body.available_size().x);
        note_probe(body, "stream-source:" + closed, source);
        if (s.sources.empty()) {
          const tk::Response note = body.colored_label(
              stream_note, tr("Получение источников… Проверьте разрешение на запись экрана в ОС.",
                              "Loading sources… Check the OS screen recording permission."));
          note_probe(body, "stream-picker-loading", note);
        }

        body.horizontal([&](tk::Ui &row) {
          const auto preset = [&](std::string_view label, StreamProfile profile, uint32_t fps,
                                  const char *id) {
            const bool selected = s.settings.profile == profile;
            const tk::Response r =
                stream_button(row, label, {110.0f, 30.0f},
                              selected ? stream_selected_fill : stream_card_fill, true);
            note_probe(row, id, r);
            if (r.clicked) {
              s.settings.profile = profile;
              s.settings.height = 1080;
              s.settings.fps = fps;
            }
          };
          preset(tr("Чёткость", "Clarity"), StreamProfile::clarity, 15, "stream-preset-clarity");
          preset(tr("Плавность", "Motion"), StreamProfile::motion, 60, "stream-preset-motion");
        });

        std::vector<std::pair<uint32_t, std::string_view>> qualities(std::begin(sp::qualities),
                                                                     std::end(sp::qualities));
        (void)ui::dropdown::animated_dropdown(body, "stream-quality", s.settings.height,
                                              sp::quality_label(s.settings.height), qualities,
                                              body.available_size().x);
        std::vector<std::pair<uint32_t, std::string_view>> rates(std::begin(sp::frame_rates),
                                                                 std::end(sp::frame_rates));
        (void)ui::dropdown::animated_dropdown(body, "stream-fps", s.settings.fps,
                                              sp::fps_label(s.settings.fps), rates,
                                              body.available_size().x);
        const std::string estimate =
            sp::estimate_text(s.settings.height, s.settings.fps, english());
        note_probe(body, "stream-estimate:" + estimate, body.colored_label(stream_note, estimate));
        if (s.settings.fps == 60) {
          const std::string note =
              tr("В 60 FPS сохраняется выбранное разрешение; детализация подстраивается под "
                 "скорость соединения.",
                 "At 60 FPS the selected resolution is preserved; detail adapts to connection "
                 "speed.");
          note_probe(body, "stream-note:" + note, body.colored_label(stream_note, note));
        }
        (void)toggle_rows::glass_checkbox(body, s.settings.include_audio,
                                          tr("Передавать системный звук", "Share system audio"));
        const std::string audio_note =
            tr("Передаётся звук устройства вывода по умолчанию с фильтром возврата голосов из "
               "звонка.",
               "Audio from the default output is shared with a filter for returning call audio.");
        note_probe(body, "stream-note:" + audio_note, body.colored_label(stream_note, audio_note));

        const bool enabled = !s.sources.empty() && !c.busy;
        const tk::Response go =
            stream_button(body, tr("Начать эфир", "Go live"), {body.available_size().x, 36.0f},
                          stream_go_live_fill, enabled);
        note_probe(body, enabled ? "stream-go-live" : "stream-go-live-disabled", go);
        if (!go.clicked) return;
        const auto prepared = sp::prepare_go_live(s.settings, s.sources, s.selected_source);
        if (!prepared) {
          c.error = prepared.error();
          return;
        }
        if (*prepared == sp::GoLive::nothing) return;
        c.action(CallAction{ca::StreamStart{call.id, own.session_id, s.settings}});
        open = false;
      });
  // What of it shows: the window can be shorter than what its content took.
  note_area(ui, "stream-picker-body", ui.min_rect().intersected(ui.clip_rect()));
}

void MessengerApp::call_stream_stage(tk::Ui &ui, const Call &call, const CallMember &own,
                                     int64_t watched, tk::Rect rect) {
  calls_ui::CallsUi &c = calls.ui;
  calls_ui::StreamUi &s = c.stream;
  tk::Ui stage = ui.child_ui(rect, tk::Layout::top_down(), ui.make_id("call-stream-stage"));
  stage.set_clip_rect(rect.intersected(ui.clip_rect()));
  const CallMember *member = calls_ui::member_of(call, watched);
  note_area(stage, "call-stream-stage", rect);

  stage.horizontal([&](tk::Ui &row) {
    const tk::Response back = row.button(tr("← Участники", "← Participants"));
    note_probe(row, "call-stream-back", back);
    if (back.clicked) {
      s.watching.reset();
      s.frame.reset();
    }
    if (member) row.colored_label(stream_watched_name, "● @" + member->username);
  });
  if (const auto m = s.metrics.find({watched, false}); m != s.metrics.end()) {
    tk::Response stats = stage.colored_label(stream_note, sp::stage_statistics(m->second));
    note_probe(stage, "call-stream-statistics", stats);
    if (stats.hovered) stats.on_hover_text(sp::stage_statistics_detail(m->second));
  }

  // The rest of the stage; a side below zero counts as none.
  tk::Rect area{{rect.min.x, stage.cursor().min.y}, rect.max};
  area.max.x = std::max(area.max.x, area.min.x);
  area.max.y = std::max(area.max.y, area.min.y);
  stage.advance_cursor_after_rect(area);
  tk::Painter &p = stage.painter();
  const auto shown = call_share_picture();
  if (!shown) {
    const std::string connecting = tr("Подключение к эфиру…", "Connecting to stream…");
    p.text(area.center(), {0.5f, 0.5f}, connecting, tk::FontId{14.0f, {}}, stream_note);
    note_area(stage, "call-stream-connecting", area);
    stage.ctx().request_repaint_after(0.1);
  } else {
    const screens::avatars::SizedTexture texture{shown->id, shown->width, shown->height};
    ui::image_textures::paint_texture_fit_rounded(
        p, texture, area, tk::CornerRadius::same(std::uint8_t{12}), tk::kWhite);
    note_area(stage, "call-stream-picture", area);
  }

  if (watched == own.user_id) return; // no volume of one's own share
  const tk::Id region_id = stage.make_id("stream-volume-menu").with(static_cast<uint64_t>(watched));
  const tk::Response region = stage.interact(area, region_id, tk::Sense::click_only());
  note_probe(stage, "call-stream-image", region);
  const tk::Rect button_rect =
      tk::Rect::from_min_size(area.min + tk::Vec2{10.0f, 10.0f}, {104.0f, 28.0f});
  tk::Ui over = stage.child_ui(button_rect, tk::Layout::top_down(), stage.make_id("volume-btn"));
  const tk::Response volume =
      stream_button(over, tr("Громкость", "Volume"), {104.0f, 28.0f}, stream_card_fill, true);
  note_probe(stage, "call-stream-volume", volume);
  const tk::Id popup = region_id.with("popup");
  const bool keyboard =
      region.has_focus && screens::context_menu::context_menu_fallback_requested(stage.ctx());
  const bool ctrl_click = region.clicked && stage.ctx().input().modifiers.ctrl;
  if (region.secondary_clicked || ctrl_click || keyboard) {
    stage.ctx().open_popup(popup);
    call_member_menu_at = screens::context_menu::context_menu_position(region);
  }
  if (volume.clicked) {
    stage.ctx().open_popup(popup);
    call_member_menu_at = {volume.rect.min.x, volume.rect.max.y + 4.0f};
  }
  tk::Frame frame;
  frame.fill = stream_card_fill;
  frame.corner_radius = tk::CornerRadius::same(std::uint8_t{12});
  frame.inner_margin = tk::Margin::same(12.0f);
  (void)tk::Popup(popup)
      .at(call_member_menu_at)
      .width(220.0f + frame.inner_margin.sum().x)
      .frame(frame)
      .show(stage.ctx(), [&](tk::Ui &m) {
        if (member) (void)call_member_volume_controls(m, *member);
      });
}

void MessengerApp::call_stream_side_column(tk::Ui &ui, const Call &call, int64_t own_id,
                                           tk::Rect rect) {
  tk::Ui column = ui.child_ui(rect, tk::Layout::top_down(), ui.make_id("call-stream-column"));
  tk::ScrollArea::vertical()
      .id_salt("call-stream-cards")
      .max_height(rect.height())
      .auto_shrink(false)
      .show(column, [&](tk::Ui &scroll) {
        for (const CallMember &member : call.members)
          call_participant_card(scroll, member, own_id, std::max(rect.width() - 8.0f, 56.0f),
                                112.0f);
      });
}

} // namespace app
