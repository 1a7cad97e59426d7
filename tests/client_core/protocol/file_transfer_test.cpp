/*
 * Tests file transfer from single requests up to whole uploads and media downloads, against a fake
 * HTTP server. The early tests script one reply per route and compare exact requests, error texts
 * and accepted byte ranges. The middle ones call the pure checks on manifests, chunks, ranges and
 * progress without a server. The last ones run upload_package and fetch_media_chunk, mostly on a
 * FileStore that remembers what it received, so an interrupted upload can be resumed. Packages
 * come from make_package, which writes real chunk files that the upload reads back from disk.
 */
#include "client_core/protocol/file_transfer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "client_core/protocol/request_helpers.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/temp_home.hpp"

namespace file_transfer_test {
namespace {

using namespace client_core::protocol;
using namespace client_core::protocol::file_transfer;
using server_endpoint::ServerEndpoint;
namespace fake = velmora::testing::fake_api;
using namespace std::chrono_literals;

const std::string hint = ". " + std::string(request_helpers::final_404_hint);
constexpr std::string_view token = "file-token";

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A package of `count` chunks with distinct contents; `seed` changes every chunk's bytes but
// keeps their sizes (a package sealed again).
UploadPackage make_package(int count, char seed = 'a', size_t chunk_bytes = 1000) {
  // The sizes and digests of the whole file are fixed values, not computed from the chunks. Two
  // packages with different seeds therefore look like the same file and differ only in their chunk
  // digests.
  UploadPackage package;
  package.original_size_bytes = 5000;
  package.sha256 = std::string(64, 'a');
  package.compressed_size_bytes = 4700;
  package.compressed_sha256 = std::string(64, 'b');
  // The seed is part of the folder name, so packages with different seeds can exist side by side
  // in one test. Using the same seed again in the same folder overwrites the earlier chunk files.
  const auto folder = velmora::testing::test_folder() / ("package-" + std::string(1, seed));
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    // The last chunk is half as long as the others, and each chunk repeats one letter. With count
    // 3, seed 'm' and chunk_bytes 2000 the files hold 2000 times 'm', 2000 times 'n' and 1000
    // times 'o'.
    std::string bytes(i + 1 == count ? chunk_bytes / 2 : chunk_bytes, static_cast<char>(seed + i));
    const auto path = folder / ("chunk-" + std::to_string(i));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it back.
    std::ofstream(path, std::ios::binary) << bytes;
    package.chunks.push_back(
        {path, static_cast<int64_t>(bytes.size()), fake::FileStore::sha256_hex(bytes)});
  }
  return package;
}

// Joins the chunk files in package order, which gives the exact bytes a finished upload must hold
// on the server. It reads the files at the time of the call, so a chunk file changed or removed
// earlier changes the result.
std::string package_content(const UploadPackage &package) {
  std::string out;
  for (const PackageChunk &chunk : package.chunks) {
    std::ifstream in(chunk.path, std::ios::binary);
    out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// Builds an upload-status answer whose sizes, digests and chunk count agree with the package, so a
// resume is not refused for those. The uploaded_chunks argument is pasted in as raw JSON and must
// be a complete array. The fields uploaded_bytes and missing_chunks stay 0 and empty whatever that
// array says. Tests below cut pieces out of this text by exact length, so its spelling and field
// order matter to them.
std::string status_body(const std::string &key, const UploadPackage &package,
                        const std::string &uploaded_chunks) {
  return R"({"storage_key":")" + key + R"(","original_size_bytes":)" +
         std::to_string(package.original_size_bytes) + R"(,"compressed_size_bytes":)" +
         std::to_string(package.compressed_size_bytes) + R"(,"chunk_size":1048576,"chunk_count":)" +
         std::to_string(package.chunks.size()) +
         R"(,"compression":"none","encrypted_size_bytes":)" +
         std::to_string(package.encrypted_size_bytes()) + R"(,"sha256":")" + package.sha256 +
         R"(","compressed_sha256":")" + package.compressed_sha256 +
         R"(","uploaded_bytes":0,"uploaded_chunks":)" + uploaded_chunks +
         R"(,"missing_chunks":[],"completed":false})";
}

// Keeps the order of sending and includes chunk posts that the server answered with an error,
// since it reads the request log and not the stored state.
std::vector<std::string> posted_chunk_paths(const fake::FakeApi &api) {
  std::vector<std::string> out;
  for (const auto &request : api.requests())
    if (request.method == "POST" && request.path.find("/chunks/") != std::string::npos)
      out.push_back(request.path);
  return out;
}

// ---- the endpoint methods -------------------------------------------------------------------

TEST(FileEndpoints, BlankTokenFailsEveryMethodAndSendsNothing) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  const std::string blank = "sign in before using server sync";
  // The second value has only spaces and a tab: a token is judged after trimming, so it counts as
  // blank too.
  for (const std::string_view t : {"", "  \t "}) {
    EXPECT_EQ(endpoint.init_file_upload(t, "a", "b", 1, 1, 61, chunk_wire_size, 1, "none", {}, {})
                  .error(),
              blank);
    EXPECT_EQ(endpoint.upload_status(t, "file-1").error(), blank);
    EXPECT_EQ(endpoint.upload_file_chunk(t, "file-1", 0, "AA==", "00").error(), blank);
    EXPECT_EQ(endpoint.complete_file_upload(t, "file-1").error(), blank);
    EXPECT_EQ(endpoint.file_manifest(t, "file-1").error(), blank);
    EXPECT_EQ(endpoint.download_file_chunk(t, "file-1", 0).error(), blank);
    // The range must not be empty here. An end below the start succeeds with no bytes even for a
    // blank token, as the range tests show.
    EXPECT_EQ(endpoint.download_file_range(t, "file-1", {0, 9}).error(), blank);
  }
  EXPECT_EQ(api.request_count(), 0u);
}

