// Records of the chat list, timeline and folder copies in the application state, and of the
// send jobs that report into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client_core/models.hpp"

namespace app {

// What one send, forward or transcription job reports when it ends.
struct SendWorkerResult {
  // A success: an English interface text, also a key of the text cache. A failure: the error
  // text, shown as it is.
  std::string message;
  int64_t chat_id = 0; // the local chat the job worked for; 0 for none
  bool success = false;
};

inline constexpr std::string_view lost_send_job_text = "Send worker stopped.";
inline constexpr std::string_view lost_send_job_text_ru = "Отправка остановлена.";
inline constexpr std::string_view lost_transcription_job_text =
    "Voice transcription worker stopped.";
// Open-chat reloads while jobs run and nothing arrives, at most this often.
inline constexpr double throttled_reload_seconds = 0.25;
inline constexpr std::chrono::milliseconds send_job_frame{120};

// The server search for a public link slug: the slug asked for and whether the server had a
// chat with it (the job stores what it finds).
struct ChatSearchResult {
  std::string slug;
  bool found = false;
};

inline constexpr std::string_view chat_link_opened_text = "Opened chat from public link.";
inline constexpr std::string_view chat_link_received_text =
    "Chat link received. Sync chats or join the chat to open it here.";

// A chat link's slug as typed: ASCII letters, digits and single dashes inside, 1 to 64 long.
// Anything else (a path, a space, 300 characters) is never looked up.
bool valid_link_slug(std::string_view slug);

} // namespace app
