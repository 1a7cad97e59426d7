// The device storage settings' state: the requests the page and the frame send to the one
// background job that measures and cleans the media cache, its last answer and the texts shown;
// and the page's small drawing pieces: the byte count, the usage ring, the limit card and the
// wide button. The page only reads the state and starts jobs; the frame writes the answers.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client_core/storage/device_storage.hpp"
#include "common/channel.hpp"
#include "ui/toolkit/ui.hpp"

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

// The three limits the page edits, in the page's order.
enum class Limit : std::uint8_t { total, media, age };

// Times are seconds of the toolkit's clock; at most one job runs. `policy` holds the limits being
// edited: every finished job replaces them with the stored ones, except the one whose slider the
// user holds at that moment (`held_limit`, set by the page each frame), so an answer never moves
// a slider under the pointer.
struct DeviceStorageUi {
  std::optional<common::channel::Receiver<StorageResult>> job;
  std::optional<ds::DeviceStorageUsage> usage;
  ds::CachePolicy policy;
  std::optional<std::string> notice;
  std::optional<std::string> error;
  double frame_time = 0;
  double next_cleanup = 0;
  ds::Selection selection{true, true, true, true, true, true};
  std::optional<Limit> held_limit;
};

// The stored limits over the edited ones, sparing the held one.
void take_stored_limits(DeviceStorageUi &state, const ds::CachePolicy &stored);

// ---- what the page shows ------------------------------------------------------------------------

// The six file kinds (the cache categories, which a cleanup can clear), then the database and
// the other local data (never cleared from the page).
inline constexpr std::size_t kind_count = ds::category_count + 1;
inline constexpr std::size_t database_kind = ds::category_count;
struct Kind {
  std::string_view english;
  std::string_view russian;
  ui::toolkit::Color32 colour;
};
inline constexpr std::array<Kind, kind_count> kinds{{
    {"Images", "Изображения", ui::toolkit::Color32::from_rgb(63, 151, 242)},
    {"Videos", "Видео", ui::toolkit::Color32::from_rgb(126, 99, 227)},
    {"Voice messages", "Голосовые сообщения", ui::toolkit::Color32::from_rgb(132, 201, 61)},
    {"Audio", "Аудио", ui::toolkit::Color32::from_rgb(245, 156, 60)},
    {"GIF", "GIF", ui::toolkit::Color32::from_rgb(63, 194, 144)},
    {"Other files", "Другие файлы", ui::toolkit::Color32::from_rgb(57, 120, 217)},
    {"Database and other local data", "База данных и другие локальные данные",
     ui::toolkit::Color32::from_rgb(133, 153, 178)},
}};

using KindSizes = std::array<std::uint64_t, kind_count>;
// The seven sizes of a usage; all 0 before the first job has answered.
KindSizes kind_sizes(const std::optional<ds::DeviceStorageUsage> &usage);
// Sums saturate: a total past 2^64 - 1 stays there.
std::uint64_t total_size(const KindSizes &sizes);
std::uint64_t file_kinds_size(const KindSizes &sizes);
std::uint64_t selected_size(const KindSizes &sizes, const ds::Selection &selection);
// part of whole as a whole percentage with the sign, "37%"; a whole of 0 counts as 1.
std::string share_text(std::uint64_t part, std::uint64_t whole);

// ---- the widgets
// ---------------------------------------------------------------------------------

// "512 B", "1.5 KB", "2.0 MB", "1.25 GB".
std::string storage_size(std::uint64_t bytes);

inline constexpr float ring_radius = 70.0f;
inline constexpr float ring_inner_radius = 59.0f;
inline constexpr float ring_outer_radius = 81.0f;
// The usage ring around `centre`: one band segment per started 2/70 radian of each non-zero
// size, in its colour, clockwise from the top. Empty when every size is 0. The fill form reuses
// the mesh's buffers.
void fill_storage_ring_mesh(ui::toolkit::MeshShape &mesh, ui::toolkit::Vec2 centre,
                            const KindSizes &sizes,
                            const std::array<ui::toolkit::Color32, kind_count> &colours);
ui::toolkit::MeshShape
storage_ring_mesh(ui::toolkit::Vec2 centre, const KindSizes &sizes,
                  const std::array<ui::toolkit::Color32, kind_count> &colours);

// A text wrapped to the available width at `size` points, bold when asked.
ui::toolkit::Response storage_text(ui::toolkit::Ui &ui, std::string_view text, float size,
                                   ui::toolkit::Color32 colour, bool bold);

// The slider's number as a limit: rounded to the nearest integer, a negative one (or NaN) 0, one
// past the 64-bit range the largest value.
std::uint64_t limit_from_slider(double value);
// A card with the label and the value over the accent slider from 0 to `upper`; a move writes
// the rounded number into value. The slider's response (held while pressed or dragged).
ui::toolkit::Response storage_limit_slider(ui::toolkit::Ui &ui, std::string_view label,
                                           std::uint64_t &value, std::uint64_t upper,
                                           std::uint64_t step);

// A text button the full available width by 38; a disabled one never reports a click. The probe
// knows it by `id_text`.
ui::toolkit::Response storage_action_button(ui::toolkit::Ui &ui, std::string_view label,
                                            std::string_view id_text, bool enabled);

} // namespace device_storage_ui
