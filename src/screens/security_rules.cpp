// The security page's pure rules: the masked sign-in address and the PIN length preset. They live
// with the screens' small helpers, below the interface, so their tests need none of it.
#include <algorithm>

#include "common/utf8.hpp"
#include "screens/security_page.hpp"

namespace screens::security_page {
namespace {

constexpr std::size_t kept_characters = 2;
constexpr std::size_t fewest_stars = 3;
constexpr std::size_t most_stars = 8;

} // namespace

std::string mask_email_for_ui(std::string_view address) {
  const std::string_view trimmed = common::utf8::trim(address);
  const auto at = trimmed.find('@');
  if (at == std::string_view::npos) return "***";
  const std::string_view local = trimmed.substr(0, at);
  const std::string_view domain = trimmed.substr(at + 1);

  std::size_t prefix_bytes = 0;
  for (std::size_t kept = 0; kept < kept_characters && prefix_bytes < local.size(); ++kept)
    prefix_bytes += common::utf8::char_length(local, prefix_bytes);
  const std::size_t characters = common::utf8::char_count(local);
  const std::size_t stars =
      std::clamp(characters > kept_characters ? characters - kept_characters : std::size_t{0},
                 fewest_stars, most_stars);

  std::string masked(local.substr(0, prefix_bytes));
  masked.append(stars, '*');
  masked.push_back('@');
  masked.append(domain);
  return masked;
}

int pin_length_preset(int stored_length) { return stored_length >= 5 ? stored_length : 4; }

} // namespace screens::security_page
