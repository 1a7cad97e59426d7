/*
 * Resolves a manifest's package address, downloads it under a temporary name, hashes the file on
 * disk, checks that digest, and only then renames the file to its final name. The checks that need
 * no network come first, so a manifest for another project or system is refused before the cache
 * is touched. One digest feeds the hash comparison, the signature check and the result, so all
 * three speak of the same bytes. Failures travel upward as text. The worker wraps this blocking
 * job in a thread and wakes the receiver after sending.
 */
#include "app/update_package.hpp"

#include "client_core/protocol/url_handle.hpp"
#include "client_core/url.hpp"
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "common/encoding.hpp"
#include "common/services.hpp"
#include "common/sha256.hpp"
#include "common/update_signature.hpp"
#include "common/utf8.hpp"

namespace app::update_package {
namespace {

namespace http = client_core::protocol::http_client;

std::string system_text(int error) { return std::system_category().message(error); }

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 text keeps its length.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

using Url = client_core::protocol::url_handle::Url;

std::string url_part(CURLU *url, CURLUPart part) {
  return client_core::protocol::url_handle::part(url, part);
}

// The path of an address, or its text before any query or fragment when it is no URL.
std::string path_of(std::string_view address) {
  Url url(curl_url());
  const std::string text(address);
  // No default scheme is given to libcurl, so plain text such as "app.run?x=1" fails to parse and
  // takes the fallback below, which gives "app.run".
  if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK)
    return url_part(url.get(), CURLUPART_PATH);
  return std::string(address.substr(0, address.find_first_of("?#")));
}

// An absolute http or https address is returned once stripped, without a look at the manifest's
// address. Anything else is resolved against it: with a manifest at the path
// /download/latest-linux.json, "app.run" becomes /download/app.run and "/app.run" becomes
// /app.run.
std::expected<std::string, std::string> resolve_package_url(std::string_view download_url,
                                                            std::string_view manifest_url) {
  const std::string relative = client_core::url::strip_url_input(common::utf8::trim(download_url));
  if (relative.starts_with("http://") || relative.starts_with("https://")) return relative;
  Url url(curl_url());
  if (!url) return std::unexpected(std::string("Update manifest URL is invalid: out of memory"));
  // The manifest's address may come from the environment with blanks around it.
  const std::string base = client_core::url::strip_url_input(manifest_url);
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string("Update manifest URL is invalid: ") + curl_url_strerror(rc));
  // The handle already holds the base, so libcurl resolves a relative address against it. On an
  // empty handle the same call would fail for such an address, so the base has to be set first.
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), 0);
      rc != CURLUE_OK)
    return std::unexpected(std::string("Update download URL is invalid: ") + curl_url_strerror(rc));
  return url_part(url.get(), CURLUPART_URL);
}

// Judges the path alone, so a query such as "?file=a.exe" has no say. Suffixes are tried before
// the "-linux-" marker: "app-linux-x64.exe" is still "windows", while "app-linux-x64.tar.gz" is
// "linux".
std::optional<std::string_view> package_kind(std::string_view address) {
  const std::string path = ascii_lower(path_of(address));
  auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends(".exe") || ends(".msi")) return "windows";
  if (ends(".dmg") || ends(".pkg")) return "macos";
  if (ends(".run") || ends(".appimage") || ends(".deb") || ends(".rpm")) return "linux";
  if (path.find("-linux-") != std::string::npos) return "linux";
  return std::nullopt;
}

std::string package_extension(std::string_view url) {
  const std::string path = ascii_lower(path_of(url));
  // The double endings come first because the last-dot search below would reduce "app.tar.gz" to
  // "gz", which is not in its list, and the package would be named AppImage.
  if (path.ends_with(".tar.gz")) return "tar.gz";
  if (path.ends_with(".tar.xz")) return "tar.xz";
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is taken as the
  // name.
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  // A dot in first place starts no extension, so a name like ".run" falls through to the default.
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view extension = name.substr(dot + 1);
    // The path is in lower case by now, so the mixed spelling has to be put back.
    if (extension == "appimage") return "AppImage";
    for (const std::string_view known : {"exe", "msi", "dmg", "pkg", "run", "deb", "rpm"})
      if (extension == known) return std::string(known);
  }
  return "AppImage";
}

