// `MessengerApp`: the one state record of the main window, and `LinuxMessengerApp`, its adapter to
// the window's frames.
//
// The state lives on the interface thread only, from the window's creation to the end of the
// process; it is built once (`new_with_core`) and never rebuilt: an account switch restarts the
// process. Every screen is a method on it (src/screens/), every background job reports into one of
// its job slots, and each frame runs `logic` (the per-frame pass, in a fixed order of steps) and
// then the drawing pass (`LinuxMessengerApp::ui`, which calls the root view `show`).
//
// Where the code is:
//   messenger_app.cpp   construction and the small state helpers (toast, translation)
//   frame_driver.cpp    the frame adapter, the theme and the repaint schedule
//   frame_logic.cpp     the per-frame pass and its steps
//   security_results.cpp  the security and account job results (step 2)
//   account_results.cpp   a saved profile, a created child account, the linked-accounts load
//   client_preferences.cpp  the per-account preferences file and its binding (steps 7-9), the
//                         language switch and the presence labels

//   realtime_polling.cpp  the realtime worker's start and the drain of its signals
//   sync_jobs.cpp       the incoming sync worker, the remote sync slot and what waits for it
//   sign_out.cpp        sign-out (a job, then the resets) and the account switch's completion
//   pending_notifications.cpp  announced messages turned into in-app or desktop notifications
//   update_state.cpp    the self-update's jobs, the update steps and the hand-off's answer
//   src/screens/        `show` and the screens
//
// Invariants: no step of the pass waits on a worker, the disk or the network; a job slot holds at
// most one job of its kind; a frame that changes nothing asks for no next frame unless a deadline
// of the state (a toast, a typing notice, a timer) or a running job needs one, and every worker
// that sends a result wakes the window through the host's `Waker`.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/call_tick.hpp"
#include "app/call_windows.hpp"
#include "app/chat_views.hpp"
#include "app/desktop_notifications.hpp"
#include "app/install_options.hpp"
#include "app/job_slot.hpp"
#include "app/linux_widgets.hpp"
#include "app/media_jobs.hpp"
#include "app/realtime_polling.hpp"
#include "app/security_worker.hpp"
#include "app/system_tray.hpp"
#include "app/update_state.hpp"
#include "client_core/crypto.hpp"
#include "client_core/localization.hpp"
#include "client_core/models.hpp"
#include "client_core/protocol/device_transfer.hpp"
#include "client_core/realtime/pending_chat_syncs.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/app_security.hpp"
#include "common/channel.hpp"
#include "common/clock.hpp"
#include "game_activity/game_activity_ui.hpp"
#include "recording_ui/recording_ui.hpp"
#include "screens/article_ui.hpp"
#include "screens/avatar_crop.hpp"
#include "screens/chat_export.hpp"
#include "screens/chat_folder_windows.hpp"
#include "screens/chat_info.hpp"
#include "screens/chat_manage.hpp"
#include "screens/chat_overlays.hpp"
#include "screens/chat_wallpapers.hpp"
#include "screens/client_preferences_ui.hpp"
#include "screens/composer.hpp"
#include "screens/device_storage_ui.hpp"
#include "screens/emoji_picker.hpp"
#include "screens/gifs/gif_picker.hpp"
#include "screens/location_ui.hpp"
#include "screens/media_player_jobs.hpp"
#include "screens/message_styles_ui.hpp"
#include "screens/new_chat.hpp"
#include "screens/personal_data_page.hpp"
#include "screens/pin_lock.hpp"
#include "screens/poll_ui.hpp"
#include "screens/profile_windows.hpp"
#include "screens/reactions_ui.hpp"
#include "screens/sidebar.hpp"
#include "screens/timeline.hpp"
#include "screens/window_layer.hpp"
#include "ui/auto_delete_ui.hpp"
#include "ui/avatars.hpp"
#include "ui/frame_host.hpp"
#include "ui/glass.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/basic_types.hpp"

namespace ui::toolkit {
class Context;
class Ui;
struct Response;
} // namespace ui::toolkit

namespace screens::message_actions {
struct MenuFlags;
}
namespace screens::message_payloads {
enum class AttachmentKind : std::uint8_t;
}

namespace app {

// The steps of the per-frame pass in their order; the values are the steps' numbers (the four
// call windows are one step, 13).
enum class FrameStep : std::uint8_t {
  frame_start = 1,
  security_result = 2,
  tray_action = 3,
  attachment_viewer_window = 4,
  chat_links = 5,
  minimized_state = 6,
  gif_picker_account = 7,
  client_preferences_account = 8,
  preferences_transfer = 9,
  call_tick = 10,
  screen_recorder = 11,
  recording_shortcuts = 12,
  call_windows = 13,
  recording_widget = 17,
  article_editor = 18,
  message_styles = 19,
  message_style_fetch = 20,
  location = 21,
  location_window = 22,
  attachments_and_polls = 23,
  game_activity_owner = 24,
  realtime = 25,
  sync_results = 26,
  pending_notifications = 27,
  export_and_storage = 28,
  media_loads = 29,
  chat_deletion = 30,
  send_workers = 31,
  update_steps = 32,
  end_of_frame = 33,
};

// Sees each step as the pass enters it (tests; the pass runs without one).
using StepRecorder = std::function<void(FrameStep)>;

struct Toast {
  std::string text;
  double shown_at = 0; // seconds of the toolkit's clock
};

// How long a toast stays (the root view removes it after this).
inline constexpr double toast_seconds = 2.4;

// One in-app message card at the top right of the main screen; `server_message_id` is its key
// (interface ids and removal), `shown_at` the frame time it was queued.
struct InAppMessageNotification {
  std::string server_message_id;
  std::string title;
  std::string body;
  std::optional<std::string> avatar;
  std::optional<int64_t> chat_id;
  double shown_at = 0;
};

// The steps of the window layer (`MessengerApp::app_windows`) in their drawing order; the values
// are the steps' numbers (two steps share one method where the layer does).
enum class WindowStep : std::uint8_t {
  video_recording_error = 1,
  video_note_overlay = 2,
  main_menu = 3,
  chat_context_menu = 4,
  message_context_menu = 5,
  forward_picker = 6,
  chat_more_menu = 7,
  new_chat = 8,
  profile = 9,
  child_account = 10,
  profile_customization = 11,
  wallpaper_gallery = 12,
  read_receipts = 13,
  reactions = 14,
  settings = 15,
  subscription = 16,
  chat_export = 17,
  chat_folder_editor = 18,
  chat_folder_picker = 19,
  chat_folder_assign = 20,
  contacts_pickers = 21,
  blocked_users = 22,
  email_change = 23,
  password_change = 24,
  share_contact = 25,
  chat_info_floating = 26,
  user_card = 27,
  database = 28,
  qr_code = 29,
  poll = 30,
  article = 31,
  chat_search = 32,
  report = 33,
  delete_message = 34,
  location = 35,
  chat_delete = 36,
  microphone_permission = 37,
  avatar_crop = 38,
  attachment_draft = 39,
  attachment_viewer = 40,
  chat_action_warning = 41,
};
inline constexpr int window_step_count = 41;
using WindowStepRecorder = std::function<void(WindowStep)>;

struct FirstRunSetup {
  client_core::localization::AppLanguage language = client_core::localization::AppLanguage::Russian;
  bool auto_updates = false;
  bool autostart = false;
  bool launch_after_install = true;
  std::optional<std::string> error; // the last failed finish, shown in red on the card
};

// The surfaces whose being open keeps frames coming (menus, windows, forms); the screens that own
// them set and clear them.
struct OpenSurfaces {
  bool main_menu = false;
  bool new_chat_form = false;
  bool chat_info = false;
  bool profile_window = false;
  bool settings_window = false;
  bool subscription_window = false;
  bool attachment_menu = false;
  bool chat_context_menu = false;
  bool message_context_menu = false;
  bool forward_picker = false;
  bool chat_more_menu = false;

  bool any() const {
    return main_menu || new_chat_form || chat_info || profile_window || settings_window ||
           subscription_window || attachment_menu || chat_context_menu || message_context_menu ||
           forward_picker || chat_more_menu;
  }
};

// What the repaint schedule reads of the state, gathered once per frame.
struct RepaintInputs {
  bool hidden_or_minimized = false;
  double since_first_frame = 0; // 0 before the first drawn frame
  bool surface_open = false;
  bool toast_shown = false;
  bool in_app_notifications = false;
  bool update_job = false;
  bool export_job = false;
  bool desktop_notifications_waiting = false;
  // Sync, security, video preload, message page and send jobs.
  bool background_jobs = false;
  // Seconds from now to the state's earliest deadline (a typing notice ending, a timer).
  std::optional<double> next_deadline;
};

// The delay before the next frame, or none: nothing to show until something happens (input, a
// worker's wake-up). An idle window draws nothing.
std::optional<std::chrono::milliseconds> next_repaint_delay(const RepaintInputs &inputs);

// The sidebar's menu button leaves a true flag in the toolkit's temporary data under this id
// combined with the frame's number, so the main menu can tell the click that opened it.
inline constexpr std::string_view main_menu_opened_flag = "main-menu-opened-at";

inline constexpr std::chrono::milliseconds animation_frame{33};
inline constexpr std::chrono::milliseconds job_poll_frame{100};
inline constexpr double start_animation_seconds = 3.0;

class MessengerApp {
public:
  using CoreOrError =
      std::expected<client_core::service::ClientCore, client_core::service::CoreError>;

  // Builds the state in the window's first moments. `args` is the whole command line (the
  // program's path first); `links` the chat-link queue of the single-instance listener.
  static std::unique_ptr<MessengerApp>
  new_with_core(FrameHost &host, std::span<const std::string> args,
                std::optional<std::string> startup_slug,
                std::optional<common::channel::Receiver<std::string>> links, CoreOrError core);

  MessengerApp(const MessengerApp &) = delete;
  MessengerApp &operator=(const MessengerApp &) = delete;
  ~MessengerApp();

  // ---- the frame --------------------------------------------------------------------------
  // The logic half of a frame (frame_logic.cpp).
  void logic(FrameHost &host);
  // The root view inside the root frame (src/screens/root_view.cpp): one screen per frame and
  // the layers over the main screen.
  void show(FrameHost &host, ui::toolkit::Ui &ui);
  // The window layer over the main screen (src/screens/app_windows.cpp): its 41 steps in order.
  void app_windows(ui::toolkit::Ui &ui, ui::toolkit::Rect screen, bool chat_info_docked_shown,
                   double now);
  void set_window_step_recorder(WindowStepRecorder recorder) {
    window_step_recorder_ = std::move(recorder);
  }
  RepaintInputs repaint_inputs(double now) const;
  // Asks for the next frame after `next_repaint_delay`, if any.
  void schedule_repaint(FrameHost &host, double now) const;
  void set_step_recorder(StepRecorder recorder) { step_recorder_ = std::move(recorder); }

