/*
 * Looks up labels and bandwidth figures for a stream's height and frame rate, checks the settings
 * before a share starts, and formats the statistics of a running one. The tables in the header
 * drive both the labels and the check, so a new height or rate added there is labelled and
 * accepted at once, while estimate_bits has its own list of heights. Only prepare_go_live writes
 * to an argument.
 */
#include "calls_ui/stream_picker.hpp"

#include <algorithm>
#include <cstdio>

namespace calls_ui::stream_picker {
namespace {

template <class Table>
std::string_view label_in(const Table &table, uint32_t value, std::string_view fallback) {
  // A plain scan that stops at the first match; the tables have three or four rows.
  for (const auto &[v, label] : table)
    if (v == value) return label;
  return fallback;
}

template <class Table> bool offered(const Table &table, uint32_t value) {
  return std::ranges::any_of(table, [&](const auto &entry) { return entry.first == value; });
}

} // namespace

std::string_view quality_label(uint32_t height) { return label_in(qualities, height, "1080p"); }

std::string_view fps_label(uint32_t fps) { return label_in(frame_rates, fps, "15 FPS"); }

uint64_t estimate_bits(uint32_t height, uint32_t fps) {
  // A height not named here takes the 4K figure, although quality_label shows "1080p" for an
  // unknown one. Rates of 15 and 30 share the base figure; 1080 at 60 gives 12,000,000.
  const uint64_t base = height == 720    ? 3'000'000
                        : height == 1080 ? 6'000'000
                        : height == 1440 ? 10'000'000
                                         : 20'000'000;
  return fps == 60 ? base * 2 : base;
}

std::string estimate_text(uint32_t height, uint32_t fps, bool english) {
  char text[64];
  // The estimate is in bits, so dividing by a million gives megabits: 1440 at 60 prints "Up to 20
  // Mbps".
  std::snprintf(text, sizeof text, "%s %.0f Mbps", english ? "Up to" : "До",
                static_cast<double>(estimate_bits(height, fps)) / 1'000'000.0);
  return text;
}

std::string source_label(const StreamSource &source, bool english) {
  using Kind = client_core::call_types::StreamSourceKind;
  const std::string_view kind = source.kind == Kind::screen ? (english ? "Display" : "Монитор")
                                : source.kind == Kind::window ? (english ? "Window" : "Окно")
                                                              : "OS";
  return std::string(kind) + " · " + source.name;
}

std::expected<GoLive, std::string> prepare_go_live(StreamSettings &settings,
                                                   const std::vector<StreamSource> &sources,
                                                   std::size_t selected) {
  // This also covers an empty list, where even index 0 is outside. The settings are untouched in
  // this case.
  if (selected >= sources.size()) return GoLive::nothing;
  // The source is copied before the checks, so it stays in the settings even when an error is
  // returned. The id check below depends on this order.
  settings.source = sources[selected].kind;
  settings.source_id = sources[selected].id;
  if (!offered(qualities, settings.height) || !offered(frame_rates, settings.fps))
    return std::unexpected(std::string(unsupported_quality_text));
  // Only the system picker may go without an id; a screen or window must name which one.
  if (!settings.source_id &&
      settings.source != client_core::call_types::StreamSourceKind::system_picker)
    return std::unexpected(std::string(select_source_text));
  return GoLive::send;
}

std::string stage_statistics(const media_protocol::StreamMetrics &m) {
  char text[128];
  std::snprintf(text, sizeof text, "%u×%u · %.0f FPS · %.1f Mbps", m.width, m.height, m.fps,
                static_cast<double>(m.bitrate) / 1'000'000.0);
  return text;
}

std::string stage_statistics_detail(const media_protocol::StreamMetrics &m) {
  char text[160];
  std::snprintf(text, sizeof text, "RTT %.0f ms · loss %.1f%% · jitter %.1f ms · dropped %u",
                m.rtt_ms, m.loss_percent, m.jitter_ms, m.dropped_frames);
  return text;
}

} // namespace calls_ui::stream_picker
