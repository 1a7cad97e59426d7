// A voice message's transcript asked for from its bubble: the interface thread checks the request
// (`MessengerApp::start_voice_transcription`) and a job thread of its own marks the message as
// being transcribed, fetches its whole audio file, has it recognised in a child process and
// stores the transcript, locally and (for the user's own message) on the server. The job works
// on the account it was started for, whoever is signed in when it ends.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/chat_views.hpp"
#include "client_core/models.hpp"
#include "screens/account_guard.hpp"

namespace calls_ui::voice_transcription {

inline constexpr std::string_view transcribed_text = "Voice message transcribed.";
inline constexpr std::string_view failed_prefix = "Voice transcription failed: ";

struct Job {
  screens::account_guard::AccountTarget target;
  client_core::models::Attachment attachment; // the message's first
  std::filesystem::path model;
  int64_t message_id = 0;
  int64_t chat_id = 0;
  int64_t duration_ms = 0; // the stored voice duration; 0 when none
};

// Runs the whole job on the calling thread (it blocks until the recognition ends).
app::SendWorkerResult run_job(const Job &job);

} // namespace calls_ui::voice_transcription
