// What a contact card carries of a user's pictures: small square JPEG thumbnails, inline as data
// URLs, so the card travels as one message text. The pictures come from profile values that a
// server or a peer chose, so only files of the program's own avatar folder and media caches are
// ever read; any other path gives no picture. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace screens::contact_cards {

// A thumbnail larger than this is made again at half, then at a quarter of the side.
inline constexpr std::size_t thumbnail_target_bytes = 24'000;
inline constexpr int thumbnail_quality = 75;
// Files and inline pictures above this are not read.
inline constexpr std::size_t max_source_bytes = 16 * 1024 * 1024;

// The real location of a stored picture value (absolute, or relative to the application data
// folder) when it is a regular file inside the "avatar" folder or an account's media cache
// ("files" under "data"); none otherwise.
std::optional<std::filesystem::path> own_picture_file(std::string_view value);

// "data:image/jpeg;base64,..." of the whole picture fitted into a square of `longest_side`
// pixels, tried again at half and a quarter of the side while above 24,000 bytes; none when the
// value is blank, no picture of ours, does not decode, or is still too large at the quarter. An
// inline PNG or JPEG value is thumbnailed too.
std::optional<std::string> contact_thumbnail(std::string_view value, int longest_side);

} // namespace screens::contact_cards
