// SHA-256. Short inputs (names, ids, a few hundred bytes) go through libsodium's one-shot form,
// which cannot fail; streams, files and large buffers through OpenSSL (several times libsodium's
// speed here), whose every return code is checked: a failure gives no digest rather than a wrong
// one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace common::confined_fs {
class File;
}

namespace common::sha256 {

using Digest = std::array<uint8_t, 32>;

// A digest built from several pieces, or of a large buffer.
class Hasher {
public:
  Hasher();
  Hasher(Hasher &&) noexcept;
  Hasher &operator=(Hasher &&) noexcept;
  ~Hasher();

  void add(std::span<const uint8_t> bytes);
  void add(std::string_view text);
  // The digest of everything added; nullopt when any step failed. The hasher is spent after it.
  std::optional<Digest> finish();

private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool failed_ = false;
};

// Short inputs only.
Digest of(std::span<const uint8_t> bytes);
Digest of(std::string_view text);
// Large buffers.
std::optional<Digest> of_large(std::span<const uint8_t> bytes);

// The digest of an open file's contents from its current offset, read in blocks; nullopt when it
// cannot be read.
std::optional<Digest> of_file(const confined_fs::File &file);

} // namespace common::sha256
