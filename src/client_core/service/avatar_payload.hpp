// Images that travel inline in a JSON body: the avatar and background photo of the profile and
// of chats, in their upload form "data:{MIME type};base64,{bytes}".
//
// Stored image values can come from the server (a sign-in or sync writes its answer into the
// profile and the chats), so a stored value is never opened as a file: only a file the user
// picked in the current edit is read, and only when its first bytes show a PNG, JPEG, GIF or
// WebP image.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace client_core::service::avatar_payload {

// Largest image file sent; a larger one is refused rather than sent as no image.
inline constexpr std::size_t max_image_bytes = 1'500'000;
// What a value that is already an upload form starts with (after leading white space).
inline constexpr std::string_view upload_form_prefix = "data:image/";

// The stored value, trimmed, when it is already an upload form; none for anything else (blank, a
// server address or path, a local path).
std::optional<std::string> avatar_payload_for_remote(std::string_view stored_value);

// The upload form of an image file the user picked, a relative path counting from the
// application data folder. The MIME type is the one the content shows. The error is a short
// English text that names no path.
std::expected<std::string, std::string> picked_image_upload_form(const std::filesystem::path &file);

// What the user just picked: an upload form as it is, else the image file it names (as above).
std::expected<std::string, std::string> picked_upload_form(std::string_view picked);

} // namespace client_core::service::avatar_payload
