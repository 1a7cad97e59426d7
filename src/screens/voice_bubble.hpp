// The voice message bubble's rules: its size with the caption and the opening transcript, the
// waveform's progress and seeking, the time texts, the transcript button, and the playback
// entry's frame step (the player being prepared, then the waveform). Pure but for the frame step,
// which only polls channels without waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "screens/media_player_jobs.hpp"
#include "ui/toolkit/shapes.hpp"

namespace screens::voice_bubble {

using media_player_jobs::InlineVoicePlayback;

struct VoiceBubbleGeometry {
  float width = 0;        // W, the row's width
  float bubble_width = 0; // B
  float inner_width = 0;  // I = B - 24
  float panel = 0;        // P, the transcript panel's opened height
  float caption = 0;      // D
  float height = 0;       // H, the bubble
  float below = 0;        // E
  float row_height = 0;   // H + 10 + E
};

// `caption_height` and `transcript_height` are absent without a caption or a transcript; `t` is
// the transcript's opening progress, 0..1.
VoiceBubbleGeometry voice_bubble_geometry(float max_width, float available_width, float shift,
                                          std::optional<float> caption_height,
                                          std::optional<float> transcript_height, float t);

// The player's duration once known, else the stored one, else 0 (seconds, never negative).
double voice_duration(std::optional<double> player_duration, std::optional<int64_t> stored_ms);
// 0..1, 0 without a duration.
double voice_progress(double position, double duration);
// Where a click at `pointer_x` on a waveform from `left`, `width` wide, seeks to (seconds).
double voice_seek_target(float pointer_x, float left, float width, double duration);
// "{:02}:{:02}" of the rounded seconds.
std::string voice_time_text(double seconds);

struct TranscriptButton {
  bool clickable = false;
  std::string_view tooltip;
};
TranscriptButton transcript_button(bool has_transcript, std::string_view transcription_status,
                                   bool english);

// The waveform's bars, played ones in `played`, the rest in `ahead`, as triangles added to `mesh`:
// each bar a quad whose edges fade over `feather` points (at a bar's width of 1 to 3 points the
// fade is its rounding). One mesh of 8 vertices a bar instead of a rounded rectangle each, since
// a timeline holds thousands of them.
void fill_waveform_mesh(ui::toolkit::MeshShape &mesh, ui::toolkit::Rect wave,
                        std::span<const float> bars, double progress, float feather,
                        ui::toolkit::Color32 played, ui::toolkit::Color32 ahead);

// One frame of an entry: takes a prepared player (then starts its waveform on the entry's own
// thread), a preparation's error, or the waveform's bars; a vanished preparation reads
// "Voice player preparation stopped.", a failed waveform keeps the placeholder bars. True while
// something is still awaited.
bool poll_voice_playback(InlineVoicePlayback &entry);

} // namespace screens::voice_bubble
