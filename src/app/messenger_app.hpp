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
//   src/screens/        `show` and the screens
//
// Invariants: no step of the pass waits on a worker, the disk or the network; a job slot holds at
// most one job of its kind; a frame that changes nothing asks for no next frame unless a deadline
// of the state (a toast, a typing notice, a timer) or a running job needs one, and every worker
// that sends a result wakes the window through the host's `Waker`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat_views.hpp"
#include "app/frame_host.hpp"
#include "app/install_options.hpp"
#include "app/job_slot.hpp"
#include "app/security_worker.hpp"
#include "app/system_tray.hpp"
#include "client_core/localization.hpp"
#include "client_core/models.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/app_security.hpp"
#include "common/channel.hpp"
#include "screens/avatars.hpp"
#include "screens/composer.hpp"
#include "screens/timeline.hpp"
#include "ui/glass.hpp"

namespace ui::toolkit {
class Context;
class Ui;
} // namespace ui::toolkit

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
inline constexpr double toast_seconds = 3.2;

struct FirstRunSetup {
  client_core::localization::AppLanguage language = client_core::localization::AppLanguage::Russian;
  bool auto_updates = false;
  bool autostart = false;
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
  // The root view inside the root frame (src/screens/root_view.cpp).
  void show(FrameHost &host, ui::toolkit::Ui &ui);
  RepaintInputs repaint_inputs(double now) const;
  // Asks for the next frame after `next_repaint_delay`, if any.
  void schedule_repaint(FrameHost &host, double now) const;
  void set_step_recorder(StepRecorder recorder) { step_recorder_ = std::move(recorder); }

  // ---- small helpers the screens share ----------------------------------------------------
  void show_toast(std::string_view text, double now);
  // The text for the current language: the text cache first, then the built-in pair.
  std::string tr(std::string_view russian, std::string_view english) const;
  bool english() const { return language == client_core::localization::AppLanguage::English; }
  bool signed_in() const { return active_profile.has_value(); }
  // Opens the chat with this public link slug (the chat list does the search).
  void select_chat_by_public_link_slug(std::string_view slug);

  // ---- 1. client core and status ----------------------------------------------------------
  std::optional<client_core::service::ClientCore> core;
  std::string status;
  std::optional<client_core::models::UserProfile> active_profile;
  client_core::storage::PinSecurityState pin_state;
  bool unlocked = true;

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
  bool keep_messages_at_newest = true;
  bool focus_composer = true;

  // ---- 6. toast ---------------------------------------------------------------------------
  std::optional<Toast> toast;

  // ---- 8. job slots -----------------------------------------------------------------------
  JobSlot<SecurityWorkerMessage> security_job;
  std::optional<std::string> sign_in_error;
  std::optional<std::string> sign_in_notice;
  std::optional<std::string> security_page_error;

  // ---- 10. chat links from later starts ---------------------------------------------------
  std::optional<common::channel::Receiver<std::string>> chat_links;
  // The slug the chat list has yet to open.
  std::optional<std::string> requested_chat_slug;

  // ---- 11. tray ---------------------------------------------------------------------------
  std::optional<system_tray::SystemTray> tray;

  // ---- 13. notifications ------------------------------------------------------------------
  // Expiry times (frame clock) of the typing notices shown.
  std::vector<double> typing_notice_expiries;

  // ---- 15. the new-chat form's public link suffix -----------------------------------------
  std::string public_link_suffix;

  // ---- 17. update -------------------------------------------------------------------------
  double last_update_check = 0;
  double next_update_check = 8.0; // frame clock, which starts near 0 when the window opens

  // ---- the localisation cache -------------------------------------------------------------
  std::unique_ptr<client_core::localization::LocalizationCache> texts;

  // ---- chat list, timeline and folders; send job results ---------------------------------
  // (chat_views.cpp, send_results.cpp). Copies of what the screens show, refreshed from the
  // store by the reloads, never read from the store while drawing.
  std::vector<client_core::models::Chat> chats; // store order; `subtitle` holds the preview
  std::set<int64_t> discussion_chat_ids;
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
  SidebarFilter sidebar_filter;
  // One receiver per running send job, in start order; transcriptions by their message.
  std::vector<JobSlot<SendWorkerResult>> send_workers;
  std::map<int64_t, JobSlot<SendWorkerResult>> voice_transcription_workers;
  double last_throttled_message_reload = 0;
  // The server search for a public link slug that no loaded chat has.
  JobSlot<ChatSearchResult> chat_search_job;

