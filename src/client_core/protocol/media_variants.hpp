// Streaming variants of a stored video: upload, list and download of encrypted HLS renditions.
//
// A variant is an HLS media playlist with its segment files, each sealed whole as one encrypted
// media chunk under the chat key (the playlist as chunk 0, the k-th named file as chunk k); the
// server stores and returns the opaque bytes. `upload_media_variants` posts whole variants inside
// one JSON body, `media_variants` lists what the server holds for a file, and the two downloads
// return the stored bytes unchanged. The endpoint methods are members of `ServerEndpoint`
// (declared in server_endpoint.hpp, defined in media_variants.cpp).
//
// Invariants the code keeps:
// - Identifiers, labels and segment names each fill one path segment, percent-encoded, so none
//   can change the path or add a query.
// - An upload carries a whole variant in one request, so its time limit grows with the body
//   (`variant_upload_time_limit`) instead of the general client's 30 seconds.
// No state and no threads of its own; every call blocks its caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/protocol/server_endpoint.hpp"

namespace client_core::protocol::media_variants {

using namespace std::chrono_literals;

inline constexpr std::string_view encrypted_scheme = "secretstream-xchacha20poly1305-hls:v1";
inline constexpr std::string_view chat_key_ref = "chat-key:v1";

// The slowest upstream a variant upload still allows for (1 Mbit/s), on top of the general
// client's time limit.
inline constexpr int64_t variant_upload_floor_bytes_per_second = 128 * 1024;
// The most a downloaded playlist or segment may be. A playlist is a list of names; a segment, a
// few seconds of video sealed whole, stays far below its limit at any bitrate the client encodes.
inline constexpr size_t playlist_limit = 4 * 1024 * 1024;
inline constexpr size_t segment_limit = 64 * 1024 * 1024;
static_assert(variant_upload_floor_bytes_per_second > 0);

// ---- wire records ---------------------------------------------------------------------------

struct UploadMediaSegmentRequest {
  std::string name; // as the playlist names it
  std::string data; // standard base64 of the sealed file
  std::string sha256;
};

struct UploadMediaVariantRequest {
  std::string variant;
  std::string playlist_data; // standard base64 of the sealed playlist
  std::string playlist_sha256;
  std::string encryption = std::string(encrypted_scheme);
  std::string media_key_ref = std::string(chat_key_ref);
  std::vector<UploadMediaSegmentRequest> segments;
};

// {"variants":[…]}, every key written, in record order.
std::string upload_body(std::span<const UploadMediaVariantRequest> variants);

struct MediaVariantResponse {
  std::string variant;
  std::string playlist_url;
  std::optional<std::string> thumbnail_url;
  std::string encryption;
  std::string media_key_ref; // absent gives ""
  int32_t segment_count = 0;
};

struct MediaVariantsResponse {
  std::vector<MediaVariantResponse> variants;
  std::string status;               // absent gives ""
  std::optional<std::string> error; // absent or null gives none

  static std::expected<MediaVariantsResponse, std::string> from_json(std::string_view text);
};

// The whole time limit of an upload whose body is `body_bytes` long: the general client's limit
// plus the body's time at the floor rate.
std::chrono::milliseconds variant_upload_time_limit(std::size_t body_bytes);

} // namespace client_core::protocol::media_variants
