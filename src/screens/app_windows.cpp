// The window layer: every secondary surface over the main screen (windows, menus, overlays and the
// one modal) in one fixed order, so a surface drawn later lies above the ones before it, and the
// per-frame jobs of the open chat. Each step is a method of its own (src/screens/); this file only
// keeps their order.
#include "app/messenger_app.hpp"

namespace app {

void MessengerApp::app_windows(ui::toolkit::Ui &ui, ui::toolkit::Rect screen,
                               bool chat_info_docked_shown, double now) {
  (void)screen;
  expire_device_permissions(now_unix());
  poll_camera_test();

  record(WindowStep::video_recording_error);
  record(WindowStep::video_note_overlay);
  video_recording_layer(ui, now);
  record(WindowStep::main_menu);
  main_menu_layer(ui, now);
  record(WindowStep::chat_context_menu);
  chat_context_menu_layer(ui, now);
  record(WindowStep::message_context_menu);
  message_context_menu_layer(ui, now);
  record(WindowStep::forward_picker);
  forward_picker_window(ui, now);
  record(WindowStep::chat_more_menu);
  chat_more_menu_layer(ui, now);
  record(WindowStep::new_chat);
  new_chat_window(ui, now);
  record(WindowStep::profile);
  // Every frame, open or not: the editor follows the signed-in profile.
  sync_profile_editor();
  profile_depth_layer(ui, now);
  profile_window(ui, now);
  record(WindowStep::child_account);
  child_account_window(ui, now);
  record(WindowStep::profile_customization);
  profile_customization_window(ui, now);
  record(WindowStep::wallpaper_gallery);
  wallpaper_gallery_window(ui, now);
  record(WindowStep::read_receipts);
  poll_read_receipts(ui, now);
  record(WindowStep::reactions);
  tick_reactions(ui, now);
  record(WindowStep::settings);
  settings_window(ui, now);
  record(WindowStep::subscription);
  subscription_window(ui, now);
  record(WindowStep::chat_export);
  chat_export_window(ui, now);
  record(WindowStep::chat_folder_editor);
  chat_folder_editor_window(ui, now);
  record(WindowStep::chat_folder_picker);
  chat_folder_picker_window(ui, now);
  record(WindowStep::chat_folder_assign);
  chat_folder_assign_window(ui, now);
  record(WindowStep::contacts_pickers);
  contacts_picker_window(ui, 0, now);
  contacts_picker_window(ui, 1, now);
  record(WindowStep::blocked_users);
  blocked_users_window(ui, now);
  record(WindowStep::email_change);
  email_change_window(ui, now);
  record(WindowStep::password_change);
  password_change_window(ui, now);
  record(WindowStep::share_contact);
  share_contact_window(ui, chat_info_docked_shown, now);
  record(WindowStep::chat_info_floating);
  chat_info_floating_window(ui, chat_info_docked_shown, now);
  record(WindowStep::user_card);
  user_card_window(ui, now);
  record(WindowStep::database);
  database_window(ui, now);
  record(WindowStep::qr_code);
  qr_code_window(ui, now);
  record(WindowStep::poll);
  poll_window(ui, now);
  record(WindowStep::article);
  article_window(ui, now);
  record(WindowStep::chat_search);
  chat_search_window(ui, now);
  record(WindowStep::report);
  report_window(ui, now);
  record(WindowStep::delete_message);
  delete_message_dialog(ui, now);
  record(WindowStep::location);
  location_window(ui, now);
  record(WindowStep::chat_delete);
  chat_delete_dialog(ui, now);
  record(WindowStep::microphone_permission);
  if (microphone_dialog_allowed()) microphone_permission_dialog(ui, ui.ctx().screen_rect(), now);
  record(WindowStep::avatar_crop);
  avatar_crop_layer(ui, now);
  record(WindowStep::attachment_draft);
  attachment_draft_layer(ui, now);
  record(WindowStep::attachment_viewer);
  if (!media_jobs.viewer_separate) attachment_viewer_layer(ui, now);
  record(WindowStep::chat_action_warning);
  chat_action_warning(ui, now);
}

} // namespace app
