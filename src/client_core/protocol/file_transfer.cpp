#include "client_core/protocol/file_transfer.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "client_core/protocol/request_helpers.hpp"
#include "common/encoding.hpp"
#include "common/json_writer.hpp"
#include "common/sha256.hpp"
#include "common/strict_json.hpp"

namespace client_core::protocol::file_transfer {
namespace {

namespace sj = common::strict_json;
namespace jw = common::json_writer;
using request_helpers::FieldReader;
using server_endpoint::ServerEndpoint;

std::expected<sj::ObjectReader, std::string> object_of(const nlohmann::json &value,
                                                       std::string_view record) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected("invalid type: expected struct " + std::string(record));
  return reader;
}

std::expected<UploadedChunkStatus, std::string> read_uploaded_chunk(const nlohmann::json &value) {
  auto reader = object_of(value, "UploadedChunkStatus");
  if (!reader) return std::unexpected(std::move(reader.error()));
  UploadedChunkStatus out;
  FieldReader fields(*reader);
  fields.required("index", out.index);
  fields.required("size_bytes", out.size_bytes);
  fields.required("sha256", out.sha256);
  if (fields.error) return std::unexpected(std::move(*fields.error));
  return out;
}

template <class T, class Read>
std::expected<std::vector<T>, std::string> read_array(const nlohmann::json &value,
                                                      std::string_view key, Read read) {
  if (!value.is_array())
    return std::unexpected("invalid type: " + std::string(sj::kind_name(value)) +
                           ", expected a sequence for `" + std::string(key) + "`");
  std::vector<T> out;
  out.reserve(value.size());
  for (const nlohmann::json &item : value) {
    auto element = read(item);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> read_file(const std::filesystem::path &path) {
  const auto failed = [](const std::error_code &error) {
    return std::unexpected("could not read prepared upload chunk: " + error.message());
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return failed(std::error_code(errno, std::generic_category()));
  // Chunk files are about 1 MiB: read in one block of the size they have, not byte by byte.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return failed(error);
  if (size > static_cast<uintmax_t>(max_chunk_size) + 64)
    return failed(std::make_error_code(std::errc::file_too_large));
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return failed(std::error_code(errno, std::generic_category()));
  return bytes;
}

std::expected<std::string, std::string> file_path(std::string_view storage_key,
                                                  std::string_view tail) {
  auto segment = server_endpoint::path_segment(storage_key);
  if (!segment) return std::unexpected(std::move(segment.error()));
  return "/messenger/files/" + *segment + std::string(tail);
}

bool is_route_missing(std::string_view error) {
  return server_endpoint::route_may_need_delete_fallback(error);
}

constexpr std::string_view range_mismatch =
    "server route was not found for byte ranges: the answer is not the range asked";

} // namespace

// ---- records --------------------------------------------------------------------------------

std::string InitFileUploadRequest::to_json() const {
  std::string out;
  jw::ObjectWriter(out)
      .string("file_name", file_name)
      .string("mime_type", mime_type)
      .integer("original_size_bytes", original_size_bytes)
      .integer("compressed_size_bytes", compressed_size_bytes)
      .integer("encrypted_size_bytes", encrypted_size_bytes)
      .integer("chunk_size", chunk_size)
      .integer("chunk_count", chunk_count)
      .string("compression", compression)
      .string("encryption", encryption_scheme)
      .nullable_string("sha256", sha256)
      .nullable_string("compressed_sha256", compressed_sha256)
      .close();
  return out;
}

std::expected<InitFileUploadResponse, std::string>
InitFileUploadResponse::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto reader = object_of(*parsed, "InitFileUploadResponse");
  if (!reader) return std::unexpected(std::move(reader.error()));
  InitFileUploadResponse out;
  FieldReader fields(*reader);
  fields.required("storage_key", out.storage_key);
  if (fields.error) return std::unexpected(std::move(*fields.error));
  return out;
}

std::expected<UploadStatusResponse, std::string>
UploadStatusResponse::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto reader = object_of(*parsed, "UploadStatusResponse");
  if (!reader) return std::unexpected(std::move(reader.error()));
  UploadStatusResponse out;
  FieldReader fields(*reader);
  fields.required("storage_key", out.storage_key);
  fields.required("original_size_bytes", out.original_size_bytes);
  fields.required("compressed_size_bytes", out.compressed_size_bytes);
  fields.required("chunk_size", out.chunk_size);
  fields.required("chunk_count", out.chunk_count);
  fields.required("compression", out.compression);
  fields.required("encrypted_size_bytes", out.encrypted_size_bytes);
  fields.optional("sha256", out.sha256);
  fields.optional("compressed_sha256", out.compressed_sha256);
  fields.required("uploaded_bytes", out.uploaded_bytes);
  if (const nlohmann::json *uploaded = fields.raw_required("uploaded_chunks")) {
    auto chunks =
        read_array<UploadedChunkStatus>(*uploaded, "uploaded_chunks", read_uploaded_chunk);
    if (chunks)
      out.uploaded_chunks = std::move(*chunks);
    else
      fields.fail(std::move(chunks.error()));
  }
  if (const nlohmann::json *missing = fields.raw_required("missing_chunks")) {
    auto indices = read_array<int32_t>(*missing, "missing_chunks", [](const nlohmann::json &item) {
      return sj::as<int32_t>(item, "missing_chunks");
    });
    if (indices)
      out.missing_chunks = std::move(*indices);
    else
      fields.fail(std::move(indices.error()));
  }
  fields.required("completed", out.completed);
  if (fields.error) return std::unexpected(std::move(*fields.error));
  return out;
}

std::string UploadChunkPayload::to_json() const {
  std::string out;
  out.reserve(data.size() + sha256.size() + 24);
  out += "{\"data\":";
  jw::append_string(out, data);
  out += ",\"sha256\":";
  jw::append_string(out, sha256);
  out += '}';
  return out;
}

std::expected<FileManifestResponse, std::string>
FileManifestResponse::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto reader = object_of(*parsed, "FileManifestResponse");
  if (!reader) return std::unexpected(std::move(reader.error()));
  FileManifestResponse out;
  FieldReader fields(*reader);
  fields.required("storage_key", out.storage_key);
  fields.required("file_name", out.file_name);
  fields.required("mime_type", out.mime_type);
  fields.required("original_size_bytes", out.original_size_bytes);
  fields.required("compressed_size_bytes", out.compressed_size_bytes);
  fields.required("encrypted_size_bytes", out.encrypted_size_bytes);
  fields.required("chunk_size", out.chunk_size);
  fields.required("chunk_count", out.chunk_count);
  fields.required("compression", out.compression);
  fields.required("encryption", out.encryption);
  fields.optional("sha256", out.sha256);
  fields.optional("compressed_sha256", out.compressed_sha256);
  if (fields.error) return std::unexpected(std::move(*fields.error));
  return out;
}

