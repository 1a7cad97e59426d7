// The viewer's player screen, apart from its drawing: the time line's text, where a click on the
// seek bar goes, whether the media offers a quality choice and whether it plays a streamed
// variant. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client_core/media_player.hpp"

namespace screens::attachment_media_player {

inline constexpr float kMenuWidth = 220.0f;
inline constexpr float kMenuHeightWithQuality = 184.0f;
inline constexpr float kMenuHeight = 96.0f;
// The speeds the settings menu offers.
inline constexpr double kRates[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};

// "m:ss" below an hour, "h:mm:ss" from an hour on, of the nearest whole second (negative: 0).
std::string media_time_text(double seconds);
// The time a click at `x` on a seek area from `left`, `width` wide, goes to; none while the
// duration is unknown or not positive.
std::optional<double> seek_time(float x, float left, float width, std::optional<double> duration);
// Two quality sources or more, or a current label other than blank or "auto" in any case.
bool has_quality_choice(const media_player::MediaSnapshot &snapshot);
// A decrypted streaming variant: the location lies in a folder named "media-hls".
bool streamed_variant(std::string_view location);

} // namespace screens::attachment_media_player
