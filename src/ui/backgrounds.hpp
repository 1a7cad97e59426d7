// Stored background images and the chat wallpaper preference.
//
// Picked profile and chat backgrounds are kept as JPEG drafts in the application data folder's
// "avatar/background" folder, named "draft_bg_{FNV-1a of the key}_{nanoseconds}.jpg". A JPEG is
// written to a temporary sibling and renamed over its path, so a failed write never loses the
// image that was there. All of it runs on the calling thread.
#pragma once

#include "ui/toolkit/image.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ui::backgrounds {

inline constexpr int kJpegQuality = 86;

// The standard 64-bit FNV-1a hash of the bytes.
std::uint64_t fnv1a_64(std::string_view bytes);

// "{app data}/avatar/background".
std::filesystem::path background_directory();
// "draft_bg_{hash}_{nanoseconds}.jpg".
std::string draft_background_file_name(std::string_view key, std::int64_t unix_nanoseconds);

// Writes the image's colour channels (alpha dropped) as a quality-86 JPEG. Errors: "Could not
// save the background: {}" with the system's or the encoder's text.
std::expected<void, std::string> save_background_jpeg(const toolkit::RgbaImage &image,
                                                      const std::filesystem::path &path);

// Stores the image as a new draft and returns its path (invalid UTF-8 replaced). Errors: "Could
// not create the background folder: {}" or those of save_background_jpeg.
std::expected<std::string, std::string> save_draft_background_image(toolkit::RgbaImage image,
                                                                    std::string_view key);

} // namespace ui::backgrounds
