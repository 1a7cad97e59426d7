/*
 * Reads JSON text into nlohmann values by driving its SAX parser with a builder that can refuse
 * input midway. The public parse functions differ only in the DOM type and in where repeated keys
 * are allowed; parse_with does the work for them and turns parse failures into error strings.
 * ObjectReader then works on a finished value: its getters record the keys they find, and
 * refuse_unknown compares that record with the object, so it belongs after the last getter.
 */
#include "common/strict_json.hpp"

#include "common/json_cursor.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace common::strict_json {
namespace {

using json_cursor::position_text;

// Offset of the bracket that opens nesting level `level` (1 for the outermost value).
std::size_t opening_of_level(std::string_view text, std::size_t level) {
  // The parser has already accepted everything before the wanted bracket, so brackets balance up
  // to there and a plain scan that skips strings is enough. For level 2 in ["[", {}] the quoted
  // bracket is passed over and offset 6 is returned.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth == level) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// The last byte before `end` that is not JSON white space, or 0.
char previous_significant(std::string_view text, std::size_t end) {
  while (end > 0) {
    const char c = text[--end];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
  }
  return 0;
}

// The reader's own wording for what nlohmann's parser reports: what it met, in which context.
std::string syntax_text(std::string_view text, std::size_t consumed,
                        const nlohmann::detail::exception &ex) {
  // nlohmann's text contains, for example, while parsing value - unexpected ']'. The word between
  // parsing and the dash becomes context and the rest becomes met; the tests below depend on that
  // wording.
  const std::string what = ex.what();
  if (ex.id == 406) return "number out of range";
  std::string context, met;
  if (const auto from = what.find("while parsing "); from != std::string::npos) {
    const auto dash = what.find(" - ", from);
    if (dash != std::string::npos) {
      context = what.substr(from + 14, dash - from - 14);
      met = what.substr(dash + 3);
    }
  }
  const auto has = [&](std::string_view part) { return met.find(part) != std::string::npos; };
  const bool at_end = consumed >= text.size();
  // This comes before the lexer's own complaints, since a bad token after a complete value carries
  // both: {} x is trailing characters, not a bad literal.
  if (has("; expected end of input")) return "trailing characters";
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("forbidden character after backslash")) return "invalid escape";
  if (has("must be followed by 4 hex digits"))
    return at_end ? "EOF while parsing a string" : "invalid escape";
  if (has("surrogate U+D800..U+DBFF must be followed"))
    return "lone leading surrogate in hex escape";
  if (has("invalid string: control character"))
    return "control character (\\u0000-\\u001F) found while parsing a string";
  // The general test for bad strings has to follow the specific ones, whose messages begin with
  // the same words.
  if (has("invalid string")) return "invalid unicode code point";
  if (has("invalid number")) return "invalid number";
  // The byte that stopped the reader, and the word it belongs to.
  const std::size_t stop = consumed > 0 ? consumed - 1 : 0;
  if (has("invalid literal")) {
    // Walks back to the start of the word: in [nul] the reader stops at offset 4, the walk ends at
    // offset 1, and the n there gives expected ident, while [xyz] gives expected value.
    std::size_t word = stop;
    while (word > 0 && std::isalpha(static_cast<unsigned char>(text[word - 1])))
      --word;
    const char first = word < text.size() ? text[word] : '\0';
    return first == 't' || first == 'f' || first == 'n' ? "expected ident" : "expected value";
  }
  // In [1,] stop is 3, the closing bracket, and the last significant byte before it is the comma,
  // so the message is trailing comma.
  const bool after_comma = previous_significant(text, stop) == ',';
  if (has("unexpected end of input")) {
    if (context == "value") return "EOF while parsing a value";
    if (context == "array") return "EOF while parsing a list";
    return "EOF while parsing an object";
  }
  if (context == "object separator") return "expected `:`";
  if (context == "object") return "expected `,` or `}`";
  if (context == "array") return "expected `,` or `]`";
  if (context == "object key")
    return has("unexpected '}'") && after_comma ? "trailing comma" : "key must be a string";
  if (context == "value")
    return has("unexpected ']'") && after_comma ? "trailing comma" : "expected value";
  return "expected value";
}

// Builds the DOM like nlohmann's own SAX DOM parser, with three refusals added: a repeated key,
// nesting deeper than the cap, and a number that did not fit in a double.
template <class Json> class StrictBuilder {
public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  // root and text are only referred to and must outlive the builder. Each handler returns true to
  // go on; false makes sax_parse stop and return false.
  StrictBuilder(Json &root, std::string_view text, std::size_t max_depth,
                std::string_view lenient_member = {}, bool lenient_everywhere = false)
      : root_(root), text_(text), max_depth_(max_depth), lenient_member_(lenient_member),
        lenient_everywhere_(lenient_everywhere) {}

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
    // One pending key is enough for all levels: open places a nested container under it before any
    // inner key can replace it.
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      // The lexer counts its read past the end too, so at end of input position can exceed the
      // text's size.
      const std::size_t consumed = std::min(position, text_.size());
      error_ = syntax_text(text_, consumed, ex) + position_text(text_, consumed);
    }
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
    // Finds the member or creates it. Assignment replaces an old value whole, without merging:
    // where repeats are allowed, {"a":{"x":1},"a":{"y":2}} leaves only y inside a.
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(typename Json::value_t type) {
    // stack_.size() + 1 is the level about to open. With a cap of 128, 127 open containers make
    // this the 128th, which is refused; scalars are not counted. The text is scanned again only on
    // this failure.
    if (stack_.size() + 1 >= max_depth_) {
      const std::size_t consumed = opening_of_level(text_, max_depth_) + 1;
      return fail("recursion limit exceeded" + position_text(text_, consumed));
    }
    // Decided before the push, while the stack still describes the parent: size 1 means a direct
    // child of the outermost value. The is_object test matters because pending_key_ can be stale:
    // in [{"m":1},{}] it still holds m when the second object opens. The flag is not inherited, so
    // objects nested inside the lenient member are strict again unless leniency is set everywhere.
    const bool lenient =
        type == Json::value_t::object &&
        (lenient_everywhere_ || (stack_.size() == 1 && !lenient_member_.empty() &&
                                 stack_.back()->is_object() && pending_key_ == lenient_member_));
    stack_.push_back(place(Json(type)));
    lenient_.push_back(lenient);
    if constexpr (ordered) keys_.emplace_back();
    return true;
  }

