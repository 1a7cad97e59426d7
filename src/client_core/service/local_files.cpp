#include "client_core/service/local_files.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "client_core/protocol/file_transfer.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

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

std::string mime_from_path(std::string_view path) {
  static constexpr std::string_view unknown = "application/octet-stream";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types = {{
      {"png", "image/png"},   {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"webp", "image/webp"}, {"svg", "image/svg+xml"},    {"gif", "image/gif"},
      {"mp4", "video/mp4"},   {"mov", "video/quicktime"},  {"m4v", "video/x-m4v"},
      {"webm", "video/webm"}, {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"},
      {"mp3", "audio/mpeg"},  {"m4a", "audio/mp4"},        {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},   {"flac", "audio/flac"},      {"pdf", "application/pdf"},
      {"txt", "text/plain"},  {"zip", "application/zip"},
  }};
  std::string_view name = path;
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(unknown);
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || !common::utf8::valid(extension)) return std::string(unknown);
  const std::string lower = common::text_case::to_lower(extension);
  for (const auto &[known, type] : types)
    if (lower == known) return std::string(type);
  return std::string(unknown);
}

std::string hex_sha256(std::span<const uint8_t> bytes) {
  return protocol::file_transfer::sha256_hex(bytes);
}

} // namespace client_core::service::local_files