  // ---- the screens the root view calls (src/screens/) -------------------------------------
  // `entrance` runs from 1 to 0 over the main screen's first half second.
  // The setup card; true in the frame "Finish setup" was clicked (the root view then finishes).
  bool initial_setup_screen(ui::toolkit::Ui &ui, double now);
  // Applies the setup's choices (first_run_setup.cpp); a failed autostart keeps the card.
  void finish_initial_setup(FrameHost &host);
  void auth_screen(ui::toolkit::Ui &ui, double now);
  void pin_lock_screen(ui::toolkit::Ui &ui, double now);
  // Checks the typed PIN with the store and applies the outcome (pin_lock.cpp).
  void submit_pin_unlock();
  // sidebar and chat_template: see the main screen below.
  // ---- the chat info panel (src/screens/chat_info_ui.cpp) ---------------------------------
  // The docked form in its rectangle at the right of the main screen.
  void chat_info_side_panel(ui::toolkit::Ui &ui, ui::toolkit::Rect rect, double now);
  // The whole content for the selected chat in either form; `docked` picks the close button and
  // the scroll memory. Its body is `chat_info_content_v2`.
  void chat_info_content(ui::toolkit::Ui &ui, bool docked);
  void chat_info_content_v2(ui::toolkit::Ui &ui, bool docked);
  // Opens, moves or closes the panel, with at most one change of the window's width.
  void change_chat_info(ui::toolkit::Context &ctx, screens::chat_info::Change change);
  // Queues the window's new inner size for the docked panel (see `chat_info::dock_resize`).
  void resize_for_chat_info_dock(ui::toolkit::Context &ctx, bool widen);
  // The shared media counts of the chat over the loaded page (kept until the page moves on).
  const screens::chat_info::MediaCounts &chat_info_media_counts(int64_t chat_id);
  // The members section: heading, add button, search, the rows with their popups.
  void chat_info_members_section(ui::toolkit::Ui &ui, const client_core::models::Chat &chat,
                                 const std::vector<client_core::models::ChatMember> &members,
                                 const screens::chat_info::Rights &rights, bool show_participants,
                                 std::optional<int64_t> own_id);
  // The game card of that user, compact under a member or contact row, full in the user card
  // (none for a blocked user; the own local card for the signed-in user); nothing without one.
  void member_game_card(ui::toolkit::Ui &ui, int64_t public_user_id, bool compact = true);
  // ---- the add-members and management sections (chat_manage_ui.cpp) -------------------------
  // The name and description draft of one chat, and the invite editor of each chat.
  screens::chat_manage::Draft chat_edit;
  screens::chat_manage::Invites invites;
  std::optional<screens::chat_manage::AvatarPick> chat_avatar_pick;
  // "Avatar": the file dialog for the chat's new picture (none: the new chat's) on its own thread.
  void start_chat_avatar_pick(std::optional<int64_t> chat_id);
  // The file dialog ("Images": png, jpg, jpeg, svg; one file) for a crop target, on its own
  // thread; nothing while one is open.
  void start_avatar_pick(screens::avatar_crop::AvatarCropTarget target,
                         std::optional<int64_t> chat_id);
  // The picked path is kept in its target's field first (`pending_avatar_path`, the background
  // photo paths), then opens the crop editor; a cancel does nothing, a failed dialog is the
  // status text.
  void poll_chat_avatar_pick();
  void pick_and_attach_profile_avatar() {
    start_avatar_pick(screens::avatar_crop::AvatarCropTarget::profile_avatar, std::nullopt);
  }
  void pick_profile_background_photo() {
    start_avatar_pick(screens::avatar_crop::AvatarCropTarget::profile_background, std::nullopt);
  }
  void pick_new_chat_background_photo() {
    start_avatar_pick(screens::avatar_crop::AvatarCropTarget::new_chat_background, std::nullopt);
  }
  void pick_chat_background_photo(int64_t chat_id) {
    start_avatar_pick(screens::avatar_crop::AvatarCropTarget::chat_background, chat_id);
  }
  // True when "Invite" was clicked: the caller runs `invite_members`.
  bool chat_info_add_members_section(ui::toolkit::Ui &ui, const client_core::models::Chat &chat,
                                     const std::vector<client_core::models::ChatMember> &members);
  bool invite_members_editor(ui::toolkit::Ui &ui, int64_t chat_id,
                             const std::vector<client_core::models::ChatMember> &members);
  // The server search of the chat's editor text on a job thread; a newer search replaces it.
  void search_invite_users(int64_t chat_id);
  // The chat's chosen users added through a job's client core; a click while the chat's
  // invitation runs sends nothing. On success the editor is cleared and the section closes, else
  // the editor shows the refusal.
  void invite_members(int64_t chat_id);
  // The search and invitation jobs by chat, and the New chat window's search.
  std::map<int64_t, JobSlot<screens::chat_manage::SearchAnswer>> invite_searches;
  std::map<int64_t, JobSlot<screens::chat_manage::InvitationAnswer>> invitations;
  JobSlot<screens::chat_manage::SearchAnswer> new_chat_search;
  bool chat_manage_jobs_running() const {
    return !invite_searches.empty() || !invitations.empty() || new_chat_search.running();
  }
  // Their answers, applied to the editors (the frame logic's step with the chat deletion's).
  void poll_chat_manage_jobs();
  void chat_info_management_section(ui::toolkit::Ui &ui, const client_core::models::Chat &chat,
                                    const screens::chat_info::Rights &rights,
                                    bool show_participants, bool discussion);
  // A channel's voice-room rules (editable by its owner) and its two room buttons.
  void channel_rooms_management(ui::toolkit::Ui &ui, const client_core::models::Chat &chat,
                                bool channel_owner);
  void chat_info_management_body(ui::toolkit::Ui &ui, const client_core::models::Chat &chat,
                                 const screens::chat_info::Rights &rights, bool show_participants,
                                 bool discussion);
  // The role change and the removal of a member through the client core, on this thread; the
  // outcome (or the core's refusal) is the status text. False without an account or on refusal.
  bool set_chat_member_role(int64_t chat_id, int64_t public_user_id, std::string_view role);
  bool remove_chat_member(int64_t chat_id, int64_t public_user_id, std::string_view username);
  // Clipboard paste and dropped files, every frame before the screens.
  void handle_paste_and_drop(ui::toolkit::Ui &ui, double now);
  // The attachment menu's rows inside its placed area.
  void attachment_menu_contents(ui::toolkit::Ui &ui, double now);
  // Over everything while files are dragged over the window.
  void attachment_drop_overlay(ui::toolkit::Ui &ui, ui::toolkit::Rect area, double now,
                               std::size_t file_count);

  // ---- the window layer's steps (src/screens/), in the layer's order ----------------------
  // Stops device tests and recordings whose in-app permission ran out (Unix seconds).
  void expire_device_permissions(int64_t now_s);
  void video_recording_layer(ui::toolkit::Ui &ui, double now);
  void main_menu_layer(ui::toolkit::Ui &ui, double now);
  void chat_context_menu_layer(ui::toolkit::Ui &ui, double now);
  void message_context_menu_layer(ui::toolkit::Ui &ui, double now);
  void forward_picker_window(ui::toolkit::Ui &ui, double now);
  void chat_more_menu_layer(ui::toolkit::Ui &ui, double now);
  void new_chat_window(ui::toolkit::Ui &ui, double now);
  // Its three cards (src/screens/new_chat_window.cpp).
  void new_chat_chat_card(ui::toolkit::Ui &ui);
  void new_chat_members_card(ui::toolkit::Ui &ui);
  void new_chat_access_card(ui::toolkit::Ui &ui);
  // A new channel's voice rooms and their rules (src/calls_ui/new_channel_rooms.cpp).
  void new_channel_rooms_ui(ui::toolkit::Ui &ui);
  // The prepared rules and rooms of the channel just made, sent in order on a job thread; the
  // rooms leave the prepared list while they go. A refusal before any request (no server id) is
  // the text returned. `status_taken`: the discussion rules' failure holds the status line.
  std::optional<std::string> save_new_channel_rooms(const client_core::models::Chat &channel,
                                                    bool status_taken);
  // A job's answer: its saved rooms are gone for good, the others go back to the front of the
  // prepared list for another try, and its refusal is the status line.
  void poll_new_channel_rooms();
  bool new_channel_rooms_running() const { return !new_channel_room_jobs.empty(); }
  struct NewChannelRoomsJob {
    JobSlot<screens::new_chat::RoomsAnswer> slot;
    std::vector<calls_ui::rooms::RoomDraft> sending;
    bool status_taken = false;
  };
  std::vector<NewChannelRoomsJob> new_channel_room_jobs;
  // "Choose file": the file dialog on its own thread; the picture opens the crop editor for the
  // new chat.
  void pick_new_chat_avatar() { start_chat_avatar_pick(std::nullopt); }
  // "Create": the draft checked and made into a chat in the click; a refusal keeps the window
  // open and the draft as it is, with the reason as the form error and the status text. The
  // draft's background slot lives in `ctx`.
  void create_chat_from_draft(ui::toolkit::Context &ctx);
  // The draft's picture (the crop editor's square or a picked file) as the new chat's avatar:
  // its centred square at 512 x 512, saved in the avatar folder; a file that is not a picture
  // gives none, silently.
  void set_new_chat_avatar(int64_t chat_id, const std::string &draft_path);
  void profile_depth_layer(ui::toolkit::Ui &ui, double now);
  void profile_window(ui::toolkit::Ui &ui, double now);
  void child_account_window(ui::toolkit::Ui &ui, double now);
  void profile_customization_window(ui::toolkit::Ui &ui, double now);
  void wallpaper_gallery_window(ui::toolkit::Ui &ui, double now);
  void poll_read_receipts(ui::toolkit::Ui &ui, double now);
  void tick_reactions(ui::toolkit::Ui &ui, double now);
  void settings_window(ui::toolkit::Ui &ui, double now);
  void subscription_window(ui::toolkit::Ui &ui, double now);
  // The subscription preview's chosen billing period (0 to 3) and whether its notice shows; they
  // last for the run, across closing the window.
  std::size_t subscription_plan = 0;
  bool subscription_notice = false;
  void chat_export_window(ui::toolkit::Ui &ui, double now);
  void chat_folder_editor_window(ui::toolkit::Ui &ui, double now);
  void chat_folder_picker_window(ui::toolkit::Ui &ui, double now);
  void chat_folder_assign_window(ui::toolkit::Ui &ui, double now);
  void contacts_picker_window(ui::toolkit::Ui &ui, int mode, double now);
  // Opens the card of the contact clicked once in the Contacts window when its time has come.
  void open_clicked_contact_card(ui::toolkit::Context &ctx, double now);
  void blocked_users_window(ui::toolkit::Ui &ui, double now);
  void email_change_window(ui::toolkit::Ui &ui, double now);
  void password_change_window(ui::toolkit::Ui &ui, double now);
  void share_contact_window(ui::toolkit::Ui &ui, bool chat_info_docked_shown, double now);
  void chat_info_floating_window(ui::toolkit::Ui &ui, bool chat_info_docked_shown, double now);
  void user_card_window(ui::toolkit::Ui &ui, double now);
  void database_window(ui::toolkit::Ui &ui, double now);
  void qr_code_window(ui::toolkit::Ui &ui, double now);
  void poll_window(ui::toolkit::Ui &ui, double now);
  void article_window(ui::toolkit::Ui &ui, double now);
  void chat_search_window(ui::toolkit::Ui &ui, double now);
  void report_window(ui::toolkit::Ui &ui, double now); // the report module's own window
  void delete_message_dialog(ui::toolkit::Ui &ui, double now);
  void location_window(ui::toolkit::Ui &ui, double now);
  void chat_delete_dialog(ui::toolkit::Ui &ui, double now);
  // The permission card, centred on `area`, while an action waits for the permission.
  void microphone_permission_dialog(ui::toolkit::Ui &ui, ui::toolkit::Rect area, double now);
  void avatar_crop_layer(ui::toolkit::Ui &ui, double now);
  void attachment_draft_layer(ui::toolkit::Ui &ui, double now);
  // With `separate_host` the viewer fills `ui`, the separate window's whole area.
  void attachment_viewer_layer(ui::toolkit::Ui &ui, double now, FrameHost *separate_host = nullptr);
  // The viewer in its own window, where the host opens native windows: shown while the viewer
  // is open, made anew after a reopen over an unfocused window, gone once the fade-out ended.
  void attachment_viewer_window(FrameHost &host);
  void chat_action_warning(ui::toolkit::Ui &ui, double now);