// The body is compared as one string, so field order counts as well as values. An absent digest
// must appear as null and not be left out, the quotes in the file name must be escaped, and the
// spaces around the token must be gone from the header.
TEST(FileEndpoints, InitBodyWritesNullDigestsAndTheSchemeConstant) {
  fake::FakeApi api;
  api.route("POST", "/messenger/files/uploads",
            fake::Reply::json(201, R"({"storage_key":"file-9"})"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto answer = endpoint.init_file_upload(" file-token ", "a \"b\".txt", "text/plain", 10, 10, 70,
                                          chunk_wire_size, 1, "none", std::nullopt, "abc");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->storage_key, "file-9");
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"file_name":"a \"b\".txt","mime_type":"text/plain","original_size_bytes":10,)"
            R"("compressed_size_bytes":10,"encrypted_size_bytes":70,"chunk_size":1048576,)"
            R"("chunk_count":1,"compression":"none",)"
            R"("encryption":"secretstream-xchacha20poly1305:v1","sha256":null,)"
            R"("compressed_sha256":"abc"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer file-token");
}

TEST(FileEndpoints, StatusAnswersAreReadStrictly) {
  const UploadPackage package = make_package(2);
  struct Case {
    std::string body;
    std::string error; // empty: reads
  };
  std::string without_missing = status_body("file-1", package, "[]");
  // The 20 characters are the whole text of the field with its leading comma, so the JSON stays
  // valid and only the field is absent.
  without_missing.replace(without_missing.find(R"(,"missing_chunks":[])"), 20, "");
  std::string null_digest = status_body("file-1", package, "[]");
  // Replaces 75 characters: 10 for the key with its colon and opening quote, 64 for the digest and
  // 1 for the closing quote. The search cannot hit compressed_sha256, because the pattern has a
  // quote directly before sha256.
  null_digest.replace(null_digest.find(R"("sha256":")"), 10 + 64 + 1, R"("sha256":null)");
  // The index is one above the largest signed 32-bit value, 2147483647. It must fail the read
  // instead of wrapping to a negative index.
  std::string wide =
      status_body("file-1", package, R"([{"index":2147483648,"size_bytes":1,"sha256":"x"}])");
  std::string twice = status_body("file-1", package, "[]");
  // Inserted just after the opening brace, this makes completed appear twice. A repeated field is
  // an error, not a case of the last value winning.
  twice.insert(1, R"("completed":true,)");
  const std::vector<Case> cases = {
      {status_body("file-1", package, "[]"), ""},
      {without_missing, "invalid server response: missing field `missing_chunks`"},
      {null_digest, ""},
      {wide, "invalid server response: "},
      {twice, "invalid server response: "},
      {status_body("file-1", package, "[]") + " x", "invalid server response: "},
  };
  for (const Case &c : cases) {
    fake::FakeApi api;
    api.route("GET", "/messenger/files/file-1/upload-status", fake::Reply::json(200, c.body));
    auto status = ServerEndpoint{api.base_url(), ""}.upload_status(token, "file-1");
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ(status->chunk_count, 2);
    } else {
      ASSERT_FALSE(status);
      // Compares only the start of the text, as the cases give either the fixed prefix or the
      // prefix and the missing field, while the detail after it varies.
      EXPECT_TRUE(status.error().starts_with(c.error)) << status.error();
    }
  }
}