void remove_quietly(const std::filesystem::path &path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Makes a finished rename survive a crash of the machine, not just of the process.
void sync_folder(const std::filesystem::path &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::expected<void, std::string> finalize(const std::filesystem::path &download,
                                          const std::filesystem::path &package) {
  // The rename replaces an existing file in one step. When it fails, whatever stands at the final
  // name is removed and the rename is tried once more; a second failure removes the download too.
  std::error_code error;
  std::filesystem::rename(download, package, error);
  if (error) {
    remove_quietly(package);
    error.clear();
    std::filesystem::rename(download, package, error);
  }
  if (error) {
    remove_quietly(download);
    return std::unexpected("Could not finalize update file: " + error.message());
  }
  sync_folder(package.parent_path());
  return {};
}

} // namespace

std::expected<Digest, std::string> sha256_of_file(const std::filesystem::path &path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a link in
  // the package's place gives an error instead of its target's digest.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(system_text(errno));
  common::sha256::Hasher hasher;
  std::vector<uint8_t> block(hash_block_size);
  std::optional<std::string> failure;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    // A signal can interrupt the read before any byte arrives; retrying loses nothing, as the
    // hasher has seen only completed reads.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The text is taken here, before close can change errno, and the return waits until the
      // descriptor is closed.
      failure = system_text(errno);
      break;
    }
    if (got == 0) break;
    hasher.add(std::span<const uint8_t>(block.data(), static_cast<size_t>(got)));
  }
  ::close(fd);
  if (failure) return std::unexpected(std::move(*failure));
  const auto digest = hasher.finish();
  if (!digest) return std::unexpected(std::string("SHA-256 failed"));
  return *digest;
}

// Walks by character, not by byte, so a multi-byte character becomes a single '-': "1.2 é/3" gives
// "1.2---3". A slash cannot get through, which keeps the version within one file name. The loop
// advances by char_length and so needs it to be at least 1.
std::string sanitize_update_version(std::string_view version) {
  std::string out;
  for (std::size_t i = 0; i < version.size();) {
    const std::size_t length = common::utf8::char_length(version, i);
    const char c = version[i];
    const bool kept = length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                      (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
    out += kept ? c : '-';
    i += length;
  }
  return out;
}

std::string update_installer_file_name(std::string_view version, std::string_view url) {
  std::string sanitized = sanitize_update_version(version);
  // This holds for an empty version as well as for one with only dashes left, such as "///"; both
  // are named "latest".
  if (sanitized.find_first_not_of('-') == std::string::npos) sanitized = "latest";
  return "VelmoraSetup-" + sanitized + "." + package_extension(url);
}

void cleanup_update_cache(const std::filesystem::path &folder,
                          const std::optional<std::filesystem::path> &keep) {
  std::error_code error;
  std::optional<std::filesystem::path> spared;
  if (keep) {
    // Both sides of the later comparison are canonical, so another spelling of the folder, or a
    // link to the kept file, still matches. When `keep` cannot be resolved, for example because it
    // does not exist, nothing is spared.
    auto canonical = std::filesystem::canonical(*keep, error);
    if (!error) spared = std::move(canonical);
  }
  // Stepped with an error code: a folder that fails part-way ends the walk, never the program.
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const auto &entry = *entries;
    std::error_code entry_error;
    if (!entry.is_regular_file(entry_error) || entry_error) continue; // follows links
    const std::string name = entry.path().filename().string();
    const std::string extension = ascii_lower(entry.path().extension().string());
    // Prefixes are matched in their exact case, extensions in lower case: "x.TMP" goes,
    // "velmorasetup-1.run" stays.
    const bool ours = name.starts_with("VelmoraSetup-") || name.starts_with("Updater-") ||
                      extension == ".tmp" || extension == ".download";
    if (!ours) continue;
    if (spared) {
      const auto canonical = std::filesystem::canonical(entry.path(), entry_error);
      if (!entry_error && canonical == *spared) continue;
    }
    remove_quietly(entry.path()); // a link goes, never what it points to
  }
}

std::expected<PublicKey, std::string> decode_update_public_key(std::string_view text) {
  return common::update_signature::decode_public_key(text);
}

