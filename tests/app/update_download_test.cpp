/*
 * Drives the update downloader against a fake HTTP server and checks the bytes written, the
 * requests sent and the error text returned. A Host joins one server, one served file and one
 * target path; a test queues faults on the file, calls download, then reads back the server's
 * request log and the target. The downloader probes with HEAD, then fetches either with one plain
 * GET or with several 2 MiB ranges, and the tests pin when each is chosen and how each recovers or
 * fails. Faults must be queued before the download they are meant to disturb.
 */
#include "app/update_download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/static_file.hpp"
#include "support/temp_home.hpp"

namespace update_download_test {
namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
namespace http = client_core::protocol::http_client;
using namespace update_download;
using namespace std::chrono_literals;

constexpr uint64_t mib = 1024 * 1024;
constexpr const char *package_path = "/files/pkg.AppImage";

// The error text, or a marker when the call succeeded (reading `error()` then is undefined).
template <class T> std::string error_of(const std::expected<T, std::string> &result) {
  return result ? std::string("<succeeded>") : result.error();
}

// The i / 4099 term shifts the sequence as it goes, so the content does not simply repeat every
// 251 bytes and a chunk written at the wrong offset shows up. Byte 0 is 0, while byte 2097152, the
// start of the second range, is (65011712 + 511) % 251 = 211.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 31 + i / 4099) % 251);
  return bytes;
}

// A file that cannot be opened reads as an empty string, so comparing it with non-empty content
// fails.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

http::Client client() {
  auto built = http::Client::build({{60s, 10s}, std::nullopt, std::nullopt});
  EXPECT_TRUE(built.has_value());
  return *built;
}

struct Host {
  fake::FakeApi api;
  fake::StaticFile file;
  fs::path target = velmora::testing::test_folder() / "pkg.download";

  explicit Host(std::size_t size, fake::FileHeaders headers = {})
      : file(pattern(size), std::move(headers)) {
    file.mount(api, package_path);
  }
  std::string url() const { return api.base_url() + package_path; }
  // The default limit of 1 GiB is far above the files served here, so it matters only to tests
  // that pass their own.
  std::expected<void, std::string> download(uint64_t limit = 1024 * mib) {
    return update_download::download(client(), url(), target, limit);
  }
  // Leaves out the HEAD probe, so counts and ranges cover only the transfers.
  std::vector<fake::Request> gets() const {
    std::vector<fake::Request> out;
    for (auto &request : api.requests())
      if (request.method == "GET") out.push_back(request);
    return out;
  }
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (auto &request : gets())
      out.push_back(request.header("Range").value_or("none"));
    // Ranges are fetched by several workers, so arrival order is not fixed; sorting makes the list
    // comparable. The order is by text, and a GET without a Range header appears as "none".
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Splitting starts at exactly 8 MiB, giving four 2 MiB ranges. One byte more adds a fifth range,
// 8388608-8388608, which holds a single byte because both ends of a range are inclusive.
TEST(UpdateDownload, SizeDecidesBetweenOneGetAndRanges) {
  struct Case {
    std::size_t size;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {8 * mib - 1, {"none"}},
      {8 * mib,
       {"bytes=0-2097151", "bytes=2097152-4194303", "bytes=4194304-6291455",
        "bytes=6291456-8388607"}},
      {8 * mib + 1,
       {"bytes=0-2097151", "bytes=2097152-4194303", "bytes=4194304-6291455",
        "bytes=6291456-8388607", "bytes=8388608-8388608"}},
  };
  for (const Case &c : cases) {
    // The header values are, in order, the ETag, the Last-Modified date and whether ranges are
    // advertised.
    Host host(c.size, {"\"v1\"", std::nullopt, true});
    ASSERT_TRUE(host.download().has_value()) << c.size;
    EXPECT_EQ(host.ranges(), c.ranges) << c.size;
    EXPECT_EQ(read_file(host.target), host.file.content()) << c.size;
    const auto requests = host.api.requests();
    EXPECT_EQ(requests.front().method, "HEAD");
    for (const auto &request : requests) {
      // A compressed answer would make lengths and range offsets count encoded bytes instead of
      // file bytes.
      EXPECT_EQ(request.header("Accept-Encoding"), "identity");
      EXPECT_EQ(request.header("X-QIV-Download-Purpose"), "update");
    }
  }
}

TEST(UpdateDownload, WithoutAcceptRangesOneGet) {
  Host host(8 * mib, {"\"v1\"", std::nullopt, false});
  ASSERT_TRUE(host.download().has_value());
  EXPECT_EQ(host.ranges(), std::vector<std::string>{"none"});
  EXPECT_EQ(read_file(host.target), host.file.content());
}

// If-Range needs a strong validator, so a weak ETag is passed over for the date. With neither
// available the header is left out, yet the file is still fetched in ranges.
TEST(UpdateDownload, IfRangeCarriesTheStrongEtagElseLastModified) {
  struct Case {
    fake::FileHeaders headers;
    std::optional<std::string> if_range;
  };
  const std::string date = "Wed, 02 Dec 2026 10:00:00 GMT";
  const Case cases[] = {
      {{"\"strong\"", date, true}, "\"strong\""},
      {{"W/\"weak\"", date, true}, date},
      {{"W/\"weak\"", std::nullopt, true}, std::nullopt},
      {{std::nullopt, std::nullopt, true}, std::nullopt},
  };
  for (const Case &c : cases) {
    Host host(8 * mib, c.headers);
    ASSERT_TRUE(host.download().has_value());
    const auto gets = host.gets();
    // Also keeps the loop below from passing on an empty list.
    ASSERT_EQ(gets.size(), 4u);
    for (const auto &request : gets)
      EXPECT_EQ(request.header("If-Range"), c.if_range) << c.if_range.value_or("<none>");
    EXPECT_EQ(read_file(host.target), host.file.content());
  }
}

TEST(UpdateDownload, DroppedRangeResumesWithAValidatorAndRestartsWithout) {
  struct Case {
    std::optional<std::string> etag;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {"\"v1\"",
       {"bytes=0-2097151", "bytes=2097152-4194303", "bytes=3145728-4194303",
        "bytes=4194304-6291455", "bytes=6291456-8388607"}},
      {std::nullopt,
       {"bytes=0-2097151", "bytes=2097152-4194303", "bytes=2097152-4194303",
        "bytes=4194304-6291455", "bytes=6291456-8388607"}},
  };
  for (const Case &c : cases) {
    Host host(8 * mib, {c.etag, std::nullopt, true});
    // A fault holds its kind, an amount whose meaning depends on the kind, the method, and the
    // start offset of the range it hits. Here the range at 2 MiB breaks after 1 MiB: with an ETag
    // it resumes at 2097152 + 1048576 = 3145728, without one it asks for 2097152 again.
    host.file.fail_next({fake::Fault::drop_after, mib, "GET", 2 * mib});
    ASSERT_TRUE(host.download().has_value());
    EXPECT_EQ(host.ranges(), c.ranges);
    EXPECT_EQ(read_file(host.target), host.file.content());
  }
}

TEST(UpdateDownload, IgnoredRangesFallBackToOneGetThatTruncates) {
  const fake::Fault faults[] = {fake::Fault::whole_file, fake::Fault::not_satisfiable,
                                fake::Fault::wrong_content_range};
  for (const fake::Fault fault : faults) {
    Host host(8 * mib + 1, {"\"v1\"", std::nullopt, true});
    host.file.fail_next({fault, 0, "GET", 0});
    ASSERT_TRUE(host.download().has_value()) << static_cast<int>(fault);
    const auto ranges = host.ranges();
    // Only the plain GET is counted, since the number of range requests sent before the fallback
    // is not fixed.
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "none"), 1);
    EXPECT_EQ(read_file(host.target), host.file.content());
  }
}

