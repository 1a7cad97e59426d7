// The frame step that takes the send and transcription jobs' results: toasts for failures, the
// status text for the open chat (or when none is open), one chat reload for all results of a
// frame, and while jobs run without answering, a throttled reload of the open chat.
#include "app/messenger_app.hpp"

namespace app {

void MessengerApp::poll_send_workers(FrameHost &host, double now) {
  std::vector<SendWorkerResult> results;
  const int64_t open_chat = current_chat_id.value_or(0);

  for (auto it = voice_transcription_workers.begin(); it != voice_transcription_workers.end();) {
    auto polled = it->second.poll();
    if (std::holds_alternative<JobPending>(polled)) {
      ++it;
      continue;
    }
    if (auto *result = std::get_if<SendWorkerResult>(&polled))
      results.push_back(std::move(*result));
    else
      results.push_back({std::string(lost_transcription_job_text), open_chat, false});
    it = voice_transcription_workers.erase(it);
  }
  for (std::size_t i = 0; i < send_workers.size();) {
    auto polled = send_workers[i].poll();
    if (std::holds_alternative<JobPending>(polled)) {
      ++i;
      continue;
    }
    if (auto *result = std::get_if<SendWorkerResult>(&polled))
      results.push_back(std::move(*result));
    else
      results.push_back({tr(lost_send_job_text_ru, lost_send_job_text), open_chat, false});
    send_workers.erase(send_workers.begin() + static_cast<std::ptrdiff_t>(i));
  }

  if (!results.empty()) {
    reload_chats();
  } else if (now - last_throttled_message_reload >= throttled_reload_seconds) {
    last_throttled_message_reload = now;
    if (current_chat_id) reload_messages();
  }

  for (const SendWorkerResult &result : results) {
    if (!result.success) show_toast(result.message, now);
    if (current_chat_id && result.chat_id != *current_chat_id) continue;
    if (!result.success) {
      status = result.message;
      continue;
    }
    const std::string_view code = client_core::localization::app_language::code(language);
    const auto translated = texts ? texts->translate(code, result.message) : std::nullopt;
    status = translated ? std::string(*translated) : result.message;
  }

  if (!send_workers.empty() || !voice_transcription_workers.empty())
    host.request_repaint_after(send_job_frame);
}

} // namespace app
