#include "screens/voice_bubble.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace screens::voice_bubble {

VoiceBubbleGeometry voice_bubble_geometry(float max_width, float available_width, float shift,
                                          std::optional<float> caption_height,
                                          std::optional<float> transcript_height, float t) {
  VoiceBubbleGeometry g;
  t = std::clamp(t, 0.0f, 1.0f);
  g.width = std::max(std::min(max_width, available_width), 260.0f);
  g.bubble_width = std::min(
      {560.0f, std::max(260.0f, 0.78f * g.width), std::max(g.width - 36.0f - shift, 220.0f)});
  g.inner_width = g.bubble_width - 24.0f;
  g.panel = transcript_height ? (*transcript_height + 14.0f) * t : 0.0f;
  g.caption = caption_height ? *caption_height + 9.0f : 0.0f;
  g.height = 62.0f + 8.0f * t + g.panel + 10.0f * t + g.caption + 18.0f + 20.0f;
  g.below = std::min(10.0f, std::max(0.0f, 0.03f * g.panel)) + 10.0f * t +
            std::clamp(0.008f * g.height, 2.0f, 6.0f) + 16.0f;
  g.row_height = g.height + 10.0f + g.below;
  return g;
}

double voice_duration(std::optional<double> player_duration, std::optional<int64_t> stored_ms) {
  if (player_duration) return std::max(*player_duration, 0.0);
  if (stored_ms) return std::max(static_cast<double>(*stored_ms) / 1000.0, 0.0);
  return 0.0;
}

double voice_progress(double position, double duration) {
  return duration > 0 ? std::clamp(position / duration, 0.0, 1.0) : 0.0;
}

double voice_seek_target(float pointer_x, float left, float width, double duration) {
  if (width <= 0) return 0.0;
  const double fraction = std::clamp(static_cast<double>((pointer_x - left) / width), 0.0, 1.0);
  return std::max(fraction * duration, 0.0);
}

std::string voice_time_text(double seconds) {
  const auto whole = static_cast<int64_t>(std::llround(std::max(seconds, 0.0)));
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(whole / 60),
                static_cast<long long>(whole % 60));
  return text;
}

TranscriptButton transcript_button(bool has_transcript, std::string_view transcription_status,
                                   bool english) {
  const bool processing = transcription_status == "processing";
  TranscriptButton button;
  button.clickable = !processing;
  if (has_transcript)
    button.tooltip = english ? "Show transcript" : "Показать расшифровку";
  else if (processing)
    button.tooltip = english ? "Creating transcript…" : "Создаём расшифровку…";
  else
    button.tooltip = english ? "Create transcript" : "Создать расшифровку";
  return button;
}

bool poll_voice_playback(InlineVoicePlayback &entry) {
  using common::channel::TryRecvError;
  if (entry.preparing) {
    auto got = entry.preparing->try_recv();
    if (got) {
      entry.preparing.reset();
      if (*got) {
        std::filesystem::path path = std::move((*got)->path);
        entry.player.emplace(std::move((*got)->player));
        entry.start_waveform(std::move(path));
      } else {
        entry.error = std::move(got->error());
      }
    } else if (got.error() == TryRecvError::disconnected) {
      entry.preparing.reset();
      entry.error = "Voice player preparation stopped.";
    }
  }
  if (entry.waveform_job) {
    auto got = entry.waveform_job->try_recv();
    if (got) {
      if (*got) entry.bars = std::move(**got);
      entry.waveform_job.reset();
    } else if (got.error() == TryRecvError::disconnected) {
      entry.waveform_job.reset();
    }
  }
  return entry.preparing.has_value() || entry.waveform_job.has_value();
}

} // namespace screens::voice_bubble