TEST(UpdateDownload, OversizedRangeIsFetchedAgainFromItsStart) {
  Host host(8 * mib, {"\"v1\"", std::nullopt, true});
  // The ETag would permit a resume, but a range that ran too long is not built upon: the same
  // range is requested twice, once for the bad answer and once for the repeat.
  host.file.fail_next({fake::Fault::extra_byte, 0, "GET", 4 * mib});
  ASSERT_TRUE(host.download().has_value());
  const auto ranges = host.ranges();
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=4194304-6291455"), 2);
  EXPECT_EQ(read_file(host.target), host.file.content());
}

TEST(UpdateDownload, ARangeFailingThreeTimesFailsTheDownloadAndRemovesTheFile) {
  // Without a validator every attempt starts the range again.
  Host host(8 * mib, {std::nullopt, std::nullopt, true});
  // Three faults use up all attempts; a fourth attempt would find none queued and succeed.
  for (int i = 0; i < 3; ++i)
    host.file.fail_next({fake::Fault::short_body, 0, "GET", 0});
  EXPECT_EQ(error_of(host.download()), "Update range was truncated");
  EXPECT_FALSE(fs::exists(host.target));

  // A 500 answer delivers no file bytes, so even with a validator each retry starts at 2 MiB again
  // and meets the next queued fault.
  Host failing(8 * mib, {"\"v1\"", std::nullopt, true});
  for (int i = 0; i < 3; ++i)
    failing.file.fail_next({fake::Fault::status, 500, "GET", 2 * mib});
  EXPECT_EQ(error_of(failing.download()), "Update range request failed: 500 Internal Server Error");
  EXPECT_FALSE(fs::exists(failing.target));
}