  // ---- the composing windows and the end of the layer (poll_window.cpp, article_window.cpp,
  // location_window.cpp, avatar_crop_layer.cpp, attachment_draft_layer.cpp) -----------------
  std::optional<screens::avatar_crop::AvatarCropEditor> avatar_crop;
  bool avatar_crop_open = false;
  // The file the profile avatar picker chose last; cleared by a saved avatar and the editor sync.
  std::string pending_avatar_path;
  // Textures of replaced editors, given back to the renderer by the next layer pass.
  std::vector<std::uint64_t> avatar_crop_stale_textures;
  // Opens the crop layer over the picked picture (replacing an editor there is); false with the
  // status text when it cannot, leaving any editor as it was.
  bool open_avatar_crop_editor(const std::filesystem::path &path,
                               screens::avatar_crop::AvatarCropTarget target, int64_t chat_id);
  // "Set photo": the cut stored for the editor's purpose; true when the layer may close.
  bool apply_avatar_crop();
  // The poll window's send: the draft encoded and sent on a worker.
  void send_poll();
  // The attach menu's "Poll": a draft for the open chat (an existing one stays, with its chat),
  // shown again if it was fading out. Nothing while no chat is open or a send is pending.
  void open_poll();
  // The article editor for the open chat, as an article or a post; while the chat's publication
  // runs only the status says so.
  void open_article();
  void open_post();
  // The open draft's document published on a worker; the editor closes at once.
  void publish_article(double now);
  // The location window's requests: the device position, the position saved to the profile
  // (both refused with the picker's text while tracking is off), and the place or live share.
  bool refused_without_tracking();
  void request_device_position();
  void save_location_to_profile(location_ui::Coordinates coordinates, double now);
  void send_location_draft(int mode, double now);
  // The attach menu's "Location": a new draft and map for the open chat; false when no loaded
  // chat is open.
  bool open_location();
  // A card's route link: the window opened on its destination, the route asked for at once.
  void open_route_link(const location_ui::Coordinates &destination);
  // The window's place search and route, on workers the frame's location step answers.
  void start_place_search();
  void start_route(const location_ui::Coordinates &destination);
  location_search::Settings location_search_settings() const;
  // The live status window "Live location": a clicked "Stop" gives its key.
  std::optional<std::string> live_location_status(ui::toolkit::Context &ctx);
  // An orderly exit: every live sharing of this device told to stop and "stop" published for
  // it, waited for at most `budget`.
  void stop_live_shares_for_exit(std::chrono::milliseconds budget);
  // Live sharing is offered in a known server chat that is no channel nor system chat, while the
  // own profile tracks the location and shows it to someone.
  bool live_location_allowed(int64_t chat_id) const;
  std::string attachment_draft_label() const;
  // The permission card lies over the main window unless the call window shows a call, which
  // then shows the card over itself.
  bool microphone_dialog_allowed() const;

  // ---- the window layer's state and its own services (src/screens/window_layer.cpp, ...) ----
  screens::window_layer::State window_layer;
  void cancel_video_recording();
  // For a worker this state starts: holds a live-thread token and wakes the window when run.
  std::function<void()> worker_done() const;
  void show_video_recording_error(std::string text);
  void stop_camera_test();
  // Hands the camera test's recording to its finishing thread, which plays the clip back.
  void finish_camera_test();
  void stop_microphone_monitor();
  void main_menu_contents(ui::toolkit::Ui &ui);
  void mute_submenu_layer(ui::toolkit::Context &ctx, ui::toolkit::Rect rect,
                          const client_core::models::Chat &chat, bool from_more_menu, double now);
  void close_chat_menus();
  // The message menu's rows for one message (menu_layers.cpp).
  // The reaction area at the top of the message menu: the load error with Retry, or the loading
  // line, over the emoji grid (greyed until the message's reactions are loaded); the emoji picked
  // this frame.
  std::optional<std::string> reaction_picker(ui::toolkit::Ui &ui,
                                             const client_core::models::Message &m);
  void message_menu_rows(ui::toolkit::Ui &ui, const client_core::models::Message &m,
                         const screens::message_actions::MenuFlags &flags);
  // The selection bar's inside in its content rectangle (message_actions.cpp): "Forward N",
  // "Delete N" (which asks first) and the "Cancel" link.
  void message_selection_actions_bar(ui::toolkit::Ui &ui, std::size_t selected);
  // Takes the messages as the candidates and opens "Forward to..."; a poll or a security notice
  // among them refuses all with the status.
  void open_forward_picker(std::vector<int64_t> ids);
  // The chosen chat opens with the candidates waiting in its composer.
  void prepare_forward_for_chat(int64_t chat_id);

  // ---- the chat folder windows (src/screens/chat_folder_windows.cpp) ----------------------
  screens::chat_folder_windows::State folder_windows;
  // Fills the editor from the folder (none: a new folder) and opens it.
  void open_chat_folder_editor(std::optional<int64_t> folder_id);
  // Save and Delete of the editor, on this thread's store; false when refused (with its toast).
  bool save_chat_folder(double now);
  bool delete_chat_folder(double now);
  // Applies what "Add to folder" reported for its chat.
  void apply_folder_assignment(const screens::chat_folder_windows::AssignResult &result,
                               double now);
  // "Add to folder" hands over to the editor: a new folder holding only this chat.
  void new_folder_with_chat(int64_t chat_id);

  // ---- chat wallpapers (src/screens/chat_wallpapers.cpp) ----------------------------------
  screens::chat_wallpapers::State wallpapers;
  // At start-up: the texture of the saved choice.
  void load_chat_wallpapers(ui::toolkit::Context &ctx);
  // Rescans the stored pictures and fills the gallery, built-in ones first.
  void open_wallpaper_gallery(ui::toolkit::Context &ctx);
  // The value becomes the choice, in the install options too, with its texture.
  void choose_chat_wallpaper(ui::toolkit::Context &ctx, std::string value);
  // What the gallery reported this frame, in its order: delete, choose, add.
  void apply_wallpaper_gallery_results(ui::toolkit::Context &ctx, bool add,
                                       std::optional<std::string> chosen,
                                       std::optional<std::string> to_delete);

  // ---- My profile, Add account, customization (src/screens/profile_windows.cpp) -----------
  screens::profile_windows::State profile_windows;
  // Every frame: a signed-in profile that differs from the one last copied fills the editor.
  void sync_profile_editor();
  // The customization window has closed: the snapshot is dropped when saved, else restored.
  void finish_customization(bool applied);
  // The customization window's name effect panel for its current target, and the name its
  // preview shows (src/screens/name_effect_editor.cpp).
  void name_effect_editor(ui::toolkit::Ui &ui);
  std::string customization_preview_name() const;
  // ---- linked and child accounts (src/screens/linked_accounts_ui.cpp) ---------------------
  // The list: compact (the main menu) or full with its error line, reload and "Add account".
  void linked_accounts_ui(ui::toolkit::Ui &ui, bool full);
  // The inside of "Add account"; `busy` while a security job runs.
  void child_account_contents(ui::toolkit::Ui &ui, bool busy);
  // Checks the phone and starts the creation worker.
  void submit_child_account();

  // ---- small helpers the screens share ----------------------------------------------------
  void show_toast(std::string_view text, double now);
  // The text for the current language: the text cache first, then the built-in pair.
  std::string tr(std::string_view russian, std::string_view english) const;
  bool english() const { return language == client_core::localization::AppLanguage::English; }
  bool signed_in() const { return active_profile.has_value(); }
  // Opens the chat with this public link slug (the chat list does the search).
  void select_chat_by_public_link_slug(std::string_view slug);
  // Wall-clock Unix seconds through the state's clock (tests replace `unix_clock`).
  int64_t now_unix() const { return unix_clock(); }
  std::function<int64_t()> unix_clock = common::clock::now_unix;
  // Removes every in-app card with this key, keeping the others' order.
  void remove_in_app_notification(std::string_view key);

  // ---- 1. client core and status ----------------------------------------------------------
  std::optional<client_core::service::ClientCore> core;
  // Why the client core could not start; the error screen shows it for the whole run.
  std::optional<std::string> core_error;
  std::string status;
  std::optional<client_core::models::UserProfile> active_profile;
  client_core::storage::PinSecurityState pin_state;
  bool unlocked = true;
  // The PIN typed on the lock screen (src/screens/pin_lock.cpp).
  screens::pin_lock::PinLockInput pin_lock;

  // ---- 2. preferences from the install options --------------------------------------------
  client_core::localization::AppLanguage language = client_core::localization::AppLanguage::Russian;
  bool dark_mode = false;
  bool notifications_enabled = true;
  bool auto_updates = false;
  bool autostart = false;
  install_options::AudioPreferences audio;
  int64_t microphone_permission_expires_at = 0;
  int64_t camera_permission_expires_at = 0;
  std::optional<std::string> chat_wallpaper;

  // ---- 3. first-run setup -----------------------------------------------------------------
  std::optional<FirstRunSetup> first_run_setup;

  // ---- 4. window and presence -------------------------------------------------------------
  bool hidden_in_tray = false;
  bool minimized = false;
  bool quitting = false;
  bool update_installer_launched = false;
  float interface_scale = 1.0f;
  std::optional<double> first_frame_time;

