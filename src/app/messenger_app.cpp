// The state's construction and its small shared helpers.
#include "app/messenger_app.hpp"

#include <algorithm>

#include "app/chat_link.hpp"
#include "app/worker_start.hpp"
#include "client_core/account_ui.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/video/video.hpp"
#include "common/clock.hpp"
#include "common/services.hpp"
#include "common/utf8.hpp"
#include "screens/gifs/media.hpp"
#include "game_activity/artwork.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/glass_renderer.hpp"

#include "common/json.hpp"

namespace app {
namespace {

namespace options = install_options;
using client_core::localization::AppLanguage;

bool has(std::span<const std::string> args, std::string_view word) {
  return std::ranges::find(args, word) != args.end();
}

// The store summary with the platform, as the error screen and the status line show it.
std::string status_with_core(const client_core::service::ClientCore &core) {
  return core.storage_summary() + " | " + "Platform adapter: " + "linux" +
         " | data: " + "~/.local/share/orvane";
}

} // namespace

MessengerApp::~MessengerApp() = default;

std::unique_ptr<MessengerApp> MessengerApp::new_with_core(
    FrameHost &host, std::span<const std::string> args, std::optional<std::string> startup_slug,
    std::optional<common::channel::Receiver<std::string>> links, CoreOrError core) {
  std::unique_ptr<MessengerApp> app(new MessengerApp());
  MessengerApp &s = *app;
  s.waker = host.waker();
  s.chat_overlays.calls.entry = call_entry_for(s);
  s.game_activity.set_wake([waker = s.waker] { waker.request(); });
  // A decoded game picture becomes its texture in the next frame.
  game_activity::artwork::Loader::shared().set_wake([waker = s.waker] { waker.request(); });
  // Each worker hands every job to a counted thread of its own, so a slow download never holds up
  // the next preview or player.
  s.attachment_preview_worker.emplace(
      screens::media_player_jobs::spawn_attachment_preview_worker(counted_starter(s)));
  s.media_prepare_worker.emplace(
      screens::media_player_jobs::spawn_media_prepare_worker(counted_starter(s)));
  // The GIF picker's jobs are counted threads too, and wake the frame with their result.
  s.gif_picker.services.start = counted_starter(s);
  s.gif_picker.services.wake = [waker = s.waker] { waker.request(); };
  // A development server on this machine may serve GIFs under its own certificate.
  (void)gifs::trust_development_root(
      client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default().api_url);

  s.window_layer.open_video_recorder = client_core::video::open_video_recorder;

  s.hidden_in_tray = has(args, "--background");
  client_core::service::MEDIA_PREVIEWS_ENABLED.store(!s.hidden_in_tray);
  configure_style_for_theme(host.ctx(), false);
  // Emoji and symbols outside the text fonts, and the serif and bold families the styles name.
  ui::emoji_fonts::install(host.ctx());

  // One read serves every key: a damaged main file is restored from the backup by the read.
  const options::Options stored = options::read_install_options();
  s.language = options::language(stored);
  s.auto_updates = options::flag(stored, options::key::auto_updates_selected, false);
  s.autostart = options::flag(stored, options::key::auto_start_selected, false);
  s.dark_mode = options::flag(stored, options::key::dark_mode, false);
  if (has(args, "--first-run-setup"))
    s.first_run_setup = FirstRunSetup{s.language, s.auto_updates, s.autostart, true, std::nullopt};
  s.notifications_enabled = options::flag(stored, options::key::notifications_enabled, true);
  s.microphone_permission_expires_at =
      options::microphone_permission_expires_at(stored, common::clock::now_unix());
  s.audio = options::audio_preferences(stored);
  if (const auto found = stored.find(options::key::screen_recording); found != stored.end())
    s.recording.preferences = recording_ui::Preferences::from_json(found->second);
  s.recording.start_listener = recording_ui::Listener::start;
  s.recording.start_recorder = [waker = s.waker](const std::filesystem::path &folder) {
    return screen_recording::Recorder::start(folder, [waker] { waker.request(); });
  };
  if (auto wallpaper = options::text(stored, options::key::chat_wallpaper)) {
    std::string trimmed(common::utf8::trim(*wallpaper));
    if (!trimmed.empty()) s.chat_wallpaper = std::move(trimmed);
  }
  // Live glass on the GL 3.3 renderer; safe graphics (the GL 3.0 path) keeps the CPU glass.
  if (ui::toolkit::Renderer *renderer = host.gpu_renderer())
    if (const auto render_state = ui::glass_shader::gpu_render_state(*renderer))
      ui::glass_shader::install_renderer_hook(*render_state);

  if (core) {
    s.core.emplace(std::move(*core));
    auto profile = s.core->active_profile();
    if (profile) s.active_profile = std::move(*profile);
    auto pin = s.core->store().pin_security_state();
    if (pin) s.pin_state = *pin;
    const bool handed_off = account_ui::UNLOCK_HANDOFF.exchange(false);
    s.unlocked = !s.active_profile || !s.pin_state.enabled || handed_off;
    s.status = status_with_core(*s.core);
  } else {
    s.core_error = core.error().to_string();
    s.status = *s.core_error;
  }

  s.camera_permission_expires_at =
      options::integer(stored, options::key::camera_permission_expires_at).value_or(0);
  s.texts = std::make_unique<client_core::localization::LocalizationCache>(
      client_core::localization::app_language::code(s.language));
  // The new-chat draft starts fresh, with a suffix of its own.
  s.new_chat_link_suffix = chat_link::random_chat_link_suffix;
  screens::new_chat::reset(s.new_chat, s.new_chat_link_suffix());
  s.emoji_picker = emoji_picker::EmojiPicker::make_default();
  s.chat_links = std::move(links);

  // The tray starts on its own thread while the first frames are drawn; a desktop without the
  // indicator library, or a tray that does not start, leaves no tray (the frame logic drops it).
  if (host.native_window())
    if (auto created = system_tray::SystemTray::create(s.notifications_enabled, host.waker()))
      s.tray.emplace(std::move(*created));

  // Without a tray nothing could show a window started hidden.
  if (s.hidden_in_tray && !s.tray) {
    s.hidden_in_tray = false;
    client_core::service::MEDIA_PREVIEWS_ENABLED.store(true);
    host.send(command::Visible{true});
  }
  s.reload_chats();
  s.reload_chat_folders();
  s.load_chat_wallpapers(host.ctx());
  if (startup_slug) s.select_chat_by_public_link_slug(*startup_slug);
  return app;
}

void MessengerApp::show_toast(std::string_view text, double now) {
  toast = Toast{std::string(text), now};
}

std::string MessengerApp::tr(std::string_view russian, std::string_view english_text) const {
  const std::string_view code = client_core::localization::app_language::code(language);
  if (texts)
    if (auto found = texts->translate(code, english_text)) return std::string(*found);
  return std::string(english() ? english_text : russian);
}

name_effect_ui::UsernamePaint MessengerApp::call_name_paint(int64_t user_id) const {
  if (active_profile && active_profile->public_user_id == user_id)
    return name_effect_ui::username_paint_from_value(active_profile->username_color);
  name_effect_ui::UsernamePaint white;
  white.start = ui::toolkit::kWhite;
  for (const auto &[chat, members] : members_by_chat)
    for (const client_core::models::ChatMember &m : members)
      if (m.public_user_id == user_id)
        return name_effect_ui::member_username_paint(m).value_or(white);
  return white;
}

} // namespace app
