/*
 * Takes picked files through checks, cached copies, a stored message, encrypted uploads and the
 * final send, and also records voice message transcripts. The public send variants narrow down to
 * `send_local_files_typed`, which stores the row and hands over to `deliver_files`;
 * `resend_file_message` joins at that same point with a row already stored. Uploading runs once
 * per attachment and writes its progress to the store as it goes, so the database is what links
 * one attempt to the next. Two pieces of state are shared across the process, each behind its own
 * mutex: the installed video encoder and the set of databases already recovered. Recovery has to
 * run before a send stages copies or a resend checks a row's status.
 */
#include "client_core/service/file_sending.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/formatting.hpp"
#include "client_core/protocol/file_transfer.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/service/chat_keys.hpp"
#include "client_core/service/local_files.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/service/media_playback.hpp"
#include "client_core/service/remote_attachments.hpp"
#include "client_core/service/sending.hpp"
#include "client_core/service/upload_package.hpp"
#include "client_core/storage/open_steps.hpp"
#include "common/private_folder.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace file_sending {
namespace {

namespace fs = std::filesystem;

// Guards the function object in `installed_encoder`; both the setter and `current_encoder` take
// it.
std::mutex encoder_lock;

// Databases whose interrupted file messages this process has already marked failed.
std::mutex recovery_lock;
// Callers hold `recovery_lock` for as long as they use the returned reference, since the set
// itself has no locking.
std::set<std::string> &recovered_databases() {
  static std::set<std::string> paths;
  return paths;
}
// Holds an empty function until `set_video_variant_encoder` is called, and callers test for that
// before use.
VideoVariantEncoder &installed_encoder() {
  static VideoVariantEncoder encoder;
  return encoder;
}

// A native path is raw bytes that need not be UTF-8, so it goes through `append_valid` before it
// is joined to an error text.
std::string path_text(const fs::path &path) {
  std::string text;
  common::utf8::append_valid(text, path.native());
  return text;
}

std::string_view label_of(std::string_view mime_type) {
  if (mime_type.starts_with("image/")) return "Photo";
  if (mime_type.starts_with("video/")) return "Video";
  if (mime_type.starts_with("audio/")) return "Audio";
  return "File";
}

} // namespace

// The separator set is built with an explicit length of 2 because a plain literal would end at the
// NUL and leave only the slash. "a/b" and a name with an embedded NUL are refused, while "a b.txt"
// passes.
bool valid_file_name(std::string_view name) {
  return !name.empty() && common::utf8::valid(name) &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Uses the `error_code` overloads throughout, so an unreadable path comes back as a refusal text
// and not as an exception. The type is tested before the size because `file_size` is only
// meaningful here for a regular file.
std::expected<CheckedFile, std::string> check_local_file(const fs::path &path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status))
    return std::unexpected("file was not found: " + path_text(path));
  if (!fs::is_regular_file(status)) return std::unexpected(std::string(not_regular));
  const auto length = fs::file_size(path, error);
  if (error) return std::unexpected("could not read file: " + error.message());
  // The limit is inclusive: a file of exactly `max_file_bytes` passes, one byte more is refused.
  if (length > static_cast<uintmax_t>(upload_package::max_file_bytes))
    return std::unexpected(std::string(upload_package::too_large));
  const std::string name = path.filename().native();
  if (!valid_file_name(name)) return std::unexpected(std::string(bad_file_name));
  return CheckedFile{name, static_cast<uint64_t>(length)};
}

// One file is named by its own type; several files share a label only if every one is an image or
// every one is a video. Two images and one video give "[Files] 3 files", and so do three audio
// files. An empty span would satisfy the image test and read "[Photos] 0 images", so
// `send_local_files_typed` refuses an empty list before calling.
std::string attachment_message_body(std::span<const PendingLocalAttachment> attachments) {
  if (attachments.size() == 1) {
    const PendingLocalAttachment &only = attachments.front();
    return "[" + std::string(label_of(only.mime_type)) + "] " + only.file_name;
  }
  const auto all = [&](std::string_view prefix) {
    return std::all_of(
        attachments.begin(), attachments.end(),
        [&](const PendingLocalAttachment &a) { return a.mime_type.starts_with(prefix); });
  };
  const std::string count = std::to_string(attachments.size());
  if (all("image/")) return "[Photos] " + count + " images";
  if (all("video/")) return "[Videos] " + count + " videos";
  return "[Files] " + count + " files";
}