  // ---- 5. open surfaces and view flags ----------------------------------------------------
  OpenSurfaces surfaces;
  double attachment_menu_opened_at = -1.0;
  // The chat info panel's form, sections and window widening (open: `surfaces.chat_info`).
  screens::chat_info::Panel chat_info;
  bool keep_messages_at_newest = true;
  bool focus_composer = true;

  // ---- 6. toast, in-app cards and the sign-in transition -----------------------------------
  std::optional<Toast> toast;
  std::vector<InAppMessageNotification> in_app_notifications;
  // Set by the logic when a sign-in has just completed; the root view turns it into a start time.
  bool sign_in_succeeded = false;
  std::optional<double> auth_success_started_at;

  // ---- 8. job slots -----------------------------------------------------------------------
  // The one security job awaited (security_results.cpp); a new job replaces the receiver.
  JobSlot<SecurityWorkerMessage> security_job;
  std::optional<std::string> sign_in_error;
  std::optional<std::string> sign_in_notice;
  std::optional<std::string> security_page_error;
  std::optional<std::string> security_page_notice;

  // ---- sign-in forms and the security pages (the fields the security results write) ---------
  std::optional<client_core::models::LoginChallenge> login_challenge;
  std::string login_password;
  std::string login_code; // the sign-in form's code input
  std::string reset_code; // the password-reset form's code input
  client_core::models::RegistrationDraft registration_draft;
  std::vector<client_core::protocol::device_sessions::ActiveSession> active_sessions;
  bool active_sessions_loaded = false;
  // ---- the security page and the device sessions (src/screens/security_page.cpp,
  // src/app/session_jobs.cpp) ----------------------------------------------------------------
  // The security page of the settings window, and the device list the PIN code and passkey page
  // draws (its rows are `screens::security_page::device_session_row`).
  void settings_security_page(ui::toolkit::Ui &ui, double now);
  void device_sessions_section(ui::toolkit::Ui &ui, double now);
  // The session jobs; none starts while a security job runs. A revoke acts only on a session of
  // the loaded list; ending this device's own session signs out once the server agreed.
  void load_active_sessions();
  // What both pages do first in every frame: loads the list unless it is loaded, a job runs or a
  // failed load is less than `screens::security_page::sessions_retry_seconds` old.
  void load_active_sessions_when_due(ui::toolkit::Context &ctx, double now);
  void revoke_active_session(std::string session_id);
  void revoke_all_active_sessions();
  // The frame time before which the pages start no new device-list load (after a failed one).
  double active_sessions_retry_at = 0;
  bool ending_current_session = false;
  int pin_length_choice = 4; // the PIN page's length choice, 4 or 6
  // The account windows the security page opens, with their inputs emptied.
  void open_password_change_window();
  void open_email_change_window();
  // Opens the blocked users window and fetches the list on the interface thread.
  void open_blocked_users_window();
  bool password_change_open = false;
  client_core::crypto::SecretText current_password_input;
  client_core::crypto::SecretText new_password_input;
  client_core::crypto::SecretText repeat_password_input;
  client_core::crypto::SecretText password_change_code;
  std::optional<client_core::models::LoginChallenge> password_change_challenge;
  std::optional<std::string> password_change_error;
  bool email_change_open = false;
  std::string new_email_input;
  client_core::crypto::SecretText email_change_code;
  std::optional<client_core::models::LoginChallenge> email_change_challenge;
  std::optional<std::string> email_change_error;
  bool blocked_users_open = false;
  std::string blocked_users_query;
  std::optional<int64_t> recovery_codes_remaining;
  // Shown once to be written down; wiped when replaced or dropped.
  std::vector<client_core::crypto::SecretText> new_recovery_codes;
  // The sign-in side of a device transfer, and the approval on a trusted device.
  std::optional<client_core::protocol::device_transfer::DeviceTransferStartResponse>
      device_transfer;
  bool qr_window_open = false;
  std::optional<client_core::protocol::device_transfer::DeviceTransferDetails> transfer_details;
  // ---- the PIN code and passkey page (src/screens/pin_page.cpp, src/app/pin_page_workers.cpp)
  void settings_pin_page(ui::toolkit::Ui &ui, double now);
  void recovery_codes_section(ui::toolkit::Ui &ui, double now);
  void local_pin_section(ui::toolkit::Ui &ui);
  void transfer_approval_section(ui::toolkit::Ui &ui);
  // The local PIN steps and the review of a transfer request, on the interface thread.
  void enable_local_pin();
  void disable_local_pin();
  void review_device_transfer();
  // The page's workers; none starts while a security job runs or without a client core.
  void check_or_create_passkey_from_settings();
  void load_recovery_code_status();
  void generate_recovery_codes();
  void confirm_transfer_approval();
  // The shown recovery codes are wiped once the page has been left or the settings window closed.
  void forget_recovery_codes_off_page();
  bool pin_page_shown = false;
  screens::pin_lock::PinLockInput pin_new_input;
  screens::pin_lock::PinLockInput pin_repeat_input;
  screens::pin_lock::PinLockInput pin_current_input;
  // The frame time before which the page starts no new recovery-code status load.
  double recovery_status_retry_at = 0;
  // What `transfer_details` was reviewed with; an edit of either field drops the details.
  std::string transfer_reviewed_request;
  screens::pin_lock::PinLockInput transfer_reviewed_code;
  // Drops the details under review with what they were reviewed with.
  void drop_reviewed_transfer();
  // ---- the signed-out card and the sign-in form (src/screens/auth_screen.cpp, login_form.cpp,
  // src/app/sign_in_workers.cpp) ----------------------------------------------------------------
  enum class AuthMode : std::uint8_t { sign_in = 0, registration = 1, password_reset = 2 };
  AuthMode auth_mode = AuthMode::sign_in;
  std::string login_identifier;
  // The password-reset form's inputs and its pending code challenge.
  std::string reset_identifier;
  std::string reset_new_password;
  std::string reset_password_confirmation;
  std::optional<client_core::models::LoginChallenge> password_reset_challenge;
  // The QR card: what it encodes and shows, the options of its window, and the card shown.
  struct QrCodeImage {
    std::uint64_t texture = 0;      // the toolkit's texture id; 0 without a renderer
    std::vector<std::uint8_t> rgba; // straight alpha, row by row
    int width = 0;
    int height = 0;
  };
  std::string qr_payload;
  std::string qr_caption;
  std::optional<std::string> qr_avatar_source;
  float qr_caption_size = 18.0f;
  bool qr_show_avatar = true;
  bool qr_transparent = false;
  std::optional<QrCodeImage> qr_image;
  // Sets the QR state to the public profile link of the user and opens its card as
  // "user-qr-{id}"; the two options keep their values.
  void open_user_qr_code(ui::toolkit::Context &ctx, int64_t user_id, std::string caption,
                         std::optional<std::string> avatar_source);
  // The attach menu's "Send as QR code": opens the dialog for one picture (off the interface
  // thread); the picked picture goes to `send_qr_picture`.
  void send_selected_qr_code(ui::toolkit::Context &ctx);
  // Sends the picture to the open chat in the background as an image whose body is a QR card
  // payload with the trimmed composer text as caption; the composer starts over.
  void send_qr_picture(const std::string &path);
  // The passkey ceremonies' devices; none is the USB key (tests put a soft authenticator here).
  std::shared_ptr<const client_core::passkeys::CeremonyDevices> passkey_devices;
  // Starts a worker's thread; throws std::system_error when the system refuses one.
  std::function<void(std::function<void()>)> start_thread;

  void login_form(ui::toolkit::Ui &ui);
  void register_form(ui::toolkit::Ui &ui);
  void password_reset_form(ui::toolkit::Ui &ui);
  // The registration worker, over its own copy of the draft (sign_in_workers.cpp).
  void submit_register(const client_core::models::RegistrationDraft &draft);
  // The sign-in workers: each copies its inputs, marks the form busy and sends one message.
  void submit_login();
  void resend_login_code();
  void submit_login_code();
  void submit_passkey_login(std::string identifier);
  void start_device_transfer();
  void cancel_device_transfer();
  void finish_device_transfer();
  void start_account_switch(int64_t public_user_id);
  // Wipes the typed password and code and drops the transfer with its secret (sign-in done,
  // sign-out).
  void clear_sign_in_secrets();
  // Ends the device-transfer stage: the transfer with its secret, its QR card and window.
  void drop_device_transfer();
  // Points the QR card at the open transfer's link (never its secret).
  void fill_transfer_qr();
  // Makes the QR card of the QR state, shows it under `texture_name` and opens the QR code window;
  // false with the error in the status and a toast when it cannot be made (the shown card and
  // the window stay as they were).
  bool refresh_qr_code_image(ui::toolkit::Context &ctx, std::string_view texture_name);
  std::string transfer_request_id;
  std::string transfer_link_code;
  std::string profile_phone; // the profile editor's phone input
  std::string profile_email;
  std::string profile_personal_channel;
  std::string profile_birthday; // the birthday picker's text, empty for none
  // Linked accounts and the child-account window.
  using LinkedAccountsResult = std::expected<client_core::models::LinkedAccounts, std::string>;
  std::optional<client_core::models::LinkedAccounts> linked_accounts;
  JobSlot<LinkedAccountsResult> linked_accounts_job;
  std::optional<std::string> linked_accounts_error;
  client_core::models::RegistrationDraft child_account_draft;
  std::optional<std::string> child_account_error;
  bool child_account_open = false;
  // Applies one security job message (the frame's step 2 calls it; exposed for the screens' tests).
  void apply_security_message(FrameHost &host, SecurityWorkerMessage message, double now);
  void child_account_finished(std::expected<void, std::string> result, double now);
  // Starts loading the linked accounts (nothing while a load runs or nobody is signed in).
  void load_linked_accounts();
  // A saved profile becomes the active one; false with the error in the status text.
  bool finish_profile_save(std::expected<client_core::models::UserProfile, std::string> result);

