// The per-frame pass: everything that happened since the last frame, applied in a fixed order of
// steps, and the next frame scheduled. A step whose condition fails is skipped; no step waits.
// The steps that later parts of the program fill are entered (and recorded) here already, so the
// order stays in one place.
#include "app/messenger_app.hpp"

#include "app/background.hpp"
#include "app/install_options.hpp"
#include "app/linux_widgets.hpp"
#include "client_core/service/media_cache.hpp"
#include "common/utf8.hpp"
#include "game_activity/proposal_place.hpp"
#include "screens/attachment_send.hpp"
#include "screens/chat_deletion.hpp"
#include "ui/root_window.hpp"

#include "common/json.hpp"

namespace app {
namespace {

using client_core::service::MEDIA_PREVIEWS_ENABLED;

// The desktop widget gets the pending game proposal when the main window is not where the user
// looks; only the tray hides it here (the drawing pass also counts the recorded minimise).
void route_game_proposal(MessengerApp &app, FrameHost &host) {
  if (app.pin_state.enabled && !app.unlocked) return; // its answer changes the account's catalog
  const auto target = game_activity::proposal_target(host.viewport(), host.ctx().input().focused,
                                                     app.hidden_in_tray);
  if (game_activity::proposal_place(target, false) != game_activity::ProposalPlace::desktop_widget)
    return;
  if (auto card = app.game_activity.proposal_widget(host.ctx(), app.english()))
    linux_widgets::show_game_proposal(host.ctx(), std::move(*card));
}

} // namespace

void MessengerApp::logic(FrameHost &host) {
  const double now = host.now();
  record(FrameStep::frame_start);
  if (!frame_start(host)) return;

  record(FrameStep::security_result);
  apply_security_result(host, now);
  forget_recovery_codes_off_page();
  record(FrameStep::tray_action);
  apply_tray_action(host, now);
  record(FrameStep::attachment_viewer_window);
  attachment_viewer_window(host);
  record(FrameStep::chat_links);
  drain_chat_links(host);
  apply_chat_search_result();
  record(FrameStep::minimized_state);
  follow_minimized_state(host);
  record(FrameStep::gif_picker_account);
  bind_gif_picker(host);
  record(FrameStep::client_preferences_account);
  bind_client_preferences();
  record(FrameStep::preferences_transfer);
  apply_preferences_transfer_result();
  record(FrameStep::call_tick);
  tick_calls(host);
  recording_and_call_windows(host, now);
  record(FrameStep::article_editor);
  apply_article_results(now);
  record(FrameStep::message_styles);
  poll_message_styles(host, now);
  record(FrameStep::location);
  apply_location_results(host, now);
  record(FrameStep::location_window);
  tick_locations(host, now);
  record(FrameStep::attachments_and_polls);
  apply_attachment_preparation();
  screens::attachment_send::apply_results(*this);
  apply_poll_results(host, now);
  record(FrameStep::game_activity_owner);
  game_activity.set_owner(active_profile ? active_profile->public_user_id : std::nullopt);

  // The gate: without a signed-in user, or during the first-run setup, the account's work waits.
  if (signed_in() && !first_run_setup) {
    record(FrameStep::realtime);
    poll_logout();
    if (!signed_in()) { // signed out just now: nothing of the account runs any more
      record(FrameStep::end_of_frame);
      schedule_repaint(host, now);
      return;
    }
    if (core) ensure_realtime_worker();
    poll_realtime(host, now);
    game_activity.tick(host.ctx(), realtime_commands ? &*realtime_commands : nullptr);
    route_game_proposal(*this, host);
    record(FrameStep::sync_results);
    poll_remote_sync();
    poll_incoming_sync();
    poll_security_chat_sync(now);
    record(FrameStep::pending_notifications);
    drop_expired_in_app_notifications(now);
    poll_pending_notifications(host, now);
    record(FrameStep::export_and_storage);
    apply_export_and_storage_results(host, now);
    apply_auto_delete_results(now);
    record(FrameStep::media_loads);
    apply_media_loads(host);
    record(FrameStep::chat_deletion);
    screens::chat_deletion::apply_results(*this, host, now);
    lift_ended_mutes();
    poll_chat_avatar_pick();
    poll_chat_manage_jobs();
    if (new_channel_rooms_running()) poll_new_channel_rooms();
    record(FrameStep::send_workers);
    if (!send_workers.empty() || !voice_transcription_workers.empty()) poll_send_workers(host, now);
    record(FrameStep::update_steps);
    run_update_steps(host, now);
  }
  finish_update_hand_off(host, now);

  record(FrameStep::end_of_frame);
  schedule_repaint(host, now);
}

// ---- steps 11-17: recording and the call windows -----------------------------------------------

void MessengerApp::recording_and_call_windows(FrameHost &host, double now) {
  record(FrameStep::screen_recorder);
  recorder_upkeep(host, now);
  record(FrameStep::recording_shortcuts);
  recording_shortcuts(host, now);
  if (signed_in() && !first_run_setup && unlocked) {
    record(FrameStep::call_windows);
    voice_room_editor(host);
    if (const auto own = calls.ui.account_user_id) {
      group_call_invitations(host, *own, now);
      group_call_window(host, now);
      show_calls(host, *own);
    }
  }
  record(FrameStep::recording_widget);
  recording_widget(host);
}

// ---- step 1: frame start and close request ------------------------------------------------------

bool MessengerApp::frame_start(FrameHost &host) {
  const ViewportInfo viewport = host.viewport();
  if (!viewport.close_requested) return true;
  if (tray && tray->quit_requested->load()) quitting = true;
  // Only a tray whose start is known to have worked, and whose icon a tray host shows, can
  // bring the window back.
  const auto tray_start = tray ? tray->started() : std::nullopt;
  const bool hide = signed_in() && !quitting && !update_installer_launched &&
                    host.display_kind() == DisplayKind::x11 && tray_start && *tray_start &&
                    tray->host_present->load();
  if (!hide) return true; // the close proceeds
  hide_in_tray(host);
  return false;
}

void MessengerApp::hide_in_tray(FrameHost &host) {
  host.send(command::CancelClose{});
  hidden_in_tray = true;
  // Nobody types into a hidden window.
  stop_outgoing_typing();
  MEDIA_PREVIEWS_ENABLED.store(false);
  reset_inline_video_previews();
  // The composer takes the keyboard focus again when the window comes back.
  focus_composer = true;
  host.send(command::Visible{false});
  host.request_repaint();
}

// ---- step 2: security and account job result: security_results.cpp -----------------------------

// ---- step 3: one tray action
// ----------------------------------------------------------------------

void MessengerApp::apply_tray_action(FrameHost &host, double now) {
  if (!tray) return;
  // The tray starts beside the first frames; one that could not start leaves no way to bring a
  // hidden window back, so the window shows.
  const auto started = tray->started();
  if (started && !*started) {
    tray.reset();
    if (hidden_in_tray) {
      hidden_in_tray = false;
      MEDIA_PREVIEWS_ENABLED.store(true);
      host.send(command::Visible{true});
    }
    return;
  }
  // The answer wakes the window; a start that never answers is given up at its limit.
  if (!started)
    host.request_repaint_after(
        std::chrono::duration_cast<std::chrono::milliseconds>(system_tray::startup_timeout));
  auto action = tray->actions.try_recv();
  if (!action) return;
  switch (*action) {
  case system_tray::TrayAction::open:
    hidden_in_tray = false;
    MEDIA_PREVIEWS_ENABLED.store(true);
    host.send(command::Visible{true});
    host.send(command::Minimized{false});
    host.send(command::Focus{});
    break;
  case system_tray::TrayAction::toggle_notifications: {
    notifications_enabled = !notifications_enabled;
    const bool enabled = notifications_enabled;
    (void)install_options::update_install_options([enabled](install_options::Options &o) {
      o.insert_or_assign(std::string(install_options::key::notifications_enabled), enabled);
    });
    tray->set_notifications(enabled);
    show_toast(enabled ? tr("Уведомления включены", "Notifications enabled")
                       : tr("Уведомления выключены", "Notifications disabled"),
               now);
    break;
  }
  case system_tray::TrayAction::quit:
    quitting = true;
    (void)background::request_background_shutdown();
    host.send(command::Close{});
    break;
  }
}

// ---- step 5: chat links from later program starts -----------------------------------------------

void MessengerApp::drain_chat_links(FrameHost &host) {
  if (!chat_links) return;
  for (;;) {
    auto text = chat_links->try_recv();
    if (!text) {
      if (text.error() == common::channel::TryRecvError::disconnected) chat_links.reset();
      return;
    }
    hidden_in_tray = false;
    MEDIA_PREVIEWS_ENABLED.store(true);
    host.send(command::Visible{true});
    host.send(command::Minimized{false});
    if (!text->empty()) select_chat_by_public_link_slug(*text);
    host.send(command::Focus{});
  }
}

// ---- step 6: minimised state and the media preview switch ---------------------------------------

void MessengerApp::follow_minimized_state(FrameHost &host) {
  const bool was_minimized = minimized;
  if (const auto reported = host.viewport().minimized) minimized = *reported;
  if (minimized && !was_minimized) drop_inline_videos_while_minimised();
  set_root_window_minimized(host.ctx(), minimized);
  MEDIA_PREVIEWS_ENABLED.store(!(minimized || hidden_in_tray));
}

} // namespace app
