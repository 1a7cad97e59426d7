/*
 * Writes JSON text by appending to a std::string. The free functions append one value each,
 * escaping strings and writing non-finite numbers as null. ObjectWriter builds on them: its member
 * methods go through key, which adds the comma, the quoted key and the colon, and then put the
 * value into the same buffer. shortest_decimal splits a number into sign, digits and exponent for
 * code that places the decimal point itself.
 */
#include "common/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "common/json.hpp"

#include "common/utf8.hpp"

namespace common::json_writer {

namespace {
// Takes apart the shortest scientific form that reads back as the same value: 1500 prints as
// 1.5e+03, which gives digits "15" and exponent 3. The type matters: 0.1f has the single digit
// "1", but widened to double it would need many more.
template <class F> ShortestDecimal shortest_of(F value) {
  ShortestDecimal out;
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return {false, "0", 0};
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  out.negative = sci.front() == '-';
  const std::size_t e = sci.find('e');
  for (const char c : sci.substr(out.negative ? 1 : 0, e - (out.negative ? 1 : 0)))
    if (c != '.') out.digits += c;
  // std::from_chars accepts a minus sign but no plus, so a '+' is stepped over first.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  out.exponent);
  return out;
}
} // namespace

ShortestDecimal shortest_decimal(double value) { return shortest_of(value); }
ShortestDecimal shortest_decimal(float value) { return shortest_of(value); }

void append_string(std::string &out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0; // start of the pending run of bytes that need no escape
  const auto flush = [&](std::size_t end) {
    if (end > run) out.append(text.data() + run, end - run);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Copy a whole non-ASCII run at once when it is well formed.
      std::size_t end = i;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80)
        ++end;
      const std::string_view run_text = text.substr(i, end - i);
      // A well-formed run simply stays part of the pending bytes. Otherwise what came before is
      // flushed, append_valid writes its version of the run, and the pending bytes restart behind
      // it.
      if (!utf8::valid(run_text)) {
        flush(i);
        utf8::append_valid(out, run_text);
        run = end;
      }
      // The loop's ++i then lands on the first byte after the run.
      i = end - 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    flush(i);
    run = i + 1;
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  flush(text.size());
  out += '"';
}

// The exact number of bytes append_string adds, quotes included, so the two must change together.
// A letter followed by a newline takes 2 + 1 + 2 = 5.
std::size_t string_size(std::string_view text) {
  std::size_t size = 2;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t end = i;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80)
        ++end;
      const std::string_view run = text.substr(i, end - i);
      if (utf8::valid(run)) {
        size += run.size();
      } else {
        // The length after append_valid is not known in advance, so the run is converted into a
        // scratch string and measured.
        std::string replaced;
        utf8::append_valid(replaced, run);
        size += replaced.size();
      }
      i = end - 1;
    } else if (c >= 0x20 && c != '"' && c != '\\') {
      size += 1;
    } else if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' ||
               c == '\r') {
      size += 2;
    } else {
      size += 6;
    }
  }
  return size;
}

void append_int(std::string &out, int64_t value) {
  // Room for the longest 64-bit value, 20 characters with its sign, so to_chars cannot run out of
  // space.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_uint(std::string &out, uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_bool(std::string &out, bool value) { out += value ? "true" : "false"; }

void append_double(std::string &out, double value) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // nlohmann's number writer gives the shortest round-trip form in the usual JSON spelling.
  out += nlohmann::json(value).dump();
}

void append_f32(std::string &out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const auto [negative, digits, exponent] = shortest_decimal(value);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1; // digits before the decimal point
  if (negative) out += '-';
  // Whole numbers with up to 13 digits before the point: 1e12f gives point 13 and is written out
  // with zeros and ".0", while 1e13f gives point 14 and becomes "1e13".
  if (point >= length && point <= 13) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 13) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -6 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

// Returns the buffer ready for the value, so exactly one value must be appended before the next
// call. Repeated keys are not detected.
std::string &ObjectWriter::key(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  append_string(out_, key);
  out_ += ':';
  return out_;
}

ObjectWriter &ObjectWriter::string(std::string_view key, std::string_view value) {
  // The parameter hides the method of the same name, hence this->.
  append_string(this->key(key), value);
  return *this;
}

ObjectWriter &ObjectWriter::nullable_string(std::string_view key,
                                            const std::optional<std::string> &value) {
  // An absent value still writes its key, with null, so the member is not left out of the object.
  return value ? string(key, *value) : null(key);
}

ObjectWriter &ObjectWriter::integer(std::string_view key, int64_t value) {
  append_int(this->key(key), value);
  return *this;
}

ObjectWriter &ObjectWriter::nullable_integer(std::string_view key,
                                             const std::optional<int64_t> &value) {
  return value ? integer(key, *value) : null(key);
}

ObjectWriter &ObjectWriter::boolean(std::string_view key, bool value) {
  append_bool(this->key(key), value);
  return *this;
}

ObjectWriter &ObjectWriter::nullable_boolean(std::string_view key,
                                             const std::optional<bool> &value) {
  return value ? boolean(key, *value) : null(key);
}

ObjectWriter &ObjectWriter::number(std::string_view key, double value) {
  append_double(this->key(key), value);
  return *this;
}

ObjectWriter &ObjectWriter::nullable_number(std::string_view key,
                                            const std::optional<double> &value) {
  return value ? number(key, *value) : null(key);
}

ObjectWriter &ObjectWriter::null(std::string_view key) {
  this->key(key) += "null";
  return *this;
}

} // namespace common::json_writer
