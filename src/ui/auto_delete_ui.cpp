/*
 * Turns a retention setting into its label: no value means the global setting, a listed period
 * gives its name, and other numbers are printed as seconds.
 */
#include "ui/auto_delete_ui.hpp"

#include <array>
#include <string_view>

namespace auto_delete_ui {

namespace {

struct Named {
  std::int64_t seconds;
  std::string_view english;
  std::string_view russian;
};

// Matched by exact seconds: 3600 reads "1 hour", but 7200 reads "7200 sec".
constexpr std::array<Named, 6> kPeriods{{
    {0, "Off", "Выкл."},
    {60, "1 minute", "1 минута"},
    {3600, "1 hour", "1 час"},
    {86400, "1 day", "1 день"},
    {604800, "1 week", "1 неделя"},
    {2592000, "30 days", "30 дней"},
}};

} // namespace

std::string retention_label(std::optional<std::int64_t> seconds, bool english) {
  if (!seconds) return std::string(english ? "Use global setting" : "Как в настройках");
  for (const Named &p : kPeriods)
    if (p.seconds == *seconds) return std::string(english ? p.english : p.russian);
  return std::to_string(*seconds) + (english ? " sec" : " сек.");
}

} // namespace auto_delete_ui
