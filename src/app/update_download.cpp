/*
 * Fetches an update package over HTTP into one file, either as a single stream or as byte ranges
 * fetched by several threads. A HEAD probe decides: the parallel way needs a known length of at
 * least the threshold and a server that announces byte ranges, and everything else goes through
 * one plain GET. Each range is retried on its own, resuming where it stopped if a validator ties
 * the attempts to one version of the package. The workers share only the range counter, their own
 * result slots and the file, which they write at absolute offsets. A server that turns out not to
 * serve ranges sends the download back to the single stream, which starts the file afresh.
 */
#include "app/update_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace update_download {
namespace {

namespace http = client_core::protocol::http_client;

constexpr std::string_view size_limit_text = "Update package exceeds size limit";
constexpr std::string_view incorrect_length_text = "Update byte range has an incorrect length";

std::string system_text(int error) { return std::system_category().message(error); }

// Appends the causes in order: a text "a" with causes "b" and "c" gives "a: b: c".
std::string error_text(const http::TransportError &error) {
  std::string text = error.text;
  for (const auto &cause : error.causes)
    text += ": " + cause;
  return text;
}

// Sole owner of a descriptor, closed on destruction; -1 means none. Moves leave the source at -1,
// so a descriptor is not closed twice.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The swap hands the old descriptor to `other`, whose destructor closes it.
  Fd &operator=(Fd &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

private:
  int fd_;
};

// Creates or truncates the file; user-only, since packages wait in a private cache.
std::expected<Fd, std::string> create_file(const std::filesystem::path &path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a link's
  // target is not truncated.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(system_text(errno));
  return fd;
}

// Writes all of `bytes` at `offset`; the error is the system's text.
std::optional<std::string> write_at(int fd, std::string_view bytes, uint64_t offset) {
  // pwrite may take fewer bytes than offered: of 10 bytes at offset 100 it may write 4, and the
  // next turn writes the other 6 at 104. It neither uses nor moves the file position. An
  // interrupted call is repeated with nothing advanced.
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_text(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
    offset += static_cast<uint64_t>(written);
  }
  return std::nullopt;
}

// Removal errors are dropped, so the failure that led here is the one the caller reports.
void remove_file(const std::filesystem::path &path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored); // a missing file is no error
}

http::Request package_request(const std::string &url) {
  http::Request request;
  request.url = url;
  // Identity encoding keeps lengths and offsets in bytes of the package itself; with a compressed
  // answer, Content-Length would count the compressed bytes.
  request.headers = {{"Accept-Encoding", "identity"}, {std::string(purpose_header), "update"}};
  return request;
}

// What a header value may hold to be read as text: printable ASCII, blank and tab included.
bool is_visible_ascii(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte > 0x7E) return false;
  }
  return true;
}

// ---- single download ------------------------------------------------------------------------

std::expected<void, std::string> single_download(const Client &client, const std::string &url,
                                                 const std::filesystem::path &path,
                                                 uint64_t max_bytes) {
  // The callbacks leave their reason here before answering false; the checks after the stream read
  // it to tell a refused answer from a finished one.
  std::optional<std::string> failure;
  std::optional<uint64_t> length;
  uint64_t written = 0;
  Fd file;

  http::BodySink sink;
  sink.start = [&](const http::Response &head) {
    if (head.status >= 400) {
      failure = http::status_text(head.status);
      return false;
    }
    if (head.status != 200) {
      failure = "Expected a complete update package";
      return false;
    }
    // Without this header `length` stays empty and `max_bytes` alone bounds the body. A header
    // that is present but unreadable is an error, not a missing length.
    if (const auto value = head.header("content-length")) {
      length = parse_content_length(*value);
      if (!length) {
        failure = incorrect_length_text;
        return false;
      }
      if (*length > max_bytes) {
        failure = size_limit_text;
        return false;
      }
    }
    auto created = create_file(path);
    if (!created) {
      failure = std::move(created.error());
      return false;
    }
    file = std::move(*created);
    return true;
  };
  sink.block = [&](std::string_view block) {
    // `written` never passes `allowed`, since a block is checked before it is written, so the
    // subtraction cannot wrap. With length 10 and 8 bytes written, a block of 3 is refused because
    // only 2 are left.
    const uint64_t allowed = length ? *length : max_bytes;
    if (block.size() > allowed - written) {
      failure = length ? incorrect_length_text : size_limit_text;
      return false;
    }
    if (auto error = write_at(file.get(), block, written)) {
      failure = std::move(error);
      return false;
    }
    written += block.size();
    return true;
  };

  const auto response = client.stream(package_request(url), sink);
  if (!response) {
    failure = error_text(response.error());
  } else if (!failure) {
    // A short body is reported as a wrong length even if the body also broke off with an error.
    // The flush comes last, so success means the bytes are complete and fsync accepted them.
    if (length && written != *length)
      failure = incorrect_length_text;
    else if (response->body_error)
      failure = error_text(*response->body_error);
    else if (::fsync(file.get()) != 0)
      failure = system_text(errno);
  }
  if (failure) {
    remove_file(path);
    return std::unexpected(std::move(*failure));
  }
  return {};
}

