#include "screens/security_page.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace screens::security_page {

namespace {
constexpr std::size_t kept_chars = 2;
constexpr std::size_t min_stars = 3;
constexpr std::size_t max_stars = 8;
} // namespace

std::string mask_email_for_ui(std::string_view address) {
  const std::string_view trimmed = common::utf8::trim(address);
  const std::size_t at = trimmed.find('@');
  if (at == std::string_view::npos) return "***";
  const std::string_view local = trimmed.substr(0, at);
  std::size_t prefix = 0;
  for (std::size_t n = 0; n < kept_chars && prefix < local.size(); ++n)
    prefix += common::utf8::char_length(local, prefix);
  const std::size_t chars = common::utf8::char_count(local);
  const std::size_t stars =
      std::min(std::max(chars > kept_chars ? chars - kept_chars : 0, min_stars), max_stars);
  std::string masked(local.substr(0, prefix));
  masked.append(stars, '*');
  masked += trimmed.substr(at);
  return masked;
}

} // namespace screens::security_page
