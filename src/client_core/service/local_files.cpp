#include "client_core/service/local_files.hpp"

#include <cstdint>

namespace client_core::service::local_files {
namespace {

bool is_kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at `at`, or 1 for an ill-formed byte.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F; // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  if (at + length > text.size()) return 1;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < low || second > high) return 1;
  for (std::size_t i = 2; i < length; ++i)
    if (!is_continuation(static_cast<unsigned char>(text[at + i]))) return 1;
  return length;
}

} // namespace

std::string sanitize_cache_name(std::string_view name) {
  std::string mapped;
  mapped.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const char c = name[at];
    if (static_cast<unsigned char>(c) < 0x80) {
      mapped += is_kept(c) ? c : '_';
      ++at;
    } else {
      mapped += '_';
      at += sequence_length(name, at);
    }
  }

  std::string joined;
  joined.reserve(mapped.size());
  for (std::size_t at = 0; at < mapped.size();) {
    if (mapped.compare(at, 2, "..") == 0) {
      joined += '_';
      at += 2;
    } else {
      joined += mapped[at++];
    }
  }

  const std::size_t first = joined.find_first_not_of("_.");
  if (first == std::string::npos) return std::string(fallback_cache_name);
  const std::size_t last = joined.find_last_not_of("_.");
  std::string result = joined.substr(first, last - first + 1);
  if (result.size() > max_cache_name_chars) result.resize(max_cache_name_chars);
  return result;
}

} // namespace client_core::service::local_files
