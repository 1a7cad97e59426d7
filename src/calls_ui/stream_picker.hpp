// The texts and checks of the "Go live" picker and the stream stage: quality and frame-rate
// labels, the bandwidth estimate, source labels, the checks "Go live" runs before it sends, and
// the stage's statistics lines. Pure; the drawing is the call window's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_core/call_types.hpp"
#include "client_core/media_protocol.hpp"

namespace calls_ui::stream_picker {

using client_core::call_types::StreamSettings;
using media_protocol::StreamSource;

inline constexpr std::string_view unsupported_quality_text = "unsupported stream quality";
inline constexpr std::string_view select_source_text = "select a screen or window";

inline constexpr std::pair<uint32_t, std::string_view> qualities[] = {
    {720, "720p"}, {1080, "1080p"}, {1440, "1440p"}, {2160, "4K"}};
inline constexpr std::pair<uint32_t, std::string_view> frame_rates[] = {
    {15, "15 FPS"}, {30, "30 FPS"}, {60, "60 FPS"}};

// The label of the height, "1080p" for a height not offered; of the rate, "15 FPS".
std::string_view quality_label(uint32_t height);
std::string_view fps_label(uint32_t fps);
// Bits a second the share may take: by height, doubled at exactly 60 frames a second.
uint64_t estimate_bits(uint32_t height, uint32_t fps);
// "Up to 6 Mbps" / "До 6 Mbps".
std::string estimate_text(uint32_t height, uint32_t fps, bool english);
// "Display · HDMI-1": the kind's label and the source's name.
std::string source_label(const StreamSource &source, bool english);

// What a press of "Go live" does with the settings: nothing for a selection outside the list,
// else the selected source copied in and the settings checked (the error text when they fail).
enum class GoLive { nothing, send };
std::expected<GoLive, std::string> prepare_go_live(StreamSettings &settings,
                                                   const std::vector<StreamSource> &sources,
                                                   std::size_t selected);

// "1920×1080 · 30 FPS · 6.0 Mbps" and its hover text.
std::string stage_statistics(const media_protocol::StreamMetrics &m);
std::string stage_statistics_detail(const media_protocol::StreamMetrics &m);

} // namespace calls_ui::stream_picker
