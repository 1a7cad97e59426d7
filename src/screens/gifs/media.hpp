// What a GIF points to, fetched on worker threads: the animation behind `media_url` (MP4 or WebM
// only) and a small RGBA thumbnail made from `preview_url`. The account's GIF library is asked
// first; the network only when it holds nothing.
//
// Invariants the code keeps:
// - A download is one GET over https to a host without credentials, with TLS verified, no
//   redirect followed (a 3xx is a failure), no cookies and no authorization.
// - Memory is bounded before and during the read: a declared length above the cap ends the
//   request before its body, and no more than the cap plus one byte is ever held.
// - A preview's size is read from its header and refused above 1024 × 1024 before any pixel is
//   decoded.
// - Media bytes are never written here; a fetched preview is written back to the GIF's library
//   row when there is one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/gif_types.hpp"
#include "ui/toolkit/image.hpp"

namespace client_core::service {
class ClientCore;
}
namespace client_core::protocol::http_client {
class Client;
}

namespace gifs {

inline constexpr std::size_t media_size_limit = 12582912;  // 12 MiB
inline constexpr std::size_t preview_size_limit = 2097152; // 2 MiB
inline constexpr std::chrono::milliseconds connect_timeout{4000};
inline constexpr std::chrono::milliseconds request_timeout{20000};
inline constexpr int decode_side_limit = 1024;
inline constexpr std::size_t decode_memory_limit = 8388608;
inline constexpr int thumbnail_box = 250;
static_assert(std::size_t{decode_side_limit} * decode_side_limit * 4 <= decode_memory_limit);

inline constexpr std::string_view invalid_gif_text = "Invalid GIF";
inline constexpr std::string_view invalid_url_text = "Invalid GIF URL";
inline constexpr std::string_view download_failed_text = "Could not download GIF";
inline constexpr std::string_view unavailable_text = "GIF download unavailable";
inline constexpr std::string_view too_large_text = "GIF file too large";
inline constexpr std::string_view unreadable_text = "Could not read GIF";
inline constexpr std::string_view not_animation_text =
    "GIF provider did not return an MP4 or WebM animation";
inline constexpr std::string_view preview_format_text = "GIF preview is not PNG, JPEG, WebP or GIF";
inline constexpr std::string_view preview_too_large_text = "GIF preview is too large to decode";
inline constexpr std::string_view preview_undecodable_text = "Could not decode GIF preview";

// Trust roots added to the system's for GIF downloads and hover players: a PEM file of a test's
// own CA, or of the loopback development server. Process-wide; none by default.
void set_extra_trust_root(std::optional<std::string> pem_file);
std::optional<std::string> extra_trust_root();

// The development server's own root, named by VELMORA_DEV_TRUST_ROOT, becomes the extra root,
// and only while `api_url` is a loopback address: a program pointed at any other server keeps to
// the system's roots. True when it was taken.
inline constexpr const char *development_root_variable = "VELMORA_DEV_TRUST_ROOT";
bool trust_development_root(std::string_view api_url);

// A fresh blocking client for one download: 4 s to connect, 20 s in all.
std::expected<client_core::protocol::http_client::Client, std::string> media_client();
// The body at `url`, at most `limit` bytes.
std::expected<std::vector<uint8_t>, std::string> download(std::string_view url, std::size_t limit);

// "ftyp" at offset 4 of at least 12 bytes; 1A 45 DF A3 at offset 0 of at least 4 bytes.
bool has_mp4_signature(std::span<const uint8_t> bytes);
bool has_webm_signature(std::span<const uint8_t> bytes);

// The animation of a valid GIF: the library's bytes as stored, else downloaded and checked to be
// MP4 or WebM (and not stored).
std::expected<std::vector<uint8_t>, std::string> media(client_core::service::ClientCore &core,
                                                       int64_t owner, const gif_types::Gif &gif);

// The largest size within 250 × 250 with the aspect kept, each side rounded and at least 1.
std::pair<int, int> thumbnail_size(int width, int height);
// PNG, JPEG, WebP or GIF bytes (the format from the bytes, a GIF's first frame) to straight-alpha
// RGBA within the decode limits.
std::expected<ui::toolkit::RgbaImage, std::string> decode_preview(std::span<const uint8_t> bytes);
// A preview decoded and scaled to its thumbnail size.
std::expected<ui::toolkit::RgbaImage, std::string>
thumbnail_from_bytes(std::span<const uint8_t> bytes);
// The GIF's thumbnail: the library's preview bytes, else downloaded (and written back to its
// library row when it has one). `Gif::valid` is not asked; the URL checks of `download` are.
std::expected<ui::toolkit::RgbaImage, std::string>
thumbnail(client_core::service::ClientCore &core, int64_t owner, const gif_types::Gif &gif);

} // namespace gifs