  // The stacks are pushed in open and popped here together, so their tops describe the same
  // container.
  bool close() {
    stack_.pop_back();
    lenient_.pop_back();
    if constexpr (ordered) keys_.pop_back();
    return true;
  }

  static constexpr bool ordered = std::is_same_v<Json, nlohmann::ordered_json>;

  Json& root_;
  std::string_view text_;
  std::size_t max_depth_;
  std::string_view lenient_member_;
  bool lenient_everywhere_;
  // Innermost open container last. The pointers stay valid as the tree grows: a parent gains its
  // next element only after the child has been closed and popped, so no reallocation moves a
  // container that is still open.
  std::vector<Json*> stack_;
  std::vector<bool> lenient_;
  // The keys of each open object, for the ordered form only.
  std::vector<std::unordered_set<string_t>> keys_;
  string_t pending_key_;
  std::string error_;
};

template <class Json>
std::expected<Json, std::string> parse_with(std::string_view text, std::size_t max_depth,
                                            std::string_view lenient_member = {},
                                            bool lenient_everywhere = false) {
  // nlohmann's lexer takes a NUL byte for the end of input and would ignore whatever follows, so
  // the text before it is read alone and the byte itself judged by what that left open.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    auto before =
        parse_with<Json>(text.substr(0, nul), max_depth, lenient_member, lenient_everywhere);
    const std::string at = position_text(text, nul + 1);
    // The value was complete before the NUL, as in 1 followed by NUL. Below, an open string makes
    // the NUL a control character, and other early ends, such as [1, followed by NUL, become
    // expected value.
    if (before) return std::unexpected("trailing characters" + at);
    if (before.error().starts_with("EOF while parsing a string"))
      return std::unexpected("control character (\\u0000-\\u001F) found while parsing a string" +
                             at);
    if (before.error().starts_with("EOF while parsing"))
      return std::unexpected("expected value" + at);
    // The fault lies before the NUL, so its message and position stand.
    return before;
  }
  try {
    Json root;
    StrictBuilder<Json> builder(root, text, max_depth, lenient_member, lenient_everywhere);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                    nlohmann::detail::input_format_t::json, /*strict=*/true);
    if (!ok) {
      return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return root;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base, which would otherwise take it.
    return std::unexpected(std::string("out of memory while reading JSON"));
  } catch (const std::exception& ex) {
    return std::unexpected(std::string(ex.what()));
  }
}

// Strings, numbers and booleans show their value after the kind, while containers and null give
// the kind alone, so a large object does not end up in a message. String text goes in unescaped.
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
  // An empty member name matches nothing, which leaves the whole text strict.
  return parse_with<nlohmann::json>(text, max_depth, member);
}

std::expected<nlohmann::json, std::string> parse_keeping_last(std::string_view text,
                                                              std::size_t max_depth) {
  return parse_with<nlohmann::json>(text, max_depth, {}, true);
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
// The field's key is not part of the text: the reader's message names what it met and wanted.
std::string type_error(const nlohmann::json &value, std::string_view expected, std::string_view) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}
// The kind fits but the number does not: 300 read as uint8_t reports the integer 300 and expected
// u8.
std::string range_error(const nlohmann::json &value, std::string_view expected, std::string_view) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}
} // namespace detail

std::expected<ObjectReader, std::string> ObjectReader::of(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(detail::type_error(value, "a map", ""));
  return ObjectReader(value);
}

// Does not mark the key as read, so a key only tested here is still refused by refuse_unknown.
bool ObjectReader::has(std::string_view key) const { return object_->contains(key); }

// Marks a present key as read before its value is converted, so one of the wrong type counts too.
// The pointer leads into the object the reader refers to, not into a copy.
const nlohmann::json* ObjectReader::find(std::string_view key) {
  const auto it = object_->find(key);
  if (it == object_->end()) return nullptr;
  read_.emplace(key);
  return &*it;
}

// A member holding null gives a pointer to that null value; nullptr means the key is absent.
const nlohmann::json* ObjectReader::raw(std::string_view key) { return find(key); }

// nlohmann::json keeps its keys sorted, so with several unknown keys the first in that order is
// named: b before z, whatever their order in the text.
std::expected<void, std::string> ObjectReader::refuse_unknown() const {
  for (const auto& [key, value] : object_->items()) {
    if (!read_.contains(key)) return std::unexpected("unknown field `" + key + "`");
  }
  return {};
}

} // namespace common::strict_json
