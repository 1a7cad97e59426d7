/*
 * Turns the measured usage of the device into the figures, ring and widgets of the storage page.
 * Usage becomes one array of sizes by kind, from which the sums, the shares and the ring mesh are
 * all derived, so they share its index order. The widgets draw through the Ui they are given and
 * report back by response, or by writing the caller's value. Nothing is kept here between calls.
 */
#include "screens/device_storage_ui.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "ui/buttons.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/probe.hpp"
#include "ui/slider.hpp"
#include "ui/toolkit/containers.hpp"

namespace device_storage_ui {

using namespace ui::toolkit;

// Replaces the page's limits with the stored ones, except the one whose slider is held. If the
// user is dragging the total at 4096 while 2048 and an age of 30 arrive, the total stays 4096 and
// the age becomes 30.
void take_stored_limits(DeviceStorageUi &state, const ds::CachePolicy &stored) {
  const ds::CachePolicy edited = state.policy;
  state.policy = stored;
  if (!state.held_limit) return;
  switch (*state.held_limit) {
  case Limit::total:
    state.policy.max_total_mb = edited.max_total_mb;
    break;
  case Limit::media:
    state.policy.max_media_mb = edited.max_media_mb;
    break;
  case Limit::age:
    state.policy.max_age_days = edited.max_age_days;
    break;
  }
}

// ---- what the page shows ------------------------------------------------------------------------

namespace {

// Tests the room left before adding, since an unsigned sum would wrap to a small number. With a at
// the maximum less 1 and b at 5, 5 exceeds the 1 left and the result is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

} // namespace

// Before the first usage arrives all sizes are zero, which the callers treat like empty storage.
KindSizes kind_sizes(const std::optional<ds::DeviceStorageUsage> &usage) {
  KindSizes sizes{};
  if (!usage) return sizes;
  std::copy(usage->category_bytes.begin(), usage->category_bytes.end(), sizes.begin());
  sizes[database_kind] = usage->other_local_bytes;
  return sizes;
}

std::uint64_t total_size(const KindSizes &sizes) {
  std::uint64_t sum = 0;
  for (const std::uint64_t size : sizes)
    sum = saturating_add(sum, size);
  return sum;
}

// Leaves the database out by stopping at category_count, so the file categories have to stay at
// the front of the array.
std::uint64_t file_kinds_size(const KindSizes &sizes) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < ds::category_count; ++i)
    sum = saturating_add(sum, sizes[i]);
  return sum;
}

std::uint64_t selected_size(const KindSizes &sizes, const ds::Selection &selection) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < ds::category_count; ++i)
    if (selection[i]) sum = saturating_add(sum, sizes[i]);
  return sum;
}

std::string share_text(std::uint64_t part, std::uint64_t whole) {
  // A whole of zero is divided as 1, so 0 of 0 reads 0%. Shares are rounded one by one and need
  // not add up to 100: three equal parts read 33% each.
  const double divisor = static_cast<double>(std::max<std::uint64_t>(whole, 1));
  const long percent = std::lround(static_cast<double>(part) / divisor * 100.0);
  return std::to_string(percent) + "%";
}

// ---- the widgets
// ---------------------------------------------------------------------------------

std::string storage_size(std::uint64_t bytes) {
  // Units step by 1024, not 1000: 1023 reads "1023 B" and 1536 reads "1.5 KB".
  constexpr double kib = 1024.0;
  const auto value = static_cast<double>(bytes);
  char text[48];
  if (bytes < 1024)
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else if (value < kib * kib)
    std::snprintf(text, sizeof text, "%.1f KB", value / kib);
  else if (value < kib * kib * kib)
    std::snprintf(text, sizeof text, "%.1f MB", value / (kib * kib));
  else
    std::snprintf(text, sizeof text, "%.2f GB", value / (kib * kib * kib));
  return text;
}

void fill_storage_ring_mesh(MeshShape &mesh, Vec2 centre, const KindSizes &sizes,
                            const std::array<Color32, kind_count> &colours) {
  mesh.texture = 0;
  // Emptied before the check for a zero total, so a reused mesh does not keep its old ring.
  mesh.vertices.clear();
  mesh.indices.clear();
  const std::uint64_t total = total_size(sizes);
  if (total == 0) return;
  constexpr double full_turn = 2.0 * std::numbers::pi;
  // Starts at the top; with y growing downwards, rising angles run clockwise.
  double running = -std::numbers::pi / 2.0;
  for (std::size_t i = 0; i < kind_count; ++i) {
    if (sizes[i] == 0) continue;
    const double sweep = static_cast<double>(sizes[i]) / static_cast<double>(total) * full_turn;
    // Half the arc length at the middle radius, rounded up: an arc 50 long gets 25 segments. The
    // minimum of 1 guards against a count of zero for a tiny kind.
    const auto segments = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::ceil(sweep * ring_radius * 0.5)));
    // Runs to segments inclusive, as n quads need n + 1 pairs of vertices. Each kind starts with a
    // pair of its own, even at the angle where the last one ended, so colours do not blend across
    // the border.
    for (std::uint32_t k = 0; k <= segments; ++k) {
      const double angle = running + sweep * k / segments;
      const Vec2 direction{static_cast<float>(std::cos(angle)),
                           static_cast<float>(std::sin(angle))};
      const auto first = static_cast<std::uint32_t>(mesh.vertices.size());
      mesh.vertices.push_back({centre + direction * ring_inner_radius, {0, 0}, colours[i]});
      mesh.vertices.push_back({centre + direction * ring_outer_radius, {0, 0}, colours[i]});
      // The first pair has no predecessor within its kind; a quad here would reach back into the
      // previous kind or below index zero.
      if (k == 0) continue;
      // The quad between the previous inner/outer pair and this one.
      const std::uint32_t inner = first - 2, outer = first - 1;
      // Two triangles sharing the diagonal from the old inner to the new outer vertex. For the
      // first quad, first is 2 and the indices are 0, 1, 3 and 0, 3, 2.
      mesh.indices.insert(mesh.indices.end(), {inner, outer, first + 1, inner, first + 1, first});
    }
    running += sweep;
  }
}