std::expected<FileChunkResponse, std::string> FileChunkResponse::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto reader = object_of(*parsed, "FileChunkResponse");
  if (!reader) return std::unexpected(std::move(reader.error()));
  FileChunkResponse out;
  FieldReader fields(*reader);
  fields.required("index", out.index);
  fields.required("data", out.data);
  fields.required("sha256", out.sha256);
  if (fields.error) return std::unexpected(std::move(*fields.error));
  return out;
}

// ---- helpers --------------------------------------------------------------------------------

std::string sha256_hex(std::span<const uint8_t> bytes) {
  const auto digest = common::sha256::of_large(bytes);
  return digest ? common::encoding::hex(*digest) : std::string();
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int64_t UploadPackage::encrypted_size_bytes() const {
  int64_t total = 0;
  for (const PackageChunk &chunk : chunks)
    total += chunk.size_bytes;
  return total;
}

bool status_matches_package(const UploadStatusResponse &status, const UploadPackage &package) {
  return status.original_size_bytes == package.original_size_bytes &&
         status.compressed_size_bytes == package.compressed_size_bytes &&
         status.encrypted_size_bytes == package.encrypted_size_bytes() &&
         static_cast<size_t>(status.chunk_count) == package.chunks.size() &&
         status.chunk_size == chunk_wire_size && status.compression == package.compression &&
         status.sha256 && status.compressed_sha256 && same_digest(*status.sha256, package.sha256) &&
         same_digest(*status.compressed_sha256, package.compressed_sha256);
}

std::map<int32_t, UploadedChunkStatus>
held_chunks(const std::vector<UploadedChunkStatus> &uploaded) {
  std::map<int32_t, UploadedChunkStatus> held;
  for (const UploadedChunkStatus &chunk : uploaded)
    if (chunk.index >= 0) held[chunk.index] = chunk;
  return held;
}

bool server_holds(const std::map<int32_t, UploadedChunkStatus> &held, int32_t index,
                  const PackageChunk &chunk) {
  const auto found = held.find(index);
  return found != held.end() && found->second.size_bytes == chunk.size_bytes &&
         same_digest(found->second.sha256, chunk.sha256);
}

int32_t upload_progress(int64_t index, int64_t chunk_count) {
  if (chunk_count <= 0) return 0;
  const int64_t done = std::clamp<int64_t>(index + 1, 0, chunk_count);
  return static_cast<int32_t>(done * 100 / chunk_count);
}

std::expected<void, std::string> check_manifest(const FileManifestResponse &m,
                                                std::string_view requested_key) {
  constexpr int64_t max_size = 2'147'483'648;
  constexpr int64_t max_chunks = 20'000;
  constexpr int64_t max_encrypted = max_size + 64 * max_chunks;
  const int64_t chunks = m.chunk_count;
  const bool ok = m.original_size_bytes >= 0 && m.original_size_bytes <= max_size &&
                  m.compressed_size_bytes >= 0 && m.compressed_size_bytes <= max_size &&
                  m.encrypted_size_bytes >= m.compressed_size_bytes &&
                  m.encrypted_size_bytes <= max_encrypted && chunks >= 1 && chunks <= max_chunks &&
                  m.encrypted_size_bytes <= m.compressed_size_bytes + 64 * chunks &&
                  m.chunk_size >= 1 && m.chunk_size <= max_chunk_size &&
                  m.encrypted_size_bytes <= chunks * (static_cast<int64_t>(m.chunk_size) + 64) &&
                  (m.compression == "none" || m.compression == "zstd") &&
                  server_endpoint::trim(m.storage_key) == requested_key &&
                  (m.encryption == encryption_scheme || m.encryption == legacy_encryption_scheme);
  if (!ok)
    return std::unexpected(
        std::string("attachment manifest contains unsafe limits or unsupported formats"));
  return {};
}

std::expected<std::vector<uint8_t>, std::string>
checked_chunk_bytes(const FileChunkResponse &chunk) {
  const std::string_view text = server_endpoint::trim(chunk.data);
  std::vector<uint8_t> bytes(common::encoding::base64_capacity(text.size()));
  const auto length = common::encoding::decode_public_base64_into(text, bytes);
  if (!length) return std::unexpected(std::string("downloaded chunk is not valid base64"));
  bytes.resize(*length);
  if (!same_digest(server_endpoint::trim(chunk.sha256), sha256_hex(bytes)))
    return std::unexpected(std::string("downloaded chunk hash mismatch"));
  return bytes;
}

std::expected<std::pair<uint64_t, uint64_t>, std::string>
media_chunk_range(const FileManifestResponse &manifest, uint64_t index) {
  const std::string invalid = "media chunk range is invalid";
  if (manifest.chunk_size <= 0 || manifest.encrypted_size_bytes <= 0)
    return std::unexpected(invalid);
  const auto size = static_cast<uint64_t>(manifest.chunk_size);
  const auto total = static_cast<uint64_t>(manifest.encrypted_size_bytes);
  if (index > std::numeric_limits<uint64_t>::max() / size) return std::unexpected(invalid);
  const uint64_t start = index * size;
  if (start >= total) return std::unexpected(invalid);
  return std::pair{start, std::min(total - 1, start + size - 1)};
}

// ---- the conversations ----------------------------------------------------------------------

std::expected<std::string, std::string>
upload_package(const ServerEndpoint &endpoint, std::string_view token, const UploadRequest &request,
               const UploadPackage &package, const UploadProgress &progress) {
  const auto chunk_count = static_cast<int64_t>(package.chunks.size());
  if (chunk_count < 1 || chunk_count > std::numeric_limits<int32_t>::max())
    return std::unexpected(std::string("upload package has no chunks"));

  std::optional<std::string> key;
  std::optional<UploadStatusResponse> status;
  if (request.stored_key && request.stored_key->starts_with("file-")) {
    auto held = endpoint.upload_status(token, *request.stored_key);
    if (held && status_matches_package(*held, package)) {
      key = request.stored_key;
      status = std::move(*held);
    }
  }
  if (!key) {
    auto opened = endpoint.init_file_upload(
        token, request.file_name, request.mime_type, package.original_size_bytes,
        package.compressed_size_bytes, package.encrypted_size_bytes(), chunk_wire_size,
        static_cast<int32_t>(chunk_count), package.compression, package.sha256,
        package.compressed_sha256);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto fresh = endpoint.upload_status(token, opened->storage_key);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    key = std::move(opened->storage_key);
    status = std::move(*fresh);
  }
  if (progress) progress(*key, 0);

  const auto held = held_chunks(status->uploaded_chunks);
  for (int64_t i = 0; i < chunk_count; ++i) {
    const PackageChunk &chunk = package.chunks[static_cast<size_t>(i)];
    const auto index = static_cast<int32_t>(i);
    if (server_holds(held, index, chunk)) continue;
    auto bytes = read_file(chunk.path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The file on disk must still be the chunk the package describes.
    if (static_cast<int64_t>(bytes->size()) != chunk.size_bytes ||
        !same_digest(sha256_hex(*bytes), chunk.sha256))
      return std::unexpected(std::string("upload chunk changed since it was prepared"));
    const std::string data = common::encoding::base64(*bytes);
    bytes->clear();
    auto sent =
        endpoint.upload_file_chunk(token, *key, static_cast<uint64_t>(i), data, chunk.sha256);
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (progress) progress(*key, upload_progress(i, chunk_count));
  }
  auto completed = endpoint.complete_file_upload(token, *key);
  if (!completed) return std::unexpected(std::move(completed.error()));
  if (progress) progress(*key, 100);
  return *key;
}

std::expected<std::vector<uint8_t>, std::string>
fetch_media_chunk(const ServerEndpoint &endpoint, std::string_view token,
                  const FileManifestResponse &manifest, uint64_t index,
                  std::chrono::milliseconds retry_wait, const Sleep &sleep) {
  auto range = media_chunk_range(manifest, index);
  if (!range) return std::unexpected(std::move(range.error()));
  std::string last_error;
  bool use_chunk_route = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto bytes = endpoint.download_file_range(token, manifest.storage_key, *range);
    if (bytes && !bytes->empty()) return bytes;
    last_error = bytes ? std::string("downloaded chunk is empty") : std::move(bytes.error());
    if (is_route_missing(last_error)) {
      use_chunk_route = true;
      break;
    }
    if (sleep)
      sleep(retry_wait);
    else
      std::this_thread::sleep_for(retry_wait);
  }
  if (!use_chunk_route) {
    // A server that failed without saying why still gets a failure that reads as one.
    if (last_error.empty()) last_error = "media chunk download failed";
    return std::unexpected(std::move(last_error));
  }
  auto chunk = endpoint.download_file_chunk(token, manifest.storage_key, index);
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  return checked_chunk_bytes(*chunk);
}

} // namespace client_core::protocol::file_transfer

