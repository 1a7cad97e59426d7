/*
 * Small converters between HTTP text and the values the fake routes work with: JSON error replies
 * and members, query strings, percent escapes and base64. They keep no state. Most report unusable
 * input as an empty optional, leaving the caller to choose the refusal.
 */
#include "support/fake_api/wire_text.hpp"

#include <cstdint>

#include "common/json.hpp"

namespace velmora::testing::fake_api {
namespace {

int from_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

Reply error_reply(int status, std::string_view text) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["error"] = std::string(text);
  return Reply::json(status, body.dump());
}

// Keeps order, duplicates and percent escapes as sent: "a=1&b&a=%20" gives (a, 1), (b, empty) and
// (a, %20). Only the first '=' splits, so a value may contain more of them, and a trailing '&'
// adds no pair.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    pairs.emplace_back(std::string(pair.substr(0, eq)),
                       eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands: "%41" becomes "A", while "%4"
    // and "%zz" stay. A '+' is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && from_hex(text[i + 1]) >= 0 &&
        from_hex(text[i + 2]) >= 0) {
      out += static_cast<char>(from_hex(text[i + 1]) * 16 + from_hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Unpadded input is refused, while empty text decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int padding = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the final group. Elsewhere '=' falls through
      // to the alphabet lookup, which does not contain it, and decoding fails.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      const auto at = alphabet.find(c);
      if (at == std::string_view::npos || padding > 0) return std::nullopt;
      group = (group << 6) | static_cast<uint32_t>(at);
    }
    // Four characters carry 24 bits, and each '=' drops one byte from the end. "TWE=" gives the
    // group 0x4D6100 and yields "Ma".
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

std::optional<nlohmann::json> object_body(const Request &request) {
  try {
    nlohmann::json body = nlohmann::json::parse(request.body);
    // Valid JSON of another kind, such as an array, ends like broken JSON: no body.
    if (body.is_object()) return body;
  } catch (const nlohmann::json::exception &) {
  }
  return std::nullopt;
}

// A missing member and one that is not a string look the same to the caller.
std::optional<std::string> text_member(const nlohmann::json &body, const char *key) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

nlohmann::json optional_text(const std::optional<std::string> &text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The reverse of optional_text. A value that is neither null nor a string makes get throw, so
// check the type first where the input may vary.
std::optional<std::string> text_or_none(const nlohmann::json &value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

} // namespace velmora::testing::fake_api