// ---- one range ------------------------------------------------------------------------------

struct Attempt {
  // `unsupported` means the server does not serve the range as asked, and ends the retries;
  // `failed` may be tried again.
  enum class Outcome { done, unsupported, failed } outcome = Outcome::done;
  std::string text;
  bool whole_range_written = false;
};

// Requests `position` to `end`, both inclusive, and moves the caller's `position` past each block
// written, so after a failure it marks where the next attempt can go on.
Attempt range_attempt(const Client &client, const std::string &url,
                      const std::filesystem::path &path, uint64_t total, uint64_t &position,
                      uint64_t end, const std::optional<std::string> &validator,
                      std::chrono::milliseconds timeout) {
  Attempt attempt;
  bool oversized = false;
  Fd file;
  const std::string expected_range =
      "bytes " + std::to_string(position) + "-" + std::to_string(end) + "/" + std::to_string(total);

  http::BodySink sink;
  sink.start = [&](const http::Response &head) {
    // 200 is the whole package instead of a part: the server ignores ranges, or If-Range found
    // that the package changed. 416 refuses the range. Asking again would not help in either case.
    if (head.status == 200 || head.status == 416) {
      attempt.outcome = Attempt::Outcome::unsupported;
      return false;
    }
    if (head.status != 206) {
      attempt.outcome = Attempt::Outcome::failed;
      attempt.text = "Update range request failed: " + http::status_text(head.status);
      return false;
    }
    // The answer must name exactly the requested bytes and total, such as "bytes 0-1023/4096";
    // another range or total would put wrong bytes at these offsets.
    const auto range = head.header("content-range");
    if (!range || !is_visible_ascii(*range) || *range != expected_range) {
      attempt.outcome = Attempt::Outcome::unsupported;
      return false;
    }
    // No O_TRUNC here: other workers have already written their parts into the same file.
    file = Fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) {
      attempt.outcome = Attempt::Outcome::failed;
      attempt.text = system_text(errno);
      return false;
    }
    return true;
  };
  sink.block = [&](std::string_view block) {
    // With `end` 9 and `position` 6, 4 bytes are left. A block of 6 then has its first 4 written,
    // `position` becomes 10, and the surplus marks the answer as oversized.
    const uint64_t left = position <= end ? end - position + 1 : 0;
    const std::string_view inside = block.substr(0, std::min<uint64_t>(left, block.size()));
    if (auto error = write_at(file.get(), inside, position)) {
      attempt.outcome = Attempt::Outcome::failed;
      attempt.text = std::move(*error);
      return false;
    }
    position += inside.size();
    if (inside.size() < block.size()) {
      oversized = true;
      return false;
    }
    return true;
  };

  http::Request request = package_request(url);
  request.headers.emplace_back("Range",
                               "bytes=" + std::to_string(position) + "-" + std::to_string(end));
  if (validator) request.headers.emplace_back("If-Range", *validator);
  const auto response = client.with_total_timeout(timeout).stream(request, sink);
  // A verdict from the callbacks outranks whatever the stream returned after they stopped it.
  if (attempt.outcome != Attempt::Outcome::done) return attempt;
  attempt.outcome = Attempt::Outcome::failed;
  if (!response) {
    attempt.text = error_text(response.error());
  } else if (oversized) {
    attempt.text = "Update range is oversized";
    // `position` is now `end` + 1, leaving nothing to resume, so this flag makes `download_range`
    // start the range over.
    attempt.whole_range_written = true;
  } else if (position <= end) {
    attempt.text = "Update range was truncated";
  } else if (response->body_error) {
    // The range is whole but the answer went on and then broke: more than was asked for.
    attempt.text = "Update range is oversized";
    attempt.whole_range_written = true;
  } else {
    attempt.outcome = Attempt::Outcome::done;
  }
  return attempt;
}

} // namespace