TEST(FileEndpoints, RouteFallbackAndStatusTexts) {
  // Only the init route is registered under the prefix; the chunk and complete routes for file-2
  // answer at the root. One endpoint object thus meets both layouts, and no route at all for
  // file-3.
  fake::FakeApi api;
  api.route("POST", "/messenger-api/messenger/files/uploads",
            fake::Reply::json(200, R"({"storage_key":"file-2"})"));
  api.route("POST", "/messenger/files/file-2/chunks/0",
            fake::Reply::json(413, "<html>too big</html>"));
  api.route("POST", "/messenger/files/file-2/chunks/1", fake::Reply::status_only(201));
  api.route("POST", "/messenger/files/file-2/complete", fake::Reply::status_only(204));
  const ServerEndpoint endpoint{api.base_url(), ""};

  // 404 at the first candidate, 200 at the second.
  auto opened =
      endpoint.init_file_upload(token, "f", "m", 1, 1, 61, chunk_wire_size, 1, "none", "a", "b");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->storage_key, "file-2");

  // The reply is labelled as JSON but holds HTML, so no server error text can be read from it and
  // the message is built from the status instead.
  EXPECT_EQ(endpoint.upload_file_chunk(token, "file-2", 0, "AA==", "x").error(),
            "server failed with HTTP 413 Payload Too Large");
  EXPECT_TRUE(endpoint.upload_file_chunk(token, "file-2", 1, "AA==", "x"));
  EXPECT_TRUE(endpoint.complete_file_upload(token, "file-2"));

  // A final 404: the JSON-answer forms carry the hint, the no-answer forms do not.
  EXPECT_EQ(endpoint.upload_file_chunk(token, "file-3", 0, "AA==", "x").error(),
            "server failed with HTTP 404 Not Found");
  EXPECT_EQ(endpoint.complete_file_upload(token, "file-3").error(),
            "server failed with HTTP 404 Not Found");
  EXPECT_EQ(endpoint.upload_status(token, "file-3").error(),
            "server failed with HTTP 404 Not Found" + hint);
  EXPECT_EQ(endpoint.file_manifest(token, "file-3").error(),
            "server failed with HTTP 404 Not Found" + hint);
  EXPECT_EQ(endpoint.download_file_chunk(token, "file-3", 0).error(),
            "server failed with HTTP 404 Not Found" + hint);
}

TEST(FileEndpoints, StorageKeyStaysOnePathSegment) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  (void)endpoint.upload_status(token, "a/b?c");
  (void)endpoint.download_file_chunk(token, "file-x", 7);
  const auto requests = api.requests();
  // Neither call finds a route, so each one runs through its candidates. The first entry is then
  // the first candidate of the status call, and the last entry is the final candidate of the chunk
  // call.
  ASSERT_GE(requests.size(), 3u);
  // The slash and the question mark inside the key must be escaped. Left as they are, they would
  // split the key into two path segments and turn the rest into a query.
  EXPECT_EQ(requests[0].target, "/messenger/files/a%2Fb%3Fc/upload-status");
  EXPECT_EQ(requests.back().target, "/messenger-api/messenger/files/file-x/chunks/7");
}

TEST(FileEndpoints, ChunkBodyIsDataThenDigest) {
  fake::FakeApi api;
  api.route("POST", "/messenger/files/file-1/chunks/3", fake::Reply::status_only(204));
  const ServerEndpoint endpoint{api.base_url(), ""};
  ASSERT_TRUE(endpoint.upload_file_chunk(token, "file-1", 3, "QUJD", "b5d4"));
  EXPECT_EQ(api.requests().at(0).body, R"({"data":"QUJD","sha256":"b5d4"})");
}

