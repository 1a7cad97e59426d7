// Small file routines of the attachment cache: names that are safe as one file or folder name
// in the media cache, the MIME type of a file name and the digest text of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace client_core::service::local_files {

inline constexpr std::size_t max_cache_name_chars = 96;
inline constexpr std::string_view fallback_cache_name = "media";

// Only ASCII letters, digits, "-", "." and "_"; never empty, never "." or "..", never beginning
// with "." or "_", at most 96 characters. Each character of `name` (a Unicode scalar value; an
// ill-formed byte counts as one) becomes one character, then ".." becomes "_", then "_" and "."
// are trimmed from both ends before the cut, so the writer of the cache and every reader that
// looks for its files agree on the name.
std::string sanitize_cache_name(std::string_view name);

// By the extension of the last path component (lower-cased), "application/octet-stream" when
// there is none, it is not UTF-8 or it is not one of the known ones. A name whose only "." is
// its first character has no extension.
std::string mime_from_path(std::string_view path);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string hex_sha256(std::span<const uint8_t> bytes);

// Work folders of uploads and streaming variants.
inline constexpr std::string_view upload_temp_prefix = "orvane-upload";
inline constexpr std::string_view hls_temp_prefix = "orvane-hls";
inline constexpr std::string_view temp_dir_exhausted =
    "could not allocate a unique temporary directory";

// An I/O failure: its kind, and the text that tells it.
struct IoError {
  std::error_code code;
  std::string text;
};

// A new folder `prefix`-{32 random hex digits} directly in TMPDIR (else "/tmp"), mode 0700. A
// name that is taken is drawn again, up to 16 times; then the error is `file_exists` with the
// text `temp_dir_exhausted`.
std::expected<std::filesystem::path, IoError> create_private_temp_dir(std::string_view prefix);

} // namespace client_core::service::local_files