  // ---- the account windows (src/screens/account_windows.cpp, blocked_users.cpp,
  // email_change.cpp, password_change.cpp) ---------------------------------------------------
  // Their fields (`blocked_users_open`, `email_change_*`, `password_change_*`) are declared with
  // the security page that opens them.
  // The contents inside the window layer's frames; `opacity` is the window's open animation.
  void blocked_users_contents(ui::toolkit::Ui &ui, float opacity,
                              const std::vector<client_core::models::BlockedUser> &shown,
                              std::optional<int64_t> &unblock);
  void email_change_contents(ui::toolkit::Ui &ui, float opacity, double now);
  void password_change_contents(ui::toolkit::Ui &ui, float opacity, double now);
  // The server calls of the windows, on the interface thread.
  void unblock_user(int64_t public_user_id);
  // Fetches the blocked list; a failure keeps the old list and puts its text in the status.
  void refresh_blocked_users();
  void start_email_change();
  void verify_email_change(double now);
  void resend_email_change_code();
  void start_password_change();
  void verify_password_change(double now);
  void resend_password_change_code();
  // "Send code" is enabled: a current password, a new one of at least 8 bytes, the same twice.
  bool password_change_ready() const;
  // Wipes the four fields and drops the challenge and the error line.
  void clear_password_change();
  // Sign-out: the windows close and everything typed into them is wiped.
  void close_account_windows();
  // Who may see each profile field, location tracking and the show flags, as the editor holds them.
  screens::personal_data::PrivacySelections profile_privacy;
  // Saves the profile editor with its privacy selections; true when saved at once (the status
  // tells either way). A changed phone number is confirmed with a passkey in a security job, and
  // the call then returns false. The flag is false from the personal data page.
  bool try_save_profile_edits(bool from_profile_window);
  // Saves only the username colour with its effect, the background and its photo, at once; true
  // when saved ("Profile appearance saved"), else false with the reason in the status text.
  bool save_profile_appearance();
  // The security job of a save with a changed phone number.
  void submit_profile_save(client_core::models::UserProfile edited);
  // ---- the settings window (src/screens/settings_window.cpp, settings_main_page.cpp,
  // settings_scale_language.cpp) -------------------------------------------------------------
  // The page's contents inside the window's scroll area: the page function, with the header
  // drawn here for the pages whose owners draw none.
  void settings_page_contents(ui::toolkit::Ui &ui, screens::SettingsPage page, double now);
  void settings_main_page(ui::toolkit::Ui &ui);
  void settings_profile_card(ui::toolkit::Ui &ui);
  void settings_scale_page(ui::toolkit::Ui &ui);
  void settings_language_page(ui::toolkit::Ui &ui);
  // Sets the interface scale (kept within the scale page's range) and applies it to the window.
  void apply_interface_scale(ui::toolkit::Context &ctx, float scale);
  // Pages whose owners draw them (only their header until then, src/screens/screen_stubs.cpp).
  void settings_device_storage_page(ui::toolkit::Ui &ui);
  void settings_chat_folders_page(ui::toolkit::Ui &ui);
  void settings_screen_recording_page(ui::toolkit::Ui &ui);
  void settings_emoji_page(ui::toolkit::Ui &ui);
  void settings_client_preferences_page(ui::toolkit::Ui &ui);
  // The Style settings page (settings_styles_page.cpp): the chat panels' glass kept on this
  // device, and the own message style saved for everyone.
  void settings_styles_page(ui::toolkit::Ui &ui);
  // The editors of one panel surface of the page's working copy (section key, title, whether it
  // has colour rows), or of one voice-widget style; `dark` is the theme edited.
  void local_chat_styles_editor(ui::toolkit::Ui &ui, std::string_view key, std::string_view title,
                                chat_panel_styles::Surface &surface, bool colour_rows, bool dark);
  void local_chat_styles_editor(ui::toolkit::Ui &ui, std::string_view key,
                                chat_panel_styles::VoiceWidgetStyle &style, bool dark);
  // Starts the save job of the own message style being edited; false when it cannot start (no
  // account, or a job runs).
  bool save_own_message_style();
  // Contents under a header the window draws; `chat_id` none is the global setting.
  void game_activity_settings(ui::toolkit::Ui &ui);
  void auto_delete_controls(ui::toolkit::Ui &ui, std::optional<int64_t> chat_id, bool light);
  // The "Sound and camera" page: in the settings window, or in the call window's sound panel
  // (`inside_call_window`), where the call engine's devices are listed.
  void sound_camera_settings_content(ui::toolkit::Ui &ui, bool inside_call_window = false);
  // The page's camera test block: the preview and the controls of the test's state.
  void camera_test_ui(ui::toolkit::Ui &ui);
  // Rescans the cameras and, outside a call, the audio devices; in a call the engine is asked.
  void refresh_audio_devices();
  // A copy of the nine audio and camera settings, compared before and after the page is drawn.
  install_options::AudioPreferences audio_preferences() const { return audio; }
  // Writes the whole set into both option files and hands it to a running call worker.
  void save_audio_settings();
  // The settings window's privacy hub and personal data page (drawn inside its scroll area).
  void settings_privacy_page(ui::toolkit::Ui &ui);
  void settings_personal_data_page(ui::toolkit::Ui &ui);

  // ---- per-account client preferences (client_preferences.cpp) -----------------------------
  client_preferences_ui::PreferencesUi client_preferences;
  // The held chat panel styles of the current theme.
  const chat_panel_styles::Profile &current_chat_panel_profile() const {
    const auto &styles = client_preferences.preferences.chat_panels;
    return dark_mode ? styles.dark : styles.light;
  }
  emoji_picker::EmojiPicker emoji_picker;
  gifs::GifPicker gif_picker;

  // "preferences/client-{account}.json" in the data folder (account 0 when none is loaded).
  std::filesystem::path preferences_path() const;
  // Writes the candidate as the account's file; the held preferences are the caller's to replace.
  std::expected<void, std::string>
  save_client_preferences(const client_preferences_ui::Preferences &candidate);
  // Switches the interface language and stores it in the install options.
  void set_language(client_core::localization::AppLanguage new_language);
  // A member's presence line in the interface language.
  std::string localized_presence_label(std::string_view presence_status,
                                       std::string_view label) const;

  // ---- 10. chat links from later starts ---------------------------------------------------
  std::optional<common::channel::Receiver<std::string>> chat_links;
  // The slug the chat list has yet to open.
  std::optional<std::string> requested_chat_slug;

  // ---- 11. tray ---------------------------------------------------------------------------
  std::optional<system_tray::SystemTray> tray;

  // ---- 13. notifications (the in-app cards are with the toast) ------------------------------
  // Messages announced by the realtime channel, waiting until the store can tell what they say.
  std::vector<PendingMessageNotification> pending_message_notifications;
  // Server message ids that never make a notification (again); kept for the signed-in session.
  std::set<std::string> handled_server_message_ids;
  NotificationDispatch notification_dispatch;

  // ---- realtime (realtime_polling.cpp) ----------------------------------------------------
  // The number of the current realtime worker; a signal of another number is dropped unread.
  uint64_t realtime_generation = 0;
  // The token the running worker was started with; none when none runs or its channel broke.
  std::optional<std::string> realtime_token;
  std::optional<client_core::realtime::SignalReceiver> realtime_signals;
  std::optional<client_core::realtime::CommandSender> realtime_commands;
  RealtimeSpawner realtime_spawner;
  // Who is typing where (the realtime drain fills it, the chat area shows it).
  screens::composer::TypingNotices typing_notices;
  // Contacts and blocked users (their screens fill them); presence is written into contacts.
  std::vector<client_core::models::ChatMember> contacts;
  std::vector<client_core::models::BlockedUser> blocked_users;
  // The open user card's member and when it was last refreshed (it refreshes after 15 s).
  std::optional<client_core::models::ChatMember> user_card_member;
  double user_card_refreshed_at = 0;
  // A changed counter or a next time of 0 queries the visible reaction snapshots again.
  uint64_t reaction_refresh_counter = 0;
  double reaction_next_refresh = 0;
  game_activity::GameActivityUi game_activity;

  void ensure_realtime_worker();
  void poll_realtime(FrameHost &host, double now);
  void update_typing_notice(const client_core::realtime::RealtimeSignal::Typing &typing,
                            double now);

  // ---- calls (call_tick.cpp): the call screens' state, the call tick and its seams ----------
  CallTick calls;
  void tick_calls(FrameHost &host);
  // The share watch target sent to the engine: the watched user while someone can see it.
  void tick_call_stream(FrameHost &host);
  void stop_call_camera();
  void stop_call_stream();
  // The "Go live" window's body (closing it clears `open`), and the stage of a watched share
  // with its side column of cards (call_stream.cpp).
  void call_stream_picker(ui::toolkit::Ui &ui, const client_core::call_types::Call &call,
                          const client_core::call_types::CallMember &own, bool &open);
  void call_stream_stage(ui::toolkit::Ui &ui, const client_core::call_types::Call &call,
                         const client_core::call_types::CallMember &own, int64_t watched,
                         ui::toolkit::Rect rect);
  void call_stream_side_column(ui::toolkit::Ui &ui, const client_core::call_types::Call &call,
                               int64_t own_id, ui::toolkit::Rect rect);
  // Makes the call window's textures of the newest pictures when it draws with a renderer of
  // its own (once per pass, before anything of it is drawn), and what a card or the stage paints.
  void sync_call_window_pictures(ui::toolkit::Context &ctx);
  std::optional<calls_ui::WindowTexture> call_picture(int64_t user_id) const;
  std::optional<calls_ui::WindowTexture> call_share_picture() const;
  void refresh_call_credentials(FrameHost &host, int64_t owner);
  void apply_call_update(FrameHost &host, int64_t owner, client_core::calls::CallUpdate update);
  void apply_call_snapshot(FrameHost &host, int64_t owner,
                           client_core::call_types::CallSnapshot snapshot);
  void apply_media_event(FrameHost &host, int64_t owner, media_protocol::MediaEvent event);
  void apply_own_stream_state(FrameHost &host, int64_t owner, const std::string &stream_id,
                              bool enabled);
  void call_upkeep(FrameHost &host, int64_t owner);

