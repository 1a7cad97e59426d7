#include "client_core/service/media_cache.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "client_core/crypto.hpp"
#include "client_core/protocol/file_transfer.hpp"
#include "client_core/service/local_files.hpp"
#include "common/encoding.hpp"
#include "common/private_folder.hpp"
#include "common/sha256.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
std::atomic<bool> MEDIA_PREVIEWS_ENABLED{true};
} // namespace client_core::service

namespace client_core::service::media_cache {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t read_block = 131'072;
constexpr fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;

std::string with_reason(std::string_view text, const std::error_code &error) {
  return std::string(text) + ": " + error.message();
}

bool same_path(const fs::path &a, const fs::path &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

std::expected<fs::path, std::string> attachment_cache_dir(const fs::path &database_path) {
  fs::path folder = database_path.parent_path();
  if (folder.empty() || folder == database_path.root_path()) folder = ".";
  const fs::path root = folder / "files";
  if (auto made = common::private_folder::create(root); !made)
    return std::unexpected(with_reason("could not create file cache", made.error()));
  std::error_code error;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return std::unexpected(with_reason("could not protect file cache permissions", error));
  return root;
}

common::PoisonableMutex &attachment_cache_write_lock() {
  static common::PoisonableMutex lock;
  return lock;
}

std::expected<std::string, std::string> hash_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const std::error_code error(errno, std::generic_category());
    return std::unexpected(with_reason("could not read attachment", error));
  }
  common::sha256::Hasher hasher;
  std::vector<char> block(read_block);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0) hasher.add(std::string_view(block.data(), got));
  }
  if (in.bad()) return std::unexpected(std::string("could not hash attachment: read failed"));
  const auto digest = hasher.finish();
  if (!digest) return std::unexpected(std::string("could not hash attachment: digest failed"));
  return common::encoding::hex(*digest);
}

std::expected<std::optional<fs::path>, std::string>
find_cached_attachment(const fs::path &folder, std::string_view file_name, uint64_t size_bytes,
                       std::string_view sha256, const std::optional<fs::path> &excluded) {
  const std::string suffix = "-" + local_files::sanitize_cache_name(file_name);
  const std::string_view expected = common::utf8::trim(sha256);
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::unexpected(with_reason("could not inspect file cache", error));
  for (const fs::directory_entry &entry : entries) {
    std::string name;
    common::utf8::append_valid(name, entry.path().filename().native());
    if (!name.ends_with(suffix)) continue;
    if (excluded && same_path(entry.path(), *excluded)) continue;
    std::error_code status_error;
    const auto status = entry.symlink_status(status_error);
    if (status_error || !fs::is_regular_file(status)) continue;
    const auto length = entry.file_size(status_error);
    if (status_error || length != size_bytes) continue;
    const auto digest = hash_file(entry.path());
    if (!digest) continue;
    if (protocol::file_transfer::same_digest(*digest, expected)) return entry.path();
  }
  return std::optional<fs::path>();
}

std::string unique_cache_name(std::string_view file_name) {
  std::array<uint8_t, 8> random{};
  crypto::random_bytes(random);
  return common::encoding::hex(random) + "-" + local_files::sanitize_cache_name(file_name);
}

std::expected<fs::path, std::string> copy_file_to_cache(const fs::path &database_path,
                                                        const fs::path &source,
                                                        std::string_view file_name,
                                                        const std::optional<fs::path> &staging) {
  auto root = attachment_cache_dir(database_path);
  if (!root) return std::unexpected(std::move(root.error()));
  auto guard = attachment_cache_write_lock().lock();
  if (!guard) return std::unexpected(std::string(lock_unavailable));

  std::error_code source_error, root_error;
  const fs::path canonical_source = fs::canonical(source, source_error);
  const fs::path canonical_root = fs::canonical(*root, root_error);
  if (!source_error && !root_error && same_path(canonical_source.parent_path(), canonical_root))
    return canonical_source;

  std::error_code error;
  const auto length = fs::file_size(source, error);
  if (error) return std::unexpected(with_reason("could not inspect file", error));
  auto digest = hash_file(source);
  if (!digest) return std::unexpected(std::move(digest.error()));
  auto cached = find_cached_attachment(*root, file_name, length, *digest);
  if (!cached) return std::unexpected(std::move(cached.error()));
  if (*cached) return std::move(**cached);

  const fs::path folder = staging ? *staging : *root;
  const std::string name = unique_cache_name(file_name);
  const fs::path target = folder / name;
  const fs::path partial = folder / ("." + name + ".part");
  fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error);
  // The copy takes the picked file's mode; a cached plaintext is the owner's alone.
  if (!error) fs::permissions(partial, owner_only, fs::perm_options::replace, error);
  if (!error) fs::rename(partial, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(with_reason("could not copy file", error));
  }
  return target;
}

std::expected<fs::path, std::string> edit_staging_folder(const fs::path &database_path) {
  auto root = attachment_cache_dir(database_path);
  if (!root) return std::unexpected(std::move(root.error()));
  std::array<uint8_t, 8> random{};
  crypto::random_bytes(random);
  const fs::path folder = *root / std::string(edit_staging_name) / common::encoding::hex(random);
  if (auto made = common::private_folder::create(folder); !made)
    return std::unexpected(with_reason("could not create file cache", made.error()));
  return folder;
}

void remove_interrupted_copies(const fs::path &database_path) {
  auto root = attachment_cache_dir(database_path);
  if (!root) return;
  auto guard = attachment_cache_write_lock().lock();
  if (!guard) return;
  std::error_code error;
  // Copies hold the lock from start to rename: a partial copy seen under it is a dead one's.
  for (fs::directory_iterator entries(*root, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().native();
    std::error_code status_error;
    if (name.starts_with('.') && name.ends_with(".part") &&
        fs::is_regular_file(entries->symlink_status(status_error)) && !status_error)
      fs::remove(entries->path(), status_error);
  }
  const fs::path staging = *root / std::string(edit_staging_name);
  std::error_code status_error;
  if (fs::is_directory(fs::symlink_status(staging, status_error)) && !status_error)
    fs::remove_all(staging, status_error);
}

} // namespace client_core::service::media_cache
