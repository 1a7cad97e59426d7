// The viewer's player screen, apart from its drawing: the time line's text, where a click on the
// seek bar goes, whether the media offers a quality choice and whether it plays a streamed
// variant. Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/media_player.hpp"
#include "ui/toolkit/input.hpp"

namespace screens::attachment_media_player {

inline constexpr float kMenuWidth = 220.0f;
inline constexpr float kMenuPadding = 12.0f; // above and below the content
inline constexpr float kSpeedRowHeight = 28.0f;
inline constexpr float kQualityRowHeight = 26.0f;
inline constexpr float kQualityCaptionHeight = 16.0f;
inline constexpr float kSpeedTrackLeft = 52.0f; // from the speed row's left edge
inline constexpr double kMinRate = 0.25;
inline constexpr double kMaxRate = 2.0;

// The settings menu's height for `qualities` quality rows (none: the speed row alone).
float menu_height(std::size_t qualities, bool show_qualities);
// The speed a point at `t` (0..1, clamped) along the speed track stands for: 0.25 to 2.00 in steps
// of 0.05.
double speed_at(float t);
// Any pointer button clicked this pass at a known point outside both the menu and its button
// (bounds inclusive).
bool clicked_outside_media_settings(const ui::toolkit::InputState &input, ui::toolkit::Rect menu,
                                    ui::toolkit::Rect button);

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
