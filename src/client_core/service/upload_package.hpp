// An attachment file prepared for the encrypted chunk upload: compressed when that pays, digested,
// and sealed under the chat key into numbered chunk files in a workspace folder.
//
// A workspace belongs to one attachment row and outlives a failed upload: the next attempt finds
// the very chunks it sent before (the server skips only chunks it holds with the same digest), so
// an interrupted upload resumes instead of starting over. "package.json" is written last, through
// a temporary name; a workspace without it is incomplete and is prepared again. A kept package is
// used only while the source file is unchanged and its chunks open under the chat key of now.
//
// Memory stays bounded by one plaintext piece and one sealed chunk whatever the file size.
// No state and no threads; the calls block their caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/protocol/file_transfer.hpp"

namespace client_core::service::upload_package {

inline constexpr int64_t max_file_bytes = 2'147'483'648;
inline constexpr std::string_view too_large = "one file cannot be larger than 2 GB";
inline constexpr std::string_view manifest_name = "package.json";
inline constexpr std::string_view workspaces_folder = "uploads";

// Whether a file of this MIME type (and, for unspecific types, this extension) is compressed.
bool should_compress(std::string_view mime_type, const std::filesystem::path &source);

// Writes `sealed` as "{index}.chunk" in the workspace.
std::expected<protocol::file_transfer::PackageChunk, std::string>
write_prepared_chunk(const std::filesystem::path &workspace, uint64_t index,
                     std::span<const uint8_t> sealed);

// Seals `file` in pieces of 1,048,516 bytes, piece n as chunk n; an empty file is one chunk.
std::expected<std::vector<protocol::file_transfer::PackageChunk>, std::string>
encrypt_file_to_chunks(const std::filesystem::path &file, const std::filesystem::path &workspace,
                       std::string_view chat_key);

// Compresses (when `should_compress` says so and it shrinks the file), digests and seals the
// source into the empty `workspace`, then records the package there. `sha256` is the source's.
std::expected<protocol::file_transfer::UploadPackage, std::string>
prepare_upload_package(const std::filesystem::path &source, std::string_view mime_type,
                       std::string_view sha256, const std::filesystem::path &workspace,
                       std::string_view chat_key);

// The package recorded in `workspace` when it was made from a file of this size and digest, all
// its chunk files are there and its first chunk opens under `chat_key`; else none.
std::optional<protocol::file_transfer::UploadPackage>
kept_upload_package(const std::filesystem::path &workspace, int64_t original_size_bytes,
                    std::string_view sha256, std::string_view chat_key);

// The workspace of an attachment row: cache root / "uploads" / row id.
std::filesystem::path workspace_for(const std::filesystem::path &cache_root, int64_t attachment_id);

// The kept package of the row, else a fresh one (any incomplete workspace is replaced).
std::expected<protocol::file_transfer::UploadPackage, std::string>
kept_or_prepared_package(const std::filesystem::path &workspace,
                         const std::filesystem::path &source, std::string_view mime_type,
                         int64_t original_size_bytes, std::string_view sha256,
                         std::string_view chat_key);

// Removes the workspace and everything in it; failures are ignored.
void release_workspace(const std::filesystem::path &workspace);

} // namespace client_core::service::upload_package
