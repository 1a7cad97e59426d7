// Players and text previews of attachments, made off the interface thread.
//
// Every request returns at once with the receiving end of a channel that carries exactly one
// answer; the interface polls it each frame without waiting. Dropping the receiver abandons the
// request: the job still runs to its end, its send fails, and a player it built is shut down on
// the job's own thread, so none is left behind.
//
// The two workers (text previews and media preparation) are dispatchers: each takes jobs one by
// one from its unbounded channel and hands every job to a fresh short thread, so a slow download
// never holds up the next job. A dispatcher ends once every sender of its channel is gone; its
// owner (`JobWorker`) drops its sender and joins it. Job threads open their own client core on the
// account the job names (never the interface's) and start through the `StartThread` given, which
// counts them for the program's exit.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "client_core/media_player.hpp"
#include "client_core/models.hpp"
#include "client_core/service/attachment_preview.hpp"
#include "common/channel.hpp"
#include "screens/account_guard.hpp"

namespace client_core::service::hls_variants {
struct MediaPlaybackSource;
}

namespace screens::media_player_jobs {

struct OpenedPlayer {
  media_player::MediaPlayer player;
  std::filesystem::path path; // the location it opened
};
using PlayerOpenResult = std::expected<OpenedPlayer, std::string>;
using TextPreviewResult = std::expected<client_core::service::AttachmentTextPreview, std::string>;

// Runs `body` on a new thread; false (with `body` dropped) when none could start.
using StartThread = std::function<bool(std::function<void()>)>;
// A detached thread, uncounted.
bool start_detached(std::function<void()> body);

// The job's own client core: what a job thread opens before its one call.
using CoreOpener = std::function<std::expected<client_core::service::ClientCore, std::string>(
    const account_guard::AccountTarget &)>;
// `account_guard::open_for`.
CoreOpener default_core_opener();

struct MediaPrepareJob {
  client_core::models::Attachment attachment;
  bool play = false;
  account_guard::AccountTarget target;
  common::channel::Sender<PlayerOpenResult> reply;
};

struct AttachmentPreviewJob {
  client_core::models::Attachment attachment;
  account_guard::AccountTarget target;
  common::channel::Sender<TextPreviewResult> reply;
};

std::vector<media_player::MediaQualitySource> media_quality_sources_for_attachment(
    std::span<const client_core::service::hls_variants::MediaPlaybackSource> sources);

// On a job thread: opens the location, or with qualities the 1080p, else 720p, else first one
// (its location, else `location` when blank), with the whole list.
PlayerOpenResult open_media_player_result(std::string_view location,
                                          std::vector<media_player::MediaQualitySource> sources,
                                          bool play);
common::channel::Receiver<PlayerOpenResult>
open_media_player_async(std::string location, std::vector<media_player::MediaQualitySource> sources,
                        bool play, const StartThread &start = start_detached);

// On a job thread: the server's streaming variants, else the whole file prepared in the cache,
// else the local file the attachment names.
PlayerOpenResult
open_prepared_attachment_media_player(const client_core::models::Attachment &attachment, bool play,
                                      const account_guard::AccountTarget &target,
                                      const CoreOpener &open_core);
// Through the media prepare worker when there is one that takes the job, else a thread of its own.
common::channel::Receiver<PlayerOpenResult> open_prepared_media_player_async(
    client_core::models::Attachment attachment, bool play, account_guard::AccountTarget target,
    const std::optional<common::channel::Sender<MediaPrepareJob>> &worker,
    const StartThread &start = start_detached, CoreOpener open_core = default_core_opener());

// A voice message's waveform: 64 levels of the file, or the error's text, from a thread of its own.
using WaveformResult = std::expected<std::vector<float>, std::string>;
inline constexpr std::size_t waveform_bars = 64;
common::channel::Receiver<WaveformResult>
start_waveform_job(std::filesystem::path voice_file, const StartThread &start = start_detached);

// A voice message's playback in the timeline, one per drawn voice message of the open chat. Its
// waveform thread is its own and joined when the entry goes, so none outlives the window.
struct InlineVoicePlayback {
  explicit InlineVoicePlayback(int64_t message_id);
  InlineVoicePlayback(InlineVoicePlayback &&) noexcept = default;
  InlineVoicePlayback &operator=(InlineVoicePlayback &&) noexcept = default;

  std::optional<media_player::MediaPlayer> player;
  std::optional<common::channel::Receiver<PlayerOpenResult>> preparing;
  std::optional<common::channel::Receiver<WaveformResult>> waveform_job;
  std::vector<float> bars; // 0..1
  std::optional<std::string> error;
  bool transcript_open = false;
  std::jthread waveform_thread; // last: joined before the rest goes

  // Starts the waveform of `path` on the entry's own thread (after joining any earlier one).
  void start_waveform(std::filesystem::path path);
};

// 64 stand-in bars, the same for a message every time.
std::vector<float> placeholder_voice_bars(int64_t message_id);

// The preview job's answer: the file's start as text, or the error's text.
TextPreviewResult attachment_preview_result(const client_core::models::Attachment &attachment,
                                            const account_guard::AccountTarget &target,
                                            const CoreOpener &open_core);

// A dispatcher thread with the sender of its jobs. Going, it drops the sender and waits for the
// dispatcher to hand out what was queued and end; so no copy of the sender may outlive it.
template <class Job> class JobWorker {
public:
  JobWorker(common::channel::Sender<Job> sender, std::thread thread)
      : sender_(std::move(sender)), thread_(std::move(thread)) {}
  JobWorker(JobWorker &&) noexcept = default;
  JobWorker &operator=(JobWorker &&) = delete;
  ~JobWorker() {
    sender_.reset();
    if (thread_.joinable()) thread_.join();
  }

  // Sends fail when the dispatcher could not start.
  const std::optional<common::channel::Sender<Job>> &sender() const { return sender_; }

private:
  std::optional<common::channel::Sender<Job>> sender_;
  std::thread thread_;
};

// Start the dispatchers; `start` starts each job's thread.
JobWorker<AttachmentPreviewJob>
spawn_attachment_preview_worker(StartThread start, CoreOpener open_core = default_core_opener());
JobWorker<MediaPrepareJob> spawn_media_prepare_worker(StartThread start,
                                                      CoreOpener open_core = default_core_opener());

} // namespace screens::media_player_jobs
