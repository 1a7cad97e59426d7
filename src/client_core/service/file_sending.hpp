// The one road of every message that carries files (photos, videos, documents, voice and video
// notes, animations), run whole on the caller's background thread:
//   1. each file is checked (metadata only) and copied into the attachment cache;
//   2. the message row ("sent_local") and one attachment row per file (upload "pending") are
//      written in one transaction, so a reload shows the message while its files upload;
//   3. the files are uploaded encrypted in chunks, resuming what an earlier attempt sent;
//   4. their metadata is encrypted under the chat key and the message is sent through
//      `ClientCore::try_send_remote_message`;
//   5. the stored row is read back and returned.
// Every failure after step 2 marks the row "failed", so it never looks in flight for ever, and
// `ClientCore::resend_file_message` takes it again from step 3 (same client message id, the
// upload resumed where it stopped). Refusals (chat, permission, discussion rules, files) come
// before any row is written; cached copies of files checked so far stay in the cache for later
// sends.
//
// A file and its spoiler flag travel together as one `LocalFile`: there is no pair of lists that
// could differ in length. Streaming variants of videos come from an encoder that the media layer
// installs; without one, videos are sent without them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "client_core/models.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/hls_variants.hpp"

namespace client_core::service::file_sending {

inline constexpr std::string_view no_files = "choose at least one file";
inline constexpr std::string_view not_regular = "choose a regular file";
inline constexpr std::string_view bad_file_name = "file name is not valid UTF-8";
inline constexpr std::string_view nothing_to_resend =
    "only a failed file message can be sent again";

// One checked file, kept between the checks and the insertion of its row.
struct PendingLocalAttachment {
  std::string file_name;
  std::string mime_type;
  std::filesystem::path local_path; // the copy in the attachment cache
  uint64_t size_bytes = 0;
  bool spoiler = false;
};

// What the checks learn of a file the user picked, reading only its metadata.
struct CheckedFile {
  std::string file_name;
  uint64_t size_bytes = 0;
};

// A picked file that exists, is a regular file (links followed), at most 2 GiB, and has a UTF-8
// name; else the refusal's text.
// Non-empty UTF-8 without a folder separator or NUL.
bool valid_file_name(std::string_view name);
std::expected<CheckedFile, std::string> check_local_file(const std::filesystem::path &path);

// The preview body of a message without caption: "[Photo] name", "[Photos] 3 images", ….
std::string attachment_message_body(std::span<const PendingLocalAttachment> attachments);

// Makes the streaming variant of a video for the chosen quality inside `workspace`.
using VideoVariantEncoder = std::function<std::expected<hls_variants::EncodedVariant, std::string>(
    const std::filesystem::path &source, VideoSendQuality quality,
    const std::filesystem::path &workspace)>;

// Installs the process's encoder (an empty function removes it).
void set_video_variant_encoder(VideoVariantEncoder encoder);

} // namespace client_core::service::file_sending
