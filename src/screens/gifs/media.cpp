/*
 * Turns a GIF record into its animation bytes or a small RGBA thumbnail. Both paths ask the
 * account's library through ClientCore first and fall back to download, which checks the URL and
 * caps the size. Downloaded animation bytes must then pass a signature check, while preview bytes
 * go through a header check, a decode and a resize. Failures travel up as std::unexpected text for
 * the caller to show or pass on. The one piece of shared state is the extra trust root, kept
 * behind a mutex and read anew for each client, so a change reaches only clients built after it.
 */
#include "screens/gifs/media.hpp"

#include <stb_image.h>
#include <webp/decode.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "client_core/media_player.hpp"
#include "client_core/protocol/http_client.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/url.hpp"
#include "ui/avatars.hpp"
#include "ui/toolkit/lanczos.hpp"

namespace gifs {
namespace {

namespace http = client_core::protocol::http_client;

// Function-local statics are built on first use, so the lock and the value it guards are ready
// however early a caller arrives. Touch trust_file only while holding this lock.
std::mutex &trust_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string> &trust_file() {
  static std::optional<std::string> file;
  return file;
}

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Accepts digits only: an absent or empty value, or one like "12a", gives nullopt, and the caller
// then relies on the running cap in its block sink.
std::optional<uint64_t> declared_length(const http::Response &head) {
  const auto value = head.header("content-length");
  if (!value || value->empty()) return std::nullopt;
  uint64_t n = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before the multiply, so n * 10 + 9 can't wrap. A number too long for 64 bits
    // saturates instead, because a wrapped value could look small enough to pass the limit.
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

enum class Format { unknown, png, jpeg, gif, webp };

// The length is compared before the bytes, so short or empty input falls through to unknown
// without reading past the end.
Format format_of(std::span<const uint8_t> b) {
  const auto starts = [&](std::initializer_list<uint8_t> magic, std::size_t at = 0) {
    return b.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), b.begin() + at);
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Format::png;
  if (starts({0xFF, 0xD8, 0xFF})) return Format::jpeg;
  if (starts({'G', 'I', 'F', '8'})) return Format::gif;
  // RIFF is a container shared with other formats, so the tag at offset 8 must match too; bytes 4
  // to 7 hold a size and are skipped.
  if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return Format::webp;
  return Format::unknown;
}

} // namespace

void set_extra_trust_root(std::optional<std::string> pem_file) {
  {
    // The inner scope drops the lock before the player is called. The copy into trust_file has to
    // come first, since the move below gives pem_file away.
    const std::lock_guard guard(trust_lock());
    trust_file() = pem_file;
  }
  media_player::set_extra_https_trust_file(std::move(pem_file));
}

std::optional<std::string> extra_trust_root() {
  const std::lock_guard guard(trust_lock());
  return trust_file();
}

// Returning false leaves the current root as it was; it does not clear one set earlier.
bool trust_development_root(std::string_view api_url) {
  const char *file = std::getenv(development_root_variable);
  if (file == nullptr || *file == '\0') return false;
  const auto parsed = client_core::url::parse_absolute(api_url);
  if (!parsed || !http::is_loopback_host(parsed->host)) return false;
  set_extra_trust_root(std::string(file));
  return true;
}

std::expected<http::Client, std::string> media_client() {
  http::ClientConfig config;
  config.timeouts = {request_timeout, connect_timeout};
  config.extra_ca_file = extra_trust_root();
  return http::Client::build(std::move(config));
}

// The sink callbacks can only stop the transfer, not return an error, so they note the reason in
// two flags that are read once stream has returned.
std::expected<std::vector<uint8_t>, std::string> download(std::string_view url, std::size_t limit) {
  const auto parsed = client_core::url::parse_absolute(url);
  // Checked before a client is built, so a refused URL causes no request.
  if (!parsed || parsed->scheme != "https" || parsed->has_credentials || parsed->host.empty())
    return fail(invalid_url_text);
  auto client = media_client();
  if (!client) return std::unexpected(std::move(client.error()));
  http::Request request;
  request.method = http::Method::get;
  request.url = std::string(url);
  request.follow_redirects = false;
  std::vector<uint8_t> body;
  bool refused_status = false;
  bool over_limit = false;
  http::BodySink sink;
  sink.start = [&](const http::Response &head) {
    // With redirects off, a 302 arrives here as the final answer and is refused just like a 404.
    if (head.status < 200 || head.status > 299) {
      refused_status = true;
      return false;
    }
    if (const auto length = declared_length(head); length && *length > limit) {
      over_limit = true;
      return false;
    }
    return true;
  };
  sink.block = [&](std::string_view block) {
    // Held up to the cap plus one byte at most: one byte more already tells.
    const std::size_t room = limit + 1 - body.size();
    // With limit 10 and 8 bytes held, a block of 5 has room for 3: the body reaches 11, passes the
    // limit and stops. A body of exactly 10 bytes is accepted.
    const std::size_t take = std::min(room, block.size());
    body.insert(body.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    if (body.size() > limit) {
      over_limit = true;
      return false;
    }
    return true;
  };
  auto answer = client->stream(request, sink);
  if (!answer) return fail(download_failed_text);
  // The flags are read before body_error, so a transfer stopped by a callback reports its own
  // reason even if the cut-off body also counts as an error.
  if (refused_status || answer->status < 200 || answer->status > 299) return fail(unavailable_text);
  if (over_limit) return fail(too_large_text);
  if (answer->body_error) return fail(unreadable_text);
  return body;
}

bool has_mp4_signature(std::span<const uint8_t> bytes) {
  return bytes.size() >= 12 && bytes[4] == 'f' && bytes[5] == 't' && bytes[6] == 'y' &&
         bytes[7] == 'p';
}

bool has_webm_signature(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x1A && bytes[1] == 0x45 && bytes[2] == 0xDF &&
         bytes[3] == 0xA3;
}

std::expected<std::vector<uint8_t>, std::string> media(client_core::service::ClientCore &core,
                                                       int64_t owner, const gif_types::Gif &gif) {
  if (!gif.valid()) return fail(invalid_gif_text);
  // The outer result is a failed lookup, which ends the call without trying the network; the inner
  // optional is empty when the library holds no bytes.
  auto stored = core.gif_media(owner, gif.key());
  if (!stored) return std::unexpected(stored.error().to_string());
  if (*stored) return std::move(**stored);
  auto bytes = download(gif.media_url, media_size_limit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!has_mp4_signature(*bytes) && !has_webm_signature(*bytes)) return fail(not_animation_text);
  return bytes;
}

// The smaller ratio fits both sides: 500 × 250 has ratios 0.5 and 1, giving 250 × 125. Small
// images grow, so 100 × 50 also becomes 250 × 125. For 2000 × 2 the height comes to 0.25, rounds
// to 0 and is raised to 1. Sizes of zero or below return early, before the division.
std::pair<int, int> thumbnail_size(int width, int height) {
  if (width <= 0 || height <= 0) return {1, 1};
  const double factor = std::min(static_cast<double>(thumbnail_box) / width,
                                 static_cast<double>(thumbnail_box) / height);
  const auto side = [&](int pixels) {
    return std::max(1, static_cast<int>(std::lround(pixels * factor)));
  };
  return {side(width), side(height)};
}

std::expected<ui::toolkit::RgbaImage, std::string> decode_preview(std::span<const uint8_t> bytes) {
  const Format format = format_of(bytes);
  if (format == Format::unknown) return fail(preview_format_text);
  int w = 0, h = 0;
  if (format == Format::webp) {
    if (WebPGetInfo(bytes.data(), bytes.size(), &w, &h) == 0) return fail(preview_undecodable_text);
  } else {
    // stb takes the length as an int, so the size must be known to fit before the cast below.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail(preview_too_large_text);
    int channels = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels) == 0)
      return fail(preview_undecodable_text);
  }
  if (w <= 0 || h <= 0) return fail(preview_undecodable_text);
  // The header's own size, before any pixel is allocated.
  if (w > decode_side_limit || h > decode_side_limit ||
      static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4 > decode_memory_limit)
    return fail(preview_too_large_text);
  auto image =
      screens::avatars::decode_image_bytes(bytes, {decode_side_limit, decode_memory_limit});
  if (!image) return fail(preview_undecodable_text);
  return std::move(*image);
}