// ---- the endpoint methods -------------------------------------------------------------------

namespace client_core::protocol::server_endpoint {

using namespace file_transfer;
using request_helpers::Fallback;
namespace detail = request_helpers::detail;

std::expected<InitFileUploadResponse, std::string> ServerEndpoint::init_file_upload(
    std::string_view token, std::string_view file_name, std::string_view mime_type,
    int64_t original_size_bytes, int64_t compressed_size_bytes, int64_t encrypted_size_bytes,
    int32_t chunk_size, int32_t chunk_count, std::string_view compression,
    const std::optional<std::string> &sha256,
    const std::optional<std::string> &compressed_sha256) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  const InitFileUploadRequest body{std::string(file_name),
                                   std::string(mime_type),
                                   original_size_bytes,
                                   compressed_size_bytes,
                                   encrypted_size_bytes,
                                   chunk_size,
                                   chunk_count,
                                   std::string(compression),
                                   sha256,
                                   compressed_sha256};
  return detail::json_loop<InitFileUploadResponse>(*this, *client, http_client::Method::post,
                                                   "/messenger/files/uploads", body.to_json());
}

std::expected<UploadStatusResponse, std::string>
ServerEndpoint::upload_status(std::string_view token, std::string_view storage_key) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = file_path(storage_key, "/upload-status");
  if (!path) return std::unexpected(std::move(path.error()));
  return get_json_with_fallback<UploadStatusResponse>(*client, *path);
}

