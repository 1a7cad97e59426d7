// Chunked upload and download of encrypted files.
//
// A file travels as encrypted media chunks (1 MiB on the wire, the last one shorter) under a
// storage key the server hands out. Upload: `init_file_upload` opens an upload, `upload_status`
// tells what the server holds, `upload_file_chunk` stores one chunk (base64 inside JSON), and
// `complete_file_upload` closes it. Download: `file_manifest`, then `download_file_chunk` per
// index, or `download_file_range` for raw bytes of one chunk. The endpoint methods are members of
// `ServerEndpoint` (declared in server_endpoint.hpp, defined in file_transfer.cpp); the records,
// the checks the callers apply to answers and the two conversations built on them are here.
//
// Invariants the code keeps:
// - A resumed upload skips a chunk only when the server holds it with the local chunk's size and
//   digest, so a package sealed again (other salts, nonces or file key) is never completed as a
//   mix of two packages.
// - A byte-range answer counts only when it is exactly the range asked (206 with a matching
//   Content-Range, or a 200 of exactly that length); reading stops past the asked length, and
//   any other answer sends the caller to the chunk route, except an empty one, which is tried
//   again.
// - Progress is computed in 64 bits.
// No state and no threads of its own; every call blocks its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_core/protocol/server_endpoint.hpp"

namespace client_core::protocol::file_transfer {

using namespace std::chrono_literals;

inline constexpr int32_t chunk_wire_size = 1'048'576;
inline constexpr int64_t chunk_plaintext_size = 1'048'516;
static_assert(chunk_wire_size - chunk_plaintext_size == 60);

// The largest chunk a manifest may describe (before its 64 bytes of seal), and the most a chunk
// answer can then be: one such chunk in base64 and a few small keys.
inline constexpr int32_t max_chunk_size = 2'097'152;
inline constexpr size_t chunk_answer_limit = (max_chunk_size + 64 + 2) / 3 * 4 + 64 * 1024;

inline constexpr std::string_view encryption_scheme = "secretstream-xchacha20poly1305:v1";
inline constexpr std::string_view legacy_encryption_scheme = "xchacha20poly1305-chunks:v1";

// ---- wire records ---------------------------------------------------------------------------

// Body of `init_file_upload`; "encryption" is always `encryption_scheme`.
struct InitFileUploadRequest {
  std::string file_name;
  std::string mime_type;
  int64_t original_size_bytes = 0;
  int64_t compressed_size_bytes = 0;
  int64_t encrypted_size_bytes = 0;
  int32_t chunk_size = chunk_wire_size;
  int32_t chunk_count = 0;
  std::string compression;
  std::optional<std::string> sha256;
  std::optional<std::string> compressed_sha256;

  std::string to_json() const;
};

struct InitFileUploadResponse {
  std::string storage_key;
  static std::expected<InitFileUploadResponse, std::string> from_json(std::string_view text);
};

struct UploadedChunkStatus {
  int32_t index = 0;
  int64_t size_bytes = 0;
  std::string sha256;
};

struct UploadStatusResponse {
  std::string storage_key;
  int64_t original_size_bytes = 0;
  int64_t compressed_size_bytes = 0;
  int32_t chunk_size = 0;
  int32_t chunk_count = 0;
  std::string compression;
  int64_t encrypted_size_bytes = 0;
  std::optional<std::string> sha256;
  std::optional<std::string> compressed_sha256;
  int64_t uploaded_bytes = 0;
  std::vector<UploadedChunkStatus> uploaded_chunks;
  std::vector<int32_t> missing_chunks;
  bool completed = false;

  static std::expected<UploadStatusResponse, std::string> from_json(std::string_view text);
};

// Body of `upload_file_chunk`.
struct UploadChunkPayload {
  std::string_view data; // the whole chunk in standard base64
  std::string_view sha256;
  std::string to_json() const;
};

struct FileManifestResponse {
  std::string storage_key;
  std::string file_name;
  std::string mime_type;
  int64_t original_size_bytes = 0;
  int64_t compressed_size_bytes = 0;
  int64_t encrypted_size_bytes = 0;
  int32_t chunk_size = 0;
  int32_t chunk_count = 0;
  std::string compression;
  std::string encryption;
  std::optional<std::string> sha256;
  std::optional<std::string> compressed_sha256;

