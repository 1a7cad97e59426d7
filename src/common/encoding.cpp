/*
 * Turns bytes into hex and base64 by table lookup, and reads base64 through libsodium after an
 * alphabet check of its own. Encoding goes through append_base64, which sizes the output with
 * base64_length before filling it; decoding ends in decode_base64_into, whose output must have the
 * room base64_capacity asks for. The tables are built at compile time and only read.
 */
#include "common/encoding.hpp"

#include <sodium.h>

#include <array>

namespace common::encoding {
namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Pairs = std::array<std::array<char, 2>, 4096>;

// Two output characters for every 12 input bits.
constexpr Pairs pairs_of(std::string_view alphabet) {
  Pairs table{};
  // The upper six bits of `v` pick the first character, the lower six the second: 1 gives "AB", 64
  // gives "BA".
  for (std::size_t v = 0; v < 4096; ++v)
    table[v] = {alphabet[v >> 6], alphabet[v & 63]};
  return table;
}

constexpr Pairs standard_pairs = pairs_of(standard_alphabet);
constexpr Pairs url_pairs = pairs_of(url_alphabet);

bool padded(Base64 form) { return form == Base64::standard; }

int sodium_variant(Base64 form) {
  switch (form) {
  case Base64::standard:
    return sodium_base64_VARIANT_ORIGINAL;
  case Base64::standard_unpadded:
    return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  case Base64::url_unpadded:
    return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  }
  return sodium_base64_VARIANT_ORIGINAL;
}

// libsodium 1.0.18 decodes every byte from 0x80 up as one of the alphabet's characters, so the
// alphabet is checked first. No early exit: the text may be a key.
bool in_alphabet(std::string_view text, Base64 form) {
  const char c62 = form == Base64::url_unpadded ? '-' : '+';
  const char c63 = form == Base64::url_unpadded ? '_' : '/';
  if (padded(form)) {
    // Padding only at the end; libsodium checks how much.
    std::size_t padding = 0;
    // Takes off at most two "="; a third stays in the text and fails the alphabet check.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
      ++padding;
    text.remove_suffix(padding);
  }
  unsigned bad = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The bitwise | evaluates every comparison, where || would stop at the first match and make
    // the work depend on the character.
    const bool ok = (c >= 'A' && c <= 'Z') | (c >= 'a' && c <= 'z') | (c >= '0' && c <= '9') |
                    (c == static_cast<unsigned char>(c62)) | (c == static_cast<unsigned char>(c63));
    bad |= static_cast<unsigned>(!ok);
  }
  return bad == 0;
}

} // namespace

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

std::size_t base64_length(std::size_t size, Base64 form) {
  // Four bytes take 8 characters padded, (4 + 2) / 3 * 4, and 6 unpadded, 4 for the full group and
  // 2 for the byte left over.
  if (padded(form)) return (size + 2) / 3 * 4;
  return size / 3 * 4 + (size % 3 == 0 ? 0 : size % 3 + 1);
}

void append_base64(std::string &out, std::span<const uint8_t> bytes, Base64 form) {
  const std::string_view alphabet = form == Base64::url_unpadded ? url_alphabet : standard_alphabet;
  const Pairs &pairs = form == Base64::url_unpadded ? url_pairs : standard_pairs;
  const std::size_t start = out.size();
  // Filling with "=" puts the padding in place beforehand; the code below overwrites the rest.
  // `bytes` must not view `out`, as the resize may move its storage.
  out.resize(start + base64_length(bytes.size(), form), '=');
  char *o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    // "Man" is 0x4D616E: the upper 12 bits, 0x4D6, give "TW" and the lower, 0x16E, give "Fu".
    const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    const auto &hi = pairs[v >> 12];
    const auto &lo = pairs[v & 0xFFF];
    o[0] = hi[0];
    o[1] = hi[1];
    o[2] = lo[0];
    o[3] = lo[1];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest != 0) {
    // The missing low bytes count as zero: a lone "M" (0x4D) gives "TQ", followed by "==" in the
    // padded form.
    const uint32_t v = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = alphabet[(v >> 6) & 63];
  }
}

std::string base64(std::span<const uint8_t> bytes, Base64 form) {
  std::string out;
  append_base64(out, bytes, form);
  return out;
}

// Rounds up generously: 7 characters ask for 6 bytes though they decode to 5. Dividing first keeps
// the product from overflowing.
std::size_t base64_capacity(std::size_t text_size) { return text_size / 4 * 3 + 3; }

std::optional<std::size_t> decode_base64_into(std::string_view text, std::span<uint8_t> out,
                                              Base64 form) {
  if (out.size() < base64_capacity(text.size()) || !in_alphabet(text, form)) return std::nullopt;
  // Runs once, on the first decode that gets this far; sodium_init answers 1 when the library is
  // already set up, so only a negative result is a failure.
  static const int ready = sodium_init();
  if (ready < 0) return std::nullopt;
  std::size_t length = 0;
  // No ignored characters and no end pointer: wrong padding, set unused bits and trailing
  // characters are all refused.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_variant(form)) != 0)
    return std::nullopt;
  return length;
}

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text, Base64 form) {
  std::vector<uint8_t> out(base64_capacity(text.size()));
  const auto length = decode_base64_into(text, out, form);
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

std::optional<std::vector<uint8_t>> decode_base64url(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && text.ends_with('=')) {
    text.remove_suffix(1);
    ++padding;
  }
  // "TQ==" leaves 2 characters and 2 paddings, which passes; "TQ=" adds up to 3 and is refused.
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  return decode_base64(text, Base64::url_unpadded);
}

} // namespace common::encoding