  // ---- call windows and screen recording in the frame (call_windows.cpp, recording_frame.cpp) -
  // What the call screens draw inside the call windows; the frame decides which windows exist
  // and what their answers do.
  CallWindowContents call_window_contents = CallWindowContents::defaults();
  recording_ui::RecordingUi recording;
  // Avatars of the in-process call overlay, made by that window's renderer; dropped whenever the
  // overlay was not shown in the frame before (its window and renderer are then new).
  calls_ui::AvatarTextures overlay_avatars;
  bool overlay_shown = false;
  // A call member's name paint: its own colour, else what the program knows of the user.
  name_effect_ui::UsernamePaint call_member_paint(const CallMember &member) const;
  // The call pill's text: "●  ", the own state's label, " · " and the joined members' count.
  std::string call_pill_text(const Call &call, const CallMember &own) const;
  // The member's row of the desktop call overlay.
  calls_ui::VoiceWidgetRow call_voice_row(const CallMember &member) const;
  // Steps 11 to 17 in their order.
  void recording_and_call_windows(FrameHost &host, double now);
  // Steps 13-16: the voice room editor, the incoming group call, the group call window and the
  // active call's area, window and desktop overlay.
  void voice_room_editor(FrameHost &host);
  void group_call_invitations(FrameHost &host, int64_t own_id, double now);
  void group_call_window(FrameHost &host, double now);
  void show_calls(FrameHost &host, int64_t own_id);
  // The call window's content (call_window_content.cpp); its title bar's requests of the window
  // go into `frame`.
  void call_window_content(ui::toolkit::Ui &ui, const client_core::call_types::Call &call,
                           const client_core::call_types::CallMember &own, CallWindowFrame &frame);
  void call_participant_card(ui::toolkit::Ui &ui, const client_core::call_types::CallMember &member,
                             int64_t own_id, float width, float height);
  // One device dropdown of the call engine's microphones (true) or outputs; a choice is stored
  // in the audio settings, which the caller saves and sends.
  void call_audio_device_picker(ui::toolkit::Ui &ui, bool microphone);
  // The content of the call's "Sound and camera" window.
  void call_settings_window(ui::toolkit::Ui &ui, const client_core::call_types::Call &call,
                            const client_core::call_types::CallMember &own);
  // The invite drawer of a call that belongs to no chat; an invitation goes to `pending`.
  void call_invite_drawer(ui::toolkit::Ui &ui, const client_core::call_types::Call &call,
                          bool enabled,
                          std::optional<client_core::call_types::CallAction> &pending);
  // The member menu's content; true when a moderation was chosen and the menu closes.
  bool call_member_volume_controls(ui::toolkit::Ui &ui,
                                   const client_core::call_types::CallMember &member);
  std::optional<std::uint64_t> call_avatar(ui::toolkit::Context &ctx,
                                           const client_core::call_types::CallMember &member);
  // Where the open member menu of the call window sits.
  ui::toolkit::Vec2 call_member_menu_at{0, 0};
  // What the call window's title bar asked and whether that window fills the screen.
  CallWindowFrame call_window_frame;
  void call_desktop_overlay(FrameHost &host, const client_core::call_types::Call &call,
                            const client_core::call_types::CallMember &own);
  // ---- media actions and their permission (src/app/media_actions.cpp) ----------------------
  // Every action that records or sends sound or picture enters here: it runs at once while the
  // microphone permission holds, else it waits in `pending_permission` for the card's answer.
  // A discussion that forbids the message kind refuses it in the status text.
  using MicrophoneAction = calls_ui::media_actions::MicrophoneAction;
  void request_microphone_access(double now, MicrophoneAction action = MicrophoneAction::VoiceCall);
  // The video-message button: the camera permission first, then the microphone.
  void request_camera_access(double now);
  // What an allowed action does (the two camera steps ask for the microphone next).
  void begin_microphone_action(MicrophoneAction action, double now);
  // The card's answers: a grant of `days` stores the expiry in both option files and runs the
  // waiting action; a refusal (or Escape) only closes the card.
  void grant_media_permission(int days, double now);
  void deny_media_permission();
  // The action the card asks for; the card is shown while it is set.
  std::optional<MicrophoneAction> pending_permission;
  // The own camera in a call, once it is connected and the camera permission holds.
  void begin_call_camera();
  // The camera test's camera, once its opener answers (the settings page draws the test).
  void poll_camera_test();
  // A one-to-one call with the user, or the reason it cannot start in the status text.
  void start_voice_call(int64_t user_id, double now);
  // Joins the chat's group call, or brings the call window forward when this account is in it.
  void join_group_call(const client_core::call_types::Call &call, ui::toolkit::Context &ctx,
                       double now);
  // Steps 11, 12 and 17 and what the recording widget and the shortcuts run.
  void recorder_upkeep(FrameHost &host, double now);
  void recording_shortcuts(FrameHost &host, double now);
  void recording_widget(FrameHost &host);
  void show_system_recording_widget(FrameHost &host);
  // Signed in with the call's media engine connected on this device.
  bool ready_for_recording() const;
  bool recording_widget_wanted() const;
  // The main window's drawing area on the desktop (x, y, width, height), which the call area
  // keeps clear of the recording widget; none until the window system reports it.
  static std::optional<std::array<int, 4>> recording_widget_clearance(const FrameHost &host);
  // 0 start or resume, 1 pause, 2 stop, 3 toggle the microphone, 4 toggle the headphones.
  void run_call_shortcut(ui::toolkit::Context &ctx, std::size_t index, double now);
  void run_focused_call_shortcut(ui::toolkit::Context &ctx, double now);
  // One editable row per label for the shortcut indices first, first + 1, …, with the key
  // capture that belongs to `surface`; a new combination is saved at once.
  void shortcut_settings(ui::toolkit::Ui &ui, recording_ui::ShortcutSurface surface,
                         std::size_t first, std::span<const std::string> labels);
  void handle_recording_widget_action(FrameHost &host, const linux_widgets::Action &action);

  // ---- sync jobs (sync_jobs.cpp) ----------------------------------------------------------
  std::optional<common::channel::Sender<IncomingSyncRequest>> incoming_sync_requests;
  std::optional<IncomingSyncInFlight> incoming_sync_in_flight;
  std::deque<PendingIncomingSync> pending_incoming_syncs;
  // The chat sync or full sync that runs; at most one of them at a time.
  JobSlot<SyncResult> remote_sync_result;
  client_core::realtime::PendingChatSyncs pending_chat_syncs;
  bool pending_deep_sync = false;
  bool pending_quick_sync = false;
  double security_chat_poll_at = -security_chat_poll_seconds;
  JobCalls job_calls = JobCalls::real();
  LiveThreads live_threads;

  void start_incoming_sync(std::string chat_id, std::optional<std::string> server_message_id,
                           bool refresh);
  void start_remote_chat_sync(std::string chat_id,
                              client_core::realtime::PinnedMessageChange pinned);
  void start_remote_sync_with_mode(bool deep);
  void poll_remote_sync();
  void poll_incoming_sync();
  void poll_security_chat_sync(double now);

