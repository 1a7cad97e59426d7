/*
 * Runs the blocking work behind players, waveforms and text previews on job threads and hands each
 * result back through a channel. An async function moves its inputs and the channel's sender into
 * a closure, gives that closure to a `StartThread` and returns the receiver at once; a blocking
 * counterpart does the work inside the closure. The two workers share one dispatcher loop that
 * turns queued jobs into threads. Failure to start travels by ownership: a closure that never runs
 * is destroyed with its sender, and the receiver sees a closed channel instead of an answer.
 */
#include "screens/media_player_jobs.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "client_core/service/client_core.hpp"
#include "client_core/service/hls_variants.hpp"
#include "client_core/voice.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_bubbles.hpp"

namespace screens::media_player_jobs {
namespace {

namespace mp = media_player;
using common::channel::Channel;
using common::channel::Receiver;
using common::channel::Sender;

// A POSIX path is raw bytes that need not be UTF-8, while the player takes its location as text.
std::string lossy_text(const std::filesystem::path &path) {
  std::string text;
  common::utf8::append_valid(text, path.native());
  return text;
}

// Hands each job to a thread of its own until every sender is gone. A job whose thread the
// system refuses is dropped with its reply sender, which its receiver reads as a lost job.
template <class Job, class Run>
void dispatch(Receiver<Job> jobs, const StartThread &start, const Run &run) {
  while (std::optional<Job> job = jobs.recv()) {
    // The closure becomes a `std::function`, which must be copyable; copies share this one job and
    // its reply sender instead of duplicating them. `run` is copied for each job, so jobs running
    // side by side do not share an opener object.
    auto shared = std::make_shared<Job>(std::move(*job));
    (void)start([shared, run]() mutable {
      run(std::move(*shared));
      // Releases what is left of the job right after the run, not when the thread starter drops
      // its last copy of the closure.
      shared.reset();
    });
  }
}

template <class Job, class Run> JobWorker<Job> spawn_dispatcher(StartThread start, Run run) {
  auto [sender, receiver] = Channel<Job>::unbounded();
  // Stays empty when the start is refused, so the `joinable` test in `JobWorker` skips the join.
  std::thread thread;
  try {
    thread =
        std::thread([jobs = std::move(receiver), start = std::move(start),
                     run = std::move(run)]() mutable { dispatch(std::move(jobs), start, run); });
  } catch (const std::system_error &) {
    // The receiver went with the refused thread: sends fail and callers use threads of their own.
  }
  return JobWorker<Job>(std::move(sender), std::move(thread));
}

} // namespace

// `std::thread` reports a refused start by throwing; `body` has been moved from by then and goes
// with everything it captured, which is how a captured sender closes its channel.
bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

CoreOpener default_core_opener() {
  return [](const account_guard::AccountTarget &target) { return account_guard::open_for(target); };
}

std::vector<mp::MediaQualitySource> media_quality_sources_for_attachment(
    std::span<const client_core::service::hls_variants::MediaPlaybackSource> sources) {
  // Keeps the order of the input, because `starting_quality` answers with an index and falls back
  // to the first entry.
  std::vector<mp::MediaQualitySource> out;
  out.reserve(sources.size());
  for (const auto &source : sources)
    out.push_back({source.label, source.location, source.authorization});
  return out;
}

PlayerOpenResult open_media_player_result(std::string_view location,
                                          std::vector<mp::MediaQualitySource> sources, bool play) {
  // The location given is the fallback: with " a.mp4 " and a chosen quality whose location is
  // blank, "a.mp4" is opened.
  std::string start(common::utf8::trim(location));
  if (const auto first = mp::starting_quality(sources)) {
    const std::string_view chosen = common::utf8::trim(sources[*first].location);
    // Copied, because `chosen` points into `sources`, which is moved into the player below.
    if (!chosen.empty()) start = std::string(chosen);
  }
  auto player =
      mp::MediaPlayer::open_location_with_quality_sources(start, std::move(sources), play);
  if (!player) return std::unexpected(std::move(player.error()));
  // Read before the player is moved into the result.
  std::filesystem::path path(player->location());
  return OpenedPlayer{std::move(*player), std::move(path)};
}

Receiver<PlayerOpenResult> open_media_player_async(std::string location,
                                                   std::vector<mp::MediaQualitySource> sources,
                                                   bool play, const StartThread &start) {
  auto [sender, receiver] = Channel<PlayerOpenResult>::unbounded();
  // A refused thread drops the sender: the receiver reads the open as lost.
  (void)start([sender = std::move(sender), location = std::move(location),
               sources = std::move(sources), play]() mutable {
    // A receiver that is gone hands the player back, and it shuts down here.
    (void)sender.send(open_media_player_result(location, std::move(sources), play));
  });
  return std::move(receiver);
}

PlayerOpenResult
open_prepared_attachment_media_player(const client_core::models::Attachment &attachment, bool play,
                                      const account_guard::AccountTarget &target,
                                      const CoreOpener &open_core) {
  const std::string local(common::utf8::trim(attachment.local_path));
  auto core = open_core(target);
  // Without a core neither variants nor a prepared file can be had, so the attachment's own path
  // is the one thing left to try.
  if (!core) return open_media_player_result(local, {}, play);

  std::vector<mp::MediaQualitySource> sources;
  // A listing that fails counts as no variants: `sources` stays empty and the whole file is tried.
  if (auto listed = core->media_playback_sources(attachment))
    sources = media_quality_sources_for_attachment(*listed);
  if (!sources.empty()) {
    // Dereferenced without a test because a list that is not empty has a starting quality; copied
    // because the list is moved in the next call.
    const std::string location = sources[*mp::starting_quality(sources)].location;
    // A variant that does not play is quietly passed over for the whole file.
    if (auto opened = open_media_player_result(location, std::move(sources), play)) return opened;
  }

  auto prepared = core->prepare_media_attachment(attachment, true);
  if (prepared) return open_media_player_result(lossy_text(*prepared), {}, play);
  std::error_code error;
  // The `error_code` overload keeps `exists` from throwing on an unreadable path. When there is no
  // such file, the answer is the reason the preparation failed.
  if (!local.empty() && std::filesystem::exists(local, error))
    return open_media_player_result(local, {}, play);
  return std::unexpected(prepared.error().to_string());
}

Receiver<PlayerOpenResult>
open_prepared_media_player_async(client_core::models::Attachment attachment, bool play,
                                 account_guard::AccountTarget target,
                                 const std::optional<Sender<MediaPrepareJob>> &worker,
                                 const StartThread &start, CoreOpener open_core) {
  auto [sender, receiver] = Channel<PlayerOpenResult>::unbounded();
  if (worker) {
    // The job gets copies: if the send fails, the same attachment, target and sender are still
    // needed for the thread below. A job the worker takes uses the worker's opener, and
    // `open_core` goes unused.
    auto sent = worker->send(MediaPrepareJob{attachment, play, target, sender});
    if (sent) return std::move(receiver);
  }
  (void)start([sender = std::move(sender), attachment = std::move(attachment), play,
               target = std::move(target), open_core = std::move(open_core)]() mutable {
    (void)sender.send(open_prepared_attachment_media_player(attachment, play, target, open_core));
  });
  return std::move(receiver);
}

Receiver<WaveformResult> start_waveform_job(std::filesystem::path voice_file,
                                            const StartThread &start) {
  auto [sender, receiver] = Channel<WaveformResult>::unbounded();
  (void)start([sender = std::move(sender), voice_file = std::move(voice_file)] {
    (void)sender.send(client_core::voice::VoicePipeline::waveform_file(voice_file, waveform_bars));
  });
  return std::move(receiver);
}

std::vector<float> placeholder_voice_bars(int64_t message_id) {
  return attachment_bubbles::placeholder_waveform(0, waveform_bars, message_id);
}

InlineVoicePlayback::InlineVoicePlayback(int64_t message_id)
    : bars(placeholder_voice_bars(message_id)) {}

void InlineVoicePlayback::start_waveform(std::filesystem::path path) {
  // Blocks the caller until an earlier waveform is finished.
  if (waveform_thread.joinable()) waveform_thread.join();
  // Capturing `this` is sound because the starter is called before `start_waveform_job` returns.
  // The thread's body holds just the sender and the path, so the entry may be moved while the
  // waveform is still being computed.
  waveform_job = start_waveform_job(std::move(path), [this](std::function<void()> body) {
    try {
      waveform_thread = std::jthread(std::move(body));
      return true;
    } catch (const std::system_error &) {
      return false; // the placeholder bars stay
    }
  });
}

TextPreviewResult attachment_preview_result(const client_core::models::Attachment &attachment,
                                            const account_guard::AccountTarget &target,
                                            const CoreOpener &open_core) {
  auto core = open_core(target);
  if (!core) return std::unexpected(std::move(core.error()));
  auto preview = core->prepare_attachment_for_preview(attachment);
  if (!preview) return std::unexpected(preview.error().to_string());
  return std::move(*preview);
}

JobWorker<AttachmentPreviewJob> spawn_attachment_preview_worker(StartThread start,
                                                                CoreOpener open_core) {
  return spawn_dispatcher<AttachmentPreviewJob>(
      std::move(start), [open_core = std::move(open_core)](AttachmentPreviewJob job) {
        auto answer = attachment_preview_result(job.attachment, job.target, open_core);
        (void)job.reply.send(std::move(answer));
      });
}

JobWorker<MediaPrepareJob> spawn_media_prepare_worker(StartThread start, CoreOpener open_core) {
  return spawn_dispatcher<MediaPrepareJob>(
      std::move(start), [open_core = std::move(open_core)](MediaPrepareJob job) {
        auto answer =
            open_prepared_attachment_media_player(job.attachment, job.play, job.target, open_core);
        // Nobody waits any more: the player shuts down here, off the interface thread.
        (void)job.reply.send(std::move(answer));
      });
}

} // namespace screens::media_player_jobs
