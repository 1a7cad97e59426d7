#include "records/message_style_types.hpp"

#include "common/strict_json.hpp"

namespace message_style_types {
namespace {

namespace sj = common::strict_json;

void append_rgb(std::string &out, const Rgb &rgb) {
  out += '[' + std::to_string(rgb[0]) + ',' + std::to_string(rgb[1]) + ',' +
         std::to_string(rgb[2]) + ']';
}

std::expected<Rgb, std::string> read_rgb(const nlohmann::json &value, std::string_view key) {
  if (!value.is_array() || value.size() != 3)
    return std::unexpected("invalid value for `" + std::string(key) +
                           "`: expected a list of three colour values");
  Rgb rgb{};
  for (size_t i = 0; i < 3; ++i) {
    auto channel = sj::as<uint8_t>(value[i], key);
    if (!channel) return std::unexpected(std::move(channel.error()));
    rgb[i] = *channel;
  }
  return rgb;
}

} // namespace

std::string MessageStyle::to_json() const {
  std::string out = "{\"selection_border\":";
  append_rgb(out, selection_border);
  out += ",\"selection_fill\":";
  append_rgb(out, selection_fill);
  out += ",\"username_background\":";
  append_rgb(out, username_background);
  out += '}';
  return out;
}

std::expected<MessageStyle, std::string> MessageStyle::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return from_value(*parsed);
}

std::expected<MessageStyle, std::string> MessageStyle::from_value(const nlohmann::json &value) {
  MessageStyle style;
  Rgb *const fields[] = {&style.selection_border, &style.selection_fill,
                         &style.username_background};
  constexpr std::string_view names[] = {"selection_border", "selection_fill",
                                        "username_background"};
  if (value.is_array()) {
    if (value.size() > 3)
      return std::unexpected(std::string("invalid length ") + std::to_string(value.size()) +
                             ", expected struct MessageStyle with 3 elements");
    for (size_t i = 0; i < value.size(); ++i) {
      auto rgb = read_rgb(value[i], names[i]);
      if (!rgb) return std::unexpected(std::move(rgb.error()));
      *fields[i] = *rgb;
    }
    return style;
  }
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::string("invalid type: expected struct MessageStyle"));
  for (size_t i = 0; i < 3; ++i) {
    const nlohmann::json *field = reader->raw(names[i]);
    if (field == nullptr) continue;
    auto rgb = read_rgb(*field, names[i]);
    if (!rgb) return std::unexpected(std::move(rgb.error()));
    *fields[i] = *rgb;
  }
  if (auto known = reader->refuse_unknown(); !known)
    return std::unexpected(std::move(known.error()));
  return style;
}

} // namespace message_style_types
