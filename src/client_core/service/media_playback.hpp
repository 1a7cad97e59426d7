// What the players can play of an attachment, and how much of it is on this device.
//
// The `ClientCore` operations of this file (declared in client_core.hpp, defined in
// media_playback.cpp and attachment_preparation.cpp) turn an attachment into a path that plays
// now, a complete file, or the list of its streaming variants; the free functions here read only
// the attachment and the file system.
//
// Invariants the code keeps:
// - A local path is used only when it lies inside the account's cache root or is a regular file
//   the user picked on this device; a path that came from the server never reaches the file
//   system.
// - The bearer value goes with a variant's URL only when it names the API base's scheme, host
//   and port.
// No state and no threads of its own; every call blocks its caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/models.hpp"

namespace client_core::service::media_playback {

// A video in the streaming cache plays only once whole; anything else once this much is there.
inline constexpr uint64_t playable_bytes = 1'048'576;
// The most of a file a text preview reads.
inline constexpr uint64_t preview_limit = 262'144;
// Files up to this size are fetched when their message is imported; larger ones when opened.
inline constexpr int64_t import_download_limit = 16 * 1'048'576;

inline constexpr std::string_view media_not_found = "media file was not found on this device";
inline constexpr std::string_view media_not_ready = "media file is not ready in local cache";
inline constexpr std::string_view preload_paused = "Video preload paused";

// The storage key the server handed out for a stored file ("file-…", at least 5 bytes), trimmed;
// none for any other key.
std::optional<std::string_view> remote_file_key(const std::optional<std::string> &storage_key);

// How many bytes of the attachment must lie at `path` before it plays.
uint64_t readiness_threshold(const models::Attachment &attachment,
                             const std::filesystem::path &path);

// Where the attachment's streaming cache file is: its local path when that lies in
// "media-stream", else the one `storage_key` names.
std::expected<std::filesystem::path, std::string>
streaming_cache_file(const std::filesystem::path &database_path,
                     const models::Attachment &attachment, std::string_view storage_key);

struct MediaDownloadProgress {
  uint64_t downloaded_bytes = 0;
  uint64_t total_bytes = 0;
  uint32_t percent = 0; // 0 to 100
  bool ready = false;

  bool operator==(const MediaDownloadProgress &) const = default;
};

// How much of the attachment is on this device: its local file, and for a streaming cache file
// the staged chunks that directly continue it. None for an attachment of unknown size and for
// one with neither a local path nor a remote file key.
std::optional<MediaDownloadProgress>
media_download_progress_for_attachment(const models::Attachment &attachment);

// Whether the bearer value may go with a request to `location`: the same scheme, host and port
// as the API base `api_url`.
bool same_origin(std::string_view api_url, std::string_view location);

} // namespace client_core::service::media_playback
