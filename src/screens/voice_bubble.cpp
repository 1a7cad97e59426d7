/*
 * Sizes a voice message's bubble, turns playback times into positions, texts and waveform
 * triangles, and steps the playback entry once a frame. Most functions here compute from their
 * arguments alone. The exceptions are the waveform filler, which appends to the caller's mesh, and
 * the poll, which moves finished work from the entry's channels into the entry. A duration picked
 * from the player or the stored value serves as the divisor for progress and the multiplier for
 * seeking, so both treat zero as "not known yet".
 */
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
  // The narrowest of three bounds wins. A 600 wide row without shift gives min(560, 468, 564) =
  // 468, while a 260 wide row gives 224, so the last bound can take the bubble under 260, but not
  // under 220.
  g.bubble_width = std::min(
      {560.0f, std::max(260.0f, 0.78f * g.width), std::max(g.width - 36.0f - shift, 220.0f)});
  g.inner_width = g.bubble_width - 24.0f;
  g.panel = transcript_height ? (*transcript_height + 14.0f) * t : 0.0f;
  g.caption = caption_height ? *caption_height + 9.0f : 0.0f;
  // The terms in t grow even without a transcript. Closed and without a caption the height is 62 +
  // 18 + 20 = 100; fully open with a 100 high transcript the panel is 114 and the height 232.
  g.height = 62.0f + 8.0f * t + g.panel + 10.0f * t + g.caption + 18.0f + 20.0f;
  // Needs the panel and height set above. The closed 100 high bubble gets 0 + 0 + 2 + 16 = 18
  // below it, which makes its row 128 high.
  g.below = std::min(10.0f, std::max(0.0f, 0.03f * g.panel)) + 10.0f * t +
            std::clamp(0.008f * g.height, 2.0f, 6.0f) + 16.0f;
  g.row_height = g.height + 10.0f + g.below;
  return g;
}

double voice_duration(std::optional<double> player_duration, std::optional<int64_t> stored_ms) {
  // A known player duration wins even when it is 0; the stored value is used only when the player
  // has none.
  if (player_duration) return std::max(*player_duration, 0.0);
  if (stored_ms) return std::max(static_cast<double>(*stored_ms) / 1000.0, 0.0);
  return 0.0;
}

double voice_progress(double position, double duration) {
  return duration > 0 ? std::clamp(position / duration, 0.0, 1.0) : 0.0;
}

double voice_seek_target(float pointer_x, float left, float width, double duration) {
  if (width <= 0) return 0.0;
  // Clicks past either end land on that end. With left 100, width 200 and a duration of 8, a click
  // at 150 gives 0.25 and seeks to 2 seconds.
  const double fraction = std::clamp(static_cast<double>((pointer_x - left) / width), 0.0, 1.0);
  return std::max(fraction * duration, 0.0);
}

std::string voice_time_text(double seconds) {
  // Rounded before the split, so 59.6 becomes 60 and reads "01:00". Minutes are not carried into
  // hours: 3600 reads "60:00".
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

void fill_waveform_mesh(ui::toolkit::MeshShape &mesh, ui::toolkit::Rect wave,
                        std::span<const float> bars, double progress, float feather,
                        ui::toolkit::Color32 played, ui::toolkit::Color32 ahead) {
  using ui::toolkit::Rect;
  using ui::toolkit::Vec2;
  // Written as negated comparisons so that a NaN size is turned away too; the mesh is then left
  // untouched.
  if (bars.empty() || !(wave.width() > 0.0f) || !(wave.height() > 0.0f)) return;
  const auto n = static_cast<float>(bars.size());
  const float step = wave.width() / n;
  const float bw = std::clamp(0.48f * step, 1.0f, 3.0f);
  const float mid = wave.center().y + 3.0f;
  const float half = std::max(feather, 0.0f) * 0.5f;
  // Written through pointers into buffers sized once: the mesh's buffers are kept from the last
  // frame, so a frame allocates nothing.
  const std::size_t first_vertex = mesh.vertices.size();
  const std::size_t first_index = mesh.indices.size();
  mesh.vertices.resize(first_vertex + bars.size() * 8);
  mesh.indices.resize(first_index + bars.size() * 30);
  // Taken after both resizes, since growing a vector may move its storage.
  ui::toolkit::Vertex *v = mesh.vertices.data() + first_vertex;
  std::uint32_t *x = mesh.indices.data() + first_index;
  // The solid quad, then the clear one around it, each clockwise from the top left; the ring
  // between them is four quads.
  static constexpr std::uint32_t kQuad[30] = {0, 1, 2, 0, 2, 3, 0, 4, 5, 0, 5, 1, 1, 5, 6,
                                              1, 6, 2, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0};
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const float fi = static_cast<float>(i);
    const float cx = wave.min.x + step * (fi + 0.5f);
    // Quiet bars stay visible: in a 20 high wave a level of 0 is raised to 0.06, which gives 1.2,
    // and then to 2 points.
    const float h = std::max(std::clamp(bars[i], 0.06f, 1.0f) * wave.height(), 2.0f);
    const Rect bar = Rect::from_center_size({cx, mid}, {bw, h});
    // A bar turns played once progress reaches its middle: with 10 bars and progress 0.25, bars 0
    // to 2 are played and bar 3 is ahead.
    const ui::toolkit::Color32 colour = progress >= (fi + 0.5) / n ? played : ahead;
    // Solid inside the edge by half the feather, clear outside it by the other half (as the
    // rounded rectangles are): at these widths the feather is what rounds the corners. A bar
    // thinner than the feather keeps a solid line through its middle.
    const Rect solid{{std::min(bar.min.x + half, cx), std::min(bar.min.y + half, mid)},
                     {std::max(bar.max.x - half, cx), std::max(bar.max.y - half, mid)}};
    const Rect clear = bar.expanded(half);
    // Counted from the start of the whole buffer, not from this call's first vertex, so the
    // indices stay right when the mesh already holds other shapes. It must be read before v
    // advances.
    const auto base = static_cast<std::uint32_t>(v - mesh.vertices.data());
    *v++ = {solid.min, {}, colour};
    *v++ = {{solid.max.x, solid.min.y}, {}, colour};
    *v++ = {solid.max, {}, colour};
    *v++ = {{solid.min.x, solid.max.y}, {}, colour};
    *v++ = {clear.min, {}, ui::toolkit::kTransparent};
    *v++ = {{clear.max.x, clear.min.y}, {}, ui::toolkit::kTransparent};
    *v++ = {clear.max, {}, ui::toolkit::kTransparent};
    *v++ = {{clear.min.x, clear.max.y}, {}, ui::toolkit::kTransparent};
    for (const std::uint32_t k : kQuad)
      *x++ = base + k;
  }
  const float half_bar = bw * 0.5f + half;
  // Reaches from the first bar's outer edge to the last one's, feather included; the extra 3 at
  // the bottom matches the bars' lowered middle line.
  const Rect bounds{{wave.min.x + step * 0.5f - half_bar, wave.min.y - half},
                    {wave.min.x + step * (n - 0.5f) + half_bar, wave.max.y + 3.0f + half}};
  mesh.known_bounds = mesh.known_bounds.united(bounds);
}

bool poll_voice_playback(InlineVoicePlayback &entry) {
  using common::channel::TryRecvError;
  if (entry.preparing) {
    auto got = entry.preparing->try_recv();
    // Two results are nested: the outer one says whether a message arrived, the inner one whether
    // the preparation succeeded. An empty but connected channel matches neither branch and is
    // polled again on the next call.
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
  // Checked after the player step, so a waveform job that step has set is already polled in the
  // same call.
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
