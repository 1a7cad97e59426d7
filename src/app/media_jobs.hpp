// The composer's and the timeline's background jobs whose answers the frame takes: the attachment
// preparation and its draft, the video preload, the older page, the text previews and the
// viewer's download. Interface thread only; each receiver is the one job of its kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client_core/media_player.hpp"
#include "client_core/models.hpp"
#include "client_core/service/attachment_preview.hpp"
#include "common/channel.hpp"
#include "screens/attachment_draft.hpp"
#include "screens/media_player_jobs.hpp"

namespace app {

using PreparationResult = std::expected<screens::attachment_draft::PreparedFiles, std::string>;
using VideoPreloadResult = std::expected<uint64_t, std::string>;
// Messages an older page asks for.
inline constexpr std::size_t older_page_size = 100;
using OlderPageResult = std::expected<std::vector<client_core::models::Message>, std::string>;
using TextPreviewResult = std::expected<client_core::service::AttachmentTextPreview, std::string>;
using DownloadResult = std::expected<std::string, std::string>; // a local file path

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

struct MediaJobs {
  std::optional<PendingPreparation> pending_preparation;
  std::optional<screens::attachment_draft::AttachmentDraft> attachment_draft;
  std::vector<DraftSend> draft_sends;

  std::optional<common::channel::Receiver<VideoPreloadResult>> video_preload;
  std::vector<int64_t> preload_video_ids; // handed to the running preload
  std::set<int64_t> preloading_videos;    // what the message view checks

  std::optional<common::channel::Receiver<OlderPageResult>> older_page;
  bool older_page_loading = false;
  std::optional<int64_t> scroll_anchor; // kept in place after older messages came above it

  std::optional<std::pair<int64_t, common::channel::Receiver<TextPreviewResult>>> text_preview;
  std::map<int64_t, TextPreviewResult> text_previews; // by attachment id

  std::optional<std::pair<int64_t, common::channel::Receiver<DownloadResult>>> download;
  // The attachment the viewer shows.
  std::optional<client_core::models::Attachment> viewer_attachment;
  // The viewer's built-in player, the open on its way, and what they belong to.
  std::optional<media_player::MediaPlayer> viewer_player;
  std::optional<common::channel::Receiver<screens::media_player_jobs::PlayerOpenResult>>
      viewer_player_open;
  std::optional<int64_t> viewer_player_attachment;
  std::string viewer_player_location;
  std::optional<std::string> viewer_player_error;

  bool running() const {
    return pending_preparation || !draft_sends.empty() || video_preload || older_page ||
           text_preview || download;
  }
};

} // namespace app
