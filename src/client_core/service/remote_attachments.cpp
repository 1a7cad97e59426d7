/*
 * Converts between an attachment's descriptive fields and the JSON text that is encrypted for a
 * message. On the way out, attachment_payloads takes each upload through
 * encrypt_attachment_metadata, which gets its plain text from attachment_metadata_json. On the way
 * in, read_attachment_metadata checks text that is already decrypted. Failures come back as error
 * texts and no state is kept between calls.
 */
#include "client_core/service/remote_attachments.hpp"

#include <cstdint>

#include "client_core/crypto.hpp"
#include "common/json.hpp"
#include "common/json_writer.hpp"

namespace client_core::service::remote_attachments {

namespace jw = common::json_writer;

std::string attachment_metadata_json(const UploadedRemoteAttachment &attachment) {
  std::string out;
  jw::ObjectWriter object(out);
  object.boolean("spoiler", attachment.spoiler)
      .string("file_name", attachment.file_name)
      .string("mime_type", attachment.mime_type)
      .integer("size_bytes", attachment.size_bytes)
      .integer("compressed_size_bytes", attachment.compressed_size_bytes)
      .close();
  return out;
}

std::expected<EncryptedAttachmentMetadata, std::string>
read_attachment_metadata(std::string_view json) {
  const auto invalid = [] { return std::unexpected(std::string(metadata_invalid)); };
  // With exceptions turned off, malformed text gives a discarded value, which is not an object, so
  // it takes the same error path as a valid array or number.
  const auto object = nlohmann::json::parse(json, nullptr, false);
  if (!object.is_object()) return invalid();
  EncryptedAttachmentMetadata metadata;
  const auto text = [&](const char *name, std::string &out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  const auto number = [&](const char *name, int64_t &out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return false;
    // The integer test also accepts unsigned values, and converting one above INT64_MAX would
    // wrap: 9223372036854775808 would turn negative, so it is refused first.
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      return false;
    out = it->get<int64_t>();
    return true;
  };
  if (!text("file_name", metadata.file_name) || !text("mime_type", metadata.mime_type) ||
      !number("size_bytes", metadata.size_bytes) ||
      !number("compressed_size_bytes", metadata.compressed_size_bytes))
    return invalid();
  // Absence is accepted, but a present value of another type, such as null or 1, makes the whole
  // metadata invalid.
  if (const auto it = object.find("spoiler"); it != object.end()) {
    if (!it->is_boolean()) return invalid();
    metadata.spoiler = it->get<bool>();
  }
  return metadata;
}

std::expected<std::string, std::string>
encrypt_attachment_metadata(std::string_view chat_key, const UploadedRemoteAttachment &attachment) {
  std::string json;
  try {
    json = attachment_metadata_json(attachment);
  } catch (...) {
    return std::unexpected(std::string(metadata_encoding_failed));
  }
  return crypto::encrypt_text(chat_key, json);
}

std::expected<std::vector<protocol::message_records::AttachmentPayload>, std::string>
attachment_payloads(std::string_view chat_key,
                    const std::vector<UploadedRemoteAttachment> &uploads) {
  std::vector<protocol::message_records::AttachmentPayload> payloads;
  payloads.reserve(uploads.size());
  for (const UploadedRemoteAttachment &upload : uploads) {
    auto metadata = encrypt_attachment_metadata(chat_key, upload);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    // Values are matched by position, so swapping two of the neighbouring sizes would still
    // compile and send them under the wrong names.
    payloads.push_back({upload.file_name, upload.mime_type, upload.size_bytes,
                        upload.compressed_size_bytes, upload.encrypted_size_bytes,
                        upload.compression, upload.upload_status, upload.upload_progress,
                        upload.storage_key, upload.sha256, std::move(*metadata)});
  }
  return payloads;
}

} // namespace client_core::service::remote_attachments
