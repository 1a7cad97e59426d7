// Streaming variants on the client side: sealing an encoded rendition for upload, uploading it
// after its file, and keeping decrypted copies of encrypted variants in the media cache.
//
// Cache layout: cache root / "media-hls" / storage key / variant label (each as the cache's own
// name, `local_files::sanitize_cache_name`), holding "playlist.m3u8" and one file per segment
// under the name the playlist gives it. A cached variant is whole exactly when its playlist is
// there and every file it names is not empty: segments are written first, each under a
// temporary name renamed into place, and the playlist (rewritten from its checked names and
// known tags, so a player reads nothing else) last.
//
// Invariants the code keeps:
// - A name from a decrypted playlist becomes a cache file name only as the last component of its
//   path, and only when that is a plain name (`common::confined_fs::is_plain_name`) without "..";
//   a playlist naming anything else is refused before a single file is written. Files are opened
//   relative to the variant folder without following links.
// - A variant is made in a private work folder ("orvane-hls") that is removed on every way out,
//   before the variant is posted.
// - The failure of one variant on playback leaves out that variant only.
// No state and no threads of its own; every call blocks its caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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
// stands, then every media line, each by the last component of its path ("dir/seg.m4s" is
// "seg.m4s"). Web addresses and names with a query give "HLS segment URI is not supported", an
// EXT-X-MAP URI without its closing quote "HLS init segment URI is invalid", a path without a
// last component (or one that is not UTF-8) "HLS segment name is invalid", and a component that
// is blank or holds "\" or ".." "HLS segment name is unsafe".
std::expected<std::vector<std::string>, std::string>
playlist_media_names(std::string_view playlist);

// A variant name for display: trimmed, "Auto" when blank.
std::string media_variant_label(std::string_view name);

// The playlist written into the cache for a checked one: only the tags a plain video-on-demand
// playlist needs, the initialisation segment and each media line by its plain name. Any other
// tag that names a file or address ("#EXT-X-KEY", "#EXT-X-MEDIA", …) refuses the playlist with
// "HLS playlist tag is not supported"; names fail as in `playlist_media_names`.
std::expected<std::string, std::string> cached_playlist_text(std::string_view playlist);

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

// A private temporary folder owned by value: destroying (or resetting) it removes the folder and
// everything in it, ignoring failures.
class TempWorkspace {
public:
  // A new folder `prefix`-{random} in the temporary folder, mode 0700.
  static std::expected<TempWorkspace, std::string> create(std::string_view prefix);
  TempWorkspace(TempWorkspace &&other) noexcept;
  TempWorkspace &operator=(TempWorkspace &&other) noexcept;
  TempWorkspace(const TempWorkspace &) = delete;
  TempWorkspace &operator=(const TempWorkspace &) = delete;
  ~TempWorkspace() { reset(); }

  const std::filesystem::path &path() const { return path_; }
  void reset();

private:
  explicit TempWorkspace(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Makes a rendition of a video for a quality inside a work folder.
using VariantEncoder = std::function<std::expected<EncodedVariant, std::string>(
    const std::filesystem::path &source, const std::filesystem::path &workspace)>;

// Encodes the source with `encode` in a fresh "orvane-hls" work folder, seals the rendition,
// removes the folder and posts the rendition as the stored file's one streaming variant. The
// first failure is the result; the work folder is gone on every way out.
std::expected<void, std::string>
upload_variant(const protocol::server_endpoint::ServerEndpoint &endpoint, std::string_view token,
               std::string_view storage_key, const std::filesystem::path &source,
               std::string_view chat_key, const VariantEncoder &encode);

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

// Every variant the server lists for the file that can be played: plain ones as their URL (with
// the bearer value only on the API base's origin), encrypted ones (with a chat key) as cached
// local playlists. A variant that cannot be prepared is reported on standard error and left out;
// of adjacent sources with one label only the first stays.
std::expected<std::vector<MediaPlaybackSource>, std::string>
playback_sources(const protocol::server_endpoint::ServerEndpoint &endpoint, std::string_view token,
                 const std::filesystem::path &cache_root, std::string_view storage_key,
                 const std::optional<std::string> &chat_key);

} // namespace client_core::service::hls_variants