// ---- byte ranges ----------------------------------------------------------------------------

TEST(FileRange, EndBelowStartSendsNothing) {
  fake::FakeApi api;
  // Both ends of a range are inclusive, so {5, 4} covers nothing. The token is blank on purpose:
  // success here shows that the empty range is settled before the token is checked.
  auto bytes = ServerEndpoint{api.base_url(), ""}.download_file_range("", "file-1", {5, 4});
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->empty());
  EXPECT_EQ(api.request_count(), 0u);
}

TEST(FileRange, AnswersAreAcceptedOnlyForExactlyTheRangeAsked) {
  const std::string content = "0123456789";
  struct Case {
    fake::Reply reply;
    std::string error; // empty: gives "2345"
  };
  // Content-Range is added only when a text is given, which lets a case script a 206 without that
  // header.
  auto ranged = [](int status, std::string body, std::string content_range) {
    fake::Reply reply = fake::Reply::text(status, std::move(body), "application/octet-stream");
    if (!content_range.empty()) reply.headers.emplace_back("Content-Range", content_range);
    return reply;
  };
  const std::string mismatch =
      "server route was not found for byte ranges: the answer is not the range asked";
  // The range 2-5 covers four bytes. A 200 passes without Content-Range if its body has exactly
  // that length, while a 206 must also name the same range. A 204 counts as a failure here
  // although it is a 2xx status.
  const std::vector<Case> cases = {
      {ranged(206, "2345", "bytes 2-5/10"), ""},
      {ranged(200, "2345", ""), ""},
      {ranged(200, content, ""), mismatch},            // the range was ignored
      {ranged(206, "234", "bytes 2-5/10"), mismatch},  // short
      {ranged(206, "2345", "bytes 0-3/10"), mismatch}, // another range
      {ranged(206, "2345", ""), mismatch},             // no Content-Range
      {fake::Reply::status_only(204), "server failed with HTTP 204 No Content"},
      {fake::Reply::status_only(404), "server failed with HTTP 404 Not Found"}, // no hint
      {fake::Reply::json(416, R"({"error":"bad range"})"), "bad range"},
  };
  for (const Case &c : cases) {
    fake::FakeApi api;
    api.route("GET", "/messenger/files/file-1/content", c.reply);
    // Both candidate paths give the same reply, so the expected text holds whether or not the
    // client moves on to the second one.
    api.route("GET", "/messenger-api/messenger/files/file-1/content", c.reply);
    auto bytes = ServerEndpoint{api.base_url(), ""}.download_file_range(token, "file-1", {2, 5});
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(*bytes, bytes_of("2345"));
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), c.error);
    }
    EXPECT_EQ(api.requests().at(0).header("range"), "bytes=2-5");
  }
}

// An empty answer is no other range but no chunk either: the caller tries again.
TEST(FileRange, AnEmptyAnswerGivesNoBytes) {
  for (const int status : {200, 206}) {
    fake::FakeApi api;
    fake::Reply reply = fake::Reply::text(status, "", "application/octet-stream");
    // This header names another range than the 2-5 asked for, and the result is still a success.
    // An empty body is therefore accepted before the header could turn it into a mismatch.
    reply.headers.emplace_back("Content-Range", "bytes 0-0/1");
    api.route("GET", "/messenger/files/file-1/content", reply);
    auto bytes = ServerEndpoint{api.base_url(), ""}.download_file_range(token, "file-1", {2, 5});
    ASSERT_TRUE(bytes) << status << ": " << bytes.error();
    EXPECT_TRUE(bytes->empty()) << status;
  }
}

TEST(FileRange, ReadingStopsPastTheAskedLength) {
  fake::FakeApi api;
  // Far more than asked: the client stops reading once past the range.
  api.route("GET", "/messenger/files/file-1/content",
            fake::Reply::text(200, std::string(8u << 20, 'x'), "application/octet-stream"));
  auto bytes =
      ServerEndpoint{api.base_url(), ""}.download_file_range(token, "file-1", {0, 1048575});
  // The range covers 1048576 bytes and the body has 8 MiB, so the answer is refused, not cut to
  // length. The error must also be one that route_may_need_delete_fallback accepts.
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(server_endpoint::route_may_need_delete_fallback(bytes.error()));
}

