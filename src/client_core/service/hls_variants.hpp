// Streaming variants on the client side: sealing an encoded rendition for upload, uploading it
// after its file, and keeping decrypted copies of encrypted variants in the media cache.
//
// Cache layout: cache root / "media-hls" / storage key / variant label (each as the cache's own
// name, `local_files::sanitize_cache_name`), holding "playlist.m3u8" and one file per segment
// under the name the playlist gives it. A cached variant is whole exactly when its playlist is
// there: segments are written first, each under a temporary name renamed into place, and the
// playlist last.
//
// Invariants the code keeps:
// - A name from a decrypted playlist becomes a cache file name only when it is a plain name
//   (`common::confined_fs::is_plain_name`); a playlist naming anything else is refused before a
//   single file is written. Files are opened relative to the variant folder without following
//   links.
// - A variant that cannot be uploaded never fails an attachment whose file upload completed:
//   the failure is reported beside the storage key.
// - The failure of one variant on playback leaves out that variant only.
// No state and no threads of its own; every call blocks its caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/protocol/file_transfer.hpp"
#include "client_core/protocol/media_variants.hpp"
#include "client_core/protocol/server_endpoint.hpp"

namespace client_core::service::hls_variants {

inline constexpr std::string_view variants_folder_name = "media-hls";
inline constexpr std::string_view playlist_file_name = "playlist.m3u8";

// The media files a playlist names, in order: the EXT-X-MAP initialisation segment where it
// stands, then every media line. Web addresses and names with a query give "HLS segment URI is
// not supported", an EXT-X-MAP URI without its closing quote "HLS init segment URI is invalid",
// and any name that is not a plain file name "HLS segment name is unsafe".
std::expected<std::vector<std::string>, std::string>
playlist_media_names(std::string_view playlist);

// ---- upload ---------------------------------------------------------------------------------

// One encoded rendition: its label ("720p") and the folder holding "playlist.m3u8" and the
// files it names.
struct EncodedVariant {
  std::string label;
  std::filesystem::path folder;
};

// The playlist sealed as chunk 0 and the k-th named file as chunk k, under `chat_key`.
std::expected<protocol::media_variants::UploadMediaVariantRequest, std::string>
seal_variant(std::string_view chat_key, const EncodedVariant &variant);

struct UploadedAttachment {
  std::string storage_key;
  // Why the streaming variant is missing, when one was asked for and could not be uploaded.
  std::optional<std::string> variant_error;
};

// Uploads the package (resuming as `file_transfer::upload_package` does), then, when `variant`
// is given, seals and uploads it as the file's one streaming variant. Only a failure of the file
// upload fails the call.
std::expected<UploadedAttachment, std::string>
upload_attachment(const protocol::server_endpoint::ServerEndpoint &endpoint, std::string_view token,
                  const protocol::file_transfer::UploadRequest &request,
                  const protocol::file_transfer::UploadPackage &package, std::string_view chat_key,
                  const std::optional<EncodedVariant> &variant,
                  const protocol::file_transfer::UploadProgress &progress = {});

// ---- playback -------------------------------------------------------------------------------

struct MediaPlaybackSource {
  std::string label;
  std::string location; // a URL of the server, or the path of a cached local playlist
  std::optional<std::string> authorization;
};

// The local playlist of one encrypted variant, from the cache when it is whole there, else
// downloaded, decrypted with `chat_key` and written into the cache.
std::expected<std::filesystem::path, std::string> cached_variant_for_playback(
    const protocol::server_endpoint::ServerEndpoint &endpoint, std::string_view token,
    const std::filesystem::path &cache_root, std::string_view storage_key,
    const protocol::media_variants::MediaVariantResponse &variant, std::string_view chat_key);

// Every variant the server lists for the file that can be played: plain ones as their URL with
// the bearer value, encrypted ones (with a chat key) as cached local playlists. A variant that
// cannot be prepared is reported on standard error and left out.
std::expected<std::vector<MediaPlaybackSource>, std::string>
playback_sources(const protocol::server_endpoint::ServerEndpoint &endpoint, std::string_view token,
                 const std::filesystem::path &cache_root, std::string_view storage_key,
                 const std::optional<std::string> &chat_key);

} // namespace client_core::service::hls_variants
