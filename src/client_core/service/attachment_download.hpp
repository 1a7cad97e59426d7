// The whole-attachment download: a stored file fetched chunk by chunk, each chunk checked and
// opened with the file key, the stream checked, decompressed and placed at its target.
//
// Invariants the code keeps:
// - The manifest passes `file_transfer::check_manifest` before any chunk is asked for, and the
//   sizes and digest the sender's own (encrypted) attachment record states are compared with it,
//   so a server cannot shorten or swap the file behind a manifest of its choosing.
// - The plain bytes never pass the manifest's size while they are written.
// - The file is built under temporary names beside the target and renamed onto it only once its
//   size and every known digest check out; on any failure the temporaries are removed and an
//   existing target is left as it was.
// - Every file operation goes through the target folder's descriptor without following links.
// One sealed chunk is held in memory at a time. No state and no threads; the call blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/protocol/file_transfer.hpp"
#include "client_core/protocol/server_endpoint.hpp"

namespace client_core::service::attachment_download {

inline constexpr std::string_view part_extension = ".encoded-download-part";
inline constexpr std::string_view decompress_extension = ".download-part";

// What the sender's encrypted attachment record says of the file, where it says it.
struct SenderRecord {
  std::optional<int64_t> size_bytes;            // of the original file
  std::optional<int64_t> compressed_size_bytes; // of the bytes that were sealed
  std::optional<std::string> sha256;            // hex, of the original file
};

// The manifest describes the file of the sender's record: sizes equal where the record states
// them; else "attachment manifest does not match the sender's record".
std::expected<void, std::string>
check_sender_record(const protocol::file_transfer::FileManifestResponse &manifest,
                    const SenderRecord &sender);

// Downloads the attachment stored under `storage_key`, opens every chunk n with `file_key` (key
// text) as chunk number n, and places the restored file at `target` (replacing what was there).
std::expected<void, std::string>
download_attachment(const protocol::server_endpoint::ServerEndpoint &endpoint,
                    std::string_view token, std::string_view storage_key, std::string_view file_key,
                    const std::filesystem::path &target, const SenderRecord &sender = {});

// The file's manifest once it passed `file_transfer::check_manifest` for `storage_key`.
std::expected<protocol::file_transfer::FileManifestResponse, std::string>
checked_manifest(const protocol::server_endpoint::ServerEndpoint &endpoint, std::string_view token,
                 std::string_view storage_key);

// The same download for a manifest `checked_manifest` gave.
std::expected<void, std::string>
download_attachment(const protocol::server_endpoint::ServerEndpoint &endpoint,
                    std::string_view token, std::string_view file_key,
                    const protocol::file_transfer::FileManifestResponse &manifest,
                    const std::filesystem::path &target, const SenderRecord &sender = {});

} // namespace client_core::service::attachment_download