// ---- checks the callers apply ---------------------------------------------------------------

FileManifestResponse good_manifest() {
  // Every value lies inside the limits, so a case that changes one field fails for that field
  // alone. The encrypted size allows 60 extra bytes for each of the 3 chunks, 3000180 in total,
  // which is below the permitted 64 per chunk and fits into 3 chunks of 1 MiB.
  FileManifestResponse m;
  m.storage_key = "file-1";
  m.file_name = "a.bin";
  m.mime_type = "application/octet-stream";
  m.original_size_bytes = 3'000'000;
  m.compressed_size_bytes = 3'000'000;
  m.chunk_count = 3;
  m.chunk_size = chunk_wire_size;
  m.encrypted_size_bytes = 3'000'000 + 3 * 60;
  m.compression = "none";
  m.encryption = std::string(encryption_scheme);
  return m;
}

TEST(FileChecks, ManifestLimits) {
  const std::string refused = "attachment manifest contains unsafe limits or unsupported formats";
  struct Case {
    const char *what;
    void (*change)(FileManifestResponse &);
    bool accepted;
  };
  // Several cases sit just past a limit. With 3 chunks the allowed overhead is 3 × 64 = 192 bytes,
  // so 193 is refused; 2 GiB is 2147483648 bytes, so 2147483649 is refused. The storage key is
  // trimmed before it is compared, but its letter case must match.
  const std::vector<Case> cases = {
      {"as uploaded", [](FileManifestResponse &) {}, true},
      {"gzip", [](FileManifestResponse &m) { m.compression = "gzip"; }, false},
      {"zstd", [](FileManifestResponse &m) { m.compression = "zstd"; }, true},
      {"no chunks", [](FileManifestResponse &m) { m.chunk_count = 0; }, false},
      {"20001 chunks", [](FileManifestResponse &m) { m.chunk_count = 20001; }, false},
      {"chunk 2 MiB + 1", [](FileManifestResponse &m) { m.chunk_size = 2097153; }, false},
      {"legacy scheme",
       [](FileManifestResponse &m) { m.encryption = std::string(legacy_encryption_scheme); }, true},
      {"other scheme", [](FileManifestResponse &m) { m.encryption = "aes"; }, false},
      {"key with spaces", [](FileManifestResponse &m) { m.storage_key = "  file-1 "; }, true},
      {"key in other case", [](FileManifestResponse &m) { m.storage_key = "FILE-1"; }, false},
      {"encrypted below compressed",
       [](FileManifestResponse &m) { m.encrypted_size_bytes = m.compressed_size_bytes - 1; },
       false},
      {"overhead above 64 per chunk",
       [](FileManifestResponse &m) { m.encrypted_size_bytes = m.compressed_size_bytes + 193; },
       false},
      {"original above 2 GiB",
       [](FileManifestResponse &m) { m.original_size_bytes = 2'147'483'649; }, false},
      {"negative size", [](FileManifestResponse &m) { m.original_size_bytes = -1; }, false},
      {"geometry",
       [](FileManifestResponse &m) {
         // The encrypted size equals the compressed size in both geometry cases, so the overhead
         // rule is met and the outcome depends only on whether the chunks can hold the data. Each
         // chunk may carry its size plus 64 bytes.
         m.chunk_size = 100;
         m.compressed_size_bytes = 500;
         m.encrypted_size_bytes = 500;
         m.chunk_count = 4; // at most 4 × 164 = 656 bytes… and 500 fits
       },
       true},
      {"geometry broken",
       [](FileManifestResponse &m) {
         m.chunk_size = 100;
         m.compressed_size_bytes = 500;
         m.encrypted_size_bytes = 500;
         m.chunk_count = 3; // 3 × 164 = 492 < 500
       },
       false},
  };
  for (const Case &c : cases) {
    // A fresh manifest for each case keeps one change from leaking into the next.
    FileManifestResponse m = good_manifest();
    c.change(m);
    auto checked = check_manifest(m, "file-1");
    EXPECT_EQ(checked.has_value(), c.accepted) << c.what;
    if (!checked) {
      EXPECT_EQ(checked.error(), refused) << c.what;
    }
  }
}

TEST(FileChecks, DownloadedChunkBase64AndDigest) {
  const std::string digest = fake::FileStore::sha256_hex("ABC");
  std::string upper = digest;
  // The cast to unsigned char is needed because std::toupper has undefined behaviour for negative
  // values other than EOF.
  for (char &c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // QUJD is base64 for ABC. Whitespace around the data and the digest is ignored, and the digest
  // may be in upper case.
  EXPECT_EQ(*checked_chunk_bytes({0, " QUJD\n", " " + upper}), bytes_of("ABC"));
  EXPECT_EQ(checked_chunk_bytes({0, "QU*D", digest}).error(),
            "downloaded chunk is not valid base64");
  EXPECT_EQ(checked_chunk_bytes({0, "QUJ", digest}).error(),
            "downloaded chunk is not valid base64");
  // QUJE is valid base64, but for ABD, so decoding succeeds and only the digest comparison can
  // refuse it.
  EXPECT_EQ(checked_chunk_bytes({0, "QUJE", digest}).error(), "downloaded chunk hash mismatch");
}

TEST(FileChecks, ChunkAnswerWithoutIndexFails) {
  EXPECT_EQ(FileChunkResponse::from_json(R"({"data":"","sha256":""})").error(),
            "missing field `index`");
}

TEST(FileChecks, MediaChunkRanges) {
  FileManifestResponse m = good_manifest();
  // Gives 2097252 bytes: two full chunks and a last one of 100. Chunk 2 therefore ends at 2097251,
  // the inclusive last byte, and chunk 3 would start past the end.
  m.encrypted_size_bytes = 2 * chunk_wire_size + 100;
  using Range = std::pair<uint64_t, uint64_t>;
  EXPECT_EQ(*media_chunk_range(m, 0), Range(0, 1048575));
  EXPECT_EQ(*media_chunk_range(m, 2), Range(2097152, 2097251));
  EXPECT_EQ(media_chunk_range(m, 3).error(), "media chunk range is invalid");
  // This index times the chunk size does not fit into 64 bits. It must give the same error and
  // never a wrapped range.
  EXPECT_EQ(media_chunk_range(m, UINT64_MAX / 2).error(), "media chunk range is invalid");
}

TEST(FileChecks, ProgressIsComputedIn64Bits) {
  // The index counts from 0 and the chunk counts as done, so index 3 of 5 gives (3 + 1) × 100 / 5
  // = 80. Values above 100 are capped, and a count of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(upload_progress(3, 5), 80);
  EXPECT_EQ(upload_progress(9, 5), 100);
  EXPECT_EQ(upload_progress(0, 0), 0);
  // index × 100 overflows 32 bits here.
  EXPECT_EQ(upload_progress(2'000'000'000 - 1, 2'000'000'000), 100);
  EXPECT_EQ(upload_progress(999'999'999, 2'000'000'000), 50);
}

// ---- the upload conversation ----------------------------------------------------------------

TEST(FileUpload, ResumeSkipsOnlyChunksHeldWithTheSameSizeAndDigest) {
  const UploadPackage package = make_package(5);
  const auto &c = package.chunks;
  // Index 2 held as sent; index 1 held with another digest (a package sealed again); index 3
  // held with another size; a negative index listed with chunk 4's values.
  const std::string uploaded =
      R"([{"index":2,"size_bytes":)" + std::to_string(c[2].size_bytes) + R"(,"sha256":")" +
      c[2].sha256 + R"("},{"index":1,"size_bytes":)" + std::to_string(c[1].size_bytes) +
      R"(,"sha256":")" + std::string(64, '0') + R"("},{"index":3,"size_bytes":1,"sha256":")" +
      c[3].sha256 + R"("},{"index":-1,"size_bytes":)" + std::to_string(c[4].size_bytes) +
      R"(,"sha256":")" + c[4].sha256 + R"("}])";
  fake::FakeApi api;
  api.route("GET", "/messenger/files/file-7/upload-status",
            fake::Reply::json(200, status_body("file-7", package, uploaded)));
  // No route for opening an upload is registered, so the call can succeed only by resuming under
  // file-7.
  api.route_matching("POST", "/messenger/files/file-7/chunks/*",
                     [](const fake::Request &) { return fake::Reply::status_only(204); });
  api.route("POST", "/messenger/files/file-7/complete", fake::Reply::status_only(200));

  std::vector<std::pair<std::string, int>> seen;
  auto key = upload_package(ServerEndpoint{api.base_url(), ""}, token,
                            {"a.bin", "application/octet-stream", "file-7"}, package,
                            [&](std::string_view k, int32_t p) { seen.emplace_back(k, p); });
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, "file-7");
  EXPECT_EQ(posted_chunk_paths(api),
            (std::vector<std::string>{
                "/messenger/files/file-7/chunks/0", "/messenger/files/file-7/chunks/1",
                "/messenger/files/file-7/chunks/3", "/messenger/files/file-7/chunks/4"}));
  // Progress starts at 0 and is reported after each chunk sent. The skipped chunk 2 gives no call,
  // which is why 60 is absent. Index 4 gives the first 100, and one more 100 follows it.
  const std::vector<std::pair<std::string, int>> expected = {{"file-7", 0},   {"file-7", 20},
                                                             {"file-7", 40},  {"file-7", 80},
                                                             {"file-7", 100}, {"file-7", 100}};
  EXPECT_EQ(seen, expected);
}

