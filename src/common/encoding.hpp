// Byte strings as text: lower-case hex, standard base64 (padded or not) and base64url.
//
// The base64 readers are strict: only the form's alphabet (bytes 0x80-0xFF and stray characters
// are refused before decoding), the exact padding the form asks for, and zero unused bits, so one
// byte string has exactly one text. No function here throws or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common::encoding {

// Two lower-case hex digits per byte.
std::string hex(std::span<const uint8_t> bytes);

enum class Base64 {
  standard,          // "+/" with "=" padding
  standard_unpadded, // "+/" without padding
  url_unpadded,      // "-_" without padding
};

// Characters the text of `size` bytes takes in `form`.
std::size_t base64_length(std::size_t size, Base64 form = Base64::standard);
// Appends the text of `bytes` without an intermediate copy.
void append_base64(std::string &out, std::span<const uint8_t> bytes,
                   Base64 form = Base64::standard);
std::string base64(std::span<const uint8_t> bytes, Base64 form = Base64::standard);

// Room a decode of `text_size` characters may need.
std::size_t base64_capacity(std::size_t text_size);
// Decodes the whole of `text` into `out` (at least base64_capacity(text.size()) bytes) and
// returns the length written; nullopt when the text is not the canonical form. On failure the
// bytes of `out` are unspecified (a caller decoding a secret wipes them either way).
std::optional<std::size_t> decode_base64_into(std::string_view text, std::span<uint8_t> out,
                                              Base64 form = Base64::standard);
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text,
                                                  Base64 form = Base64::standard);
// base64url as WebAuthn writes it: canonical, the padding optional but exact when present.
std::optional<std::vector<uint8_t>> decode_base64url(std::string_view text);

} // namespace common::encoding
