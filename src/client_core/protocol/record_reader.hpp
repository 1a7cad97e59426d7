// Reading a server record by a table of its fields, from either of its two JSON forms.
//
// A record arrives as an object keyed by field name (unknown keys skipped, a missing required key
// is "missing field `k`") or as an array of its values in field order, which may stop after the
// last required field ("invalid length n, expected struct Name with N elements" otherwise). A null
// is taken only by optional fields. Repeated keys never reach this code: the strict parser has
// refused them. Only source files include this header (it needs nlohmann/json).
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"

namespace client_core::protocol::record_reader {

template <class Record> struct Field {
  std::string_view key;
  bool required;
  // Reads a present value (null included) into the record.
  std::expected<void, std::string> (*read)(Record &, const nlohmann::json &, std::string_view key);
  // Optional in the object form, yet its place may not be left out of the array form.
  bool required_in_array = false;
};

inline constexpr bool required = true;
inline constexpr bool not_required = false;

namespace detail {
template <class T> constexpr bool is_optional = false;
template <class T> constexpr bool is_optional<std::optional<T>> = true;
template <class T> constexpr bool is_vector = false;
template <class T> constexpr bool is_vector<std::vector<T>> = true;

std::string length_error(std::size_t size, std::string_view name, std::size_t fields);
std::string record_type_error(const nlohmann::json &value, std::string_view name);
} // namespace detail

// A text, integer, boolean or optional one of those, read by the strict rules.
template <class Record, auto Member>
std::expected<void, std::string> read_member(Record &record, const nlohmann::json &value,
                                             std::string_view key) {
  using T = std::remove_cvref_t<decltype(record.*Member)>;
  if constexpr (detail::is_optional<T>) {
    if (value.is_null()) {
      record.*Member = std::nullopt;
      return {};
    }
    auto read = common::strict_json::as<typename T::value_type>(value, key);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
  } else {
    auto read = common::strict_json::as<T>(value, key);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
  }
  return {};
}

template <class Record, auto Member>
constexpr Field<Record> field(std::string_view key, bool is_required) {
  return {key, is_required, &read_member<Record, Member>};
}

template <class Record, auto Member>
constexpr Field<Record> field_required_in_array(std::string_view key) {
  return {key, not_required, &read_member<Record, Member>, true};
}

// A nested record, an optional one (null gives none) or a list of them, each element read by
// `ReadOne` (`std::expected<T, std::string> (*)(const nlohmann::json &)`).
template <class Record, auto Member, auto ReadOne>
std::expected<void, std::string> read_nested(Record &record, const nlohmann::json &value,
                                             std::string_view key);

template <class Record, auto Member, auto ReadOne>
constexpr Field<Record> nested(std::string_view key, bool is_required) {
  return {key, is_required, &read_nested<Record, Member, ReadOne>};
}

template <class Record, std::size_t N>
std::expected<Record, std::string> read(const nlohmann::json &value, std::string_view name,
                                        const std::array<Field<Record>, N> &fields) {
  Record record{};
  if (value.is_array()) {
    std::size_t required_count = 0;
    for (std::size_t i = 0; i < N; ++i)
      if (fields[i].required || fields[i].required_in_array) required_count = i + 1;
    if (value.size() < required_count || value.size() > N)
      return std::unexpected(detail::length_error(value.size(), name, N));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = fields[i].read(record, value[i], fields[i].key); !read)
        return std::unexpected(std::move(read.error()));
    return record;
  }
  if (!value.is_object()) return std::unexpected(detail::record_type_error(value, name));
  for (const Field<Record> &f : fields) {
    const auto it = value.find(f.key);
    if (it == value.end()) {
      if (f.required) return std::unexpected("missing field `" + std::string(f.key) + "`");
      continue;
    }
    if (auto read = f.read(record, *it, f.key); !read)
      return std::unexpected(std::move(read.error()));
  }
  return record;
}

// Only the object form; an array is a value of the wrong type.
template <class Record, std::size_t N>
std::expected<Record, std::string> read_object(const nlohmann::json &value, std::string_view name,
                                               const std::array<Field<Record>, N> &fields) {
  if (!value.is_object()) return std::unexpected(detail::record_type_error(value, name));
  return read(value, name, fields);
}

// A JSON array of records, each read by `read_one`; one bad element fails the whole list.
template <class Element, class ReadOne>
std::expected<std::vector<Element>, std::string> read_list(const nlohmann::json &value,
                                                           std::string_view key, ReadOne read_one) {
  if (!value.is_array())
    return std::unexpected(common::strict_json::detail::type_error(value, "a sequence", key));
  std::vector<Element> out;
  out.reserve(value.size());
  for (const nlohmann::json &item : value) {
    auto element = read_one(item);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return out;
}

template <class Record, auto Member, auto ReadOne>
std::expected<void, std::string> read_nested(Record &record, const nlohmann::json &value,
                                             std::string_view key) {
  using T = std::remove_cvref_t<decltype(record.*Member)>;
  if constexpr (detail::is_optional<T>) {
    if (value.is_null()) {
      record.*Member = std::nullopt;
      return {};
    }
    auto read = ReadOne(value);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
  } else if constexpr (detail::is_vector<T>) {
    auto read = read_list<typename T::value_type>(value, key, ReadOne);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
  } else {
    auto read = ReadOne(value);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
  }
  return {};
}

} // namespace client_core::protocol::record_reader