void set_video_variant_encoder(VideoVariantEncoder encoder) {
  std::lock_guard guard(encoder_lock);
  installed_encoder() = std::move(encoder);
}

namespace {

// Returns a copy made under the lock, so a long encode runs without holding it, and replacing the
// encoder meanwhile does not disturb the call in progress.
VideoVariantEncoder current_encoder() {
  std::lock_guard guard(encoder_lock);
  return installed_encoder();
}

} // namespace
} // namespace file_sending

namespace fs = std::filesystem;
namespace ft = protocol::file_transfer;
using file_sending::PendingLocalAttachment;
using models::Message;
using models::MessageKind;
using remote_attachments::UploadedRemoteAttachment;

namespace {

// For these kinds an empty body is kept as it is; other kinds get a generated preview text such as
// "[Photo] name".
bool keeps_blank_caption(MessageKind kind) {
  return kind == MessageKind::animation || kind == MessageKind::voice ||
         kind == MessageKind::video_note;
}

// Describes an attachment of a chat that has no remote counterpart. Nothing was uploaded, so the
// local path stands in the storage key's place and the status and progress are copied from the row
// unchanged.
UploadedRemoteAttachment from_row(const models::Attachment &row) {
  UploadedRemoteAttachment out;
  out.file_name = row.file_name;
  out.mime_type = row.mime_type;
  out.compression = row.compression;
  out.upload_status = row.upload_status;
  out.storage_key = row.local_path;
  out.sha256 = row.sha256;
  out.size_bytes = row.size_bytes;
  out.compressed_size_bytes = row.compressed_size_bytes;
  out.encrypted_size_bytes = row.encrypted_size_bytes;
  out.upload_progress = row.upload_progress;
  out.spoiler = row.spoiler;
  return out;
}

// Uploads the stored files, sends the message and returns the row as stored; any failure marks
// the row failed (a row the server already knows is never marked).
CoreResult<Message> deliver_files(ClientCore &core, const models::Chat &chat,
                                  const Message &message,
                                  std::span<const models::Attachment> attachments,
                                  std::string_view body, VideoSendQuality quality) {
  // The outcome of marking is dropped on purpose: the caller needs the error that stopped the
  // delivery, not a second one from the store.
  const auto failed = [&](CoreError error) -> CoreResult<Message> {
    (void)core.store().mark_message_failed(message.id);
    return std::unexpected(std::move(error));
  };
  // The order matters: the payloads are built from the upload results, and the message is sent
  // only when every file has been uploaded.
  auto uploads = core.upload_attachments_for_remote(chat, attachments, quality);
  if (!uploads) return failed(std::move(uploads.error()));
  // The upload step fetches a key for itself and does not hand it back, so the key is fetched
  // again here to encrypt the attachment metadata.
  auto key = core.chat_key_for_write(chat);
  if (!key) return failed(std::move(key.error()));
  auto payloads = remote_attachments::attachment_payloads(key->view(), *uploads);
  if (!payloads) return failed(CoreError::crypto(std::move(payloads.error())));
  if (auto sent = core.try_send_remote_message(chat, message, body, *payloads); !sent)
    return failed(std::move(sent.error()));

  // From here on errors bypass `failed`: the send has succeeded, and a failed read must not turn a
  // delivered message into one that looks resendable.
  auto reread = core.store().message(message.id);
  if (!reread) return std::unexpected(CoreError::database(std::move(reread.error())));
  if (!*reread) return std::unexpected(CoreError::chat_missing(chat.id));
  return std::move(**reread);
}

} // namespace

CoreResult<void> ClientCore::recover_interrupted_writes() {
  // Every file message and edit of this process starts after this ran once, so each
  // "sent_local" row and staged copy it finds was left by a process that died mid-way.
  std::lock_guard guard(file_sending::recovery_lock);
  // The database path is the key, so a process that opens two databases recovers each of them
  // once. The lock is held until the end, which makes a second caller wait for a recovery in
  // progress instead of starting its send in the middle of it.
  const std::string key = store_.path().native();
  if (file_sending::recovered_databases().contains(key)) return {};
  // On failure the path is not recorded, so the next send or resend tries the recovery again.
  auto marked = store_.fail_interrupted_file_messages();
  if (!marked) return std::unexpected(CoreError::database(std::move(marked.error())));
  media_cache::remove_interrupted_copies(store_.path());
  file_sending::recovered_databases().insert(key);
  return {};
}

