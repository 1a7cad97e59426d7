// The composer's and the timeline's background jobs whose answers the frame takes: the attachment
// preparation and its draft, the video preload, the older page, the text previews and the
// viewer's download. Interface thread only; each receiver is the one job of its kind.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client_core/media_player.hpp"
#include "client_core/models.hpp"
#include "client_core/service/attachment_preview.hpp"
#include "common/channel.hpp"
#include "screens/attachment_draft.hpp"
#include "screens/attachment_text_previews.hpp"
#include "screens/media_player_jobs.hpp"
#include "screens/save_dialog.hpp"
#include "ui/avatars.hpp"
#include "ui/frame_host.hpp"
#include "ui/icons.hpp"

namespace app {

// The attachment viewer's state. Zoom and pan go back to 1 and (0, 0) on every open and step.
struct AttachmentViewer {
  client_core::models::Attachment attachment;
  std::uint64_t spoiler_id = 0; // the media spoiler's toolkit id, 0 when not a spoiler
  double opened_at = 0.0;       // input clock at the open or the last step
  double closing_started_at = 0.0;
  float pan_x = 0.0f; // the image centre's offset from the content centre, points
  float pan_y = 0.0f;
  float slide_direction = 0.0f; // 0 after opening, -1 / +1 after stepping back / forth
  float zoom = 1.0f;
  // Separate window only: not shown for one frame, so that it is made anew in front.
  bool recreate_window = false;
  bool closing = false;
};

// The viewer's own window: its id, and its size when first made.
inline constexpr std::string_view viewer_window_id = "attachment-viewer";
inline constexpr float viewer_window_width = 1000.0f;
inline constexpr float viewer_window_height = 700.0f;

using PreparationResult = std::expected<screens::attachment_draft::PreparedFiles, std::string>;
using VideoPreloadResult = std::expected<uint64_t, std::string>;
// Messages an older page asks for.
inline constexpr std::size_t older_page_size = 100;
using OlderPageResult = std::expected<std::vector<client_core::models::Message>, std::string>;
using TextPreviewResult = std::expected<client_core::service::AttachmentTextPreview, std::string>;
using DownloadResult = std::expected<std::string, std::string>; // a local file path
// An open, reveal or save of an attachment: the path it was made local at (remembered on the
// loaded messages) and the status line, none when the user cancelled.
struct AttachmentActionDone {
  std::optional<std::string> path;
  std::optional<std::string> status;
  std::optional<std::string> copy; // for the clipboard
};
using AttachmentActionResult = std::expected<AttachmentActionDone, std::string>;

struct PendingPreparation {
  std::optional<int64_t> owner; // the signed-in user at the start
  int64_t chat_id = 0;
  common::channel::Receiver<PreparationResult> receiver;
};

// A draft whose files are being sent: held here, with its prepared copies, until the job answers,
// so that a failed send can give the draft back.
struct DraftSend {
  std::optional<int64_t> owner; // the signed-in user at the start
  int64_t chat_id = 0;
  screens::attachment_draft::AttachmentDraft draft;
  // True once the files are in the chat: sent, or stored as a failed message to send again.
  common::channel::Receiver<bool> sent;
};

// A texture of the bound renderer, freed when it goes (nothing once the renderer went itself).
class OwnedTexture {
public:
  OwnedTexture(std::weak_ptr<const ui::icons::TextureRelease> release, std::uint64_t id)
      : release_(std::move(release)), id_(id) {}
  OwnedTexture(OwnedTexture &&other) noexcept
      : release_(std::move(other.release_)), id_(std::exchange(other.id_, 0)) {}
  OwnedTexture &operator=(OwnedTexture &&other) noexcept {
    if (this != &other) {
      free();
      release_ = std::move(other.release_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  OwnedTexture(const OwnedTexture &) = delete;
  OwnedTexture &operator=(const OwnedTexture &) = delete;
  ~OwnedTexture() { free(); }
  std::uint64_t id() const { return id_; }

private:
  void free() {
    if (id_ == 0) return;
    if (const auto release = release_.lock(); release && *release) (*release)(id_);
    id_ = 0;
  }
  std::weak_ptr<const ui::icons::TextureRelease> release_;
  std::uint64_t id_ = 0;
};

// One video playing in the timeline, with the texture of its latest frame.
struct InlineVideoPreview {
  media_player::MediaPlayer player;
  std::optional<OwnedTexture> texture;
  std::optional<std::string> texture_key; // "inline-video-{id}-{location}"
};

inline constexpr std::size_t inline_video_players = 2;
inline constexpr std::size_t video_preload_limit = 2;
// How long a video stays in view before a player is opened for it.
inline constexpr double inline_video_visible_seconds = 0.2;

// A video that can play inline: one the server streams ("file-…" key), or a local file that is
// whole (a streaming download in "media-stream" once complete).
bool inline_video_eligible(const client_core::models::Attachment &attachment);
// The attachments in their order, but the one whose id is `preferred` first (a stable move; no
// preferred id keeps the order).
std::vector<const client_core::models::Attachment *>
preferred_first(std::span<const client_core::models::Attachment *const> attachments,
                std::optional<int64_t> preferred);
// The previews no longer wanted, in the map's order: their players go back to the pool.
std::vector<int64_t> stale_preview_ids(const std::map<int64_t, InlineVideoPreview> &previews,
                                       std::span<const int64_t> wanted);
// The ids of the first two eligible videos, the one heard first.
std::vector<int64_t>
inline_video_candidates(std::span<const client_core::models::Attachment> visible,
                        std::optional<int64_t> audio_id);

struct MediaJobs {
  std::optional<PendingPreparation> pending_preparation;
  std::optional<screens::attachment_draft::AttachmentDraft> attachment_draft;
  std::vector<DraftSend> draft_sends;
  // When the open chat was last read again while one of its sends uploads.
  std::chrono::steady_clock::time_point sends_reloaded_at{};

  std::optional<common::channel::Receiver<VideoPreloadResult>> video_preload;
  std::vector<int64_t> preload_video_ids; // handed to the running preload
  std::set<int64_t> preloading_videos;    // handed to a preload since the program started

  // The timeline's playing videos (two at most), their opens on the way, the frames the tiles
  // show and when each became eligible (the toolkit's input time), by attachment id; the video
  // the user hears.
  std::map<int64_t, InlineVideoPreview> inline_video_previews;
  std::map<int64_t, common::channel::Receiver<screens::media_player_jobs::PlayerOpenResult>>
      inline_video_receivers;
  std::map<int64_t, screens::avatars::SizedTexture> inline_video_textures;
  std::map<int64_t, double> inline_video_first_seen;
  std::optional<int64_t> inline_video_audio_id;
  // The first lines of text files on disk, by attachment id.
  screens::attachment_text_previews::SnippetCache text_snippets;

  std::optional<common::channel::Receiver<OlderPageResult>> older_page;
  bool older_page_loading = false;
  std::optional<int64_t> scroll_anchor; // kept in place after older messages came above it

  std::optional<std::pair<int64_t, common::channel::Receiver<TextPreviewResult>>> text_preview;
  std::map<int64_t, TextPreviewResult> text_previews; // by attachment id

  std::optional<std::pair<int64_t, common::channel::Receiver<DownloadResult>>> download;
  // The file action on its way (one at a time) and the save dialog it shows (tests script it).
  std::optional<std::pair<int64_t, common::channel::Receiver<AttachmentActionResult>>>
      attachment_action;
  std::shared_ptr<screens::file_dialog::SaveDialog> save_dialog;
  // The full-screen viewer; none while it is closed.
  std::optional<AttachmentViewer> viewer_attachment;
  // Whether the viewer is a window of its own (the host opens native windows), whether that
  // window was asked for in the last frame, and what it reported then.
  bool viewer_separate = false;
  bool viewer_window_shown = false;
  WindowReport viewer_window_report;
  // The pictures the separate window drew, made by its own renderer: gone with the window.
  screens::avatars::TextureCache viewer_textures;
  // The viewer's built-in player, the open on its way, and what they belong to.
  std::optional<media_player::MediaPlayer> viewer_player;
  std::optional<common::channel::Receiver<screens::media_player_jobs::PlayerOpenResult>>
      viewer_player_open;
  std::optional<int64_t> viewer_player_attachment;
  std::string viewer_player_location;
  std::optional<std::string> viewer_player_error;
  // The player's newest frame, named "media-{id}-{path}"; its pixels are replaced in place.
  std::optional<OwnedTexture> viewer_frame_texture;
  std::string viewer_frame_key;
  screens::avatars::SizedTexture viewer_frame;
  // The player's speed and quality menu (one for every attachment).
  bool media_settings_open = false;

  bool running() const {
    return pending_preparation || !draft_sends.empty() || video_preload || older_page ||
           text_preview || download || attachment_action;
  }
};

} // namespace app
