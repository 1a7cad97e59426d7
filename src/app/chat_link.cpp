/*
 * Chat references are reduced to a bare slug by peeling known prefixes off a string view, so text
 * is copied only once a slug is found. Both entry points trim, apply the same length and line
 * check, then end in normalized_chat_link_slug. The message parser tries its own forms first and
 * hands the rest to the argument parser. The random suffix stands apart and shares nothing with
 * the parsing.
 */
#include "app/chat_link.hpp"

#include <array>
#include <cstdint>

#include "client_core/crypto.hpp"
#include "client_core/models.hpp"
#include "common/encoding.hpp"
#include "common/utf8.hpp"

namespace app::chat_link {
namespace {

constexpr std::string_view app_scheme = "velmora://chat/";
constexpr std::string_view open_prefix = "open:";
constexpr std::size_t suffix_length = 8;

// A failed match leaves `text` untouched, so callers can try one prefix after another on the same
// view. The comparison is case-sensitive.
bool take_prefix(std::string_view &text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// One line of at most `max_link_bytes`, once trimmed: a NUL or a line break inside would reach
// the slug and the chat lookup.
bool one_short_line(std::string_view untrimmed, std::string_view trimmed) {
  // The size is taken before trimming, so surrounding blanks count towards the limit. The set is
  // given its length of 3 because its leading NUL would otherwise end it.
  return untrimmed.size() <= max_link_bytes &&
         trimmed.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

} // namespace

std::optional<std::string> normalized_chat_link_slug(std::string_view text) {
  text = text.substr(0, text.find_first_of("?#"));
  text = common::utf8::trim(text);
  const auto first = text.find_first_not_of('/');
  if (first == std::string_view::npos) return std::nullopt;
  // Only outer slashes go: "//a/b/" becomes "a/b".
  text = text.substr(first, text.find_last_not_of('/') - first + 1);
  return std::string(text);
}

std::optional<std::string> chat_link_slug_from_argument(std::string_view text) {
  const std::string_view untrimmed = text;
  text = common::utf8::trim(text);
  if (!one_short_line(untrimmed, text)) return std::nullopt;
  if (take_prefix(text, app_scheme)) return normalized_chat_link_slug(text);
  if (!take_prefix(text, "https://") && !take_prefix(text, "http://")) return std::nullopt;
  const std::string host = client_core::models::public_link_host();
  if (host.empty() || !take_prefix(text, host)) return std::nullopt;
  // The host must end there: "velmora.app.example" is another site.
  if (!text.empty() && text.front() != '/') return std::nullopt;
  const auto slug_start = text.find_first_not_of('/');
  if (slug_start == std::string_view::npos) return std::nullopt;
  return normalized_chat_link_slug(text.substr(slug_start));
}

std::optional<std::string> ipc_activation_or_chat_slug(std::string_view message) {
  const std::string_view untrimmed = message;
  message = common::utf8::trim(message);
  if (!one_short_line(untrimmed, message)) return std::nullopt;
  if (message == "activate") return std::string();
  std::string_view rest = message;
  if (take_prefix(rest, open_prefix)) {
    if (auto slug = normalized_chat_link_slug(rest)) return slug;
  }
  return chat_link_slug_from_argument(message);
}

std::string random_chat_link_suffix() {
  std::array<std::uint8_t, 32> bytes{};
  client_core::crypto::random_bytes(bytes);
  const std::string text = common::encoding::base64(bytes);
  std::string suffix;
  // Each base64 character's code modulo 10 gives a digit: 'A' is 65 and becomes '5'.
  for (std::size_t i = 0; i < suffix_length && i < text.size(); ++i)
    suffix.push_back(static_cast<char>('0' + static_cast<unsigned char>(text[i]) % 10));
  suffix.resize(suffix_length, '0');
  return suffix;
}

} // namespace app::chat_link