// Does every check that can refuse the message before inserting a row, so a refusal leaves no
// message behind. Once the row is stored, the result is whatever `deliver_files` returns.
CoreResult<Message> ClientCore::send_local_files_typed(
    int64_t chat_id, std::span<const LocalFile> files, std::string_view caption,
    std::optional<int64_t> reply_to_message_id, VideoSendQuality quality, MessageKind kind,
    std::optional<models::ForwardOrigin> forward_origin) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (auto allowed = ensure_can_write(*chat); !allowed) return std::unexpected(allowed.error());
  if (auto allowed = ensure_discussion_media(chat_id, kind); !allowed)
    return std::unexpected(allowed.error());
  // Must come before the copies below are made and the row is inserted. Recovery removes staged
  // copies and fails "sent_local" rows, and run later it could not tell this send's own from those
  // of a dead process.
  if (auto recovered = recover_interrupted_writes(); !recovered)
    return std::unexpected(std::move(recovered.error()));

  std::vector<PendingLocalAttachment> pending;
  pending.reserve(files.size());
  // The first file that fails ends the whole send: if the third of five is refused, none of the
  // five is sent.
  for (const LocalFile &file : files) {
    auto checked = file_sending::check_local_file(file.path);
    if (!checked) return std::unexpected(CoreError::file(std::move(checked.error())));
    // A given name that could not name a file here keeps the path's own.
    if (file_sending::valid_file_name(file.name)) checked->file_name = file.name;
    // The type follows the picked path, not the given display name, so renaming a file for the
    // chat does not change how it is labelled or whether it counts as a video.
    std::string mime = local_files::mime_from_path(file.path.native());
    // The upload and any later resend read this copy, so the user may move or delete the original
    // once the message is stored.
    auto cached = media_cache::copy_file_to_cache(store_.path(), file.path, checked->file_name);
    if (!cached) return std::unexpected(CoreError::file(std::move(cached.error())));
    pending.push_back({std::move(checked->file_name), std::move(mime), std::move(*cached),
                       checked->size_bytes, file.spoiler});
  }
  // An empty `files` span skips the loop and is refused here.
  if (pending.empty())
    return std::unexpected(CoreError::invalid(std::string(file_sending::no_files)));

  // A caption of blanks only counts as no caption, because the test for emptiness follows the
  // trim.
  std::string body(common::utf8::trim(caption));
  if (body.empty() && !keeps_blank_caption(kind))
    body = file_sending::attachment_message_body(pending);
  // Only ordinary messages go through formatting, and that includes the generated preview text.
  // Whatever text comes back replaces the body, so the stored row and the sent message carry the
  // same string.
  if (kind == MessageKind::message && !body.empty()) {
    auto document = formatting::message_body(body);
    if (!document) return std::unexpected(CoreError::invalid(std::move(document.error())));
    body = std::move(*document);
  }

  models::NewMessage row;
  row.chat_id = chat_id;
  row.kind = kind;
  row.body = body;
  if (auto author = sending::set_author_and_reply(store_, row, reply_to_message_id); !author)
    return std::unexpected(CoreError::database(std::move(author.error())));
  // The id is stored with the row, which is how a resend can present the same one again.
  row.client_message_id = sending::client_message_id(chat_id);
  row.outgoing = true;
  // This is the status that recovery looks for: should the process die before delivery ends, the
  // next one finds the row by it and marks it failed.
  row.status = models::MessageStatus::sent_local;
  row.forwarded_from = std::move(forward_origin);

  std::vector<models::NewAttachment> records;
  records.reserve(pending.size());
  for (const PendingLocalAttachment &file : pending) {
    models::NewAttachment record;
    record.file_name = file.file_name;
    common::utf8::append_valid(record.local_path, file.local_path.native());
    record.mime_type = file.mime_type;
    record.size_bytes = static_cast<int64_t>(file.size_bytes);
    record.spoiler = file.spoiler;
    records.push_back(std::move(record));
  }
  auto stored = store_.insert_message_with_attachments(row, records);
  if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
  common::step_hook::reached("file message stored");
  // Both references point into `stored`, which has to stay alive until `deliver_files` returns.
  const Message &message = stored->first;
  const std::vector<models::Attachment> &attachments = stored->second;
  // Playback data is secondary, so a failure to record it is ignored and the message is still
  // sent.
  for (const models::Attachment &attachment : attachments)
    (void)update_video_metadata(attachment,
                                fs::path(std::string(common::utf8::trim(attachment.local_path))));

  return deliver_files(*this, *chat, message, attachments, body, quality);
}