  // Move on every change of `chats` or `messages`; the lists' cached layouts follow them.
  std::uint64_t chats_revision = 0;
  std::uint64_t messages_revision = 0;

  void reload_chats();
  void reload_messages();
  void reload_chat_folders();
  static std::optional<int64_t>
  saved_messages_chat_id(std::span<const client_core::models::Chat> chats);
  // Opens a chat of the list (the timeline starts over at its newest page).
  void select_chat(int64_t chat_id);
  // Collects the send and transcription results of this frame (only while any job runs).
  void poll_send_workers(FrameHost &host, double now);
  // The server search's answer for a link slug.
  void apply_chat_search_result();
  // The inline video previews of the timeline (their owner fills these in).
  void reset_inline_video_previews() {}
  void start_current_chat_video_preload() {}

  // ---- main screen: the sidebar, the chat area and its timeline (src/screens) ---------------
  // The left panel in its rectangle; `entrance` runs from 1 to 0 as the screen appears.
  void sidebar(ui::toolkit::Ui &ui, double now, float entrance);
  // The chat area in its rectangle: wallpaper, timeline, header, overlays.
  void chat_template(ui::toolkit::Ui &ui, double now, float composer_entrance);
  // Rebuilt each frame by the timeline host: lower-cased username to its paint.
  screens::timeline::UsernamePaints username_paints;
  screens::timeline::UnreadAnchor unread_anchor;
  screens::avatars::AvatarCache avatar_cache;
  // The wallpaper the user chose and the default one (which every glass of the chat area blurs).
  std::optional<ui::glass::Wallpaper> chat_wallpaper_texture;
  std::optional<ui::glass::Wallpaper> background_texture;
  // ---- the composer (src/screens/composer.cpp) --------------------------------------------
  // The bottom row of the chat area: the composer or the posting-rights notice.
  void composer(ui::toolkit::Ui &ui, ui::toolkit::Rect rect, ui::toolkit::Rect area, double now,
                float entrance);
  // Who is typing in the open chat, as one line.
  std::optional<std::string> active_typing_text(double now) const;
  // Stores the draft for the open chat and queues its delivery; a blank draft does nothing, a
  // refusal keeps the draft and shows the core's text.
  void send_current_message();
  // Hands a stored outgoing row to the delivery thread of its chat.
  void queue_text_delivery(int64_t chat_id, int64_t message_id);
  std::string composer_text;
  // The field had keyboard focus in the last frame.
  bool composer_focused = false;
  std::optional<int64_t> editing_message_id;
  std::optional<int64_t> reply_to_message_id;
  screens::composer::TypingNotices typing_notices;
  screens::composer::DeliveryQueues delivery_queues;

  // The New chat window's results and preset, which a contact card can fill.
  std::vector<client_core::models::UserSearchResult> new_chat_results;
  client_core::models::ChatKind new_chat_type = client_core::models::ChatKind::direct;

  // The frame's waker, for the workers the state starts.
  Waker waker;

private:
  MessengerApp() = default;
  void record(FrameStep step) const {
    if (step_recorder_) step_recorder_(step);
  }

  // The steps of the pass (frame_logic.cpp); `frame_start` returns false when the pass ends there.
  bool frame_start(FrameHost &host);
  void apply_security_result();
  void apply_tray_action(FrameHost &host, double now);
  void drain_chat_links(FrameHost &host);
  void follow_minimized_state(FrameHost &host);
  void hide_in_tray(FrameHost &host);

  StepRecorder step_recorder_;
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
};

// The toolkit's style for the program's light or dark theme.
void configure_style_for_theme(ui::toolkit::Context &ctx, bool dark);
// True when `dark` differs from the theme last applied to the native window (or none was yet);
// remembers it in the context's temporary data.
bool sync_native_window_theme(ui::toolkit::Context &ctx, bool dark);
// Whether a message should raise a desktop notification rather than an in-app one.
bool should_dispatch_system_notification(const ViewportInfo &viewport, bool toolkit_focused);

} // namespace app
