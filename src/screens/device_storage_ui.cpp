#include "screens/device_storage_ui.hpp"

#include <cstdio>

namespace device_storage_ui {

std::string storage_size(std::uint64_t bytes) {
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

} // namespace device_storage_ui