std::expected<ui::toolkit::RgbaImage, std::string>
thumbnail_from_bytes(std::span<const uint8_t> bytes) {
  auto image = decode_preview(bytes);
  if (!image) return std::unexpected(std::move(image.error()));
  const auto [tw, th] = thumbnail_size(image->width, image->height);
  // An image already at its target size skips the trip through premultiplied alpha, which would
  // round the colours of translucent pixels.
  if (tw == image->width && th == image->height) return image;
  // Resampled premultiplied, so transparent pixels lend no colour to their neighbours.
  const std::vector<uint8_t> premultiplied = screens::avatars::rgba_to_premultiplied(image->pixels);
  std::vector<uint8_t> scaled(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th) * 4);
  if (!ui::toolkit::lanczos3_resize(premultiplied, image->width, image->height, scaled, tw, th))
    return fail(preview_undecodable_text);
  return ui::toolkit::RgbaImage{tw, th, screens::avatars::premultiplied_rgba_to_rgba(scaled)};
}

std::expected<ui::toolkit::RgbaImage, std::string>
thumbnail(client_core::service::ClientCore &core, int64_t owner, const gif_types::Gif &gif) {
  const std::string key = gif.key();
  auto stored = core.gif_preview(owner, key);
  if (!stored) return std::unexpected(stored.error().to_string());
  std::vector<uint8_t> bytes;
  // An empty stored preview counts as a miss and is downloaded, unlike in media, where a stored
  // value is returned as it is.
  if (*stored && !(*stored)->empty()) {
    bytes = std::move(**stored);
  } else {
    auto fetched = download(gif.preview_url, preview_size_limit);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    bytes = std::move(*fetched);
    // Kept only for a GIF that has a library row; a plain search result is fetched again.
    (void)core.cache_gif_preview(owner, key, bytes);
  }
  return thumbnail_from_bytes(bytes);
}

} // namespace gifs
