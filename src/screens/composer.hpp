// The composer at the bottom of the open chat and the road of a typed message.
//
// `MessengerApp::composer` (composer.cpp) draws the panel: a multi-line field over a
// `GraphemeBuffer` (every edit whole grapheme clusters) and a Send button. Enter sends, Shift+Enter
// and Ctrl+Enter add a line. `MessengerApp::send_current_message` stores the text locally at once
// (the client core's `queue_text_message`) and hands the row to one of four delivery threads; the
// messages of one chat always go to the same thread, so they reach the server in the order they
// were written. Each thread opens its own client core on first use and reports every delivery as
// one `SendWorkerResult`, which the frame's send step applies (send_results.cpp).
//
// The pure parts here (rows of a draft, who may post, the typing line) are used by the chat area
// to size and choose its bottom row. Interface thread only, except the delivery threads, which
// touch nothing but their own core and the job's result channel.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat_views.hpp"
#include "client_core/models.hpp"
#include "common/channel.hpp"
#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/id.hpp"

namespace app {
class MessengerApp;
}
namespace screens::account_guard {
struct AccountTarget;
}
namespace ui::toolkit {
class Ui;
struct Response;
} // namespace ui::toolkit

namespace screens::composer {

// What the next send does, for the panel above the composer: editing, replying or forwarding,
// in that order of precedence (an edit or reply target that is not loaded gives nothing itself).
struct ModePreview {
  std::string title;
  std::string body;
};
std::optional<ModePreview> composer_mode_preview(const app::MessengerApp &app);

// Text rows the draft needs at a text width in points: a row holds floor(width / 8) grapheme
// clusters (at least one), every line (the last too, even empty) takes at least one row.
std::size_t composer_content_rows(std::string_view text, float width);
// The width rows are counted at for a composer row this wide: what the buttons and margins leave
// (248 points), at least 40.
float composer_text_width(float row_width);

// The chat of that id in the loaded list, if any.
const client_core::models::Chat *listed_chat(const std::vector<client_core::models::Chat> &chats,
                                             std::optional<int64_t> id);

// Whether the own role may post: owners, admins and moderators always; members in direct chats
// and in groups that let everyone post; nobody else.
bool can_write_chat(const client_core::models::Chat &chat);
// Whether the own role may pin: anyone outside channels; in a channel owners, admins and
// moderators (exact texts).
bool can_pin_message(const client_core::models::Chat &chat);
// Whether a message may be deleted for everyone: one's own always; another's only in groups and
// channels, by owners, admins and moderators.
bool can_delete_globally(client_core::models::ChatKind kind, std::string_view role, bool own);

// Someone else typing in a chat, kept until `expires_at` (interface clock) or their stop.
struct TypingNotice {
  std::string chat_id; // the server chat id
  std::string username;
  std::string display_name;
  int64_t user_id = 0;
  double expires_at = 0;
};
// Keyed by "{server chat id}:{user id}".
using TypingNotices = std::map<std::string, TypingNotice>;

// The words of the typing line in the interface's language.
struct TypingWords {
  std::string is_typing;  // "is typing..."
  std::string are_typing; // "are typing..."
  std::string and_word;   // "and"
  std::string and_others; // "and others are typing..."
};

// The names of who types in the chat (server id) and has not timed out, by lower-cased name, then
// public user id, then user name.
std::vector<std::string> typing_names(const TypingNotices &notices, std::string_view chat_id,
                                      double now);
// The line for the chat with this server id ("Anna is typing..."), or none when nobody is.
std::optional<std::string> typing_line(const TypingNotices &notices, std::string_view chat_id,
                                       double now, const TypingWords &words);

// One stored message for a delivery thread: the local chat and row, and where to report.
struct DeliveryJob {
  int64_t chat_id = 0;
  int64_t message_id = 0;
  common::channel::Sender<app::SendWorkerResult> result;
};
inline constexpr std::size_t delivery_queue_count = 4;
using DeliveryQueues =
    std::array<std::optional<common::channel::Sender<DeliveryJob>>, delivery_queue_count>;

inline constexpr std::string_view message_sent_text = "Message sent in background.";
// A queue whose fresh thread would not take the job either: the row is marked failed.
inline constexpr std::string_view delivery_unavailable_text = "The delivery queue is unavailable.";

// A finished voice note on its way: the recorded file (removed by the job once the note is
// stored), its 16 kHz mono samples, the composer text as its caption and the message it answers.
struct VoiceDraftJob {
  std::filesystem::path recording_path;
  std::vector<float> pcm;
  std::string caption;
  int64_t chat_id = 0;
  std::optional<int64_t> reply_to;
};
// The round send button at the composer's right end (also the recording strips'), blue while
// enabled; recorded for the interface probe under `probe_name`.
ui::toolkit::Response send_button(ui::toolkit::Ui &ui, ui::toolkit::Rect rect, ui::toolkit::Id id,
                                  bool enabled, std::string_view label,
                                  std::string_view probe_name);

// Samples at 16 kHz in whole milliseconds, rounded down.
uint64_t voice_duration_ms(std::size_t samples);
inline constexpr std::string_view voice_sent_without_model_text =
    "Voice message sent; set ORVANE_WHISPER_MODEL to enable transcription.";
inline constexpr std::string_view voice_transcribed_text = "Voice message sent and transcribed.";
inline constexpr std::string_view voice_transcription_failed_prefix =
    "Voice message sent; transcription failed: ";
// After the error of a note that was never stored: where its recording is still kept.
inline constexpr std::string_view voice_recording_kept_infix = "; the recording is kept at ";

inline constexpr std::string_view gif_sent_text = "GIF sent";

// ---- the button row ----------------------------------------------------------------------------

// Where the panel's parts stand for a draft: the four 38-point buttons on the centre line and the
// input between the attach and emoji buttons, 32, 54 or 76 high for one, two or three rows.
struct PanelLayout {
  ui::toolkit::Rect attach;
  ui::toolkit::Rect emoji;
  ui::toolkit::Rect record;
  ui::toolkit::Rect send;
  ui::toolkit::Rect input;
  std::size_t rows = 1; // visible rows, 1 to 3
};
inline constexpr float button_side = 38.0f;
// The text field's height for a draft of this many rows (it scrolls inside the input beyond
// three): 22 points a row, at least 24.
float input_field_height(std::size_t rows);
PanelLayout panel_layout(ui::toolkit::Rect panel, std::string_view text);

// What a discussion's rules let the composer send; every kind outside discussions.
struct MediaRules {
  bool gifs = true;
  bool voice = true;
  bool video = true;
};

// The record button's mode after the rules: a single allowed kind is forced.
bool forced_video_mode(bool video_mode, const MediaRules &rules);

// One frame of a press on the record button.
enum class RecordStep : std::uint8_t {
  none,        // no press, or one still held in place
  start,       // released on the button: record in the current mode
  toggle_mode, // swiped up 36 points or more: the other kind, nothing recorded
  released,    // released elsewhere: nothing
};
// `press` is where the press began; it is cleared when the step ends the press.
RecordStep record_press_step(std::optional<ui::toolkit::Vec2> &press, bool primary_down,
                             std::optional<ui::toolkit::Vec2> pointer, bool on_button,
                             bool possible, const MediaRules &rules);
inline constexpr float record_swipe_distance = 36.0f;

// What a picked GIF does: sent, or refused with the reason's text in the status line.
// The folder a picked GIF is staged in while it is sent: "gif-staging" beside the database (in
// the working folder when the path has no folder).
std::filesystem::path gif_staging_folder(const std::filesystem::path &database);
// "webm" for an animation beginning with the WebM signature, else "mp4".
std::string_view gif_staging_extension(std::span<const uint8_t> animation);
// "gif-" + 32 random lowercase hexadecimal digits + "." + the extension; the system's error text
// when its random source fails.
std::expected<std::string, std::string> gif_staging_name(std::span<const uint8_t> animation);
// Writes the animation under a new staging name beside `database`; its path. The step after the
// file is complete is "gif staged".
std::expected<std::filesystem::path, std::string>
stage_gif(const std::filesystem::path &database, std::span<const uint8_t> animation);
// Whether `name` is one `gif_staging_name` gives.
bool is_gif_staging_name(std::string_view name);
// Removes the staged GIFs a send killed part-way left in the staging folders of every account's
// database under `data` ("data" of the app's folder), those of this user at least `age` old. The
// number removed.
std::size_t remove_stale_gif_staging(const std::filesystem::path &data, std::chrono::seconds age);

enum class GifRefusal : std::uint8_t { none, rules, busy };
GifRefusal gif_refusal(const MediaRules &rules, bool editing, bool forwarding);

// ---- outgoing typing notices -------------------------------------------------------------------

struct TypingSend {
  std::string chat_id;
  bool is_typing = false;
  bool operator==(const TypingSend &) const = default;
};

// Our own "is typing" towards one chat at a time: a start at most every 2 seconds while the draft
// changes, at once after a stop; a stop when the draft goes blank, the chat changes or a send.
struct OutgoingTyping {
  std::optional<std::string> target; // a start was sent there and not yet withdrawn
  double last_sent = 0;
  bool idle = true;

  // The notices a change of the draft sends; `chat` is the open chat's server id.
  std::vector<TypingSend> changed(std::optional<std::string_view> chat, bool blank, double now);
  // The stop of an outstanding start, if any.
  std::optional<TypingSend> stop();
};
inline constexpr double typing_resend_seconds = 2.0;

} // namespace screens::composer

namespace app {
// The voice draft job on the calling thread (a background one: it uploads and may wait for the
// speech-to-text worker): the note is sent, its duration stored, and it is transcribed when a
// model is installed. Its steps are named for kill tests: "voice note sent".
SendWorkerResult run_voice_draft_job(const screens::account_guard::AccountTarget &target,
                                     screens::composer::VoiceDraftJob job);
} // namespace app
