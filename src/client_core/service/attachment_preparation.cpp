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

// Streaming copies hold only the start of a file.
bool in_stream_folder(const fs::path &path) {
  return path.parent_path().filename() == "media-stream";
}

bool lies_under(const fs::path &path, const fs::path &root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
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

  if (regular && !in_stream_folder(local)) {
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
    auto root = media_cache::attachment_cache_dir(store_.path());
    if (!root) return std::unexpected(CoreError::file(std::move(root.error())));
    const fs::path target = *root / media_cache::unique_cache_name(attachment.file_name);
    attachment_download::SenderRecord sender;
    if (attachment.size_bytes > 0) sender.size_bytes = attachment.size_bytes;
    sender.sha256 = attachment.sha256;
    auto downloaded = attachment_download::download_attachment(endpoint_, *token, *storage_key,
                                                               (*key)->view(), target, sender);
    if (!downloaded) return std::unexpected(CoreError::file(std::move(downloaded.error())));
    if (auto recorded = store_.set_attachment_local_path(attachment.id, target); !recorded)
      return std::unexpected(CoreError::database(std::move(recorded.error())));
    return target;
  }

  if (regular) return local;
  return std::unexpected(CoreError::file(std::string(file_not_found)));
}

} // namespace client_core::service
