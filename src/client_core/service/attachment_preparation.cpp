// An attachment as a local file: complete, for code that sends or opens its bytes (the cached copy
// marked as used, the user's original copied into the cache, or the file downloaded from the
// server into the cache); long enough to start playing, for the players; or the start of it as
// text, for previews.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/service/attachment_download.hpp"
#include "client_core/service/attachment_preview.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/service/media_playback.hpp"
#include "client_core/storage/device_storage.hpp"
#include "client_core/text.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

namespace {

namespace fs = std::filesystem;
using media_playback::readiness_threshold;
using media_playback::remote_file_key;

inline constexpr std::string_view message_not_cached =
    "attachment message is not available in local cache";
// Used by prepare_attachment_file when neither a usable local file nor a server copy exists.
inline constexpr std::string_view file_not_found = "attachment file was not found on this device";
inline constexpr std::string_view chat_key_missing = "chat key is not available on this device";
inline constexpr std::string_view preview_not_text = "attachment preview is not valid UTF-8 text";

// Compares whole path components, so "/data/cache-old/a" does not lie under "/data/cache" although
// the text begins alike. A path equal to the root counts as under it. Links and ".." are not
// resolved here, so callers pass canonical paths.
bool lies_under(const fs::path &path, const fs::path &root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

// The remote file in the cache root: an identical cached file when the manifest names the
// file's digest, else a new download. A download that finds an identical file placed meanwhile
// removes its own copy, so the cache keeps one.
CoreResult<fs::path> download_into_cache(storage::SqliteStore &store,
                                         const protocol::server_endpoint::ServerEndpoint &endpoint,
                                         std::string_view token, std::string_view chat_key,
                                         std::string_view file_name, std::string_view storage_key,
                                         const attachment_download::SenderRecord &sender) {
  // Fetched and checked once; the same manifest then serves the cache search, the download and the
  // duplicate search.
  auto manifest = attachment_download::checked_manifest(endpoint, token, storage_key);
  if (!manifest) return std::unexpected(CoreError::file(std::move(manifest.error())));
  // Checked before a cached file is taken for it, as before a download.
  if (auto agreed = attachment_download::check_sender_record(*manifest, sender); !agreed)
    return std::unexpected(CoreError::file(std::move(agreed.error())));
  auto root = media_cache::attachment_cache_dir(store.path());
  if (!root) return std::unexpected(CoreError::file(std::move(root.error())));
  const auto size = static_cast<uint64_t>(manifest->original_size_bytes);
  // A digest of the sender's that differs names no cached file; the download then fails on it.
  if (manifest->sha256 && (!sender.sha256 || protocol::file_transfer::same_digest(
                                                 common::utf8::trim(*sender.sha256),
                                                 common::utf8::trim(*manifest->sha256)))) {
    // Name, size and digest all go into the search. A hit saves the whole transfer.
    auto cached = media_cache::find_cached_attachment(*root, file_name, size, *manifest->sha256);
    if (!cached) return std::unexpected(CoreError::file(std::move(cached.error())));
    if (*cached) return std::move(**cached);
  }
  const fs::path target = *root / media_cache::unique_cache_name(file_name);
  if (auto downloaded = attachment_download::download_attachment(endpoint, token, chat_key,
                                                                 *manifest, target, sender);
      !downloaded)
    return std::unexpected(CoreError::file(std::move(downloaded.error())));
  // Without a digest there is nothing to recognise an identical file by, so the new copy is kept.
  if (!manifest->sha256) return target;
  // Taken only after the transfer, so other cache writers do not wait for the network. Search and
  // removal stay under one lock: if two downloads of the same file finish together, the first
  // removes its copy and the second then finds no other. Unlocked, each could find the other's
  // copy and both could be deleted.
  auto guard = media_cache::attachment_cache_write_lock().lock();
  if (!guard) return std::unexpected(CoreError::file(std::string(media_cache::lock_unavailable)));
  // The own target is passed along so that the search does not report the file just downloaded as
  // its own duplicate.
  auto other =
      media_cache::find_cached_attachment(*root, file_name, size, *manifest->sha256, target);
  if (!other) return std::unexpected(CoreError::file(std::move(other.error())));
  if (!*other) return target;
  std::error_code error;
  fs::remove(target, error);
  // A target that is already gone is no error to fs::remove, so only a real failure to delete ends
  // here.
  if (error)
    return std::unexpected(
        CoreError::file("could not remove duplicate download: " + error.message()));
  return std::move(**other);
}

// The attachment's row as stored now; the given record when the row is gone.
CoreResult<models::Attachment> current_row(storage::SqliteStore &store,
                                           const models::Attachment &given) {
  // Callers may hold a record read some time ago, whose local path or storage key has changed
  // since.
  auto current = store.attachment(given.id);
  if (!current) return std::unexpected(CoreError::database(std::move(current.error())));
  return *current ? std::move(**current) : given;
}

// The length of the regular file at `path`, none when there is none or it cannot be read.
std::optional<uint64_t> regular_length(const fs::path &path) {
  // The error_code overloads keep a file that vanishes or cannot be inspected from throwing; it
  // simply has no length.
  std::error_code error;
  if (path.empty() || !fs::is_regular_file(path, error)) return std::nullopt;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

// A cut that ends inside a character loses that character's first bytes: the length of the
// text up to its last whole character, when only the end is broken.
// The length of the text's longest valid UTF-8 start.
size_t valid_prefix(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Length of the character by its first byte: 0xE2 asks for 3 bytes. A stray continuation byte
    // such as 0x82 gets 1 and is then refused by the validity test.
    const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Stops at the first character that is cut off or malformed. For "ab" followed by 0xE2 0x82
    // the result is 2.
    if (at + needed > text.size() || !common::utf8::valid(text.substr(at, needed))) break;
    at += needed;
  }
  return at;
}

// Bytes read beyond the preview limit, so that the text after the cut can be examined.
constexpr uint64_t cluster_lookahead = 64;

// Returns where to cut so that no character is split at the end. For "a" followed by 0xE2 0x82,
// the lead byte is at 1 and needs 3 bytes but has 2, so the result is 1. The start of the text is
// not repaired.
size_t whole_characters(std::string_view text) {
  if (text.empty()) return 0;
  size_t start = text.size();
  // Four steps back are enough, since no UTF-8 character is longer than 4 bytes.
  for (size_t back = 0; back < 4 && start > 0; ++back) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  const auto lead = static_cast<unsigned char>(text[start]);
  const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (text.size() - start >= needed) return text.size();
  // If the text before the cut is broken as well, the full length is returned, so the caller's
  // validity check fails instead of a damaged text passing as merely cut.
  return common::utf8::valid(text.substr(0, start)) ? start : text.size();
}

} // namespace

// Tries the sources in a fixed order: a local file outside the stream folder, the server's copy,
// and last a file in the stream folder. A file found or placed by the first two is in the
// attachment cache when this returns.
CoreResult<fs::path> ClientCore::prepare_attachment_file(const models::Attachment &given) {
  auto current = current_row(store_, given);
  if (!current) return std::unexpected(std::move(current.error()));
  const models::Attachment attachment = std::move(*current);
  const fs::path local(std::string(common::utf8::trim(attachment.local_path)));
  std::error_code error;
  const bool regular = !local.empty() && fs::is_regular_file(local, error);

  // Files in the stream folder are filled piece by piece for playback and may be incomplete, so
  // they do not count as the whole attachment while a server copy can be fetched.
  if (regular && !media_cache::in_stream_folder(local)) {
    auto root = media_cache::attachment_cache_dir(store_.path());
    if (!root) return std::unexpected(CoreError::file(std::move(root.error())));
    // Both sides are resolved first, because a link or ".." in either path would mislead the
    // component comparison in lies_under.
    const fs::path canonical_local = fs::canonical(local, error);
    if (error) return std::unexpected(CoreError::file(error.message()));
    const fs::path canonical_root = fs::canonical(*root, error);
    if (error) return std::unexpected(CoreError::file(error.message()));
    if (lies_under(canonical_local, canonical_root)) {
      // Marks the file as used; nothing has to be copied or recorded since the stored path already
      // points into the cache.
      storage::device_storage::touch_cached_file(store_.path(), canonical_local);
      return local;
    }
    auto cached = media_cache::copy_file_to_cache(store_.path(), local, attachment.file_name);
    if (!cached) return std::unexpected(CoreError::file(std::move(cached.error())));
    // The row now points at the copy, so the next call takes the branch above, and the copy still
    // serves if the user moves or deletes the original. When recording fails the call fails,
    // although the copy exists.
    if (auto recorded = attachment_with_local_path(attachment, *cached); !recorded)
      return std::unexpected(std::move(recorded.error()));
    return std::move(*cached);
  }

  if (const auto storage_key = remote_file_key(attachment.storage_key)) {
    // The attachment row does not name its chat, so the message is read to find the chat, and the
    // chat to find the key that opens the chunks.
    auto message = store_.message(attachment.message_id);
    if (!message) return std::unexpected(CoreError::database(std::move(message.error())));
    if (!*message) return std::unexpected(CoreError::file(std::string(message_not_cached)));
    auto key = store_.chat_key((*message)->chat_id);
    if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
    if (!*key) return std::unexpected(CoreError::crypto(std::string(chat_key_missing)));
    auto token = auth_token();
    if (!token) return std::unexpected(std::move(token.error()));
    // Wipes the token on each of the returns below, including the failed ones.
    crypto::WipeOnExit wipe_token(*token);
    attachment_download::SenderRecord sender;
    // A stored size of 0 or less is treated as unknown and left out; stating it would make
    // check_sender_record refuse a manifest with a real size.
    if (attachment.size_bytes > 0) sender.size_bytes = attachment.size_bytes;
    sender.sha256 = attachment.sha256;
    auto target = download_into_cache(store_, endpoint_, *token, (*key)->view(),
                                      attachment.file_name, *storage_key, sender);
    if (!target) return std::unexpected(std::move(target.error()));
    if (auto recorded = attachment_with_local_path(attachment, *target); !recorded)
      return std::unexpected(std::move(recorded.error()));
    return std::move(*target);
  }

  // Other regular files were returned above, so this is a file in the stream folder whose
  // attachment has no server copy to fetch.
  if (regular) return local;
  return std::unexpected(CoreError::file(std::string(file_not_found)));
}

// One attempt to get enough of the file for playback to start, from disk or by filling the
// streaming cache up to the readiness threshold. Unlike prepare_attachment_file, it may return a
// file that is still incomplete.
CoreResult<fs::path> ClientCore::prepare_media_attachment_once(const models::Attachment &given,
                                                               bool complete_in_background) {
  auto current = current_row(store_, given);
  if (!current) return std::unexpected(std::move(current.error()));
  const models::Attachment attachment = std::move(*current);
  const fs::path local(std::string(common::utf8::trim(attachment.local_path)));
  const std::optional<uint64_t> length = regular_length(local);

  if (length) {
    storage::device_storage::touch_cached_file(store_.path(), local);
    // A shorter file is not refused yet: the download below is tried first, and the short file is
    // returned only if there is no server copy.
    if (*length >= readiness_threshold(attachment, local)) {
      if (auto recorded = update_video_metadata(attachment, local); !recorded)
        return std::unexpected(std::move(recorded.error()));
      // Only a file in the stream folder can still lack its end, so other files start no
      // background work.
      if (complete_in_background && media_cache::in_stream_folder(local))
        spawn_media_cache_completion(attachment);
      return local;
    }
  }

  if (const auto storage_key = remote_file_key(attachment.storage_key)) {
    auto cache_file = media_playback::streaming_cache_file(store_.path(), attachment, *storage_key);
    if (!cache_file) return std::unexpected(CoreError::file(std::move(cache_file.error())));
    // Blocks only until the threshold is reached; the remainder is left to the background
    // completion, if the caller asked for it.
    if (auto filled = download_media_cache_until(attachment, *cache_file,
                                                 readiness_threshold(attachment, *cache_file));
        !filled)
      return std::unexpected(std::move(filled.error()));
    // Returns the row as it stands after recording, which is what the completion needs instead of
    // the older record read above.
    auto updated = record_cached_media(attachment, *cache_file);
    if (!updated) return std::unexpected(std::move(updated.error()));
    if (complete_in_background) spawn_media_cache_completion(std::move(*updated));
    return std::move(*cache_file);
  }

  if (length) return local;
  return std::unexpected(CoreError::file(std::string(media_playback::media_not_found)));
}

// Wraps the single attempt with one retry after reading the chat again from the server. A failure
// while synchronising is returned in place of the first error.
CoreResult<fs::path> ClientCore::prepare_media_attachment(const models::Attachment &given,
                                                          bool complete_in_background) {
  auto first = prepare_media_attachment_once(given, complete_in_background);
  if (first) return first;
  auto current = current_row(store_, given);
  if (!current) return std::unexpected(std::move(current.error()));
  // Without a server copy, synchronising could not help, so the first error stands.
  if (!remote_file_key(current->storage_key)) return first;

  // The server may know the file under a newer record: the chat is read again, then one retry.
  auto message = store_.message(current->message_id);
  if (!message) return std::unexpected(CoreError::database(std::move(message.error())));
  if (*message) {
    auto chat = store_.chat((*message)->chat_id);
    if (!chat) return std::unexpected(CoreError::database(std::move(chat.error())));
    // A chat without a remote id cannot be synchronised; the second attempt is still made with the
    // row as stored.
    if (*chat && (*chat)->remote_id)
      if (auto synced = sync_remote_chat_messages(*(*chat)->remote_id, std::nullopt); !synced)
        return std::unexpected(std::move(synced.error()));
  }
  // Read again because the synchronisation may have changed the row, for instance its storage key.
  auto again = current_row(store_, *current);
  if (!again) return std::unexpected(std::move(again.error()));
  auto second = prepare_media_attachment_once(*again, complete_in_background);
  // The second result wins unless its error text is blank; then the first error tells the user
  // more.
  if (second || !common::utf8::is_blank(second.error().to_string())) return second;
  return first;
}

CoreResult<AttachmentTextPreview>
ClientCore::prepare_attachment_for_preview(const models::Attachment &attachment) {
  // The whole attachment is prepared, downloaded if need be, although only its start is read
  // below.
  auto path = prepare_attachment_file(attachment);
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code error;
  const uint64_t length = fs::file_size(*path, error);
  if (error)
    return std::unexpected(CoreError::file("could not inspect attachment: " + error.message()));
  std::ifstream in(*path, std::ios::binary);
  if (!in)
    return std::unexpected(
        CoreError::file("could not read attachment: " + std::generic_category().message(errno)));
  // A few bytes past the limit tell whether the cut splits the last character's cluster.
  std::string text(
      static_cast<size_t>(std::min(length, media_playback::preview_limit + cluster_lookahead)),
      '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad())
    return std::unexpected(
        CoreError::file("could not read attachment: " + std::generic_category().message(errno)));
  // A file that shrank after it was measured gives fewer bytes and sets the fail bit but not the
  // bad bit. Cutting to the count drops the unread zero bytes.
  text.resize(static_cast<size_t>(in.gcount()));
  // Judged by the bytes read: a file of exactly the limit is shown whole, one byte more makes it
  // truncated.
  const bool truncated = text.size() > media_playback::preview_limit;
  if (truncated) {
    const std::string_view head(text.data(), media_playback::preview_limit);
    // At most 3 bytes below the limit, when the limit falls inside a character.
    const size_t keep = whole_characters(head);
    if (!common::utf8::valid(head.substr(0, keep)))
      return std::unexpected(CoreError::file(std::string(preview_not_text)));
    // The kept text plus the whole characters that follow it. The bytes read ahead may themselves
    // end in mid-character, and that broken end must not spoil the cluster search.
    const std::string_view extended(text.data(),
                                    keep + valid_prefix(std::string_view(text).substr(keep)));
    const size_t chars = common::utf8::char_count(head.substr(0, keep));
    // Steps back to a cluster boundary at or before the cut. If the kept text ends in "e" and the
    // next character is a combining accent, the cut moves before the "e" rather than showing it
    // without its accent.
    const size_t cluster_start = client_core::text::graphemes::floor(extended, chars);
    // A single cluster longer than the whole preview is cut where the characters end.
    text.resize(cluster_start > 0
                    ? client_core::text::graphemes::byte_index(extended, cluster_start)
                    : keep);
  }
  // Also covers files shorter than the limit, which are not trimmed: one that really ends in half
  // a character is refused.
  if (!common::utf8::valid(text))
    return std::unexpected(CoreError::file(std::string(preview_not_text)));
  // The length is that of the whole file, so the interface can tell how much the preview leaves
  // out.
  return AttachmentTextPreview{attachment.file_name, std::move(text), length, truncated};
}

// For a file known only by its chat and storage key: no attachment row is read, and the resulting
// path is not recorded. An identical file already in the cache is returned without a download.
CoreResult<fs::path> ClientCore::download_remote_attachment_to_cache(int64_t chat_id,
                                                                     std::string_view file_name,
                                                                     std::string_view storage_key,
                                                                     std::optional<int64_t> size) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  crypto::WipeOnExit wipe_token(*token);
  // The key stays in this variable until the download returns, because only a view of it is passed
  // on.
  auto key = store_.chat_key(chat_id);
  if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
  if (!*key) return std::unexpected(CoreError::crypto(std::string(chat_key_missing)));
  attachment_download::SenderRecord sender;
  // With no size given, nothing is compared with the manifest's sizes; no digest is known here, so
  // the manifest's own is the only one checked.
  sender.size_bytes = size;
  return download_into_cache(store_, endpoint_, *token, (*key)->view(), file_name, storage_key,
                             sender);
}

} // namespace client_core::service
