// Message styles and the appearance values profile records carry.
//
// A message style is three colours: the selection border, the selection fill and the username
// background, each (red, green, blue) 0…255. The username colour and the profile background are
// texts in formats of their own; records carry them unread and fill the two defaults below.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace message_style_types {

inline constexpr std::string_view default_username_color = "#2A8BE0";
inline constexpr std::string_view default_profile_background = "solid:#C47A38";

using Rgb = std::array<uint8_t, 3>;

// The default style: what users without a style of their own are drawn with.
struct MessageStyle {
  Rgb selection_border{42, 139, 224};
  Rgb selection_fill{211, 232, 250};
  Rgb username_background{32, 41, 52};

  bool operator==(const MessageStyle &) const = default;

  // {"selection_border":[r,g,b],"selection_fill":[…],"username_background":[…]}, compact.
  std::string to_json() const;
  // The object in any key order (a missing key keeps its default; another key, a repeated one or
  // a colour that is not three integers 0…255 refuses the whole value), or the array of up to
  // three colours in field order.
  static std::expected<MessageStyle, std::string> from_json(std::string_view text);
  // The same, for a value the strict parser has read (one entry of a map of styles).
  static std::expected<MessageStyle, std::string> from_value(const nlohmann::json &value);
};

} // namespace message_style_types
