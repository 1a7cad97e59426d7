// The one strict JSON reader of the program.
//
// Every record reader parses through here rather than calling json::parse: a repeated key is
// refused (nlohmann would keep the last one silently), nesting is capped while reading so a
// peer's deeply nested input cannot exhaust the stack, numbers that do not fit (1e400) are
// refused, and only white space may follow the value. Errors are values; nothing throws.
//
// `ObjectReader` is the field-level half: typed getters that tell integers from floats, check
// integer width, refuse null in required fields and can refuse keys nobody read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json.hpp"

namespace common::strict_json {

// The nesting level whose opening fails, the outermost value being level 1: values nest at most
// 127 deep.
inline constexpr std::size_t default_max_depth = 128;

std::expected<nlohmann::json, std::string> parse(std::string_view text,
                                                 std::size_t max_depth = default_max_depth);
// Like `parse`, except inside the object that is the value of the top-level object's `member`,
// where a repeated key keeps its last value (a map whose writers may repeat entries).
std::expected<nlohmann::json, std::string>
parse_keeping_last_in(std::string_view text, std::string_view member,
                      std::size_t max_depth = default_max_depth);
// Like `parse`, except that in every object a repeated key keeps its last value: for files that
// any JSON text may be written into by hand.
std::expected<nlohmann::json, std::string>
parse_keeping_last(std::string_view text, std::size_t max_depth = default_max_depth);
std::expected<nlohmann::ordered_json, std::string>
parse_ordered(std::string_view text, std::size_t max_depth = default_max_depth);

// "string", "integer", "floating point", … for error texts.
std::string_view kind_name(const nlohmann::json& value);

// Converts one JSON value to T with the strict rules; `name` goes into the error text.
template <class T> std::expected<T, std::string> as(const nlohmann::json& value, std::string_view name);

class ObjectReader {
public:
  // Fails unless `value` is an object; the reader keeps a reference, so `value` must outlive it.
  static std::expected<ObjectReader, std::string> of(const nlohmann::json& value);

  bool has(std::string_view key) const;
  // Absent gives "missing field `key`"; null gives a type error.
  template <class T> std::expected<T, std::string> required(std::string_view key);
  // Absent or null gives nullopt.
  template <class T> std::expected<std::optional<T>, std::string> optional(std::string_view key);
  // The raw value, or null when absent; marks the key as read.
  const nlohmann::json* raw(std::string_view key);

  // Refuses the first key that no getter asked for: "unknown field `key`".
  std::expected<void, std::string> refuse_unknown() const;

private:
  explicit ObjectReader(const nlohmann::json& object) : object_(&object) {}
  const nlohmann::json* find(std::string_view key);

  const nlohmann::json* object_;
  std::set<std::string, std::less<>> read_;
};

// ---- template definitions -------------------------------------------------------------------

namespace detail {
std::string type_error(const nlohmann::json& value, std::string_view expected, std::string_view name);
std::string range_error(const nlohmann::json& value, std::string_view expected, std::string_view name);

template <class T> constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else return "u64";
}
} // namespace detail

template <class T>
std::expected<T, std::string> as(const nlohmann::json& value, std::string_view name) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected(detail::type_error(value, "a string", name));
    return value.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(detail::type_error(value, "a boolean", name));
    return value.get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) return std::unexpected(detail::type_error(value, "a number", name));
    return static_cast<T>(value.get<double>());
  } else {
    static_assert(std::is_integral_v<T>, "unsupported JSON field type");
    constexpr auto expected = detail::integer_name<T>();
    if (value.is_number_unsigned()) {
      const auto v = value.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(detail::range_error(value, expected, name));
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      const auto v = value.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) return std::unexpected(detail::range_error(value, expected, name));
        if (static_cast<uint64_t>(v) > std::numeric_limits<T>::max())
          return std::unexpected(detail::range_error(value, expected, name));
      } else {
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
          return std::unexpected(detail::range_error(value, expected, name));
      }
      return static_cast<T>(v);
    }
    return std::unexpected(detail::type_error(value, expected, name));
  }
}

template <class T> std::expected<T, std::string> ObjectReader::required(std::string_view key) {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
  return as<T>(*value, key);
}

template <class T>
std::expected<std::optional<T>, std::string> ObjectReader::optional(std::string_view key) {
  const nlohmann::json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto converted = as<T>(*value, key);
  if (!converted) return std::unexpected(std::move(converted.error()));
  return std::optional<T>(std::move(*converted));
}

} // namespace common::strict_json
