#include "client_core/service/chat_creation.hpp"

#include <array>
#include <cstdint>

#include "client_core/crypto.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/sending.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

namespace chat_creation {

std::string slug_base(std::string_view text) {
  std::string out;
  bool after_dash = false;
  for (const char c : common::utf8::trim(text)) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      after_dash = false;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
      after_dash = false;
    } else if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-' ||
               c == '_') {
      if (!out.empty() && !after_dash) out.push_back('-');
      after_dash = true;
    }
    // Anything else, the bytes of non-ASCII letters too, is skipped.
  }
  while (!out.empty() && out.back() == '-')
    out.pop_back();
  if (out.empty()) return "chat";
  return out;
}

std::string slug_from_public_link(std::string_view link) {
  std::string_view rest = common::utf8::trim(link);
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  if (const auto slash = rest.find('/'); slash != std::string_view::npos)
    rest = rest.substr(slash + 1);
  if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  rest = common::utf8::trim(rest);
  while (!rest.empty() && rest.front() == '/')
    rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/')
    rest.remove_suffix(1);
  return slug_base(rest);
}

std::string generated_slug(std::string_view title) {
  std::array<uint8_t, 32> random{};
  crypto::random_bytes(random);
  const std::string encoded = crypto::base64_encode(random);
  std::string digits;
  for (size_t i = 0; i < 8 && i < encoded.size(); ++i)
    digits.push_back(static_cast<char>('0' + static_cast<unsigned char>(encoded[i]) % 10));
  while (digits.size() < 8)
    digits.push_back('0');
  return slug_base(title) + "-" + digits;
}

} // namespace chat_creation

CoreResult<models::Chat> ClientCore::ensure_chat(int64_t chat_id) {
  auto chat = store_.chat(chat_id);
  if (!chat) return std::unexpected(CoreError::database(std::move(chat.error())));
  if (!*chat) return std::unexpected(CoreError::chat_missing(chat_id));
  return std::move(**chat);
}

} // namespace client_core::service