std::expected<void, std::string> ServerEndpoint::upload_file_chunk(std::string_view token,
                                                                   std::string_view storage_key,
                                                                   uint64_t index,
                                                                   std::string_view data,
                                                                   std::string_view sha256) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = file_path(storage_key, "/chunks/" + std::to_string(index));
  if (!path) return std::unexpected(std::move(path.error()));
  return post_empty_with_fallback(*client, *path, UploadChunkPayload{data, sha256});
}

std::expected<void, std::string>
ServerEndpoint::complete_file_upload(std::string_view token, std::string_view storage_key) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = file_path(storage_key, "/complete");
  if (!path) return std::unexpected(std::move(path.error()));
  return post_empty_with_fallback(*client, *path, request_helpers::EmptyPayload{});
}

std::expected<FileManifestResponse, std::string>
ServerEndpoint::file_manifest(std::string_view token, std::string_view storage_key) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = file_path(storage_key, "/manifest");
  if (!path) return std::unexpected(std::move(path.error()));
  return get_json_with_fallback<FileManifestResponse>(*client, *path);
}

std::expected<FileChunkResponse, std::string>
ServerEndpoint::download_file_chunk(std::string_view token, std::string_view storage_key,
                                    uint64_t index) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = file_path(storage_key, "/chunks/" + std::to_string(index));
  if (!path) return std::unexpected(std::move(path.error()));
  return detail::json_loop<FileChunkResponse>(*this, *client, http_client::Method::get, *path,
                                              std::nullopt, chunk_answer_limit);
}

