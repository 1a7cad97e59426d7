// Moves one release package from the download host into a local file.
//
// A HEAD probe tells the size and whether byte ranges are served. A package of 8 MiB or more
// from a server that serves them comes in 2 MiB ranges through 4 workers writing into a file
// preallocated to the announced size, each range with up to 3 attempts that resume where they
// broke off when the package has a validator (its strong ETag, else its Last-Modified), sent as
// If-Range so a changed package comes whole instead. Everything else is one plain GET.
//
// Invariants: every length the server announces or sends is checked (nothing beyond the size
// limit or a range's end is written); data passes through blocks of at most 64 KiB, never the
// whole package; a failure reported as a text leaves no file at the path. The workers share only
// the client and the atomic range counter, never a file handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "client_core/protocol/http_client.hpp"

namespace update_download {

inline constexpr uint64_t parallel_threshold = 8'388'608;
inline constexpr uint64_t range_size = 2'097'152;
inline constexpr int range_workers = 4;
inline constexpr int range_attempts = 3;
inline constexpr std::size_t copy_buffer_size = 65'536;
static_assert(client_core::protocol::http_client::stream_block_size <= copy_buffer_size);

inline constexpr std::string_view purpose_header = "X-QIV-Download-Purpose";

struct Timeouts {
  std::chrono::milliseconds probe{10'000}; // the HEAD request
  std::chrono::milliseconds range{45'000}; // each range request
};

struct RangeError {
  enum class Kind { unsupported, failed };
  Kind kind = Kind::failed;
  std::string text; // for `failed`

  static RangeError unsupported() { return {Kind::unsupported, {}}; }
  static RangeError failed(std::string text) { return {Kind::failed, std::move(text)}; }
  bool operator==(const RangeError &) const = default;
};

using Client = client_core::protocol::http_client::Client;

// The whole package into `path`, at most `max_bytes` of it. The plain GET has no time limit of
// its own: the client's applies.
std::expected<void, std::string> download(const Client &client, const std::string &url,
                                          const std::filesystem::path &path, uint64_t max_bytes,
                                          const Timeouts &timeouts = {});

std::expected<void, RangeError> parallel(const Client &client, const std::string &url,
                                         const std::filesystem::path &path, uint64_t total_length,
                                         const std::optional<std::string> &validator,
                                         const Timeouts &timeouts = {});

// Fills bytes start..end (inclusive) of the existing file.
std::expected<void, RangeError> download_range(const Client &client, const std::string &url,
                                               const std::filesystem::path &path,
                                               uint64_t total_length, uint64_t start, uint64_t end,
                                               const std::optional<std::string> &validator,
                                               const Timeouts &timeouts = {});

// A Content-Length value: visible ASCII only, an unsigned 64-bit decimal, "+" allowed first.
std::optional<uint64_t> parse_content_length(std::string_view value);

} // namespace update_download
