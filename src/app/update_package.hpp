// The update download job: it checks a manifest's project, system and package kind, downloads
// the package into the update cache, and admits it only when its SHA-256 matches the manifest
// (when given) and its Ed25519 signature over the raw digest verifies under the key built into
// the program. The manifest's own key never counts.
//
// The cache ("updates" in the application data folder) holds at most one verified package,
// "VelmoraSetup-{version}.{extension}". A download goes to the same name with its last extension
// replaced by "download" and reaches the final name only by a rename after both checks, so
// whatever the process dies between, the next job finds either no package or a verified one, and
// removes both leftovers and earlier packages before it starts. A package is never trusted across
// runs: the verified path lives only in the job's result.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/update_download.hpp"
#include "app/update_manifest.hpp"
#include "common/channel.hpp"

namespace app::update_package {

using update_manifest::UpdateManifest;

inline constexpr uint64_t max_package_bytes = 1'073'741'824;
inline constexpr std::size_t hash_block_size = 65'536;
inline constexpr std::string_view cache_folder_name = "updates";

using Digest = std::array<uint8_t, 32>;
using PublicKey = std::array<uint8_t, 32>;

struct DownloadedUpdate {
  UpdateManifest manifest;
  std::filesystem::path path; // the verified package
  Digest sha256{};            // what was verified: checked again before the package is run
};

using DownloadResult = std::expected<DownloadedUpdate, std::string>;
using DownloadSender = common::channel::Sender<DownloadResult>;
using DownloadReceiver = common::channel::Receiver<DownloadResult>;

// The limits of one job's requests; the defaults are the shipped ones.
struct JobTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{1'800'000}; // per request
  update_download::Timeouts engine{};
};

// Blocks: the whole job, into the cache of the application data folder.
DownloadResult download_and_verify_update(const UpdateManifest &manifest,
                                          const std::string &manifest_url,
                                          const JobTimeouts &timeouts = {});

// Starts the job's thread; it sends one result (dropped when nobody receives any more), then
// calls `after_send` (the window's wake-up) when given. The caller joins or detaches it.
std::thread spawn_update_download_worker(DownloadSender sender, UpdateManifest manifest,
                                         std::string manifest_url, JobTimeouts timeouts = {},
                                         std::function<void()> after_send = {});

std::string update_installer_file_name(std::string_view version, std::string_view url);
std::string sanitize_update_version(std::string_view version);
// Deletes earlier packages, unfinished downloads and updater copies, sparing `keep`.
void cleanup_update_cache(const std::filesystem::path &folder,
                          const std::optional<std::filesystem::path> &keep);

// The SHA-256 of a file read in 64 KiB blocks; the error is the system's text.
std::expected<Digest, std::string> sha256_of_file(const std::filesystem::path &path);

// Under the built-in key.
std::expected<void, std::string> verify_update_signature(const Digest &digest,
                                                         const UpdateManifest &manifest);
// Under the key of `key_text` (its base64 text form).
std::expected<void, std::string> verify_update_signature_with_key(const Digest &digest,
                                                                  const UpdateManifest &manifest,
                                                                  std::string_view key_text);
// Raw 32-byte or 44-byte DER SubjectPublicKeyInfo base64.
std::expected<PublicKey, std::string> decode_update_public_key(std::string_view text);

// The built-in key's text, fixed when the program is built.
std::string_view built_in_update_public_key();

} // namespace app::update_package