std::expected<std::vector<uint8_t>, std::string>
ServerEndpoint::download_file_range(std::string_view token, std::string_view storage_key,
                                    std::pair<uint64_t, uint64_t> range) const {
  const auto [start, end] = range;
  if (end < start) return std::vector<uint8_t>{};
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = file_path(storage_key, "/content");
  if (!path) return std::unexpected(std::move(path.error()));

  const uint64_t span = end - start;
  const size_t wanted = span >= std::numeric_limits<size_t>::max()
                            ? std::numeric_limits<size_t>::max()
                            : static_cast<size_t>(span + 1);
  const std::string asked = std::to_string(start) + "-" + std::to_string(end);
  // At least room for an error text: a 404 must still read as the server's own error.
  auto response = detail::send_over_candidates(
      *this, *client, http_client::Method::get, *path, std::nullopt, Fallback::on_404_or_405,
      std::max(wanted, request_helpers::error_answer_limit), {{"Range", "bytes=" + asked}});
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status != 200 && response->status != 206)
    return std::unexpected(detail::failed_call_error(*response));
  // No bytes at all is the server failing to send this chunk, not another range: tried again.
  if (!response->body_error && !response->body_over_limit && response->body.empty())
    return std::vector<uint8_t>{};
  // A server that ignores the range (or answers another one) is no range route for us.
  if (response->body_over_limit || (!response->body_error && response->body.size() != wanted))
    return std::unexpected(std::string(range_mismatch));
  if (response->body_error)
    return std::unexpected("invalid server response: " +
                           detail::body_error_text(*response->body_error));
  if (response->status == 206) {
    const auto content_range = response->header("content-range");
    const std::string expected = "bytes " + asked + "/";
    if (!content_range || !content_range->starts_with(expected))
      return std::unexpected(std::string(range_mismatch));
  }
  return std::vector<uint8_t>(response->body.begin(), response->body.end());
}

} // namespace client_core::protocol::server_endpoint