// Accepts digits with at most one leading plus, which from_chars itself would reject: "+12" gives
// 12. "+", "-5", "12 " and a number beyond 64 bits give none.
std::optional<uint64_t> parse_content_length(std::string_view value) {
  if (value.empty() || !is_visible_ascii(value)) return std::nullopt;
  if (value.front() == '+') value.remove_prefix(1);
  uint64_t length = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

std::expected<void, RangeError> download_range(const Client &client, const std::string &url,
                                               const std::filesystem::path &path,
                                               uint64_t total_length, uint64_t start, uint64_t end,
                                               const std::optional<std::string> &validator,
                                               const Timeouts &timeouts) {
  // Kept across attempts. For 100 to 199 with 40 bytes written, the next request asks for 140 to
  // 199 if there is a validator, otherwise for 100 to 199 again.
  uint64_t position = start;
  std::string last_text;
  for (int attempt = 0; attempt < range_attempts; ++attempt) {
    const Attempt result =
        range_attempt(client, url, path, total_length, position, end, validator, timeouts.range);
    if (result.outcome == Attempt::Outcome::done) return {};
    if (result.outcome == Attempt::Outcome::unsupported)
      return std::unexpected(RangeError::unsupported());
    last_text = result.text;
    // Without a validator the bytes already written may be of another version of the package.
    if (!validator || result.whole_range_written) position = start;
  }
  return std::unexpected(RangeError::failed(std::move(last_text)));
}

std::expected<void, RangeError> parallel(const Client &client, const std::string &url,
                                         const std::filesystem::path &path, uint64_t total_length,
                                         const std::optional<std::string> &validator,
                                         const Timeouts &timeouts) {
  {
    // The file must exist before the workers start, because `range_attempt` opens it without
    // creating it.
    auto file = create_file(path);
    if (!file) return std::unexpected(RangeError::failed(std::move(file.error())));
    if (::ftruncate(file->get(), static_cast<off_t>(total_length)) != 0)
      return std::unexpected(RangeError::failed(system_text(errno)));
  }

  std::atomic<uint64_t> next_range{0};
  // One slot per worker, so no lock is needed; they are read only after the join. A slot still
  // empty at the end means its worker did not start or threw.
  std::vector<std::optional<std::expected<void, RangeError>>> results(range_workers);
  {
    std::vector<std::jthread> workers;
    workers.reserve(range_workers);
    for (int i = 0; i < range_workers; ++i) {
      try {
        workers.emplace_back([&, i, own_validator = validator] {
          try {
            for (;;) {
              // fetch_add gives each start to one worker only. If `range_size` were 4 and the
              // total 10, the ranges would be 0-3, 4-7 and 8-9, and a worker drawing 12 would be
              // finished.
              const uint64_t start = next_range.fetch_add(range_size);
              if (start >= total_length) {
                results[i] = std::expected<void, RangeError>{};
                return;
              }
              const uint64_t end = std::min(total_length, start + range_size) - 1;
              auto range = download_range(client, url, path, total_length, start, end,
                                          own_validator, timeouts);
              if (!range) {
                results[i] = std::move(range);
                return;
              }
            }
          } catch (...) {
            results[i].reset(); // counted as a stopped worker
          }
        });
      } catch (const std::exception &) {
        // A worker that could not start counts as stopped; the others go on.
      }
    }
  } // joins every worker

  // A failure outranks `unsupported`, because only `unsupported` lets `download` fall back to the
  // single stream.
  std::optional<RangeError> failure;
  bool unsupported = false;
  for (auto &result : results) {
    if (!result) {
      failure = RangeError::failed("Download worker stopped");
    } else if (!*result) {
      if (result->error().kind == RangeError::Kind::failed)
        failure = result->error();
      else
        unsupported = true;
    }
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (unsupported) return std::unexpected(RangeError::unsupported());
  // The workers' descriptors are closed by now; fsync acts on the file, so a fresh descriptor
  // flushes what they wrote.
  Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file || ::fsync(file.get()) != 0)
    return std::unexpected(RangeError::failed(system_text(errno)));
  return {};
}

std::expected<void, std::string> download(const Client &client, const std::string &url,
                                          const std::filesystem::path &path, uint64_t max_bytes,
                                          const Timeouts &timeouts) {
  http::Request probe = package_request(url);
  probe.method = http::Method::head;
  const auto head = client.with_total_timeout(timeouts.probe).send(probe, 0);
  std::optional<uint64_t> length;
  if (head && head->status >= 200 && head->status <= 299)
    if (const auto value = head->header("content-length")) length = parse_content_length(*value);
  // A failed probe is not an error: the plain GET decides, with its own checks. Past this line
  // `head` holds an answer, as `length` is only read from one.
  if (!length) return single_download(client, url, path, max_bytes);
  if (*length > max_bytes) return std::unexpected(std::string(size_limit_text));

  const auto accept_ranges = head->header("accept-ranges");
  if (*length < parallel_threshold || accept_ranges != "bytes")
    return single_download(client, url, path, max_bytes);

  std::optional<std::string> validator;
  // If-Range needs a strong validator, so a weak tag is passed over for the modification date.
  // With neither, a failed range restarts from its first byte.
  if (const auto etag = head->header("etag"); etag && !etag->starts_with("W/"))
    validator = std::string(*etag);
  else if (const auto modified = head->header("last-modified"))
    validator = std::string(*modified);

  auto ranges = parallel(client, url, path, *length, validator, timeouts);
  if (ranges) return {};
  if (ranges.error().kind == RangeError::Kind::unsupported)
    return single_download(client, url, path, max_bytes);
  // Only this path cleans up here; `single_download` removes its own file when it fails.
  remove_file(path);
  return std::unexpected(std::move(ranges.error().text));
}

} // namespace update_download
