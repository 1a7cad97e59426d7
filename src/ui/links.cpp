#include "ui/links.hpp"

#include "common/utf8.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

namespace ui::links {
namespace {

// One scalar value at `pos`; an ill-formed byte reads as U+FFFD, one byte long.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t &length) {
  length = common::utf8::char_length(text, pos);
  const auto b = static_cast<unsigned char>(text[pos]);
  if (length == 1) return b < 0x80 ? b : 0xFFFD;
  const std::string_view c = text.substr(pos, length);
  if (!common::utf8::valid(c)) {
    length = 1;
    return 0xFFFD;
  }
  char32_t cp = b & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(c[i]) & 0x3F);
  return cp;
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_opening(char c) {
  switch (c) {
  case '"':
  case '\'':
  case '(':
  case '<':
  case '[':
  case '`':
  case '{':
    return true;
  default:
    return false;
  }
}

bool is_closing(char c) {
  switch (c) {
  case '!':
  case '"':
  case '\'':
  case ')':
  case ',':
  case '.':
  case ':':
  case ';':
  case '>':
  case '?':
  case ']':
  case '`':
  case '}':
    return true;
  default:
    return false;
  }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != prefix[i]) return false;
  return true;
}

// A digits-only name with a picture, sound or video extension ("123.png") is a file, not a host.
bool is_numbered_media_name(std::string_view host) {
  static constexpr std::array<std::string_view, 15> kExtensions = {
      "png", "jpg", "gif", "bmp", "svg",  "mp4",  "mov", "m4v",
      "mkv", "mp3", "wav", "ogg", "jpeg", "webp", "webm"};
  const std::size_t dot = host.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  if (!std::all_of(host.begin(), host.begin() + static_cast<std::ptrdiff_t>(dot), is_ascii_digit))
    return false;
  std::string extension(host.substr(dot + 1));
  if (extension.size() > 4) return false;
  std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

// The candidate holds no white space (tokens end at it), so the host needs no trimming.
bool valid_bare_host(std::string_view candidate) {
  std::string_view host = candidate.substr(0, candidate.find_first_of("#/?"));
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    // A port of letters keeps its colon, which no label accepts.
    if (std::all_of(port.begin(), port.end(), is_ascii_digit)) host = host.substr(0, colon);
  }
  if (is_numbered_media_name(host)) return false;
  while (!host.empty() && host.back() == '.')
    host.remove_suffix(1);
  if (host.size() < 4 || host.find('.') == std::string_view::npos ||
      host.find('_') != std::string_view::npos)
    return false;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = host.find('.', from);
    const bool last = dot == std::string_view::npos;
    const std::string_view label = host.substr(from, last ? std::string_view::npos : dot - from);
    if (label.empty() || !valid_domain_label(label, false)) return false;
    if (last) return valid_domain_label(label, true);
    from = dot + 1;
  }
}

std::optional<std::string> link_of(std::string_view candidate) {
  if (starts_with_ascii_ci(candidate, "http://") || starts_with_ascii_ci(candidate, "https://"))
    return std::string(candidate);
  // Most tokens are words: one plain loop tells them apart (the library's searches cost a call
  // per search on such short texts).
  bool dot = false;
  for (std::size_t i = 0; i < candidate.size(); ++i) {
    const char c = candidate[i];
    // An e-mail address or a mention.
    if (c == '@') return std::nullopt;
    // Any other scheme ("://" has no letters to lower-case).
    if (c == ':' && candidate.substr(i + 1, 2) == "//") return std::nullopt;
    dot = dot || c == '.';
  }
  // A host needs a dot.
  if (!dot || !valid_bare_host(candidate)) return std::nullopt;
  return "https://" + std::string(candidate);
}

// White space at `pos`, and the length of the character there.
bool white_space_at(std::string_view text, std::size_t pos, std::size_t &length) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    length = 1;
    return (b >= 0x09 && b <= 0x0D) || b == 0x20;
  }
  return common::utf8::is_white_space(decode_at(text, pos, length));
}

} // namespace

bool valid_domain_label(std::string_view label, bool is_last) {
  if (label.starts_with('-') || label.ends_with('-')) return false;
  std::size_t chars = 0;
  bool all_alphabetic = true;
  for (std::size_t pos = 0; pos < label.size();) {
    std::size_t length = 0;
    const char32_t c = decode_at(label, pos, length);
    pos += length;
    ++chars;
    const bool alphabetic = c != 0xFFFD && is_alphabetic(c);
    if (c != U'-' && !alphabetic && !(c != 0xFFFD && is_numeric(c))) return false;
    all_alphabetic = all_alphabetic && alphabetic;
  }
  if (!is_last) return true;
  if (starts_with_ascii_ci(label, "xn--") && label.size() >= 6) return true;
  return chars >= 2 && chars <= 24 && all_alphabetic;
}

std::vector<UrlSpan> url_spans(std::string_view text) {
  std::vector<UrlSpan> spans;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    while (pos < text.size() && white_space_at(text, pos, length))
      pos += length;
    if (pos >= text.size()) break;
    std::size_t token_end = pos;
    while (token_end < text.size() && !white_space_at(text, token_end, length))
      token_end += length;
    std::size_t start = pos;
    std::size_t end = token_end;
    pos = token_end;
    while (start < end && is_opening(text[start]))
      ++start;
    // Only punctuation: every later start inside this token would strip to nothing as well, so
    // the scan moves on to the next token at once (which keeps it linear).
    while (end > start && is_closing(text[end - 1]))
      --end;
    if (start == end) continue;
    // Tokens end at white space, so the candidate is the stripped token as it stands.
    const std::string_view candidate = text.substr(start, end - start);
    if (auto url = link_of(candidate)) spans.push_back({start, end, std::move(*url)});
  }
  return spans;
}

std::optional<std::string> first_url(std::string_view text) {
  auto spans = url_spans(text);
  if (spans.empty()) return std::nullopt;
  return std::move(spans.front().url);
}

} // namespace ui::links
