// The release manifest: where it is fetched from, how it is read, which releases apply to this
// system, version numbers and the labels shown for a release, and the check worker that brings
// one manifest back to the interface thread.
//
// Invariants: the manifest is read within 1 MiB whatever the server announces or sends, through
// the strict JSON reader (a repeated key, a date under two of its names, a non-string value all
// fail); every failure is one English text; the worker sends exactly one result and never retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/channel.hpp"

namespace app::update_manifest {

inline constexpr std::size_t max_manifest_bytes = 1'048'576;
inline constexpr std::chrono::milliseconds manifest_timeout{45'000};
inline constexpr std::string_view manifest_url_variable = "ORVANE_UPDATE_MANIFEST_URL";
inline constexpr std::string_view manifest_path = "/download/latest-linux.json";

struct UpdateManifest {
  std::string project;
  std::string version;
  std::optional<std::string> build;
  std::optional<std::string> build_date;
  std::optional<std::string> channel;
  std::optional<std::string> notes;
  std::string download_url;
  std::optional<std::string> os;
  std::string sha256; // empty: no hash to compare
  std::optional<std::string> signature;
  std::optional<std::string> signature_public_key; // kept, never trusted

  bool operator==(const UpdateManifest &) const = default;
};

// The one result a check sends: the manifest or an English error text.
using CheckResult = std::expected<UpdateManifest, std::string>;
using CheckSender = common::channel::Sender<CheckResult>;
using CheckReceiver = common::channel::Receiver<CheckResult>;

// The environment's address when it is set and not blank (kept with its blanks), else the
// built-in one.
std::string update_manifest_url();

// Reads one manifest from JSON text; the error is the JSON reader's text.
std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text);

// Blocks: one GET of at most 1 MiB within `timeout`.
std::expected<UpdateManifest, std::string>
fetch_update_manifest(const std::string &url, std::chrono::milliseconds timeout = manifest_timeout);

// Starts the check thread; it sends one result (dropped when nobody receives any more), then
// calls `after_send` (the window's wake-up) when given. The caller joins or detaches it.
std::thread spawn_update_check_worker(CheckSender sender, std::string url,
                                      std::chrono::milliseconds timeout = manifest_timeout,
                                      std::function<void()> after_send = {});

bool update_manifest_matches_current_os(const UpdateManifest &manifest);

// "1.2.3-beta+7" gives 1, 2, 3, 0, 7: every piece between ".", "-" and "+" is one number, 0 when
// it is empty, not decimal or too large.
std::vector<uint32_t> semantic_version_parts(std::string_view text);

std::string update_manifest_version_label(const UpdateManifest &manifest);
std::optional<std::string> update_manifest_build_date_label(const UpdateManifest &manifest);

} // namespace app::update_manifest
