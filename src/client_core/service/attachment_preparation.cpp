// An attachment as a complete local file, for code that sends or opens its bytes: the cached copy
// (marked as used), the user's original copied into the cache, or the file downloaded from the
// server into the cache.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/service/attachment_download.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/storage/device_storage.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view message_not_cached =
    "attachment message is not available in local cache";
inline constexpr std::string_view file_not_found = "attachment file was not found on this device";
inline constexpr std::string_view chat_key_missing = "chat key is not available on this device";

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
  auto manifest = attachment_download::checked_manifest(endpoint, token, storage_key);
  if (!manifest) return std::unexpected(CoreError::file(std::move(manifest.error())));
  auto root = media_cache::attachment_cache_dir(store.path());
  if (!root) return std::unexpected(CoreError::file(std::move(root.error())));
  const auto size = static_cast<uint64_t>(manifest->original_size_bytes);
  if (manifest->sha256) {
    auto cached = media_cache::find_cached_attachment(*root, file_name, size, *manifest->sha256);
    if (!cached) return std::unexpected(CoreError::file(std::move(cached.error())));
    if (*cached) return std::move(**cached);
  }
  const fs::path target = *root / media_cache::unique_cache_name(file_name);
  if (auto downloaded = attachment_download::download_attachment(endpoint, token, chat_key,
                                                                 *manifest, target, sender);
      !downloaded)
    return std::unexpected(CoreError::file(std::move(downloaded.error())));
  if (!manifest->sha256) return target;
  auto guard = media_cache::attachment_cache_write_lock().lock();
  if (!guard) return std::unexpected(CoreError::file(std::string(media_cache::lock_unavailable)));
  auto other =
      media_cache::find_cached_attachment(*root, file_name, size, *manifest->sha256, target);
  if (!other) return std::unexpected(CoreError::file(std::move(other.error())));
  if (!*other) return target;
  std::error_code error;
  fs::remove(target, error);
  if (error)
    return std::unexpected(
        CoreError::file("could not remove duplicate download: " + error.message()));
  return std::move(**other);
}

// The storage key the server handed out for the stored file, trimmed; none for other keys.
std::optional<std::string_view> remote_file_key(const std::optional<std::string> &key) {
  if (!key) return std::nullopt;
  const std::string_view trimmed = common::utf8::trim(*key);
  if (trimmed.size() < 5 || !trimmed.starts_with("file-")) return std::nullopt;
  return trimmed;
}

} // namespace

CoreResult<fs::path> ClientCore::prepare_attachment_file(const models::Attachment &given) {
  auto current = store_.attachment(given.id);
  if (!current) return std::unexpected(CoreError::database(std::move(current.error())));
  const models::Attachment attachment = *current ? std::move(**current) : given;
  const fs::path local(std::string(common::utf8::trim(attachment.local_path)));
  std::error_code error;
  const bool regular = !local.empty() && fs::is_regular_file(local, error);

  if (regular && !media_cache::in_stream_folder(local)) {
    auto root = media_cache::attachment_cache_dir(store_.path());
    if (!root) return std::unexpected(CoreError::file(std::move(root.error())));
    const fs::path canonical_local = fs::canonical(local, error);
    if (error) return std::unexpected(CoreError::file(error.message()));
    const fs::path canonical_root = fs::canonical(*root, error);
    if (error) return std::unexpected(CoreError::file(error.message()));
    if (lies_under(canonical_local, canonical_root)) {
      storage::device_storage::touch_cached_file(store_.path(), canonical_local);
      return local;
    }
    auto cached = media_cache::copy_file_to_cache(store_.path(), local, attachment.file_name);
    if (!cached) return std::unexpected(CoreError::file(std::move(cached.error())));
    if (auto recorded = store_.set_attachment_local_path(attachment.id, *cached); !recorded)
      return std::unexpected(CoreError::database(std::move(recorded.error())));
    return std::move(*cached);
  }

  if (const auto storage_key = remote_file_key(attachment.storage_key)) {
    auto message = store_.message(attachment.message_id);
    if (!message) return std::unexpected(CoreError::database(std::move(message.error())));
    if (!*message) return std::unexpected(CoreError::file(std::string(message_not_cached)));
    auto key = store_.chat_key((*message)->chat_id);
    if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
    if (!*key) return std::unexpected(CoreError::crypto(std::string(chat_key_missing)));
    auto token = auth_token();
    if (!token) return std::unexpected(std::move(token.error()));
    crypto::WipeOnExit wipe_token(*token);
    attachment_download::SenderRecord sender;
    if (attachment.size_bytes > 0) sender.size_bytes = attachment.size_bytes;
    sender.sha256 = attachment.sha256;
    auto target = download_into_cache(store_, endpoint_, *token, (*key)->view(),
                                      attachment.file_name, *storage_key, sender);
    if (!target) return std::unexpected(std::move(target.error()));
    if (auto recorded = store_.set_attachment_local_path(attachment.id, *target); !recorded)
      return std::unexpected(CoreError::database(std::move(recorded.error())));
    return std::move(*target);
  }

  if (regular) return local;
  return std::unexpected(CoreError::file(std::string(file_not_found)));
}

CoreResult<fs::path> ClientCore::download_remote_attachment_to_cache(int64_t chat_id,
                                                                     std::string_view file_name,
                                                                     std::string_view storage_key) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  crypto::WipeOnExit wipe_token(*token);
  auto key = store_.chat_key(chat_id);
  if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
  if (!*key) return std::unexpected(CoreError::crypto(std::string(chat_key_missing)));
  return download_into_cache(store_, endpoint_, *token, (*key)->view(), file_name, storage_key, {});
}

} // namespace client_core::service