  // ---- location, reactions, polls and the timeline's jobs (location_frame.cpp, media_jobs.cpp,
  // src/screens/reactions_ui.cpp) --------------------------------------------------------------
  location_ui::LocationUi location;
  reactions_ui::ReactionsUi reactions;
  poll_ui::PollUi polls;
  MediaJobs media_jobs;
  // The attachment text preview and media prepare workers, started with the state, and the idle
  // players of the viewer and of the inline previews.
  std::optional<
      screens::media_player_jobs::JobWorker<screens::media_player_jobs::AttachmentPreviewJob>>
      attachment_preview_worker;
  std::optional<screens::media_player_jobs::JobWorker<screens::media_player_jobs::MediaPrepareJob>>
      media_prepare_worker;
  // The open chat's voice messages' playback, by message id (the timeline's; emptied with it).
  std::map<int64_t, screens::media_player_jobs::InlineVoicePlayback> voice_playbacks;
  media_player::MediaPlayerPool viewer_player_pool{2};
  media_player::MediaPlayerPool inline_player_pool{2};
  // The device position for the profile location (none: the job answers that it is unavailable).
  location_ui::PositionSource device_position;
  location_ui::LiveClock live_clock; // the live loop's clocks (empty: the program's own)
  // The live-state poll cycle's pace (tests shorten it).
  std::chrono::milliseconds live_poll_interval{10'000};
  bool window_focused = false; // as the last frame's location step saw it

  // The location binding, tracking and the drains of the location jobs, then the events, the
  // live shares and the live cards.
  void apply_location_results(FrameHost &host, double now);
  void tick_locations(FrameHost &host, double now);
  // Ends a live location: this device's sharing under a "participant:" key, or the live-location
  // message with that server id (on a job; its end comes as the job's event).
  void stop_location(const std::string &key);
  // Starts the live-state poll cycle of these keys, comparing with the last answer taken.
  void start_live_poll_cycle(std::vector<std::string> keys);
  // Saves the given point (or the device position) to the profile; nothing while a save runs.
  void start_profile_location(std::optional<location_ui::Coordinates> coordinates, bool announce,
                              double now);
  void apply_attachment_preparation();
  void apply_poll_results(FrameHost &host, double now);
  void tick_polls(FrameHost &host);
  void apply_media_loads(FrameHost &host);
  void send_attachment_draft();
  void remember_attachment_local_path(int64_t attachment_id, const std::filesystem::path &path);
  // ---- the attachment viewer (src/screens/attachment_viewer.cpp) ----------------------------
  // Opens the viewer on the attachment (a PDF goes to the system application instead).
  void open_attachment_viewer(ui::toolkit::Context &ctx, client_core::models::Attachment attachment,
                              double now);
  // Every attachment of the loaded messages, in timeline order.
  std::vector<client_core::models::Attachment> viewer_media_attachments() const;
  // Makes the shown attachment ready: its file prepared and the neighbouring videos preloaded.
  void prepare_current_viewer_attachment(ui::toolkit::Context &ctx);
  // A worker thread with its own store and core makes the attachment's file local; its answer
  // lands in `media_jobs.download` (an earlier one is dropped).
  void start_attachment_viewer_file_prepare(const client_core::models::Attachment &attachment);
  // The file actions (src/screens/attachment_actions.cpp), each on a worker thread that makes the
  // file local first; the outcome is the status line. A dangerous file is never opened or
  // revealed; saving a copy is what the user is pointed to.
  void open_attachment(const client_core::models::Attachment &attachment);
  void reveal_attachment(const client_core::models::Attachment &attachment);
  void save_attachment_as(const client_core::models::Attachment &attachment);
  // The canonical path of the message's first attachment onto the clipboard once it is local;
  // closes the message menu (all it does for a message gone or without attachments).
  void copy_first_attachment_path(ui::toolkit::Context &ctx, int64_t message_id);
  // The answer of the file action on its way, each frame from `apply_media_loads`.
  void apply_attachment_action(FrameHost &host);
  // Ends the viewer's player: it goes back to the viewer's pool, and its open and what it
  // belonged to are forgotten.
  void reset_media_player();
  // The viewer's player (src/screens/attachment_media_player.cpp). Starting drops the old one,
  // then takes an idle pooled player for a cached whole file or opens one off the thread; the
  // copy returned names the cached file when one was found.
  client_core::models::Attachment
  start_viewer_media_player(const client_core::models::Attachment &attachment, bool autoplay);
  // The player screen in `rect`, faded by `alpha`; while not `active` (closing) nothing starts.
  void attachment_media_player(ui::toolkit::Ui &ui,
                               const client_core::models::Attachment &attachment,
                               screens::message_payloads::AttachmentKind kind,
                               ui::toolkit::Rect rect, float alpha, bool active, bool separate);
  // The speed and quality menu's content in `menu`; its rows take clicks only while
  // `interactive`. Choices go to the viewer's player when there is one.
  void media_settings_menu_content(ui::toolkit::Ui &ui, ui::toolkit::Rect menu,
                                   const media_player::MediaSnapshot &snapshot, bool interactive,
                                   float alpha, bool show_qualities);
  // Drops what plays or is cached for one message (its voice playback, its viewer and inline
  // players, never pooled), and every idle player, as it is deleted.
  void release_media_for_message(int64_t message_id);
  // The earliest location deadline (a live-state poll, the profile refresh, a running share).
  std::optional<double> location_deadline(double now) const;

  // ---- export, device storage and auto-delete (storage_jobs.cpp); articles and message styles
  // (article_styles.cpp) -------------------------------------------------------------------------
  // Every one of these jobs wakes the window when it answers; the frame never polls them on a
  // timer. The sweep and the cleanup are deadlines the idle frame sleeps until.
  auto_delete_ui::AutoDeleteUi auto_delete;
  device_storage_ui::DeviceStorageUi device_storage;
  // The export window's choices (kept while the program runs), its running export, the last
  // report and the last error.
  chat_export::ExportWindow export_window;
  std::optional<common::channel::Receiver<chat_export::ExportResult>> export_job;
  std::optional<chat_export::ChatExportReport> last_export_report;
  std::optional<std::string> export_error;
  // Opens the export window for the chat: its title is copied, the last report and error go.
  void open_chat_export(const client_core::models::Chat &chat);
  // Loaded image attachments by their file; dropped when a cleanup may have removed files.
  std::map<std::string, TextureHandle> image_textures;
  article_ui::ArticleUi articles;
  message_styles_ui::MessageStylesUi message_styles;

  // A run with the policy the user chose (none: the timer's run).
  void start_auto_delete_worker(std::optional<client_core::models::AutoDeletePolicy> policy,
                                double now);
  void start_device_storage_job(device_storage_ui::DeviceStorageRequest request);
  // Some cached file is being viewed, downloaded, preloaded, previewed, exported, sent or played:
  // a cleanup waits.
  bool cache_files_in_use() const;
  void apply_export_and_storage_results(FrameHost &host, double now);
  void apply_auto_delete_results(double now);
  void apply_article_results(double now);
  // The styles follow the account, take the job's answer and fetch on their timer.
  void poll_message_styles(FrameHost &host, double now);
  // "preferences/message-styles-{account}.json" in the data folder (account 0 when none).
  std::filesystem::path message_styles_path() const;
  // The next auto-delete sweep that can delete something; none when no such timer runs.
  std::optional<double> storage_deadline(double now) const;

  // ---- sign-out and account switch (sign_out.cpp) -----------------------------------------
  // The server is told on a job thread; the state is reset when it answers.
  JobSlot<LogoutResult> logout_job;
  bool account_switch_in_progress = false;
  void logout();
  void poll_logout();
  void account_switch_finished(FrameHost &host, std::optional<std::string> error, double now);

  // ---- pending notifications (pending_notifications.cpp) ----------------------------------
  void poll_pending_notifications(FrameHost &host, double now);
  // Removes the in-app notices shown more than 7 seconds ago (the notice layer, before drawing).
  void drop_expired_in_app_notifications(double now);

  // ---- 17. update -------------------------------------------------------------------------
  double last_update_check = 0;
  double next_update_check = 8.0; // frame clock, which starts near 0 when the window opens
  // The self-update: its status, jobs and steps (update_state.cpp, src/screens/update_banner.cpp).
  update_state::UpdateState update;
  void start_update_check(double now);
  void start_update_download(update_manifest::UpdateManifest manifest);
  void launch_update_installer(update_package::DownloadedUpdate downloaded, double now);
  // The banner at the top of the chat list, and what its click starts.
  ui::toolkit::Response update_banner_row(ui::toolkit::Ui &ui, double now);
  void follow_update_banner_click(double now);
  // The frame's update steps and typing pruning; then, outside the signed-in gate, the hand-off's
  // answer (which may close the window).
  void run_update_steps(FrameHost &host, double now);
  void finish_update_hand_off(FrameHost &host, double now);
  void prune_typing_notices(double now);
  // Work an automatic hand-off would cut off; the seconds until the timed check may start.
  bool update_hand_off_deferred() const;
  // A hand-off runs or has started the updater: no check or download may touch the cache.
  bool update_hand_off_holds_cache() const;
  std::optional<double> update_check_deadline(double now) const;

  // ---- the localisation cache -------------------------------------------------------------
  std::unique_ptr<client_core::localization::LocalizationCache> texts;

  // ---- chat list, timeline and folders; send job results ---------------------------------
  // (chat_views.cpp, send_results.cpp). Copies of what the screens show, refreshed from the
  // store by the reloads, never read from the store while drawing.
  std::vector<client_core::models::Chat> chats; // store order; `subtitle` holds the preview
  std::set<int64_t> discussion_chat_ids;
  // Each discussion chat's cached record (none for a damaged one), read with the chat list: the
  // management section, the timeline's channel post and the composer's media switches read it
  // here instead of from the store each frame.
  std::map<int64_t, discussions_ui::discussion_types::DiscussionInfo> discussion_infos;
  // The channel post in front of the open discussion chat's timeline, read with its page, by
  // that chat's id.
  std::optional<std::pair<int64_t, client_core::models::Message>> discussion_root_post;
  // The discussion chats and their records from the store (none without a client core).
  void reload_discussions();
  const discussions_ui::discussion_types::DiscussionInfo *discussion_info(int64_t chat_id) const;
  std::map<int64_t, std::vector<client_core::models::ChatMember>> members_by_chat;
  std::optional<int64_t> current_chat_id;             // the chat the timeline shows
  std::vector<client_core::models::Message> messages; // its page, oldest first
  std::vector<client_core::models::Message> pinned_messages;
  bool older_history_available = false;
  std::optional<int64_t> first_unread_message_id;
  bool all_read = false;
  std::set<int64_t> selected_message_ids;
  bool selection_mode = false;
  std::vector<client_core::models::ChatFolder> chat_folders;
  // The sidebar's page, chat filter and search text (sidebar.cpp).
  screens::sidebar::SidebarSection sidebar_section;
  screens::sidebar::ChatFilter chat_filter = screens::sidebar::ChatFilter::All;
  // The status line the rooms panel last wrote: shown under its rooms until another replaces it.
  std::string voice_rooms_status;
  std::string sidebar_search_text;
  // The search field's server half (sidebar.cpp): once a frame from the sidebar.
  screens::sidebar::SidebarSearch sidebar_search;
  void update_sidebar_search(double now);
  void start_sidebar_search(std::string query);
  // "Retry": the current text at once, ignoring the pause.
  void search_chats_on_server();
  // The worker of one search, over its own store connection and endpoint.
  screens::sidebar::SidebarSearch::Receiver start_sidebar_search_worker(const std::string &query);
  // Moves on every folder reload; the open folder's chat ids are read again only then.
  std::uint64_t chat_folders_revision = 0;
  // One receiver per running send job, in start order; transcriptions by their message.
  std::vector<JobSlot<SendWorkerResult>> send_workers;
  std::map<int64_t, JobSlot<SendWorkerResult>> voice_transcription_workers;
  // A voice bubble's transcript button: checks the request and starts its job (calls_ui).
  void start_voice_transcription(const client_core::models::Message &message, double now);
  double last_throttled_message_reload = 0;
  // The server search for a public link slug that no loaded chat has.
  JobSlot<ChatSearchResult> chat_search_job;

  // Move on every change of `chats` or `messages`; the lists' cached layouts follow them.
  std::uint64_t chats_revision = 0;
  std::uint64_t messages_revision = 0;
  // The language the chat rows' summaries were made in.
  client_core::localization::AppLanguage chats_language =
      client_core::localization::AppLanguage::Russian;

  void summarize_last_messages(std::vector<client_core::models::Chat> &list);
  void reload_chats();
  // The rows' last-message summaries in the interface's language, read again once it changes.
  void follow_language_in_chat_rows();
  void reload_messages();
  void reload_chat_folders();
  static std::optional<int64_t>
  saved_messages_chat_id(std::span<const client_core::models::Chat> chats);
  // Opens a chat: another chat's recordings, selection, forward, reply and edit targets and
  // attachment draft go; the timeline reloads at the first unread message and the chat syncs.
  void select_chat(int64_t chat_id);
  // Pins or unpins a chat through the core and reloads the list; the outcome is the status text.
  void set_chat_pinned(int64_t chat_id, bool pinned);
  // The page before the oldest loaded message, on a job of its own (one at a time, only while
  // older history may exist); the frame puts it above the loaded messages.
  void request_older_messages();
  // Each chat muted through the menus with its label ("∞", "30m", "{}m"); the chat list shows it.
  std::map<int64_t, std::string> mute_labels;
  // When each timed mute ends (Unix seconds): the chat is unmuted then.
  std::map<int64_t, int64_t> mute_ends_at;
  // Mutes or unmutes the chat in the store; a mute keeps its label, and one `for_seconds` long
  // ends by itself. The outcome is the status text.
  void set_chat_muted_with_label(int64_t chat_id, bool muted, std::string_view label,
                                 std::optional<int64_t> for_seconds = std::nullopt);
  // Unmutes every chat whose timed mute has ended.
  void lift_ended_mutes();
  // The timed mutes follow the account: kept in a file beside its database (none without one).
  std::optional<std::filesystem::path> timed_mutes_file;
  void bind_timed_mutes();
  // The timed mutes to the file; false (with the status text) when it could not be written.
  bool save_timed_mutes();
  // Seconds until the next timed mute ends.
  std::optional<double> mute_deadline() const;
  // Blocks the other member of a direct chat on the server and mutes the chat.
  void stop_and_block_chat(int64_t chat_id, double now);
  // Collects the send and transcription results of this frame (only while any job runs).
  void poll_send_workers(FrameHost &host, double now);
  // The server search's answer for a link slug.
  void apply_chat_search_result();
  // ---- inline videos of the timeline (inline_videos.cpp) --------------------------------------
  // Once per frame after the rows, with the video attachments in view in display order: the two
  // first eligible (the one with sound first) play muted in players of the inline pool; frames
  // go to `media_jobs.inline_video_textures`.
  void refresh_inline_video_previews(ui::toolkit::Context &ctx,
                                     std::span<const client_core::models::Attachment> visible,
                                     double now);
  // Every inline player back to the pool, textures and opens dropped, nobody heard.
  void reset_inline_video_previews();
  // Downloads up to two videos of the list ahead (each once while the program runs).
  void start_video_preload_for_attachments(std::span<const client_core::models::Attachment> list);
  // The open chat's two newest videos.
  void start_current_chat_video_preload();
  // Minimised: only the video heard keeps its player and frame; opens, first-seen times and the
  // idle players of both pools go.
  void drop_inline_videos_while_minimised();
  // The viewer's card of a text-like attachment in `rect`, faded by `fade` (0..1): its text once
  // the preview worker answered, "Loading..." until then, or the error (screens/
  // attachment_preview_card.cpp).
  void attachment_text_preview(ui::toolkit::Ui &ui,
                               const client_core::models::Attachment &attachment,
                               ui::toolkit::Rect rect, float fade);
  // Asks the preview worker (a thread of its own when the worker is gone) for the attachment's
  // text; a request still on its way is dropped.
  void start_attachment_text_preview(ui::toolkit::Context &ctx,
                                     const client_core::models::Attachment &attachment);

  // ---- main screen: the sidebar, the chat area and its timeline (src/screens) ---------------
  // The left panel in its rectangle; `entrance` runs from 1 to 0 as the screen appears.
  void sidebar(ui::toolkit::Ui &ui, double now, float entrance);
  // A channel's voice rooms in place of the chat list (calls_ui/voice_rooms_sidebar.cpp): true
  // when it drew them, and then the sidebar draws nothing else below its tabs.
  bool voice_rooms_sidebar(ui::toolkit::Ui &ui, double now);
  // Shows or hides the selected channel's voice rooms and asks the call worker for fresh rooms.
  void toggle_voice_rooms();
  // The chat area in its rectangle: wallpaper, timeline, header, overlays.
  void chat_template(ui::toolkit::Ui &ui, double now, float composer_entrance);
  // Channel discussions in the chat area (src/screens/discussions_ui.cpp, chat_area.cpp): the
  // steps before anything is drawn (rules saves, overview loads, results), the comment button
  // under a channel post's bubble (`top` is where the bubble's row ends), the "Subscribe" panel in
  // the composer's place for a channel guest, and after the composer the switches between
  // channels and their discussions.
  void poll_discussions(ui::toolkit::Ui &ui, double now);
  void comment_button(ui::toolkit::Ui &ui, const client_core::models::Message &message,
                      ui::toolkit::Rect bubble, float top);
  void channel_subscription_panel(ui::toolkit::Ui &ui, ui::toolkit::Rect composer, double now);
  void finish_discussion_navigation(ui::toolkit::Ui &ui);
  // Rebuilt each frame by the timeline host: lower-cased username to its paint.
  screens::timeline::UsernamePaints username_paints;
  // The paint of a call participant's name: the signed-in user's own, else the first member
  // record of that user in the loaded member lists; solid white when none shows a colour.
  name_effect_ui::UsernamePaint call_name_paint(int64_t user_id) const;
  screens::timeline::UnreadAnchor unread_anchor;
  screens::avatars::AvatarCache avatar_cache;
  // The wallpaper the user chose and the default one (which every glass of the chat area blurs).
  std::optional<ui::glass::Wallpaper> chat_wallpaper_texture;
  std::optional<ui::glass::Wallpaper> background_texture;
  // ---- the composer (src/screens/composer.cpp, composer_send.cpp) --------------------------
  // While a voice note is recorded, the strip in the composer's place (recording_strips_ui.cpp).
  void voice_recording_strip(ui::toolkit::Ui &ui, ui::toolkit::Rect panel, ui::toolkit::Rect send,
                             double now);
  // The voice strip's send: the recorder finishes, then the note goes out with the composer's
  // text as its caption and its reply target; a failure is the toast.
  void send_voice_note(double now);
  // While a video note records, its strip: the time against the limit, cancel, pause and send.
  void video_recording_strip(ui::toolkit::Ui &ui, ui::toolkit::Rect panel, ui::toolkit::Rect send,
                             double now);
  // Takes the video session and sends its note on a worker thread; one result among the send
  // workers. Without a recorder nothing is sent.
  void finish_video_recording();
  // The bottom row of the chat area: the composer or the posting-rights notice.
  void composer(ui::toolkit::Ui &ui, ui::toolkit::Rect rect, ui::toolkit::Rect area, double now,
                float entrance);
  // Who is typing in the open chat, as one line.
  std::optional<std::string> active_typing_text(double now) const;
  // Saves the edit, forwards the chosen messages with the draft as comment, or stores the draft
  // for the open chat and queues its delivery; a blank draft does nothing, a refusal keeps the
  // draft and shows the core's text.
  void send_current_message();
  // Hands a stored outgoing row to the delivery thread of its chat.
  void queue_text_delivery(int64_t chat_id, int64_t message_id);
  std::string composer_text;
  // The field had keyboard focus in the last frame.
  bool composer_focused = false;
  std::optional<int64_t> editing_message_id;
  // What the composer held when an edit began; it comes back when the edit ends in any way.
  std::optional<std::string> draft_before_edit;
  // Leaves edit mode: the draft from before the edit returns to the composer.
  void end_edit_mode();
  std::optional<int64_t> reply_to_message_id;
  // The record button records a round video note instead of a voice note.
  bool composer_video_mode = false;
  // Where the primary button went down on the record button, until it is released.
  std::optional<ui::toolkit::Vec2> record_press;
  // Our own "is typing" notice: where it went and when.
  screens::composer::OutgoingTyping outgoing_typing;
  // After a change of the draft: a start at most every 2 seconds, a stop once it is blank.
  void update_outgoing_typing_state(double now);
  // Ends an announced typing notice (the stop goes to the chat it was sent for).
  void stop_outgoing_typing();
  // Hands a typing notice for a chat's server id to the realtime worker, when one runs.
  void emit_typing_for_remote(std::string_view remote_id, bool is_typing);
  screens::composer::DeliveryQueues delivery_queues;
  // Starts a queue's delivery thread over its jobs; tests put their own in its place.
  std::function<void(common::channel::Receiver<screens::composer::DeliveryJob>)>
      delivery_thread_starter;
  void start_delivery_thread(common::channel::Receiver<screens::composer::DeliveryJob> jobs);
  void save_edited_message();
  void forward_pending_messages(int64_t chat_id);
  // The forward worker: the comment (when not empty), then each message in order into the chat
  // on its own core; the first failure ends it. One send result, polled with the others.
  void start_forward_job(std::string comment, std::vector<int64_t> ids, int64_t chat_id);
  // Sends a finished voice note on its own thread: the file as a voice message with the caption,
  // then its duration; one result among the send workers.
  void send_voice_draft(client_core::voice::VoiceRecording recording, int64_t chat_id,
                        std::string caption, std::optional<int64_t> reply_to);
  // Forwards the messages into the chat at once (saving to Saved messages).
  void start_forward_to_chat(int64_t chat_id, std::vector<int64_t> ids);
  // Sends a GIF of the library on a thread of its own; its result comes as a send result.
  void send_picked_gif(int64_t chat_id, std::optional<int64_t> reply_to, gif_types::Gif gif);
  // The chat area's overlays: pins, the edit's files, the forward, the call strip and window size.
  screens::chat_overlays::ChatOverlays chat_overlays;

  // The New chat window's draft (src/screens/new_chat_window.cpp draws it), which the main
  // menu, the sidebar and a contact card preset; the random link suffix comes from the seam.
  screens::new_chat::Draft new_chat;
  std::function<std::string()> new_chat_link_suffix;
  // The draft's public link from its title, drawing a suffix first when it has none.
  void refresh_new_chat_public_link();
  // The draft back to a fresh one, with its background and cropped avatar.
  void reset_new_chat_draft();
  // The server search of the query on a job thread; the outcome is the window's results or error.
  void search_users_for_chat();
  // Removes the picked member with the same public user id, else appends the user.
  void toggle_chat_member(const client_core::models::UserSearchResult &user);
  // The only result, else the exact username among several, becomes the pick when nobody is.
  void auto_select_user_search_match();

  // The frame's waker, for the workers the state starts.
  Waker waker;

private:
  MessengerApp() = default;
  void record(FrameStep step) const {
    if (step_recorder_) step_recorder_(step);
  }

  // The steps of the pass (frame_logic.cpp); `frame_start` returns false when the pass ends there.
  bool frame_start(FrameHost &host);
  void apply_security_result(FrameHost &host, double now);
  void complete_sign_in(client_core::models::UserProfile profile);
  // Steps 7-9: the account binding of the GIF picker and the preferences, the transfer result.
  void bind_gif_picker(FrameHost &host);
  // The GIF picker's jobs open the interface core's database (every frame, and before a draw).
  void bind_gif_account();

public:
  void bind_client_preferences();
  void apply_preferences_transfer_result();
  // The settings transfer (0 publish, 1 fetch, 2 revoke) on a worker of its own; nothing while
  // one runs, signed out or with the preferences unavailable.
  void start_preferences_transfer(int operation);
  // Applies the chosen members of a received package: the file, the recent list, the saved GIFs,
  // then the theme and language; a failure puts the earlier steps back and keeps it pending.
  void apply_preferences_package(const client_preferences_ui::Package &package,
                                 const client_preferences_ui::Criteria &selection);

private:
  void apply_tray_action(FrameHost &host, double now);
  void drain_chat_links(FrameHost &host);
  void follow_minimized_state(FrameHost &host);
  void hide_in_tray(FrameHost &host);
  // The sign-out's resets, once the stored session is gone.
  void finish_logout();
  // A sync found the stored session gone: signed out at once, with the sign-in screen's text.
  void expire_session();

  void record(WindowStep step) const {
    if (window_step_recorder_) window_step_recorder_(step);
  }
  // Parts of the root view (root_view.cpp).
  void main_screen(ui::toolkit::Ui &ui, ui::toolkit::Rect area, double now, double elapsed);
  void in_app_notifications_layer(ui::toolkit::Ui &ui, ui::toolkit::Rect area, double now);
  void toast_layer(ui::toolkit::Ui &ui, ui::toolkit::Rect area, double now);

  StepRecorder step_recorder_;
  WindowStepRecorder window_step_recorder_;
};

// The application object the frame owns: the state, and the desktop widgets around its logic.
class LinuxMessengerApp {
public:
  explicit LinuxMessengerApp(std::unique_ptr<MessengerApp> app) : app_(std::move(app)) {}

