// The voice and video recording strips that stand in for the composer while a note is recorded:
// their geometry, the voice strip's count-in and its step from counting in to recording, the level
// history, and the texts and send rule of both. Pure but for the recorder that the step starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/voice.hpp"
#include "screens/window_layer.hpp"
#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/context.hpp"

namespace ui::toolkit {
class Ui;
}

namespace screens::recording_strips {

inline constexpr double kCountIn = 3.6;       // seconds before the recorder starts
inline constexpr std::size_t kMaxLevels = 54; // the live waveform's history
inline constexpr double kShortestNote = 0.35; // seconds recorded before a note may be sent
inline constexpr float kNarrowCancel = 72.0f; // below this the cancel button is an icon

struct StripGeometry {
  ui::toolkit::Rect strip;
  ui::toolkit::Rect inner; // inset 3
  std::optional<ui::toolkit::Rect> pause;
  ui::toolkit::Rect cancel;
};
// From the panel's left + 16 to the send button's left - 10, 38 high on `centre_y`.
StripGeometry strip_geometry(float panel_left, float send_left, float centre_y, bool with_pause);

// The count-in digit shown `elapsed` seconds after the session began: 3, 2, 1, 0.
int count_in_digit(double elapsed);

// The newest level (clamped to 0..1) after the others, the oldest dropped past 54.
void push_level(std::vector<float> &levels, float level);

// "{}:{:02}" of the rounded seconds: 0:42, 5:00.
std::string recording_time_text(double seconds);
// The video strip's time: with the limit when the room is at least 108.
std::string video_time_text(double recorded, double limit, float room);

bool can_send_note(double recorded_seconds);

using RecorderPtr = std::unique_ptr<client_core::voice::VoiceRecorder>;
using StartRecorder = std::function<std::expected<RecorderPtr, std::string>()>;

using window_layer::VoiceRecordingSession;

struct VoiceStripState {
  bool counting_in = false;
  int digit = 0;       // while counting in
  double recorded = 0; // seconds, pauses left out
  bool paused = false;
  std::optional<std::string> error; // the start failed: the session is to be dropped
};
// One frame at `now`: counts in, starts the recorder once on the first frame at or after 3.6 s,
// then records the level.
VoiceStripState advance_voice_session(VoiceRecordingSession &session, double now,
                                      const StartRecorder &start);

// The cancel button of both strips: an icon under 72 points wide (the label as its hover text),
// else a text button.
ui::toolkit::Response recording_cancel_button(ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                                              std::string_view label, ui::toolkit::Id id);

} // namespace screens::recording_strips
