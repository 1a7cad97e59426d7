/*
 * Reduces a typed phone number to its digits in one pass, stopping at the first character it does
 * not accept and judging the digit count at the end.
 */
#include "client_core/registration_phone.hpp"

#include <cstddef>

#include "common/utf8.hpp"

namespace registration_phone {
namespace {

constexpr std::size_t max_bytes = 40;
constexpr std::size_t min_digits = 7;
constexpr std::size_t max_digits = 15;

} // namespace

std::optional<std::string> normalized_phone(std::string_view phone) {
  phone = common::utf8::trim(phone);
  if (phone.empty() || phone.size() > max_bytes) return std::nullopt;
  std::string normalized;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < phone.size(); ++i) {
    const char c = phone[i];
    if (c >= '0' && c <= '9') {
      normalized += c;
      // Index 0 is counted after trimming; "(+1" fails because its plus stands at index 1.
      ++digits;
    } else if (c == '+' && i == 0) {
      normalized += c;
    } else if (c != ' ' && c != '(' && c != ')' && c != '-') {
      return std::nullopt;
    }
  }
  if (digits < min_digits || digits > max_digits) return std::nullopt;
  return normalized;
}

} // namespace registration_phone
