// What an uploaded attachment becomes in a posted message: the entry of the message's
// "attachments" list, whose descriptive metadata travels encrypted under the chat key.
//
// The sending code uploads a message's files first (one `UploadedRemoteAttachment` each, in the
// message's order), then builds the list with `attachment_payloads`: the first file whose
// metadata cannot be encrypted fails the whole list, so no request is made with part of it.
// Pure functions over their arguments; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/protocol/message_records.hpp"

namespace client_core::service::remote_attachments {

inline constexpr std::string_view metadata_encoding_failed = "could not encode attachment metadata";

// The result of uploading one attachment.
struct UploadedRemoteAttachment {
  std::string file_name;
  std::string mime_type;
  std::string compression;   // "zstd" or "none"
  std::string upload_status; // "complete" once the upload has finished
  std::string storage_key;
  std::optional<std::string> sha256;
  int64_t size_bytes = 0;            // before compression
  int64_t compressed_size_bytes = 0; // of the chunked file
  int64_t encrypted_size_bytes = 0;  // sum of the chunk lengths
  int32_t upload_progress = 0;       // 100 once the upload has finished
  bool spoiler = false;

  bool operator==(const UploadedRemoteAttachment &) const = default;
};

// The descriptive metadata as the sender wrote it.
struct EncryptedAttachmentMetadata {
  std::string file_name;
  std::string mime_type;
  int64_t size_bytes = 0;
  int64_t compressed_size_bytes = 0;
  bool spoiler = false;

  bool operator==(const EncryptedAttachmentMetadata &) const = default;
};

inline constexpr std::string_view metadata_invalid = "attachment metadata is invalid";

// The decrypted metadata object: "file_name", "mime_type", "size_bytes" and
// "compressed_size_bytes" are required, a missing "spoiler" is false, unknown keys are ignored.
std::expected<EncryptedAttachmentMetadata, std::string>
read_attachment_metadata(std::string_view json);

// The metadata object, compact: {"spoiler","file_name","mime_type","size_bytes",
// "compressed_size_bytes"} in this order.
std::string attachment_metadata_json(const UploadedRemoteAttachment &attachment);

// That object encrypted under the chat key as a versioned encrypted text.
std::expected<std::string, std::string>
encrypt_attachment_metadata(std::string_view chat_key, const UploadedRemoteAttachment &attachment);

// One entry per upload, in order; the spoiler flag travels only inside the metadata.
std::expected<std::vector<protocol::message_records::AttachmentPayload>, std::string>
attachment_payloads(std::string_view chat_key,
                    const std::vector<UploadedRemoteAttachment> &uploads);

} // namespace client_core::service::remote_attachments