TEST(FileUpload, StatusWithoutDigestOpensANewUpload) {
  const UploadPackage package = make_package(2);
  std::string stale = status_body("file-old", package, "[]");
  // Without a digest the status cannot show that the stored upload belongs to this file, so the
  // old key must be dropped even though every other value agrees.
  stale.replace(stale.find(R"("sha256":")"), 10 + 64 + 1, R"("sha256":null)");
  fake::FakeApi api;
  fake::FileStore store(api);
  api.route("GET", "/messenger/files/file-old/upload-status", fake::Reply::json(200, stale));
  auto key = upload_package(ServerEndpoint{api.base_url(), ""}, token,
                            {"a.bin", "application/octet-stream", "file-old"}, package);
  ASSERT_TRUE(key) << key.error();
  EXPECT_NE(*key, "file-old");
  EXPECT_TRUE(store.file(*key)->completed);
}

TEST(FileUpload, InterruptedUploadResumesAndNeverMixesPackages) {
  fake::FakeApi api;
  fake::FileStore store(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  const UploadRequest request{"clip.bin", "application/octet-stream", std::nullopt};

  // First attempt: chunk 2 of 4 fails; the upload stops there.
  const UploadPackage first = make_package(4, 'a');
  store.fail_next_chunk_upload(2, fake::Reply::json(503, R"({"error":"storage is busy"})"));
  std::optional<std::string> kept;
  // A failed upload returns only the error, so the progress callback is where the caller learns
  // the key. It must be kept from there for a later resume to be possible.
  auto failed = upload_package(endpoint, token, request, first,
                               [&](std::string_view key, int32_t) { kept = std::string(key); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "storage is busy");
  ASSERT_TRUE(kept);
  EXPECT_EQ(store.uploaded_indices(), (std::vector<int32_t>{0, 1}));

  // The same package resumes under the kept key: only the missing chunks travel.
  UploadRequest again = request;
  again.stored_key = kept;
  auto resumed = upload_package(endpoint, token, again, first);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(*resumed, *kept);
  EXPECT_EQ(store.uploaded_indices(), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(store.file(*kept)->content(), package_content(first));
  EXPECT_TRUE(store.file(*kept)->completed);

  // A package sealed again (same file, same sizes, other bytes) resumed on a half-sent key
  // sends every chunk again instead of completing a mix.
  store.fail_next_chunk_upload(1, fake::Reply::status_only(500));
  // Cleared so that the check below proves that this second attempt reported a key of its own, and
  // not that the first one is still held.
  kept.reset();
  (void)upload_package(endpoint, token, request, first,
                       [&](std::string_view key, int32_t) { kept = std::string(key); });
  ASSERT_TRUE(kept);
  // Seed 'k' gives the letters k to n where the first package had a to d, with equal sizes. Chunk
  // 0 is already on the server, and only its digest tells that it belongs to the other package.
  const UploadPackage resealed = make_package(4, 'k');
  again.stored_key = kept;
  auto mixed = upload_package(endpoint, token, again, resealed);
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(*mixed, *kept);
  EXPECT_EQ(store.file(*kept)->content(), package_content(resealed));
}

TEST(FileUpload, ChangedChunkFileIsRefused) {
  fake::FakeApi api;
  fake::FileStore store(api);
  UploadPackage package = make_package(2, 'q');
  // The package keeps the digest and the size of 500 bytes recorded when it was made, while the
  // file now has 8 bytes. The upload has to compare the file with that record when it reads it.
  std::ofstream(package.chunks[1].path, std::ios::binary) << "tampered";
  auto key =
      upload_package(ServerEndpoint{api.base_url(), ""}, token, {"a", "b", std::nullopt}, package);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "upload chunk changed since it was prepared");
}

TEST(FileUpload, MissingChunkFileIsReported) {
  fake::FakeApi api;
  fake::FileStore store(api);
  UploadPackage package = make_package(2, 'm');
  std::filesystem::remove(package.chunks[1].path);
  auto key =
      upload_package(ServerEndpoint{api.base_url(), ""}, token, {"a", "b", std::nullopt}, package);
  ASSERT_FALSE(key);
  // The system's text for a missing file is taken from the standard library, because its wording
  // differs between platforms.
  EXPECT_EQ(key.error(), "could not read prepared upload chunk: " +
                             std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// ---- fetching one chunk of streamed media ---------------------------------------------------

TEST(FileFetch, RangeRouteFirstThenTheChunkRoute) {
  struct Case {
    fake::RangeMode mode;
    bool chunk_route;
  };
  // The chunk route is expected whenever the range route does not deliver exactly the bytes asked
  // for: the range ignored, one byte short, or no route at all.
  for (const Case c :
       {Case{fake::RangeMode::honour, false}, Case{fake::RangeMode::ignore, true},
        Case{fake::RangeMode::short_by_one, true}, Case{fake::RangeMode::no_route, true}}) {
    fake::FakeApi api;
    fake::FileStore store(api);
    const ServerEndpoint endpoint{api.base_url(), ""};
    const UploadPackage package = make_package(3, 'm', 2000);
    auto key = upload_package(endpoint, token, {"v.bin", "video/mp4", std::nullopt}, package);
    ASSERT_TRUE(key) << key.error();
    store.set_range_mode(c.mode);
    // Only the key, the chunk size and the encrypted size are set, so the fetch has to manage with
    // these. Chunk 1 then covers bytes 2000 to 3999, which are all 'n'.
    FileManifestResponse manifest;
    manifest.storage_key = *key;
    manifest.chunk_size = 2000;
    manifest.encrypted_size_bytes = package.encrypted_size_bytes();
    // The upload has already filled the request log, so the search for the chunk route must start
    // after those entries.
    const size_t before = api.request_count();
    auto bytes = fetch_media_chunk(endpoint, token, manifest, 1, 1ms);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string(2000, 'n'));
    const auto requests = api.requests();
    bool used_chunks = false;
    for (size_t i = before; i < requests.size(); ++i)
      used_chunks = used_chunks || requests[i].path.ends_with("/chunks/1");
    EXPECT_EQ(used_chunks, c.chunk_route);
  }
}

TEST(FileFetch, OtherFailuresAreTriedThreeTimes) {
  struct Case {
    const char *body;
    const char *error;
  };
  // An empty error text from the server would leave the user without a message, so the final
  // failure gets a general one instead.
  for (const Case &c : {Case{R"({"error":"busy"})", "busy"},
                        Case{R"({"error":""})", "media chunk download failed"}}) {
    SCOPED_TRACE(c.body);
    fake::FakeApi api;
    api.route("GET", "/messenger/files/file-1/content", fake::Reply::json(503, c.body));
    FileManifestResponse manifest = good_manifest();
    auto bytes = fetch_media_chunk(ServerEndpoint{api.base_url(), ""}, token, manifest, 0, 1ms);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), c.error);
    // Three requests for three attempts also means that a 503 leads neither to the prefixed path
    // nor to the chunk route, as either would raise the count.
    EXPECT_EQ(api.request_count(), 3u);
  }
}

} // namespace
} // namespace file_transfer_test
