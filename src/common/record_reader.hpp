// Reading a server record by a table of its fields, from either of its two JSON forms.
//
// A record arrives as an object keyed by field name or as an array of its values in field order,
// which may stop after the last required field ("invalid length n, expected struct Name with N
// elements" otherwise). Records are read straight from the text through a `json_cursor::Cursor`:
// a key the table does not list has its value skipped (it may repeat and nest to any depth), a
// listed key that repeats is "duplicate field `k`", a missing required key "missing field `k`",
// and a null is taken only by optional fields. A record already held as a document is written out
// and read the same way. Only source files include this header (it needs nlohmann/json).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"

#include "common/json_cursor.hpp"
#include "common/strict_json.hpp"

namespace common::record_reader {

using json_cursor::Cursor;

template <class Record> struct Field {
  std::string_view key;
  bool required;
  // Reads a present value (null included) held as a document: fields with readers of their own.
  std::expected<void, std::string> (*read)(Record &, const nlohmann::json &, std::string_view key);
  // Optional in the object form, yet its place may not be left out of the array form.
  bool required_in_array = false;
  // Reads the value straight from the text; when set, `read` is not used.
  std::expected<void, std::string> (*stream)(Record &, Cursor &, std::string_view key) = nullptr;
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
// A document written out compactly for reading through a cursor.
std::expected<std::string, std::string> document_text(const nlohmann::json &value);

template <class T> constexpr std::string_view expected_text() {
  if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else if constexpr (std::is_same_v<T, float>)
    return "f32";
  else if constexpr (std::is_floating_point_v<T>)
    return "f64";
  else
    return common::strict_json::detail::integer_name<T>();
}
} // namespace detail

// One text, boolean or number from the cursor, by the strict rules: no conversion between types,
// integers within their width.
template <class T> std::expected<T, std::string> read_scalar(Cursor &cursor) {
  using common::json_cursor::Number;
  constexpr std::string_view expected = detail::expected_text<T>();
  const int c = cursor.peek();
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return cursor.read_value();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (c != '"') return cursor.invalid_type(expected);
    return cursor.read_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (c != 't' && c != 'f') return cursor.invalid_type(expected);
    if (auto r = cursor.read_literal(c == 't' ? "true" : "false"); !r)
      return std::unexpected(std::move(r.error()));
    return c == 't';
  } else {
    if (c != '-' && !(c >= '0' && c <= '9')) return cursor.invalid_type(expected);
    auto number = cursor.read_number();
    if (!number) return std::unexpected(std::move(number.error()));
    if constexpr (std::is_floating_point_v<T>) {
      switch (number->kind) {
      case Number::Kind::unsigned_integer:
        return static_cast<T>(number->u);
      case Number::Kind::signed_integer:
        return static_cast<T>(number->i);
      case Number::Kind::floating:
        // Beyond a float's range the narrowing is undefined; such a number reads as infinite.
        if (std::abs(number->f) > static_cast<double>(std::numeric_limits<T>::max()))
          return number->f > 0 ? std::numeric_limits<T>::infinity()
                               : -std::numeric_limits<T>::infinity();
        return static_cast<T>(number->f);
      }
      return T{};
    } else {
      static_assert(std::is_integral_v<T>, "unsupported field type");
      const auto out_of_range = [&] {
        return cursor.fail("invalid value: " + common::json_cursor::describe(*number) +
                           ", expected " + std::string(expected));
      };
      switch (number->kind) {
      case Number::Kind::floating:
        return cursor.fail("invalid type: " + common::json_cursor::describe(*number) +
                           ", expected " + std::string(expected));
      case Number::Kind::unsigned_integer:
        if (number->u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return out_of_range();
        return static_cast<T>(number->u);
      case Number::Kind::signed_integer:
        if constexpr (std::is_unsigned_v<T>) {
          return out_of_range();
        } else {
          if (number->i < std::numeric_limits<T>::min()) return out_of_range();
          return static_cast<T>(number->i);
        }
      }
      return T{};
    }
  }
}

// A text, integer, boolean or optional one of those.
template <class Record, auto Member>
std::expected<void, std::string> stream_member(Record &record, Cursor &cursor, std::string_view) {
  using T = std::remove_cvref_t<decltype(record.*Member)>;
  if constexpr (detail::is_optional<T>) {
    if (cursor.peek() == 'n') {
      if (auto r = cursor.read_literal("null"); !r) return r;
      record.*Member = std::nullopt;
      return {};
    }
    auto read = read_scalar<typename T::value_type>(cursor);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
  } else {
    auto read = read_scalar<T>(cursor);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
  }
  return {};
}

template <class Record, auto Member>
constexpr Field<Record> field(std::string_view key, bool is_required) {
  return {key, is_required, nullptr, false, &stream_member<Record, Member>};
}

template <class Record, auto Member>
constexpr Field<Record> field_required_in_array(std::string_view key) {
  return {key, not_required, nullptr, true, &stream_member<Record, Member>};
}

// A JSON array whose elements are each read by `read_one(cursor)`; one bad element fails the
// whole list.
template <class Element, class ReadOne>
std::expected<std::vector<Element>, std::string> stream_list(Cursor &cursor, ReadOne read_one) {
  if (cursor.peek() != '[') return cursor.invalid_type("a sequence");
  if (auto r = cursor.enter(); !r) return std::unexpected(std::move(r.error()));
  std::vector<Element> out;
  bool first = true;
  while (true) {
    auto more = cursor.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto element = read_one(cursor);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  cursor.leave();
  if (auto r = cursor.end_array(); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// One value held as a document and read by a document reader: its failure stands after it.
template <class T, class ReadOne>
std::expected<T, std::string> via_document(Cursor &cursor, ReadOne read_one) {
  auto value = cursor.read_value();
  if (!value) return std::unexpected(std::move(value.error()));
  auto read = read_one(*value);
  if (!read) cursor.mark_error_here();
  return read;
}

// A nested record, an optional one (null gives none) or a list of them, each element read by
// `ReadOne`: either straight from the cursor (`std::expected<T, std::string> (*)(Cursor &)`) or
// from a document (`(*)(const nlohmann::json &)`).
template <class Record, auto Member, auto ReadOne>
std::expected<void, std::string> stream_nested(Record &record, Cursor &cursor, std::string_view) {
  using T = std::remove_cvref_t<decltype(record.*Member)>;
  const auto one = [](Cursor &c) {
    if constexpr (std::is_invocable_v<decltype(ReadOne), Cursor &>) {
      return ReadOne(c);
    } else {
      using Result = std::remove_cvref_t<decltype(ReadOne(std::declval<const nlohmann::json &>()))>;
      return via_document<typename Result::value_type>(c, ReadOne);
    }
  };
  if constexpr (detail::is_optional<T>) {
    if (cursor.peek() == 'n') {
      if (auto r = cursor.read_literal("null"); !r) return r;
      record.*Member = std::nullopt;
      return {};
    }
    auto read = one(cursor);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
  } else if constexpr (detail::is_vector<T>) {
    auto read = stream_list<typename T::value_type>(cursor, one);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
  } else {
    auto read = one(cursor);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
  }
  return {};
}

template <class Record, auto Member, auto ReadOne>
constexpr Field<Record> nested(std::string_view key, bool is_required) {
  return {key, is_required, nullptr, false, &stream_nested<Record, Member, ReadOne>};
}

namespace detail {
template <class Record>
std::expected<void, std::string> read_field(const Field<Record> &f, Record &record,
                                            Cursor &cursor) {
  if (f.stream) return f.stream(record, cursor, f.key);
  cursor.peek();
  const std::size_t start = cursor.offset();
  auto value = cursor.read_value();
  if (!value) return std::unexpected(std::move(value.error()));
  auto read = f.read(record, *value, f.key);
  // A container where the reader wanted something else stops the reading at its bracket.
  if (!read) cursor.mark_error_at(value->is_structured() ? start : cursor.offset());
  return read;
}
} // namespace detail

// Reads one record at the cursor, in the object form or (unless `object_only`) the array form.
template <class Record, std::size_t N>
std::expected<Record, std::string> read(Cursor &cursor, std::string_view name,
                                        const std::array<Field<Record>, N> &fields,
                                        bool object_only = false) {
  Record record{};
  const int c = cursor.peek();
  if (c == '[' && !object_only) {
    if (auto r = cursor.enter(); !r) return std::unexpected(std::move(r.error()));
    bool first = true;
    std::size_t count = 0;
    for (; count < N; ++count) {
      auto more = cursor.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto r = detail::read_field(fields[count], record, cursor); !r) {
        cursor.settle_failure(']');
        return std::unexpected(std::move(r.error()));
      }
    }
    cursor.leave();
    for (std::size_t i = count; i < N; ++i) {
      if (fields[i].required || fields[i].required_in_array) {
        cursor.settle_failure(']');
        return std::unexpected(detail::length_error(count, name, N));
      }
    }
    if (auto r = cursor.end_array(); !r) return std::unexpected(std::move(r.error()));
    return record;
  }
  if (c != '{') return cursor.invalid_type("struct " + std::string(name));
  if (auto r = cursor.enter(); !r) return std::unexpected(std::move(r.error()));
  std::array<bool, N> seen{};
  bool first = true;
  while (true) {
    auto key = cursor.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    std::size_t i = 0;
    while (i < N && fields[i].key != **key)
      ++i;
    if (i < N && seen[i]) {
      cursor.settle_failure('}');
      return std::unexpected("duplicate field `" + **key + "`");
    }
    if (auto r = cursor.colon(); !r) return std::unexpected(std::move(r.error()));
    if (i == N) {
      if (auto r = cursor.skip_value(); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    seen[i] = true;
    if (auto r = detail::read_field(fields[i], record, cursor); !r) {
      cursor.settle_failure('}');
      return std::unexpected(std::move(r.error()));
    }
  }
  cursor.leave();
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && fields[i].required) {
      cursor.settle_failure('}');
      return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  if (auto r = cursor.end_object(); !r) return std::unexpected(std::move(r.error()));
  return record;
}

// A record held as a document; the texts carry no position.
template <class Record, std::size_t N>
std::expected<Record, std::string> read(const nlohmann::json &value, std::string_view name,
                                        const std::array<Field<Record>, N> &fields) {
  if (!value.is_object() && !value.is_array())
    return std::unexpected(detail::record_type_error(value, name));
  auto text = detail::document_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  Cursor cursor(*text);
  return read(cursor, name, fields);
}

// Only the object form; an array is a value of the wrong type.
template <class Record, std::size_t N>
std::expected<Record, std::string> read_object(const nlohmann::json &value, std::string_view name,
                                               const std::array<Field<Record>, N> &fields) {
  if (!value.is_object()) return std::unexpected(detail::record_type_error(value, name));
  return read(value, name, fields);
}

template <class Record, std::size_t N>
std::expected<Record, std::string> read_object(Cursor &cursor, std::string_view name,
                                               const std::array<Field<Record>, N> &fields) {
  return read(cursor, name, fields, /*object_only=*/true);
}

// A JSON array of records held as a document, each read by `read_one`; one bad element fails the
// whole list.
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

} // namespace common::record_reader