MeshShape storage_ring_mesh(Vec2 centre, const KindSizes &sizes,
                            const std::array<Color32, kind_count> &colours) {
  MeshShape mesh;
  fill_storage_ring_mesh(mesh, centre, sizes, colours);
  return mesh;
}

// Both ends are checked because converting a double outside the integer's range is undefined.
// Within it the value is rounded: 0.4 gives 0 and 127.5 gives 128.
std::uint64_t limit_from_slider(double value) {
  if (!(value > 0)) return 0; // negative, zero or NaN
  const double rounded = std::round(value);
  // 2^64 is the first double past the range.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

namespace {

constexpr Color32 kAccent = Color32::from_rgb(42, 139, 224);

std::uint8_t scaled(std::uint8_t channel, float factor) {
  return static_cast<std::uint8_t>(
      std::clamp(std::lround(static_cast<float>(channel) * factor), 0L, 255L));
}

} // namespace

Response storage_text(Ui &ui, std::string_view text, float size, Color32 colour, bool bold) {
  const FontId font{size, bold ? FontFamily::named(ui::emoji_fonts::kSansBold)
                               : FontFamily::proportional()};
  const float width = ui.available_size().x;
  // An unbounded width is passed on as infinity, so the text is not wrapped; a finite one is kept
  // at 1 or more.
  auto galley = ui.ctx().fonts().layout_text(
      text, font, colour, std::isfinite(width) ? std::max(width, 1.0f) : INFINITY);
  const Rect r = ui.allocate_space(galley->size());
  Response response = ui.interact(r, ui.next_auto_id(), Sense::hover());
  // The galley is moved away here, so its size has to be read before this.
  ui.painter().galley(r.min, std::move(galley), colour);
  return response;
}

Response storage_limit_slider(Ui &ui, std::string_view label, std::uint64_t &value,
                              std::uint64_t upper, std::uint64_t step) {
  const Color32 base = ui.visuals().widgets.noninteractive.bg_fill;
  Frame card;
  card.inner_margin = Margin::same(12);
  card.corner_radius = CornerRadius::same(std::uint8_t{12});
  // The colour is premultiplied, so alpha and the three channels shrink by the same factor;
  // lowering alpha alone would leave channels too bright for it.
  card.fill = Color32::from_rgba_premultiplied(scaled(base.r, 0.35f), scaled(base.g, 0.35f),
                                               scaled(base.b, 0.35f), scaled(base.a, 0.35f));
  Response slid;
  card.show(ui, [&](Ui &inner) {
    inner.horizontal([&](Ui &row) {
      storage_text(row, label, 13.0f, row.visuals().text_color(), false);
      // Drawn before the slider runs, so during a drag the number shows the value from before this
      // frame's move.
      storage_text(row, std::to_string(value), 13.0f, kAccent, true);
    });
    float moved = static_cast<float>(value);
    slid = ui::slider::accent_slider(inner, moved, {0.0f, static_cast<float>(upper)},
                                     static_cast<float>(step), inner.available_size().x);
    // Written back only on a reported change, so a value that passes through float and back is not
    // altered by drawing alone.
    if (slid.changed) value = limit_from_slider(moved);
  });
  ui.add_space(6);
  return slid;
}

Response storage_action_button(Ui &ui, std::string_view label, std::string_view id_text,
                               bool enabled) {
  Response response;
  ui.scope([&](Ui &scope) {
    scope.set_enabled(enabled);
    const float width = std::isfinite(scope.available_size().x) ? scope.available_size().x : 300;
    const Response area = scope.allocate_response({std::max(width, 1.0f), 38},
                                                  enabled ? Sense::click_only() : Sense::hover());
    // The id comes from id_text and not from the label, which changes with the language and the
    // selected size.
    response = buttons::paint_text_button_response(scope, area.rect, area, label, enabled,
                                                   scope.id().with(id_text));
    ui::probe::record(scope.ctx(), id_text, response);
  });
  // Whatever the painting returned, a disabled button reports no click.
  if (!enabled) response.clicked = false;
  return response;
}

} // namespace device_storage_ui
