#include "screens/recording_strips.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace screens::recording_strips {

using ui::toolkit::Rect;
using ui::toolkit::Vec2;

StripGeometry strip_geometry(float panel_left, float send_left, float centre_y, bool with_pause) {
  StripGeometry g;
  const float left = panel_left + 16.0f;
  const float right = std::max(send_left - 10.0f, left);
  g.strip = Rect{{left, centre_y - 19.0f}, {right, centre_y + 19.0f}};
  g.inner = g.strip.shrunk(3.0f);
  if (g.inner.width() < 0) g.inner.max.x = g.inner.min.x;
  const float inner_w = g.inner.width();
  const float inner_h = g.inner.height();
  float end = g.inner.max.x;
  if (with_pause) {
    const float side = std::min(inner_w / 4.0f, inner_h);
    g.pause = Rect{{g.inner.max.x - side, g.inner.center().y - side / 2.0f},
                   {g.inner.max.x, g.inner.center().y + side / 2.0f}};
    end = g.pause->min.x;
  }
  const float space = end - g.inner.min.x;
  const float w = std::min(std::max(std::min(space, 32.0f), space - 80.0f), 112.0f);
  const float cancel_right =
      std::min(std::max(g.inner.center().x + w / 2.0f, g.inner.min.x + 77.0f + w),
               with_pause ? g.pause->min.x - 3.0f : g.inner.max.x - 3.0f);
  g.cancel = Rect{{cancel_right - w, g.inner.min.y}, {cancel_right, g.inner.max.y}};
  return g;
}

int count_in_digit(double elapsed) {
  return std::clamp(static_cast<int>(std::floor(kCountIn - elapsed)), 0, 3);
}

void push_level(std::vector<float> &levels, float level) {
  if (!(level > 0.0f)) level = 0.0f; // NaN reads as silence
  if (levels.size() >= kMaxLevels) levels.erase(levels.begin(), levels.end() - (kMaxLevels - 1));
  levels.push_back(std::min(level, 1.0f));
}

std::string recording_time_text(double seconds) {
  const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

std::string video_time_text(double recorded, double limit, float room) {
  std::string text = recording_time_text(recorded);
  if (room >= 108.0f) text += " / " + recording_time_text(limit);
  return text;
}

bool can_send_note(double recorded_seconds) { return recorded_seconds >= kShortestNote; }

VoiceStripState advance_voice_session(VoiceRecordingSession &session, double now,
                                      const StartRecorder &start) {
  VoiceStripState state;
  const double elapsed = std::max(now - session.created_at, 0.0);
  if (elapsed < kCountIn) {
    state.counting_in = true;
    state.digit = count_in_digit(elapsed);
    return state;
  }
  if (!session.recorder) {
    auto started = start();
    if (!started) {
      state.error = std::move(started.error());
      return state;
    }
    session.recorder = std::move(*started);
    if (!session.recorder) return state;
  }
  const auto &recorder = *session.recorder;
  push_level(session.levels, recorder.level());
  state.recorded = std::chrono::duration<double>(recorder.elapsed()).count();
  state.paused = recorder.is_paused();
  return state;
}

} // namespace screens::recording_strips
