// The transcript request of a voice bubble and its job thread.
#include "calls_ui/voice_transcription.hpp"

#include "app/messenger_app.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/voice.hpp"

#include <system_error>
#include <thread>

namespace calls_ui::voice_transcription {

// Each step runs only if the one before succeeded, and every error leaves through `failure`. The
// flag at the end of the result tells success from failure.
app::SendWorkerResult run_job(const Job &job) {
  namespace voice = client_core::voice;
  // Opens the account anew instead of using `core`, since it must also serve when opening was what
  // failed. The outcome of saving "failed" is ignored, so the caller gets the error that stopped
  // the job and not a later one.
  const auto failure = [&](std::string error) -> app::SendWorkerResult {
    // The server and this device learn that the message has no transcript coming.
    if (auto core = screens::account_guard::open_for(job.target))
      (void)core->save_voice_metadata(job.message_id, job.duration_ms, "failed");
    return {std::string(failed_prefix) + error, job.chat_id, false};
  };
  auto core = screens::account_guard::open_for(job.target);
  if (!core) return failure(std::move(core.error()));
  (void)core->save_voice_metadata(job.message_id, job.duration_ms, "processing");
  auto file = core->prepare_complete_media_attachment_for_playback(job.attachment);
  if (!file) return failure(file.error().to_string());
  auto transcript = voice::VoicePipeline::transcribe_file_isolated(*file, job.model, std::nullopt);
  if (!transcript) return failure(std::move(transcript.error()));
  // The recognised length is unsigned and the store takes a signed one: values above INT64_MAX are
  // held at INT64_MAX instead of turning negative.
  auto saved = core->save_voice_transcription(
      job.message_id, transcript->text, transcript->language,
      static_cast<int64_t>(std::min<uint64_t>(transcript->duration_ms, INT64_MAX)));
  // A transcript that was recognised but could not be stored counts as a failed job.
  if (!saved) return failure(saved.error().to_string());
  return {std::string(transcribed_text), job.chat_id, true};
}

} // namespace calls_ui::voice_transcription

namespace app {

void MessengerApp::start_voice_transcription(const client_core::models::Message &message,
                                             double now) {
  if (message.kind != client_core::models::MessageKind::voice || message.deleted_at) return;
  if (message.voice_transcription_status == "processing") return;
  // Covers the time between the start and the moment the message itself reads "processing", when a
  // second click would start a second job.
  if (voice_transcription_workers.contains(message.id)) return;
  auto model = client_core::voice::VoicePipeline::whisper_model_path();
  if (!model) {
    show_toast(tr("Модель Whisper не найдена.", "The Whisper model was not found."), now);
    return;
  }
  if (message.attachments.empty()) {
    show_toast(
        tr("Файл голосового сообщения недоступен.", "The voice-message file is unavailable."), now);
    return;
  }
  // Holds its own copies, because the thread may outlive the `message` reference and the signed-in
  // account may change meanwhile.
  calls_ui::voice_transcription::Job job{screens::account_guard::target_of(*this),
                                         message.attachments.front(),
                                         std::move(*model),
                                         message.id,
                                         message.chat_id,
                                         message.voice_duration_ms.value_or(0)};
  JobSlot<SendWorkerResult> slot;
  auto reply = slot.start();
  try {
    // `live` is held by the closure and so lasts as long as the thread's work. The reply is sent
    // before the wake-up, so the frame it causes can already find the result.
    std::thread([job = std::move(job), reply = std::move(reply), wake = waker,
                 live = live_threads.enter()]() mutable {
      (void)reply.send(calls_ui::voice_transcription::run_job(job));
      wake.request();
    }).detach();
  } catch (const std::system_error &) {
    // The job went with the thread that never started: the frame reports it stopped.
  }
  // Stored even when the thread did not start, so that the stopped job is noticed through its
  // slot.
  voice_transcription_workers.insert_or_assign(message.id, std::move(slot));
  status = tr("Создаём расшифровку…", "Creating transcript…");
}

} // namespace app
