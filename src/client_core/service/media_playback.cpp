// Playback of attachments: the streaming variants a player can choose from, the cached file that
// plays now, the complete file, download progress and the video preload.
#include "client_core/service/media_playback.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/hls_variants.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/storage/device_storage.hpp"
#include "client_core/url.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

namespace media_playback {

namespace {

namespace fs = std::filesystem;

// The length of the file at `path` (links followed); 0 when there is no regular file.
uint64_t present_length(const fs::path &path) {
  // Both file system calls use the error_code overloads, so a file that vanishes between the check
  // and the size query yields 0 instead of an exception.
  std::error_code error;
  if (path.empty() || !fs::is_regular_file(path, error)) return 0;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

} // namespace

// The view points into the string held by storage_key, so it is valid only while that string lives
// unchanged; a temporary must not be passed. The prefix is compared after trimming, so " file-abc
// " yields "file-abc".
std::optional<std::string_view> remote_file_key(const std::optional<std::string> &storage_key) {
  if (!storage_key) return std::nullopt;
  const std::string_view trimmed = common::utf8::trim(*storage_key);
  if (trimmed.size() < 5 || !trimmed.starts_with("file-")) return std::nullopt;
  return trimmed;
}

// Takes the path as well as the attachment because the same video has different thresholds in the
// streaming folder and elsewhere. A size of zero or less gives 0, which a file of any length
// satisfies, so callers must check separately that the file exists.
uint64_t readiness_threshold(const models::Attachment &attachment, const fs::path &path) {
  if (attachment.size_bytes <= 0) return 0;
  const auto total = static_cast<uint64_t>(attachment.size_bytes);
  if (attachment.mime_type.starts_with("video/") && media_cache::in_stream_folder(path))
    return total;
  // For example, a 5,000,000 byte audio file is playable from 1,048,576 bytes on, while a 300,000
  // byte one needs all 300,000, since the limit alone could never be reached.
  return std::min(total, playable_bytes);
}

std::expected<fs::path, std::string> streaming_cache_file(const fs::path &database_path,
                                                          const models::Attachment &attachment,
                                                          std::string_view storage_key) {
  fs::path local(std::string(common::utf8::trim(attachment.local_path)));
  // A local path outside the streaming folder is passed over here, even when it names a real file,
  // and the location is derived from the storage key instead.
  if (media_cache::in_stream_folder(local)) return local;
  return media_cache::remote_media_cache_path(database_path, storage_key, attachment.file_name);
}

std::optional<MediaDownloadProgress>
media_download_progress_for_attachment(const models::Attachment &attachment) {
  // Also keeps zero out of the division by total further down.
  if (attachment.size_bytes <= 0) return std::nullopt;
  const auto total = static_cast<uint64_t>(attachment.size_bytes);
  const fs::path local(std::string(common::utf8::trim(attachment.local_path)));
  uint64_t downloaded = 0;
  if (local.empty()) {
    // With a remote key but no local path the result is a progress of 0 bytes, not none, so a
    // download that has not begun can be told from an attachment that cannot be fetched.
    if (!remote_file_key(attachment.storage_key)) return std::nullopt;
  } else if (media_cache::in_stream_folder(local)) {
    // Capped at total, so a file longer than the recorded size cannot report more than 100
    // percent.
    downloaded = std::min(total, present_length(local));
    // Whole pieces plus one for a remainder: a total of two pieces and one byte gives 3.
    const uint64_t chunk_count = std::max<uint64_t>(1, total / media_cache::piece_bytes +
                                                           (total % media_cache::piece_bytes != 0));
    const fs::path chunks = media_cache::media_cache_chunks_dir(local);
    // Staged chunks count only while they continue the file without a gap.
    while (downloaded < total) {
      const uint64_t index = downloaded / media_cache::piece_bytes;
      const uint64_t expected = media_cache::expected_piece_length(index, chunk_count, total);
      // The first chunk that is absent or of the wrong length ends the count, so with chunks 0 and
      // 2 staged over an empty file only chunk 0 counts. Leaving on an expected length of 0 also
      // keeps the loop from spinning, because downloaded would no longer grow.
      if (expected == 0 || !media_cache::valid_staged_media_chunk(chunks, index, expected)) break;
      downloaded = std::min(total, downloaded + expected);
    }
  } else {
    downloaded = std::min(total, present_length(local));
  }
  const uint64_t scaled = downloaded > std::numeric_limits<uint64_t>::max() / 100
                              ? std::numeric_limits<uint64_t>::max()
                              : downloaded * 100;
  MediaDownloadProgress progress;
  progress.downloaded_bytes = downloaded;
  progress.total_bytes = total;
  // Integer division rounds down, so 999 of 1,000 bytes shows 99 and not 100.
  progress.percent = static_cast<uint32_t>(std::min<uint64_t>(100, scaled / total));
  // For example, 1 MiB of a 4 MiB audio file is 25 percent and ready, while the same share of a
  // video in the streaming folder is 25 percent and not ready.
  progress.ready = downloaded >= readiness_threshold(attachment, local);
  return progress;
}

bool same_origin(std::string_view api_url, std::string_view location) {
  const auto base = url::parse_absolute(api_url);
  const auto target = url::parse_absolute(location);
  // A URL that does not parse, on either side, counts as foreign, as does a target that carries
  // credentials of its own, even when its host matches.
  if (!base || !target || target->has_credentials) return false;
  if (target->scheme != "https" && target->scheme != "http") return false;
  return base->scheme == target->scheme && base->host == target->host && base->port == target->port;
}

} // namespace media_playback

namespace {

namespace fs = std::filesystem;
using media_playback::readiness_threshold;
using media_playback::remote_file_key;

fs::path trimmed_path(const models::Attachment &attachment) {
  return fs::path(std::string(common::utf8::trim(attachment.local_path)));
}

// Reports existence apart from the length because an empty file and a missing one both have length
// 0. When the size query fails, exists stays true and the length is 0.
uint64_t existing_length(const fs::path &path, bool &exists) {
  std::error_code error;
  exists = !path.empty() && fs::is_regular_file(path, error);
  if (!exists) return 0;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

} // namespace

CoreResult<std::vector<hls_variants::MediaPlaybackSource>>
ClientCore::media_playback_sources(const models::Attachment &attachment) {
  const auto key = remote_file_key(attachment.storage_key);
  // An attachment without a remote key has no variants; that is an empty list and not an error,
  // and it is decided before a token is asked for.
  if (!key) return std::vector<hls_variants::MediaPlaybackSource>{};
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  crypto::WipeOnExit wipe_token(*token);
  auto root = media_cache::attachment_cache_dir(store_.path());
  if (!root) return std::unexpected(CoreError::file(std::move(root.error())));

  // A chat key that cannot be read leaves the encrypted variants out, nothing more.
  std::optional<std::string> chat_key;
  // The attachment knows only its message, so the chat, and with it the key, is found through the
  // stored message.
  if (auto message = store_.message(attachment.message_id); message && *message)
    if (auto stored = store_.chat_key((*message)->chat_id); stored && *stored)
      chat_key = (*stored)->str();
  // Holds the optional by reference and is declared after it, so on every return below it runs
  // while the key string still exists. It does nothing when no key was read.
  struct Wipe {
    std::optional<std::string> &key;
    ~Wipe() {
      if (key) crypto::wipe(*key);
    }
  } wipe_key{chat_key};

  auto sources = hls_variants::playback_sources(endpoint_, *token, *root, *key, chat_key);
  if (!sources) return std::unexpected(CoreError::message(std::move(sources.error())));
  return std::move(*sources);
}

// Returns an updated copy and leaves the caller's attachment as it was, so callers must go on with
// the result to see the new path.
CoreResult<models::Attachment>
ClientCore::attachment_with_local_path(const models::Attachment &attachment, const fs::path &path) {
  std::string text;
  common::utf8::append_valid(text, path.native());
  models::Attachment updated = attachment;
  // A path equal to the recorded one, spaces around it aside, costs no database write.
  if (text == common::utf8::trim(attachment.local_path)) return updated;
  if (auto stored = store_.set_attachment_local_path(attachment.id, text); !stored)
    return std::unexpected(CoreError::database(std::move(stored.error())));
  updated.local_path = std::move(text);
  return updated;
}

// The path is stored first, and the metadata step then gets the copy that carries it. If the
// second step fails, the path already stored is not taken back here.
CoreResult<models::Attachment> ClientCore::record_cached_media(const models::Attachment &attachment,
                                                               const fs::path &path) {
  auto updated = attachment_with_local_path(attachment, path);
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (auto recorded = update_video_metadata(*updated, path); !recorded)
    return std::unexpected(std::move(recorded.error()));
  return updated;
}

CoreResult<fs::path>
ClientCore::cached_media_attachment_for_playback(const models::Attachment &attachment) {
  const fs::path local = trimmed_path(attachment);
  if (!local.empty()) storage::device_storage::touch_cached_file(store_.path(), local);
  bool exists = false;
  const uint64_t length = existing_length(local, exists);
  // The exists test is needed beside the length: with an unknown size the threshold is 0, which a
  // missing file would meet too.
  if (exists && length >= readiness_threshold(attachment, local)) {
    if (auto recorded = update_video_metadata(attachment, local); !recorded)
      return std::unexpected(std::move(recorded.error()));
    return local;
  }
  const auto key = remote_file_key(attachment.storage_key);
  if (!key) return std::unexpected(CoreError::file(std::string(media_playback::media_not_ready)));
  // The recorded path did not serve, yet the file named by the storage key may be there. When it
  // is, its path is recorded below, so the next call finds it in the first branch. Nothing is
  // downloaded here.
  auto cache_file = media_playback::streaming_cache_file(store_.path(), attachment, *key);
  if (!cache_file) return std::unexpected(CoreError::file(std::move(cache_file.error())));
  bool cached = false;
  // The left side runs first and sets cached, which the right side then reads. With a threshold of
  // 0 a missing file passes the length test, and only cached turns it away.
  if (existing_length(*cache_file, cached) < readiness_threshold(attachment, *cache_file) ||
      !cached)
    return std::unexpected(CoreError::file(std::string(media_playback::media_not_ready)));
  if (auto recorded = record_cached_media(attachment, *cache_file); !recorded)
    return std::unexpected(std::move(recorded.error()));
  return std::move(*cache_file);
}

CoreResult<fs::path>
ClientCore::prepare_complete_media_attachment_for_playback(const models::Attachment &attachment) {
  const fs::path local = trimmed_path(attachment);
  bool exists = false;
  (void)existing_length(local, exists);
  // A file outside the streaming folder is taken as complete whatever its length; one inside may
  // still be filling and goes through the check against its size below.
  if (exists && !media_cache::in_stream_folder(local)) {
    if (auto recorded = update_video_metadata(attachment, local); !recorded)
      return std::unexpected(std::move(recorded.error()));
    return local;
  }
  if (const auto key = remote_file_key(attachment.storage_key)) {
    auto cache_file = media_playback::streaming_cache_file(store_.path(), attachment, *key);
    if (!cache_file) return std::unexpected(CoreError::file(std::move(cache_file.error())));
    const auto total = static_cast<uint64_t>(std::max<int64_t>(attachment.size_bytes, 0));
    // The largest possible length means "everything", as the download cuts it down to the
    // attachment's size. The call blocks until the file is filled or an error comes back.
    if (total > 0 && media_cache::served_media_length(*cache_file, total) < total)
      if (auto filled = download_media_cache_until(attachment, *cache_file,
                                                   std::numeric_limits<uint64_t>::max());
          !filled)
        return std::unexpected(std::move(filled.error()));
    if (auto recorded = record_cached_media(attachment, *cache_file); !recorded)
      return std::unexpected(std::move(recorded.error()));
    return std::move(*cache_file);
  }
  if (exists) return local;
  return std::unexpected(CoreError::file(std::string(media_playback::media_not_found)));
}

CoreResult<uint64_t>
ClientCore::preload_video_attachments(std::span<const models::Attachment> attachments) {
  uint64_t prepared = 0;
  for (const models::Attachment &attachment : attachments) {
    // Checked before each file, so minimising the window stops the preload mid-list.
    if (!MEDIA_PREVIEWS_ENABLED.load())
      return std::unexpected(CoreError::message(std::string(media_playback::preload_paused)));
    if (!attachment.mime_type.starts_with("video/")) continue;
    // A video that cannot be prepared is left out of the count and does not stop the others: one
    // image, one failing video and one prepared video give 1.
    if (prepare_media_attachment(attachment, false)) ++prepared;
  }
  return prepared;
}

} // namespace client_core::service