std::expected<void, std::string> verify_update_signature_with_key(const Digest &digest,
                                                                  const UpdateManifest &manifest,
                                                                  std::string_view key_text) {
  // A missing signature is handed on as empty text; the step is not skipped.
  return common::update_signature::verify(digest, manifest.signature.value_or(""), key_text);
}

std::string_view built_in_update_public_key() {
  return common::update_signature::built_in_public_key();
}

std::expected<void, std::string> verify_update_signature(const Digest &digest,
                                                         const UpdateManifest &manifest) {
  return verify_update_signature_with_key(digest, manifest, built_in_update_public_key());
}

DownloadResult download_and_verify_update(const UpdateManifest &manifest,
                                          const std::string &manifest_url,
                                          const JobTimeouts &timeouts) {
  if (manifest.project != "messenger")
    return std::unexpected(std::string("Update manifest is for a different project."));
  if (!update_manifest::update_manifest_matches_current_os(manifest))
    return std::unexpected(std::string("Update manifest is for a different operating system."));
  auto url = resolve_package_url(manifest.download_url, manifest_url);
  if (!url) return std::unexpected(std::move(url.error()));
  // An unknown kind passes: only an address recognised as a Windows or macOS package is refused.
  if (const auto kind = package_kind(*url); kind && *kind != "linux")
    return std::unexpected("The update manifest points to a " + std::string(*kind) +
                           " package, but this app is running on linux.");

  const std::filesystem::path folder =
      services::app_data_directory() / std::string(cache_folder_name);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("Could not prepare update cache: " + error.message());
  // With nothing to spare, this removes an earlier finished package too, so a job that fails later
  // leaves no older one behind.
  cleanup_update_cache(folder, std::nullopt);

  const std::filesystem::path package = folder / update_installer_file_name(manifest.version, *url);
  // Only the last extension changes: "VelmoraSetup-1.4.0.tar.gz" is downloaded as
  // "VelmoraSetup-1.4.0.tar.download". Both names lie in one folder, which lets the final step be
  // a plain rename.
  const std::filesystem::path download =
      std::filesystem::path(package).replace_extension("download");

  auto client =
      http::Client::build({{timeouts.total, timeouts.connect}, std::nullopt, std::nullopt});
  if (!client) return std::unexpected("Update HTTP client failed: " + client.error());
  if (auto moved =
          update_download::download(*client, *url, download, max_package_bytes, timeouts.engine);
      !moved)
    return std::unexpected(std::move(moved.error()));

  // The file is read back from disk, so the checks cover what was written and not merely what was
  // received.
  const auto digest = sha256_of_file(download);
  if (!digest) return std::unexpected(digest.error());
  const std::string expected(common::utf8::trim(manifest.sha256));
  const std::string computed = common::encoding::hex(*digest);
  // The published hash may be in either letter case. With none given, this test is passed over and
  // the signature alone decides.
  if (!expected.empty() && !ascii_iequal(expected, computed)) {
    remove_quietly(download);
    return std::unexpected("The published update does not match its manifest (expected SHA-256 " +
                           expected + ", received " + computed + ").");
  }
  if (auto verified = verify_update_signature(*digest, manifest); !verified) {
    remove_quietly(download);
    return std::unexpected(std::move(verified.error()));
  }
  if (auto finished = finalize(download, package); !finished)
    return std::unexpected(std::move(finished.error()));
  cleanup_update_cache(folder, package);
  return DownloadedUpdate{manifest, package, *digest};
}

std::thread spawn_update_download_worker(DownloadSender sender, UpdateManifest manifest,
                                         std::string manifest_url, JobTimeouts timeouts,
                                         std::function<void()> after_send) {
  // Everything is moved or copied into the closure, so the thread borrows nothing from the caller.
  return std::thread([sender = std::move(sender), manifest = std::move(manifest),
                      manifest_url = std::move(manifest_url), timeouts,
                      after_send = std::move(after_send)] {
    (void)sender.send(download_and_verify_update(manifest, manifest_url, timeouts));
    // Called only after the send, so whoever it wakes can find the result already waiting.
    if (after_send) after_send();
  });
}

} // namespace app::update_package
