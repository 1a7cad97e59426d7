// The device storage settings' state: the requests the page and the frame send to the one
// background job that measures and cleans the media cache, its last answer and the texts shown.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "client_core/storage/device_storage.hpp"
#include "common/channel.hpp"

namespace device_storage_ui {

namespace ds = client_core::storage::device_storage;

struct Scan {};
struct CleanSelected {
  ds::Selection selection{}; // by category: images, videos, voice, audio, GIF, other files
};
struct SetPolicy {
  ds::CachePolicy policy;
};
struct CleanByPolicy {};
using DeviceStorageRequest = std::variant<Scan, CleanSelected, SetPolicy, CleanByPolicy>;

// Whether the request removes cached files.
inline bool cleans(const DeviceStorageRequest &request) {
  return std::holds_alternative<CleanSelected>(request) ||
         std::holds_alternative<CleanByPolicy>(request);
}

struct Measured {
  ds::DeviceStorageUsage usage;
  ds::CachePolicy policy;
};
using StorageResult = std::expected<Measured, std::string>;

inline constexpr double cleanup_interval_seconds = 300;
// A cleanup that has to wait for files in use is tried again after this.
inline constexpr double cleanup_retry_seconds = 30;

// Times are seconds of the toolkit's clock; at most one job runs.
struct DeviceStorageUi {
  std::optional<common::channel::Receiver<StorageResult>> job;
  std::optional<ds::DeviceStorageUsage> usage;
  ds::CachePolicy policy;
  std::optional<std::string> notice;
  std::optional<std::string> error;
  double frame_time = 0;
  double next_cleanup = 0;
};

// "512 B", "1.5 KB", "2.0 MB", "1.25 GB".
std::string storage_size(std::uint64_t bytes);

} // namespace device_storage_ui