  static std::expected<FileManifestResponse, std::string> from_json(std::string_view text);
};

struct FileChunkResponse {
  int32_t index = 0;
  std::string data;
  std::string sha256;

  static std::expected<FileChunkResponse, std::string> from_json(std::string_view text);
};

// ---- helpers the callers apply --------------------------------------------------------------

// Lower-case hex SHA-256; empty in the unlikely case that it cannot be computed.
std::string sha256_hex(std::span<const uint8_t> bytes);
// Equal ignoring ASCII case.
bool same_digest(std::string_view a, std::string_view b);

// What the client prepared for one upload: the sealed chunk files and their digests. It is kept
// until the upload completes, so that a resumed upload finds the very chunks it sent before.
struct PackageChunk {
  std::filesystem::path path;
  int64_t size_bytes = 0;
  std::string sha256;
};

struct UploadPackage {
  int64_t original_size_bytes = 0;
  std::string sha256; // of the original file
  std::string compression = "none";
  int64_t compressed_size_bytes = 0;
  std::string compressed_sha256; // of the bytes that were sealed
  std::vector<PackageChunk> chunks;

  int64_t encrypted_size_bytes() const;
};

// Whether a stored storage key may be resumed: the server describes this very package.
bool status_matches_package(const UploadStatusResponse &status, const UploadPackage &package);

// Index → held chunk; negative indices dropped, a later entry replacing an earlier one.
std::map<int32_t, UploadedChunkStatus>
held_chunks(const std::vector<UploadedChunkStatus> &uploaded);

// The server holds this chunk as sealed here: same size and same digest.
bool server_holds(const std::map<int32_t, UploadedChunkStatus> &held, int32_t index,
                  const PackageChunk &chunk);

// min(index + 1, count) × 100 / count, in 64 bits; 0 for an empty count.
int32_t upload_progress(int64_t index, int64_t chunk_count);

// The limits a manifest must keep before anything is downloaded; else "attachment manifest
// contains unsafe limits or unsupported formats".
std::expected<void, std::string> check_manifest(const FileManifestResponse &manifest,
                                                std::string_view requested_key);

// The chunk's bytes once its base64 and digest check out.
std::expected<std::vector<uint8_t>, std::string>
checked_chunk_bytes(const FileChunkResponse &chunk);

// The inclusive byte range of chunk `index` in the stored file, or "media chunk range is invalid".
std::expected<std::pair<uint64_t, uint64_t>, std::string>
media_chunk_range(const FileManifestResponse &manifest, uint64_t index);

// ---- the two conversations ------------------------------------------------------------------

// Called with the storage key and the progress (0 … 100) as the upload moves on.
using UploadProgress = std::function<void(std::string_view storage_key, int32_t progress)>;

struct UploadRequest {
  std::string file_name;
  std::string mime_type;
  // The key of an earlier attempt; resumed when it begins with "file-" and still matches.
  std::optional<std::string> stored_key;
};

// Uploads the package (resuming where a matching upload left off) and completes it; the result
// is the storage key. The first error ends the upload with its text.
std::expected<std::string, std::string>
upload_package(const server_endpoint::ServerEndpoint &endpoint, std::string_view token,
               const UploadRequest &request, const UploadPackage &package,
               const UploadProgress &progress = {});

// One stored chunk of a checked manifest by its byte range, falling back to the chunk route when
// the server has no (usable) range route. Up to three range attempts, `retry_wait` after each
// failed one, waited by `sleep` (the thread's own sleep when empty).
using Sleep = std::function<void(std::chrono::milliseconds)>;
std::expected<std::vector<uint8_t>, std::string>
fetch_media_chunk(const server_endpoint::ServerEndpoint &endpoint, std::string_view token,
                  const FileManifestResponse &manifest, uint64_t index,
                  std::chrono::milliseconds retry_wait = 120ms, const Sleep &sleep = {});

} // namespace client_core::protocol::file_transfer
