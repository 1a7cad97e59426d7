#include "common/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "common/utf8.hpp"

namespace common::json_writer {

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
      if (!utf8::valid(run_text)) {
        flush(i);
        utf8::append_valid(out, run_text);
        run = end;
      }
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

void append_int(std::string &out, int64_t value) {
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
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // nlohmann's number writer gives the shortest round-trip form in the usual JSON spelling.
  out += nlohmann::json(value).dump();
}

// ---- ObjectWriter ---------------------------------------------------------------------------

namespace {

// A string's worst case: every byte escaped as \u00xx, and the quotes.
std::size_t string_room(std::string_view text) { return text.size() * 6 + 2; }

void wipe(std::string &text) {
  sodium_memzero(text.data(), text.capacity());
  text.clear();
}

} // namespace

ObjectWriter::ObjectWriter() {
  out_.reserve(64);
  out_ += '{';
}

ObjectWriter::~ObjectWriter() { wipe(out_); }

void ObjectWriter::key(std::string_view key, std::size_t value_room) {
  const std::size_t needed = out_.size() + 1 + string_room(key) + 1 + value_room + 1;
  if (needed > out_.capacity()) {
    std::string larger;
    larger.reserve(std::max(needed, out_.capacity() * 2));
    larger.append(out_);
    wipe(out_);
    out_.swap(larger);
  }
  if (out_.size() > 1) out_ += ',';
  append_string(out_, key);
  out_ += ':';
}

ObjectWriter &ObjectWriter::text(std::string_view key, std::string_view value) {
  this->key(key, string_room(value));
  append_string(out_, value);
  return *this;
}

ObjectWriter &ObjectWriter::optional_text(std::string_view key,
                                          std::optional<std::string_view> value) {
  if (value) return text(key, *value);
  return null(key);
}

ObjectWriter &ObjectWriter::integer(std::string_view key, int64_t value) {
  this->key(key, 20);
  append_int(out_, value);
  return *this;
}

ObjectWriter &ObjectWriter::boolean(std::string_view key, bool value) {
  this->key(key, 5);
  append_bool(out_, value);
  return *this;
}

ObjectWriter &ObjectWriter::null(std::string_view key) {
  this->key(key, 4);
  out_ += "null";
  return *this;
}

ObjectWriter &ObjectWriter::json(std::string_view key, std::string_view value) {
  this->key(key, value.size());
  out_ += value;
  return *this;
}

std::string ObjectWriter::finish() {
  out_ += '}'; // room for it was made with the last value
  std::string done;
  done.swap(out_);
  return done;
}

} // namespace common::json_writer
