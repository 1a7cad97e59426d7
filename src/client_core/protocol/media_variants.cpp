/*
 * Turns streaming variants into one JSON upload and reads back the server's list of them, its
 * playlists and its segments. An upload passes through `upload_body`, whose length then sets the
 * time limit of the request; a list is read by `MediaVariantsResponse::from_json`, and the
 * downloads hand back raw bytes under a size limit. The endpoint methods build the authenticated
 * client before the path, so a client failure is reported ahead of a bad identifier. Failures
 * travel as text in `std::expected`, and nothing is kept between calls.
 */
#include "client_core/protocol/media_variants.hpp"

#include <algorithm>
#include <limits>

#include "client_core/protocol/request_helpers.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"

namespace client_core::protocol::media_variants {
namespace {

namespace sj = common::strict_json;
namespace jw = common::json_writer;
using request_helpers::FieldReader;

std::expected<MediaVariantResponse, std::string> read_variant(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader)
    return std::unexpected(std::string("invalid type: expected struct MediaVariantResponse"));
  MediaVariantResponse out;
  FieldReader fields(*reader);
  fields.required("variant", out.variant);
  fields.required("playlist_url", out.playlist_url);
  fields.optional("thumbnail_url", out.thumbnail_url);
  fields.required("encryption", out.encryption);
  fields.defaulted("media_key_ref", out.media_key_ref);
  fields.required("segment_count", out.segment_count);
  // One check after the last field is enough: the reader collects the failure, and a half-filled
  // record is dropped here instead of returned.
  if (fields.error) return std::unexpected(std::move(*fields.error));
  return out;
}

// Encodes `file_id` but appends `tail` as it stands, so a caller must pass a tail that is already
// fit for a path. File "abc" with tail "/media-variants" gives
// "/messenger/files/abc/media-variants".
std::expected<std::string, std::string> variant_path(std::string_view file_id,
                                                     std::string_view tail = {}) {
  auto segment = server_endpoint::path_segment(file_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  return "/messenger/files/" + *segment + std::string(tail);
}

// Encodes the variant label here and leaves `last` alone, so `last` must be a plain literal or
// already encoded. "abc", "720p" and "playlist" give "/messenger/files/abc/media/720p/playlist".
std::expected<std::string, std::string>
media_path(std::string_view file_id, std::string_view variant, std::string_view last) {
  auto label = server_endpoint::path_segment(variant);
  if (!label) return std::unexpected(std::move(label.error()));
  return variant_path(file_id, "/media/" + *label + "/" + std::string(last));
}

} // namespace

std::string upload_body(std::span<const UploadMediaVariantRequest> variants) {
  // Estimates the length so that large base64 texts don't make the string grow and copy itself
  // repeatedly. The 16 covers the 15 characters of the outer {"variants":[ and ]}; the 256 and 128
  // allow for keys, quotes and short values. A low estimate costs another allocation, not data.
  size_t size = 16;
  for (const UploadMediaVariantRequest &v : variants) {
    size += v.playlist_data.size() + 256;
    for (const UploadMediaSegmentRequest &s : v.segments)
      size += s.data.size() + s.name.size() + 128;
  }
  std::string out;
  out.reserve(size);
  // An empty span still gives a whole document, {"variants":[]}.
  out += "{\"variants\":[";
  for (size_t i = 0; i < variants.size(); ++i) {
    const UploadMediaVariantRequest &v = variants[i];
    if (i > 0) out += ',';
    out += "{\"variant\":";
    jw::append_string(out, v.variant);
    out += ",\"playlist_data\":";
    jw::append_string(out, v.playlist_data);
    out += ",\"playlist_sha256\":";
    jw::append_string(out, v.playlist_sha256);
    out += ",\"encryption\":";
    jw::append_string(out, v.encryption);
    out += ",\"media_key_ref\":";
    jw::append_string(out, v.media_key_ref);
    out += ",\"segments\":[";
    for (size_t k = 0; k < v.segments.size(); ++k) {
      const UploadMediaSegmentRequest &s = v.segments[k];
      if (k > 0) out += ',';
      out += "{\"name\":";
      jw::append_string(out, s.name);
      out += ",\"data\":";
      jw::append_string(out, s.data);
      out += ",\"sha256\":";
      jw::append_string(out, s.sha256);
      out += '}';
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

std::expected<MediaVariantsResponse, std::string>
MediaVariantsResponse::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto reader = sj::ObjectReader::of(*parsed);
  if (!reader)
    return std::unexpected(std::string("invalid type: expected struct MediaVariantsResponse"));
  MediaVariantsResponse out;
  FieldReader fields(*reader);
  // The list is read by hand because its items are records of their own; without a value the block
  // is skipped and the check at the end decides.
  if (const nlohmann::json *variants = fields.raw_required("variants")) {
    if (!variants->is_array()) {
      fields.fail("invalid type: " + std::string(sj::kind_name(*variants)) +
                  ", expected a sequence for `variants`");
    } else {
      // The first bad item ends the loop. Variants already pushed are lost with it, since the
      // recorded error makes the whole answer fail; a partial list is not returned. An empty array
      // is valid and gives an empty list.
      for (const nlohmann::json &item : *variants) {
        auto variant = read_variant(item);
        if (!variant) {
          fields.fail(std::move(variant.error()));
          break;
        }
        out.variants.push_back(std::move(*variant));
      }
    }
  }
  fields.defaulted("status", out.status);
  fields.optional("error", out.error);
  if (fields.error) return std::unexpected(std::move(*fields.error));
  return out;
}

std::chrono::milliseconds variant_upload_time_limit(size_t body_bytes) {
  const auto base = server_endpoint::standard_timeouts.total;
  // Half the signed range keeps the cast below in range and leaves room to add the base limit
  // without overflow.
  constexpr uint64_t max_ms = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2);
  // Whole seconds and the remainder are converted apart, because multiplying the full byte count
  // by 1000 first could overflow for a huge size. For 1,000,000 bytes at 131,072 per second: 7
  // whole seconds give 7000, the remaining 82,496 bytes give 629, so 7629 ms are added to the
  // base.
  const uint64_t body_ms =
      static_cast<uint64_t>(body_bytes) / variant_upload_floor_bytes_per_second * 1000 +
      (static_cast<uint64_t>(body_bytes) % variant_upload_floor_bytes_per_second) * 1000 /
          variant_upload_floor_bytes_per_second;
  return base + std::chrono::milliseconds(static_cast<int64_t>(std::min(body_ms, max_ms)));
}

} // namespace client_core::protocol::media_variants

// ---- the endpoint methods -------------------------------------------------------------------

namespace client_core::protocol::server_endpoint {

using namespace media_variants;
namespace detail = request_helpers::detail;

std::expected<void, std::string> ServerEndpoint::upload_media_variants(
    std::string_view token, std::string_view file_id,
    const std::vector<UploadMediaVariantRequest> &variants) const {
  // No variants counts as success before the token is looked at, and no request is sent.
  if (variants.empty()) return {};
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = variant_path(file_id, "/media-variants");
  if (!path) return std::unexpected(std::move(path.error()));
  // The body must exist before the client is sized, and its length must be read before the body is
  // moved into the send.
  std::string body = upload_body(variants);
  const http_client::Client sized =
      client->with_total_timeout(variant_upload_time_limit(body.size()));
  auto response = detail::send_over_candidates(
      *this, sized, http_client::Method::post, *path, std::move(body),
      request_helpers::Fallback::on_404_or_405, request_helpers::error_answer_limit);
  if (!response) return std::unexpected(std::move(response.error()));
  // Any 2xx is success and its body is ignored; every other status, a 3xx included, becomes an
  // error text.
  if (response->status >= 200 && response->status <= 299) return {};
  return std::unexpected(detail::failed_call_error(*response));
}

std::expected<MediaVariantsResponse, std::string>
ServerEndpoint::media_variants(std::string_view token, std::string_view file_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // The same path as the upload, told apart by the HTTP method.
  auto path = variant_path(file_id, "/media-variants");
  if (!path) return std::unexpected(std::move(path.error()));
  return get_json_with_fallback<MediaVariantsResponse>(*client, *path);
}

std::expected<std::vector<uint8_t>, std::string>
ServerEndpoint::download_media_playlist(std::string_view token, std::string_view file_id,
                                        std::string_view variant) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = media_path(file_id, variant, "playlist");
  if (!path) return std::unexpected(std::move(path.error()));
  return get_bytes_with_fallback(*client, *path, playlist_limit);
}

std::expected<std::vector<uint8_t>, std::string>
ServerEndpoint::download_media_segment(std::string_view token, std::string_view file_id,
                                       std::string_view variant,
                                       std::string_view segment_name) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // Encoded here because `media_path` appends its last part unchanged; a raw "/" in the name would
  // otherwise add a path level. With several bad identifiers, the error for the name comes first,
  // then the label's, then the file's.
  auto name = path_segment(segment_name);
  if (!name) return std::unexpected(std::move(name.error()));
  auto path = media_path(file_id, variant, *name);
  if (!path) return std::unexpected(std::move(path.error()));
  return get_bytes_with_fallback(*client, *path, segment_limit);
}

} // namespace client_core::protocol::server_endpoint