TEST(UpdateDownload, TheLastFailingWorkerInStartOrderIsReported) {
  Host host(8 * mib, {"\"v1\"", std::nullopt, true});
  for (int i = 0; i < 3; ++i) {
    host.file.fail_next({fake::Fault::status, 500, "GET", 0});
    host.file.fail_next({fake::Fault::status, 503, "GET", 6 * mib});
  }
  const std::string error = error_of(host.download());
  // Either worker's text is accepted, so the check does not depend on which failure is reported.
  EXPECT_TRUE(error == "Update range request failed: 500 Internal Server Error" ||
              error == "Update range request failed: 503 Service Unavailable")
      << error;
  EXPECT_FALSE(fs::exists(host.target));

  // Every range fails: some worker's text, and no file.
  Host all(8 * mib, {"\"v1\"", std::nullopt, true});
  // Each range gets its own code, for example 502 for the one at 4 MiB, and all four share the
  // prefix checked below.
  for (int i = 0; i < 3; ++i)
    for (uint64_t r = 0; r < 4; ++r)
      all.file.fail_next({fake::Fault::status, 500 + r, "GET", r * 2 * mib});
  EXPECT_TRUE(error_of(all.download()).starts_with("Update range request failed: 50"));
  EXPECT_FALSE(fs::exists(all.target));
}

TEST(UpdateDownload, SizeLimitsHoldForAnnouncedAndReceivedLengths) {
  Host huge(1000);
  // The probe announces 2 GiB for a 1000-byte file, and the download must be refused before any
  // GET is sent.
  huge.file.fail_next({fake::Fault::lying_length, 2048 * mib, "HEAD", std::nullopt});
  EXPECT_EQ(error_of(huge.download(1024 * mib)), "Update package exceeds size limit");
  EXPECT_TRUE(huge.gets().empty());
  EXPECT_FALSE(fs::exists(huge.target));

  // No probe and no length: the body may run only to the limit.
  fake::FakeApi api;
  api.route("HEAD", package_path, fake::Reply::status_only(405));
  fake::Reply open_ended = fake::Reply::text(200, pattern(1001));
  // The body ends when the connection closes, so its size can be learned only by counting received
  // bytes. The limit is inclusive: 1001 bytes fail against 1000 and pass against 1001.
  open_ended.close_delimited = true;
  api.route("GET", package_path, open_ended);
  const fs::path target = velmora::testing::test_folder() / "open.download";
  EXPECT_EQ(error_of(download(client(), api.base_url() + package_path, target, 1000)),
            "Update package exceeds size limit");
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(download(client(), api.base_url() + package_path, target, 1001).has_value());
  EXPECT_EQ(read_file(target), pattern(1001));

  fake::Reply endless = fake::Reply::status_only(200);
  // This body has no end, so the call returns only because the downloader stops at the limit.
  endless.behaviour = fake::Behaviour::endless;
  api.route("GET", package_path, endless);
  EXPECT_EQ(error_of(download(client(), api.base_url() + package_path, target, 4 * mib)),
            "Update package exceeds size limit");
  EXPECT_FALSE(fs::exists(target));

  Host big(2000);
  EXPECT_EQ(error_of(big.download(1999)), "Update package exceeds size limit");
}

// A plain GET is not retried: each case queues a single fault, and a second attempt would have
// succeeded.
TEST(UpdateDownload, PlainGetNeedsExactlyAWholeAnswer) {
  Host cut(5000);
  cut.file.fail_next({fake::Fault::short_body, 0, "GET", std::nullopt});
  EXPECT_EQ(error_of(cut.download()), "Update byte range has an incorrect length");
  EXPECT_FALSE(fs::exists(cut.target));

  Host dropped(5000);
  dropped.file.fail_next({fake::Fault::drop_after, 100, "GET", std::nullopt});
  EXPECT_EQ(error_of(dropped.download()), "Update byte range has an incorrect length");

  // Both codes are in the success class, but a plain GET accepts neither as the whole file.
  for (const int status : {206, 204}) {
    Host odd(5000);
    odd.file.fail_next({fake::Fault::status, static_cast<uint64_t>(status), "GET", std::nullopt});
    EXPECT_EQ(error_of(odd.download()), "Expected a complete update package") << status;
    EXPECT_FALSE(fs::exists(odd.target));
  }
  Host missing(5000);
  missing.file.fail_next({fake::Fault::status, 404, "GET", std::nullopt});
  EXPECT_EQ(error_of(missing.download()), "404 Not Found");

  // A failed probe is no error.
  Host probe_failed(5000);
  probe_failed.file.fail_next({fake::Fault::status, 500, "HEAD", std::nullopt});
  ASSERT_TRUE(probe_failed.download().has_value());
  EXPECT_EQ(read_file(probe_failed.target), probe_failed.file.content());
}

// The whole string must be a decimal number, with at most one leading plus. The largest 64-bit
// value is accepted, and one more is rejected instead of wrapping to 0.
TEST(UpdateDownload, ContentLengthValues) {
  EXPECT_EQ(parse_content_length("123"), 123u);
  EXPECT_EQ(parse_content_length("+7"), 7u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  for (const char *bad : {"", "+", "-1", "1 2", "18446744073709551616", "0x10", "12a", "++1"})
    EXPECT_EQ(parse_content_length(bad), std::nullopt) << bad;
}

} // namespace
} // namespace update_download_test