// Repeats the delivery of a stored message without checking or copying the files again; the
// attachment rows already point at the cached copies.
CoreResult<Message> ClientCore::resend_file_message(int64_t message_id, VideoSendQuality quality) {
  // Run before the row is read, so a message that a dead process left as "sent_local" is already
  // "failed" when its status is tested below.
  if (auto recovered = recover_interrupted_writes(); !recovered)
    return std::unexpected(std::move(recovered.error()));
  auto message = store_.message(message_id);
  if (!message) return std::unexpected(CoreError::database(std::move(message.error())));
  // The null test comes first because the rest dereference the message. A server id means the
  // server already has the message, so sending it again is refused even when the status says
  // failed.
  if (!*message || !(*message)->outgoing || (*message)->status != models::MessageStatus::failed ||
      (*message)->server_message_id || (*message)->deleted_at || (*message)->attachments.empty())
    return std::unexpected(CoreError::invalid(std::string(file_sending::nothing_to_resend)));
  auto chat = stored_chat((*message)->chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (auto allowed = ensure_can_write(*chat); !allowed) return std::unexpected(allowed.error());
  // A formatted message is encoded again from its document, since its plain `body` would not carry
  // the formatting; a row without a document sends `body` as it stands.
  const std::string body = (*message)->document ? (*message)->document->encode() : (*message)->body;
  const std::vector<models::Attachment> attachments = (*message)->attachments;
  return deliver_files(*this, *chat, **message, attachments, body, quality);
}

// Fixes the kind to an ordinary message without a forward origin; spoiler flags and names come
// from the `LocalFile` entries.
CoreResult<Message> ClientCore::send_local_files_with_options(
    int64_t chat_id, std::span<const LocalFile> files, std::string_view caption,
    std::optional<int64_t> reply_to_message_id, VideoSendQuality quality) {
  return send_local_files_typed(chat_id, files, caption, reply_to_message_id, quality,
                                MessageKind::message, std::nullopt);
}

// For callers that have bare paths: each file is sent without a spoiler flag and keeps the name
// from its path.
CoreResult<Message> ClientCore::send_local_files_with_video_quality(
    int64_t chat_id, std::span<const fs::path> paths, std::string_view caption,
    std::optional<int64_t> reply_to_message_id, VideoSendQuality quality) {
  std::vector<LocalFile> files;
  files.reserve(paths.size());
  for (const fs::path &path : paths)
    files.push_back({path, false});
  return send_local_files_with_options(chat_id, files, caption, reply_to_message_id, quality);
}

CoreResult<Message> ClientCore::send_local_files(int64_t chat_id, std::span<const fs::path> paths,
                                                 std::string_view caption,
                                                 std::optional<int64_t> reply_to_message_id) {
  return send_local_files_with_video_quality(chat_id, paths, caption, reply_to_message_id,
                                             VideoSendQuality::P1080);
}

// The empty caption stays empty, because video notes are among the kinds that keep a blank body.
// No streaming variant is made.
CoreResult<Message> ClientCore::send_local_video_note(int64_t chat_id, const fs::path &path,
                                                      std::optional<int64_t> reply_to_message_id) {
  const std::array<LocalFile, 1> files{LocalFile{path, false}};
  return send_local_files_typed(chat_id, files, "", reply_to_message_id,
                                VideoSendQuality::NoVariants, MessageKind::video_note,
                                std::nullopt);
}

// Works like an ordinary send of one file, except that a blank caption stays blank and no
// streaming variant is made, even for a video file.
CoreResult<Message> ClientCore::send_local_animation_with_caption(
    int64_t account_user_id, int64_t chat_id, const fs::path &path, std::string_view caption,
    std::optional<int64_t> reply_to_message_id, bool spoiler) {
  // Only the success of this call matters: an account without a usable token is refused before any
  // file is touched. The value is wiped at once, as the upload fetches its own.
  auto token = preferences_auth_token(account_user_id);
  if (!token) return std::unexpected(std::move(token.error()));
  crypto::wipe(*token);
  const std::array<LocalFile, 1> files{LocalFile{path, spoiler}};
  return send_local_files_typed(chat_id, files, caption, reply_to_message_id,
                                VideoSendQuality::NoVariants, MessageKind::animation, std::nullopt);
}

// Returns one result per attachment in the order given, or the first error. Files finished before
// that error keep their "complete" rows.
CoreResult<std::vector<UploadedRemoteAttachment>>
ClientCore::upload_attachments_for_remote(const models::Chat &chat,
                                          std::span<const models::Attachment> attachments,
                                          VideoSendQuality quality) {
  std::vector<UploadedRemoteAttachment> uploaded;
  uploaded.reserve(attachments.size());
  // A chat without a remote id has nowhere to upload to, so the rows are passed on as they are,
  // without a token or a key.
  if (!chat.remote_id) {
    for (const models::Attachment &row : attachments)
      uploaded.push_back(from_row(row));
    return uploaded;
  }
  // The token is wiped by hand on each way out below; a new early return has to do the same.
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto key = chat_key_for_write(chat);
  if (!key) {
    crypto::wipe(*token);
    return std::unexpected(std::move(key.error()));
  }
  for (const models::Attachment &row : attachments) {
    auto one = upload_attachment_file(*token, key->view(), row, quality);
    if (!one) {
      crypto::wipe(*token);
      return std::unexpected(std::move(one.error()));
    }
    uploaded.push_back(std::move(*one));
  }
  crypto::wipe(*token);
  return uploaded;
}

// Uploads one cached file and, where asked for, its streaming variant, then marks the row
// complete. The workspace is released only at the very end, so a failure at any earlier step
// leaves it for the next attempt.
CoreResult<UploadedRemoteAttachment>
ClientCore::upload_attachment_file(std::string_view token, std::string_view chat_key,
                                   const models::Attachment &attachment, VideoSendQuality quality) {
  const fs::path source(std::string(common::utf8::trim(attachment.local_path)));
  std::error_code error;
  // Measured again although `check_local_file` did so before: a resend can come much later, and
  // the cached copy may be gone or changed by then.
  const auto length = fs::file_size(source, error);
  if (error)
    return std::unexpected(CoreError::file("could not read attachment: " + error.message()));
  if (length > static_cast<uintmax_t>(upload_package::max_file_bytes))
    return std::unexpected(CoreError::file(std::string(upload_package::too_large)));
  auto sha256 = media_cache::hash_file(source);
  if (!sha256) return std::unexpected(CoreError::file(std::move(sha256.error())));
  auto root = media_cache::attachment_cache_dir(store_.path());
  if (!root) return std::unexpected(CoreError::file(std::move(root.error())));
  // The folder depends only on the cache root and the attachment id, so a resend of the same row
  // arrives at the same place and can find a package kept there.
  const fs::path workspace = upload_package::workspace_for(*root, attachment.id);
  auto package = upload_package::kept_or_prepared_package(
      workspace, source, attachment.mime_type, static_cast<int64_t>(length), *sha256, chat_key);
  if (!package) return std::unexpected(CoreError::file(std::move(package.error())));

  // The progress callback returns nothing, so a store failure is parked here and looked at after
  // the upload. Once it is set, later progress calls skip the store, which keeps the first error.
  std::optional<storage::StoreError> store_error;
  const auto progress = [&](std::string_view key, int32_t percent) {
    if (store_error) return;
    auto written = store_.set_attachment_upload_metadata(
        attachment.id, key, package->sha256, package->compressed_size_bytes,
        package->encrypted_size_bytes(), package->compression, "uploading", percent);
    if (!written) store_error = std::move(written.error());
    common::step_hook::reached("upload progress stored");
  };
  const ft::UploadRequest request{attachment.file_name, attachment.mime_type,
                                  attachment.storage_key};
  auto storage_key = ft::upload_package(endpoint_, token, request, *package, progress);
  // A failed transfer is reported ahead of a parked store error if both happened.
  if (!storage_key) return std::unexpected(CoreError::message(std::move(storage_key.error())));
  if (store_error) return std::unexpected(CoreError::database(std::move(*store_error)));
  // The file is complete on the server here; a variant that cannot be made or sent still fails
  // the attachment, and the resend finds every chunk on the server and tries the variant again.
  if (quality != VideoSendQuality::NoVariants && attachment.mime_type.starts_with("video/"))
    if (auto variant =
            upload_hls_variants_for_attachment(token, *storage_key, source, chat_key, quality);
        !variant)
      return std::unexpected(std::move(variant.error()));
  // Written only after the variant step, so a row reads "complete" only when everything asked for
  // is on the server. If the variant fails, the status stays as the last progress write left it.
  if (auto done = store_.set_attachment_upload_metadata(
          attachment.id, *storage_key, package->sha256, package->compressed_size_bytes,
          package->encrypted_size_bytes(), package->compression, "complete", 100);
      !done)
    return std::unexpected(CoreError::database(std::move(done.error())));
  upload_package::release_workspace(workspace);

  // Name, type, original size and spoiler come from the row; the hash, compression and packed
  // sizes come from the package that was actually sent.
  UploadedRemoteAttachment out;
  out.file_name = attachment.file_name;
  out.mime_type = attachment.mime_type;
  out.compression = package->compression;
  out.upload_status = "complete";
  out.storage_key = std::move(*storage_key);
  out.sha256 = package->sha256;
  out.size_bytes = attachment.size_bytes;
  out.compressed_size_bytes = package->compressed_size_bytes;
  out.encrypted_size_bytes = package->encrypted_size_bytes();
  out.upload_progress = 100;
  out.spoiler = attachment.spoiler;
  return out;
}

CoreResult<void> ClientCore::upload_hls_variants_for_attachment(std::string_view token,
                                                                std::string_view storage_key,
                                                                const fs::path &source,
                                                                std::string_view chat_key,
                                                                VideoSendQuality quality) {
  // Without an installed encoder (a core made without the media layer) videos go without one.
  auto encoder = file_sending::current_encoder();
  if (!encoder) return {};
  // The wrapper binds the chosen quality, so `upload_variant` supplies only the video and a
  // workspace and needs to know nothing of quality levels.
  auto sent = hls_variants::upload_variant(endpoint_, token, storage_key, source, chat_key,
                                           [&](const fs::path &video, const fs::path &workspace) {
                                             return encoder(video, quality, workspace);
                                           });
  if (!sent) return std::unexpected(CoreError::message(std::move(sent.error())));
  return {};
}

// Records how much of a video is on disk and whether it can play. With a known size of 1000 bytes,
// 400 on disk give cached 400 and not complete, and it is ready only if the threshold is 400 or
// less; 1200 on disk give cached 1000 and complete.
CoreResult<void> ClientCore::update_video_metadata(const models::Attachment &attachment,
                                                   const fs::path &cached_path) {
  if (!attachment.mime_type.starts_with("video/")) return {};
  // A file that cannot be read counts as nothing cached yet.
  std::error_code error;
  const uint64_t length = fs::file_size(cached_path, error);
  // On failure `file_size` returns the largest value of its type, which would pass for a complete
  // file if it were used.
  const uint64_t measured = error ? 0 : length;
  uint64_t cached = measured;
  bool ready = true;
  bool complete = false;
  // Without a known size the file may play, but is never known to be complete.
  if (attachment.size_bytes > 0) {
    // The check for a positive size makes this cast sound; a negative value would turn into a huge
    // total.
    const auto total = static_cast<uint64_t>(attachment.size_bytes);
    ready = measured >= media_playback::readiness_threshold(attachment, cached_path);
    complete = measured >= total;
    cached = std::min(measured, total);
  }
  if (auto written = store_.set_video_metadata(attachment, cached_path, cached, ready, complete);
      !written)
    return std::unexpected(CoreError::database(std::move(written.error())));
  return {};
}

// Saves duration and status without a transcript. A server failure does not stop the local write,
// so an error from this call can still mean that the row was updated.
CoreResult<models::Message> ClientCore::save_voice_metadata(int64_t message_id, int64_t duration_ms,
                                                            std::string_view status) {
  constexpr std::string_view missing = "message is not available";
  auto stored = store_.message(message_id);
  if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
  if (!*stored) return std::unexpected(CoreError::message(std::string(missing)));
  const models::Message &message = **stored;
  if (message.kind != models::MessageKind::voice)
    return std::unexpected(
        CoreError::message("voice metadata can only be saved for a voice message"));
  // Any status other than these two becomes "pending"; even "completed" does, since no transcript
  // comes with this call.
  const std::string_view kept =
      status == "failed" || status == "processing" ? status : std::string_view("pending");
  // The status is kept on this device whatever the server says; a token or server failure is
  // returned only after the local write.
  std::optional<CoreError> server_failure;
  // The server is told only about the user's own messages that it already knows; for others the
  // status stays local.
  if (message.outgoing && message.server_message_id) {
    auto token = auth_token();
    if (!token) {
      server_failure = std::move(token.error());
    } else {
      const crypto::WipeOnExit wipe_token(*token);
      if (auto sent = endpoint_.save_voice_transcription_status(
              *token, *message.server_message_id, std::nullopt, std::nullopt, duration_ms, kept);
          !sent)
        server_failure = CoreError::message(std::move(sent.error()));
    }
  }
  // If this write fails too, the database error is returned and the earlier server failure is
  // dropped.
  if (auto saved = store_.save_voice_transcription(message_id, std::nullopt, std::nullopt,
                                                   std::nullopt, duration_ms, kept);
      !saved)
    return std::unexpected(CoreError::database(std::move(saved.error())));
  if (server_failure) return std::unexpected(std::move(*server_failure));
  auto after = store_.message(message_id);
  if (!after) return std::unexpected(CoreError::database(std::move(after.error())));
  if (!*after) return std::unexpected(CoreError::message(std::string(missing)));
  return std::move(**after);
}

// Saves a finished transcript. Unlike `save_voice_metadata`, it goes to the server first, and any
// failure there returns before the local row is touched.
CoreResult<models::Message>
ClientCore::save_voice_transcription(int64_t message_id, std::string_view transcript,
                                     std::optional<std::string> language,
                                     std::optional<int64_t> duration_ms) {
  constexpr std::string_view missing = "message is not available";
  const std::string text = common::utf8::trimmed(transcript);
  if (text.empty()) return std::unexpected(CoreError::message("voice transcript is empty"));
  auto stored = store_.message(message_id);
  if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
  if (!*stored) return std::unexpected(CoreError::message(std::string(missing)));
  const models::Message &message = **stored;
  // Stays empty for received messages and those without a server id; their transcript is stored
  // locally as plain text with no encrypted form beside it.
  std::optional<std::string> encrypted;
  if (message.outgoing && message.server_message_id) {
    auto chat = store_.chat(message.chat_id);
    if (!chat) return std::unexpected(CoreError::database(std::move(chat.error())));
    if (!*chat) return std::unexpected(CoreError::chat_missing(message.chat_id));
    auto key = chat_key_for_write(**chat);
    if (!key) return std::unexpected(std::move(key.error()));
    // The server receives only this sealed form; the readable text goes to the local store alone.
    auto sealed = chat_keys::encrypt_message_for_chat((*chat)->kind, key->view(), text);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    // Fetched after sealing, so a missing chat or key ends the call before a token is held in
    // memory.
    auto token = auth_token();
    if (!token) return std::unexpected(std::move(token.error()));
    const crypto::WipeOnExit wipe_token(*token);
    if (auto sent = endpoint_.save_voice_transcription_status(
            *token, *message.server_message_id, *sealed, language, duration_ms, "completed");
        !sent)
      return std::unexpected(CoreError::message(std::move(sent.error())));
    // Moved only after the request above has used it, so the local row keeps the same ciphertext
    // the server was given.
    encrypted = std::move(*sealed);
  }
  if (auto saved = store_.save_voice_transcription(message_id, text, encrypted, language,
                                                   duration_ms, "completed");
      !saved)
    return std::unexpected(CoreError::database(std::move(saved.error())));
  // Read back so that the caller gets the row as stored, not the copy loaded before the write.
  auto after = store_.message(message_id);
  if (!after) return std::unexpected(CoreError::database(std::move(after.error())));
  if (!*after) return std::unexpected(CoreError::message(std::string(missing)));
  return std::move(**after);
}

} // namespace client_core::service
