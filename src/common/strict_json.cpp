#include "common/strict_json.hpp"

#include <cmath>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace common::strict_json {
namespace {

// Builds the DOM like nlohmann's own SAX DOM parser, with three refusals added: a repeated key,
// nesting deeper than the cap, and a number that did not fit in a double.
template <class Json> class StrictBuilder {
public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  StrictBuilder(Json& root, std::size_t max_depth, std::string_view lenient_member = {})
      : root_(root), max_depth_(max_depth), lenient_member_(lenient_member) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t& text) {
    if (!std::isfinite(v)) return fail("number out of range: " + text);
    return put(Json(v));
  }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    // In the one lenient object a repeated key simply overwrites the earlier value.
    if (!lenient_.back()) {
      bool repeated = false;
      if constexpr (ordered) {
        repeated = !keys_.back().insert(k).second;
      } else {
        repeated = stack_.back()->contains(k);
      }
      if (repeated) return fail("duplicate field `" + k + "`");
    }
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      std::string what = ex.what();
      // Drop nlohmann's "[json.exception.parse_error.101] " tag; keep its description.
      if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string::npos)
        what.erase(0, end + 2);
      error_ = what;
    }
    (void)position;
    return false;
  }

  const std::string& error() const { return error_; }

private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Places a value where the parser is: the root, the next array element or the pending key.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    if constexpr (ordered) {
      // The ordered map looks keys up one by one; a key checked new is appended directly, so
      // reading n keys stays linear.
      if (!lenient_.back()) {
        auto& items = static_cast<typename Json::object_t::Container&>(
            parent.template get_ref<typename Json::object_t&>());
        items.emplace_back(pending_key_, std::move(value));
        return &items.back().second;
      }
    }
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(typename Json::value_t type) {
    if (stack_.size() >= max_depth_) return fail("recursion limit exceeded");
    const bool lenient = type == Json::value_t::object && stack_.size() == 1 &&
                         !lenient_member_.empty() && stack_.back()->is_object() &&
                         pending_key_ == lenient_member_;
    stack_.push_back(place(Json(type)));
    lenient_.push_back(lenient);
    if constexpr (ordered) keys_.emplace_back();
    return true;
  }

  bool close() {
    stack_.pop_back();
    lenient_.pop_back();
    if constexpr (ordered) keys_.pop_back();
    return true;
  }

  static constexpr bool ordered = std::is_same_v<Json, nlohmann::ordered_json>;

  Json& root_;
  std::size_t max_depth_;
  std::string_view lenient_member_;
  std::vector<Json*> stack_;
  std::vector<bool> lenient_;
  // The keys of each open object, for the ordered form only.
  std::vector<std::unordered_set<string_t>> keys_;
  string_t pending_key_;
  std::string error_;
};

template <class Json>
std::expected<Json, std::string> parse_with(std::string_view text, std::size_t max_depth,
                                            std::string_view lenient_member = {}) {
  // nlohmann's lexer takes a NUL byte for the end of input and would ignore whatever follows.
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("invalid JSON: NUL byte in input"));
  try {
    Json root;
    StrictBuilder<Json> builder(root, max_depth, lenient_member);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                    nlohmann::detail::input_format_t::json, /*strict=*/true);
    if (!ok) {
      return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return root;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while reading JSON"));
  } catch (const std::exception& ex) {
    return std::unexpected(std::string(ex.what()));
  }
}

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
  case nlohmann::json::value_t::string: return "string \"" + value.get_ref<const std::string&>() + "\"";
  case nlohmann::json::value_t::number_integer:
  case nlohmann::json::value_t::number_unsigned:
  case nlohmann::json::value_t::number_float:
  case nlohmann::json::value_t::boolean: return std::string(kind_name(value)) + " `" + value.dump() + "`";
  default: return std::string(kind_name(value));
  }
}

} // namespace

std::expected<nlohmann::json, std::string> parse(std::string_view text, std::size_t max_depth) {
  return parse_with<nlohmann::json>(text, max_depth);
}

std::expected<nlohmann::json, std::string> parse_keeping_last_in(std::string_view text,
                                                                 std::string_view member,
                                                                 std::size_t max_depth) {
  return parse_with<nlohmann::json>(text, max_depth, member);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered(std::string_view text,
                                                                 std::size_t max_depth) {
  return parse_with<nlohmann::ordered_json>(text, max_depth);
}

std::string_view kind_name(const nlohmann::json& value) {
  switch (value.type()) {
  case nlohmann::json::value_t::null: return "null";
  case nlohmann::json::value_t::object: return "map";
  case nlohmann::json::value_t::array: return "sequence";
  case nlohmann::json::value_t::string: return "string";
  case nlohmann::json::value_t::boolean: return "boolean";
  case nlohmann::json::value_t::number_integer: return "integer";
  case nlohmann::json::value_t::number_unsigned: return "integer";
  case nlohmann::json::value_t::number_float: return "floating point";
  case nlohmann::json::value_t::binary: return "bytes";
  case nlohmann::json::value_t::discarded: return "nothing";
  }
  return "nothing";
}

namespace detail {
std::string type_error(const nlohmann::json& value, std::string_view expected, std::string_view name) {
  std::string text = "invalid type: " + describe(value) + ", expected " + std::string(expected);
  if (!name.empty()) text += " for `" + std::string(name) + "`";
  return text;
}
std::string range_error(const nlohmann::json& value, std::string_view expected, std::string_view name) {
  std::string text = "invalid value: " + describe(value) + ", expected " + std::string(expected);
  if (!name.empty()) text += " for `" + std::string(name) + "`";
  return text;
}
} // namespace detail

std::expected<ObjectReader, std::string> ObjectReader::of(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(detail::type_error(value, "a map", ""));
  return ObjectReader(value);
}

bool ObjectReader::has(std::string_view key) const { return object_->contains(key); }

const nlohmann::json* ObjectReader::find(std::string_view key) {
  const auto it = object_->find(key);
  if (it == object_->end()) return nullptr;
  read_.emplace(key);
  return &*it;
}

const nlohmann::json* ObjectReader::raw(std::string_view key) { return find(key); }

std::expected<void, std::string> ObjectReader::refuse_unknown() const {
  for (const auto& [key, value] : object_->items()) {
    if (!read_.contains(key)) return std::unexpected("unknown field `" + key + "`");
  }
  return {};
}

} // namespace common::strict_json