  // One frame: the logic, then the drawing.
  void frame(FrameHost &host) {
    logic(host);
    ui(host);
  }
  void logic(FrameHost &host);
  void ui(FrameHost &host);

  MessengerApp &app() { return *app_; }

private:
  std::unique_ptr<MessengerApp> app_;
  // Writes the widgets of each drawn frame when a test names a probe file.
  ui::probe::FileWriter probe_ = ui::probe::FileWriter::from_environment();
  // The logic began this frame's pass: the windows it shows (the call windows) are recorded too.
  bool pass_begun_ = false;
};

// The start-up animation over `area` at `elapsed` seconds since the first frame, and the version
// badge under it, both faded by `opacity` (src/screens/).
namespace startup_animation {
void paint(ui::toolkit::Ui &ui, ui::toolkit::Rect area, double elapsed, float opacity);
} // namespace startup_animation
void paint_splash_version_badge(ui::toolkit::Ui &ui, ui::toolkit::Rect area, float opacity);
// The sign-in success transition `t` seconds after it started.
void paint_auth_success_transition(ui::toolkit::Ui &ui, ui::toolkit::Rect area, double t);

// "@" and the username without its leading "@" characters.
std::string linked_account_display_name(std::string_view username);

// The toolkit's style for the program's light or dark theme.
void configure_style_for_theme(ui::toolkit::Context &ctx, bool dark);
// True when `dark` differs from the theme last applied to the native window (or none was yet);
// remembers it in the context's temporary data.
bool sync_native_window_theme(ui::toolkit::Context &ctx, bool dark);
// Whether the window system reports the main window minimised; an unknown state is not.
bool root_window_minimized(const ViewportInfo &viewport);
// Whether a message should raise a desktop notification rather than an in-app one.
bool should_dispatch_system_notification(const ViewportInfo &viewport, bool toolkit_focused);

} // namespace app
